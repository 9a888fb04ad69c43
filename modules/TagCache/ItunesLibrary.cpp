// The iTunes library reader and the "itunes:" folder loader (see
// ItunesLibrary.h for threads).
#include "ItunesLibrary.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

constexpr size_t kLineBuffer = 4096;  // fgets reads at most 4095 characters

// The text between `open` (searched from `from`) and the next `close`; false
// when either is missing.
bool enclosed(const std::string& line, const char* open, const char* close, size_t from, std::string* out) {
    const size_t start = line.find(open, from);
    if (start == std::string::npos)
        return false;
    const size_t begin = start + strlen(open);
    const size_t end = line.find(close, begin);
    // A value whose closing tag is not in the same piece, as when fgets cuts a long line in two,
    // is dropped, and *out keeps what it held before.
    if (end == std::string::npos)
        return false;
    *out = line.substr(begin, end - begin);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    std::string out;
    size_t at = 0;
    // Each search resumes behind the last hit in the source text, so inserted text is never
    // searched again: replacing "a" by "aa" turns "bab" into "baab" and the loop still ends.
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(text, at, hit - at).append(to);
    // A hit moves `at` past zero because `from` is not empty, so zero here means no hit and the
    // text stays as it is.
    if (at == 0)
        return;
    out.append(text, at, std::string::npos);
    text.swap(out);
}

// ---- the process-wide reader state ----
struct ItunesState {
    std::mutex lock;  // guards file, scanner and thread
    std::string file;
    ItunesScanner scanner;
    THREAD_HANDLE thread = nullptr;
    std::atomic<bool> loaded{false};
    std::atomic<bool> loading{false};
    std::atomic<bool> stopLoad{false};
    std::atomic<double> progress{0.0};
    std::atomic<bool> hold{false};
};

ItunesState& state() {
    // Allocated and never deleted, because the reader thread may still use it while static objects
    // are destroyed at exit.
    static ItunesState* instance = new ItunesState();  // lives until the program ends
    return *instance;
}

// The lock is taken anew for each line, so accessors on other threads get their turn between
// lines. A file that cannot be opened goes straight to the flags and counts as loaded, with empty
// lists.
void* readerThread(void*) {
    ItunesState& s = state();
    std::string file;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        file = s.file;
    }
    FILE* in = fopen(file.c_str(), "rb");
    if (in) {
        fseeko(in, 0, SEEK_END);
        const off_t size = ftello(in);
        fseeko(in, 0, SEEK_SET);
        char buffer[kLineBuffer];
        bool first = true;
        while (!s.stopLoad) {
            memset(buffer, 0, sizeof buffer);
            if (!fgets(buffer, (int)sizeof buffer, in))
                break;
            // A NUL inside the line ends it, as for any C line reader.
            const std::string line(buffer, strnlen(buffer, sizeof buffer));
            {
                std::lock_guard<std::mutex> guard(s.lock);
                s.scanner.scanLine(line);
            }
            // The position behind the line over the size: 50 of 200 bytes gives 0.25. A size of 0,
            // or -1 from a failed ftello, gives 1.0 instead of a useless quotient, and the cap
            // covers a file that grows meanwhile.
            s.progress = size > 0 ? std::min(1.0, (double)ftello(in) / (double)size) : 1.0;
            // The hold also watches stopLoad, otherwise itunesResetForTests would join a thread
            // that stays in this loop for as long as hold is set.
            if (first)
                while (s.hold && !s.stopLoad)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            first = false;
        }
        fclose(in);
    }
    s.loading = false;
    // Set for a missing file and an early stop too: initFromItunes polls this flag and would
    // otherwise keep waiting.
    s.loaded = true;
    return nullptr;
}

} // namespace

// Serves both sections. Among the tracks it notes the ID for the Location that follows; among the
// playlists it also adds that track's location to the playlist opened last.
void ItunesScanner::takeTrackID(const std::string& line, size_t from) {
    std::string id;
    if (!enclosed(line, "<integer>", "</integer>", from, &id))
        return;
    currentTrackID = strToInt(id);
    if (section == Section::playlists && !playlists.empty()) {
        // The lookup relies on the tracks coming before the playlists in the file. An ID that had
        // no Location is not in the map, so that track is left out of the playlist.
        const auto found = firstIndexOfID.find(currentTrackID);
        if (found != firstIndexOfID.end())
            playlists.back().files.push_back(filenames[found->second]);
    }
}

void ItunesScanner::takeString(Pending key, const std::string& line, size_t from) {
    std::string text;
    if (!enclosed(line, "<string>", "</string>", from, &text))
        return;
    if (key == Pending::location) {
        // The size before the push_back is the new element's index. emplace keeps an existing
        // entry, so a repeated ID still leads to its first location, though both texts enter
        // filenames.
        firstIndexOfID.emplace(currentTrackID, filenames.size());
        filenames.push_back(text);
        filenumbers.push_back(currentTrackID);
    } else {
        // The new playlist becomes playlists.back(), where takeTrackID puts the IDs that follow
        // until the next name.
        playlists.push_back(ItunesPlaylist{text, {}});
    }
}

void ItunesScanner::scanLine(const std::string& line) {
    const Pending waiting = pending;
    // Cleared before the value is read, so a key waits for one line only. If that line holds no
    // value, the key is dropped and the line is not searched for keys.
    pending = Pending::none;
    switch (waiting) {
    case Pending::trackID:
        takeTrackID(line, 0);
        return;
    case Pending::location:
    case Pending::name:
        takeString(waiting, line, 0);
        return;
    case Pending::none:
        break;
    }

    if (line.find("<key>Tracks</key>") != std::string::npos) {
        section = Section::tracks;
        return;
    }
    if (line.find("<key>Playlists</key>") != std::string::npos) {
        section = Section::playlists;
        return;
    }
    const size_t trackKey = line.find("<key>Track ID</key>");
    if (trackKey != std::string::npos) {
        // The key with its tags is 19 characters long, so a value behind it on the same line
        // cannot start before index 19, however far the line is indented.
        if (line.find("<integer>", trackKey) == std::string::npos)
            pending = Pending::trackID;
        else if (line.size() > 19)
            takeTrackID(line, 19);
        return;
    }
    struct KeyRule {
        Section section;
        const char* key;
        Pending pending;
    };
    // The section decides whether a key counts. A Name among the tracks is passed over; taken, it
    // would start a playlist for a song title.
    static const KeyRule kKeys[] = {{Section::tracks, "<key>Location</key>", Pending::location},
                                    {Section::playlists, "<key>Name</key>", Pending::name}};
    for (const KeyRule& rule : kKeys) {
        const size_t key = rule.section == section ? line.find(rule.key) : std::string::npos;
        if (key == std::string::npos)
            continue;
        if (line.find("<string>", key) == std::string::npos) {
            pending = rule.pending;
            return;
        }
        takeString(rule.pending, line, key);
        return;
    }
}

std::string itunesDecodeLocation(const std::string& location) {
    static const std::string kPrefix = "file://localhost/";
    if (location.compare(0, kPrefix.size(), kPrefix) != 0)
        return location;
    std::string path = location.substr(16);  // keeps the leading "/"
    replaceAll(path, "%20", " ");
    // Done before the percent pass, so a backslash written as "%5C" is decoded later and stays a
    // backslash instead of becoming a separator.
    replaceAll(path, "\\", "/");

    path = decodeXmlText(path);

    // Percent escapes in one pass, so that a decoded "%" ("%25") never
    // starts a new escape with the characters after it.
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // The bound keeps both digits inside the text, so a "%" at the end, as in "50%", is copied
        // as it is. A bad first digit makes `low` -1 as well.
        const int high = path[i] == '%' && i + 2 < path.size() ? hexDigit(path[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(path[i + 2]) : -1;
        // A zero byte would end the path wherever it is opened: left as written.
        if (low < 0 || (high == 0 && low == 0)) {
            out += path[i];
            continue;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter A. Characters beyond ASCII arrive byte by byte:
        // "%C3%A9" becomes the two UTF-8 bytes of one letter.
        out += (char)(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string itunes_getMusicFolder() {
    std::string home;
    const long wanted = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when there is no fixed limit, hence the fallback size. The strings in
    // `entry` point into this buffer, so pw_dir is copied into `home` while it lives.
    std::vector<char> buffer((size_t)(wanted > 0 ? wanted : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        home = found->pw_dir;
    if (home.empty()) {
        const char* env = getenv("HOME");
        home = env ? env : "";
    }
    const std::string music = home + "/Music";
    struct stat info {};
    return stat(music.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? music : home;
}

void initItunesPlaylists(const char* path) {
    ItunesState& s = state();
    // Held until the thread handle is stored. The reader's first step takes the same lock, so it
    // cannot run ahead of this setup, and of two callers at once only one starts a thread.
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.loading || s.loaded)
        return;
    if (path)
        s.file = path;
    else if (s.file.empty())
        s.file = itunes_getMusicFolder() + "/iTunes/iTunes Music Library.xml";
    s.stopLoad = false;
    s.progress = 0.0;
    // Set before the thread exists; set afterwards, it could overwrite the false of a reader that
    // has already finished.
    s.loading = true;
    s.thread = CreateThread(nullptr, 0, readerThread, nullptr, 0, nullptr);
    if (!s.thread) {
        // No thread: the library counts as read and empty.
        s.loading = false;
        s.loaded = true;
    }
}

bool itunesInitialized() { return state().loaded; }
bool itunesLoading() { return state().loading; }
double itunesGetLoadingProgress() { return state().progress; }

int iTunesGetNbPlaylists() {
    ItunesState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int count = (int)s.scanner.playlists.size();
    // With three playlists seen so far, a running reader gives 2 and a finished one 3. The count
    // check keeps an empty list at 0 instead of -1.
    return s.loading && count > 0 ? count - 1 : count;
}

std::string iTunesGetPlaylistName(int playlist) {
    ItunesState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (playlist < 0 || (size_t)playlist >= s.scanner.playlists.size())
        return std::string();
    return s.scanner.playlists[(size_t)playlist].name;
}

int iTunesGetNbFilesInPlaylist(int playlist) {
    ItunesState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (playlist < 0 || (size_t)playlist >= s.scanner.playlists.size())
        return 0;
    return (int)s.scanner.playlists[(size_t)playlist].files.size();
}

std::string iTunesGetFilename(int playlist, int location) {
    ItunesState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (playlist < 0 || (size_t)playlist >= s.scanner.playlists.size())
        return std::string();
    const std::vector<std::string>& files = s.scanner.playlists[(size_t)playlist].files;
    if (location < 0 || (size_t)location >= files.size())
        return std::string();
    return files[(size_t)location];
}

void itunesHoldReaderForTests(bool hold) { state().hold = hold; }

void itunesResetForTests() {
    ItunesState& s = state();
    THREAD_HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stopLoad = true;
        thread = s.thread;
        s.thread = nullptr;
    }
    if (thread) {
        // Joined without the lock, because the reader needs it for every line and the two would
        // wait for each other. CreateThread's handle is a heap pthread_t, freed here after the
        // join.
        pthread_join(*thread, nullptr);
        delete thread;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    s.scanner = ItunesScanner();
    s.file.clear();
    s.loaded = false;
    s.loading = false;
    s.progress = 0.0;
    s.stopLoad = false;
}

// ---------------------------------------------------------------------------
// The "itunes:" folder loader
// ---------------------------------------------------------------------------

void TagCacheDirectory::initFromItunes() {
    const std::string lower = strtolower(path);
    if (!itunesInitialized()) {
        if (!itunesLoading())
            initItunesPlaylists(nullptr);
        while (!itunesInitialized()) {
            // Reading is scaled to 0.9, so a half-read file shows 0.45 and a fully read one stays
            // below the 1.0 that marks the end of the load.
            progress = itunesGetLoadingProgress() * 0.9;
            // The request is used up here and `loaded` stays unset. The reader itself is not
            // stopped; a later load finds it running or finished.
            if (stopRequested) {
                stopRequested = false;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const int count = iTunesGetNbPlaylists();
    if (lower == "itunes:/") {
        {
            EntryLock lock(csEntries);
            folders.clear();
        }
        for (int i = 0; i < count; ++i) {
            const std::string name = iTunesGetPlaylistName(i);
            {
                // Locked per name rather than around the loop, so other threads can read the
                // entries while the list grows.
                EntryLock lock(csEntries);
                folders.push_back(name);
            }
            progress = (double)i / count;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            // Both sides are lowered, so the playlist "Jazz" answers to "itunes:/jazz/". The
            // closing slash is part of the comparison: a path without it matches no playlist.
            if (lower != strtolower("itunes:/" + iTunesGetPlaylistName(i) + "/"))
                continue;
            {
                // The tags belong to their disk folders: only the list goes.
                EntryLock lock(csEntries);
                files.clear();
                tags.clear();
                // The tagProps entries are owned by this folder, unlike the tags, so they are
                // deleted before the list forgets them.
                for (tAdditionalTagInfo* info : tagProps)
                    delete info;
                tagProps.clear();
                nextOrder = 1;
                modified = true;
            }
            const int locations = iTunesGetNbFilesInPlaylist(i);
            for (int j = 0; j < locations; ++j) {
                const std::string file = itunesDecodeLocation(iTunesGetFilename(i, j));
                if (isValidFileType(file)) {
                    // A tag the cache already has is shared with its disk folder; otherwise the
                    // file is added by its name.
                    CID3v2Tag* tag = tagCache ? tagCache->getTagByFilename(file) : nullptr;
                    if (tag)
                        addTag(tag, false);
                    else
                        addTag(file, true, false);
                }
                // Checked after each file: the entries added so far stay, but `loaded` is not set.
                if (stopRequested) {
                    stopRequested = false;
                    return;
                }
                progress = (double)j / locations;
            }
        }
    }
    loaded = true;
    progress = 1.0;
}
