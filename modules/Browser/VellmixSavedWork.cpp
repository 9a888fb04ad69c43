// The DJ's work kept on disk while the program runs, so that a crash loses
// nothing older than a second or so: the decks' cue edits (keepTag, from the
// deck's frame work and from song closing) go into the tag database on one
// save thread and into the song files on another, which also writes the
// playlists of the folder cache (the wait list, today's history and the
// DJ's own lists); each file is replaced atomically, and each thread saves
// the newest state of a file once however often it changed meanwhile. The
// quit ends the threads before it writes what is left.
//
// The start clears what saves cut short by a crash left behind: "<name>.tmp-
// <16 hex digits>" files in the support folder's tree, and "<song>_tmp" and
// "<song>.tmp-<hex>" beside the songs whose edited tags were being written
// (a tag is stored in the tag database before its file is written, and its
// stored copy removed after). It also tells the DJ of library builds the tag
// database resumed.
//
// Threads: everything here is called on the main thread; the jobs run on the
// save threads, holding copies of what they write (a copy of a tag's frames,
// a playlist's path), never a pointer to a deck's tag. tagSnapshotStored is
// the database thread's own.
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "Vellmix.h"
#include "modTools.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>

namespace {

constexpr const char* kUniqueTempMark = ".tmp-";  // AtomicFileWriter's "<path>.tmp-<16 hex digits>"
constexpr size_t kUniqueTempDigits = 16;
constexpr const char* kTagWriteSuffix = "_tmp";   // the tag writers' copy beside a song
constexpr int kSupportTreeDepth = 6;              // folder levels below the support folder looked into

// "<stem>.tmp-<16 lower-case hex digits>": the stem, else "".
std::string uniqueTempStem(const std::string& name) {
    const size_t mark = strlen(kUniqueTempMark);
    if (name.size() <= mark + kUniqueTempDigits) return std::string();
    const size_t at = name.size() - kUniqueTempDigits - mark;
    if (name.compare(at, mark, kUniqueTempMark) != 0) return std::string();
    if (name.find_first_not_of("0123456789abcdef", at + mark) != std::string::npos) return std::string();
    return name.substr(0, at);
}

bool isRegularEntry(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolderEntry(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);  // a link is not followed
}

// Removes the AtomicFileWriter leftovers of a folder and of its folders
// down to `depth` levels; the number removed.
int removeUniqueTemps(const std::string& folder, int depth) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> below;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (!uniqueTempStem(name).empty() && isRegularEntry(path)) {
            removed += unlink(path.c_str()) == 0;
        } else if (depth > 0 && isFolderEntry(path)) {
            below.push_back(path);
        }
    }
    closedir(dir);
    for (const std::string& path : below) removed += removeUniqueTemps(path, depth - 1);
    return removed;
}

}  // namespace

bool Vellmix::waitForBackgroundSaves(int ms) {
    // A stored tag hands its file write over, a written file its stored
    // copy's removal back: idle both ways round.
    for (int pass = 0; pass < 2; ++pass)
        for (SaveQueue* saves : {databaseSaves.get(), fileSaves.get()})
            if (saves && !saves->waitUntilIdle(ms)) return false;
    return true;
}

void Vellmix::finishBackgroundSaves() {
    if (databaseSaves) databaseSaves->waitUntilIdle();
    fileSaves.reset();  // its last writes may hand removals of stored copies over
    databaseSaves.reset();
}

void Vellmix::keepTag(CID3v2Tag* tag) {
    if (!tag || tag->path.empty() || (!editedTagStore && !WRITETAGS)) return;
    // A copy of the frames (memory copies only) that the save threads own
    // from here on, one after the other: the deck's tag stays the main
    // thread's.
    auto copy = tag->copyFramesAndFacts();
    // A tag that holds only part of the file's frames is never written over
    // the file (that would drop the rest); it is only stored.
    bool complete = !tag->incomplete;
    for (const CID3Frame* frame : tag->frames) complete = complete && !frame->incomplete;
    const bool writeFile = WRITETAGS && complete;
    const bool overwriteReadOnly = OVERWRITEREADONLYFILES;
    EditedTagStore* store = editedTagStore;
    const uint64_t snapshot = ++tagSnapshots;
    if (!databaseSaves) databaseSaves = std::make_unique<SaveQueue>("Saves to library");
    if (!fileSaves) fileSaves = std::make_unique<SaveQueue>("Saves to files");
    // From here the save threads write or store this state, as the quit
    // would have; a later edit sets the flag again.
    tag->modified = false;
    const std::string key = "tag " + copy->path;
    databaseSaves->hand(key, [this, copy, store, snapshot, writeFile, overwriteReadOnly, key] {
        // Stored first: a crash while the file is written keeps the edit in
        // the database, and the next start finds what the write left.
        if (store) {
            store->storeTag(copy.get());
            tagSnapshotStored[copy->path] = snapshot;
        }
        if (!writeFile) return;
        fileSaves->hand(key, [this, copy, store, snapshot, overwriteReadOnly, key] {
            if (!copy->writeToFile(copy->path, overwriteReadOnly) || !store) return;
            // The stored copy goes unless a later state was stored meanwhile
            // (its own write removes it).
            databaseSaves->hand("forget " + copy->path, [this, store, snapshot, path = copy->path] {
                if (tagSnapshotStored[path] == snapshot) store->removeStoredTag(path);
            });
        });
    });
}

bool Vellmix::playlistPathsRelative(const std::string& path) const { return !isLeftCI(path, playlistsFolder); }

void Vellmix::savePlaylistsIfChanged() {
    if (!tagCache) return;
    const double now = timeGetExactTime();
    if (now - playlistCheckTime < kPlaylistCheckMs) return;
    playlistCheckTime = now;
    for (const std::string& path : tagCache->changedPlaylists()) {
        {
            std::lock_guard<std::mutex> guard(playlistSaveLock);
            const auto failed = playlistRetryAt.find(path);
            if (failed != playlistRetryAt.end() && now < failed->second) continue;
        }
        TagCache* cache = tagCache;
        const bool relative = playlistPathsRelative(path);
        if (!fileSaves) fileSaves = std::make_unique<SaveQueue>("Saves to files");
        fileSaves->hand("m3u " + path, [this, cache, path, relative] {
            std::string why;
            const bool stored = cache->storePlaylist(path, relative, &why);
            bool tell = false;
            {
                std::lock_guard<std::mutex> guard(playlistSaveLock);
                const auto failed = playlistRetryAt.find(path);
                if (stored) {
                    if (failed != playlistRetryAt.end()) playlistRetryAt.erase(failed);
                } else {
                    tell = failed == playlistRetryAt.end();
                    playlistRetryAt[path] = timeGetExactTime() + kPlaylistRetryMs;
                }
            }
            if (tell)
                tellPerformer("Playlist not saved", "The playlist " + path + " could not be saved: " + why +
                                                        ". Your changes are kept while the program runs and the "
                                                        "save is tried again every few seconds.");
        });
    }
}

void Vellmix::removeLeftoverTemporaryFiles() {
    if (supportFolder.empty()) return;
    const int removed = removeUniqueTemps(supportFolder, kSupportTreeDepth);
    if (removed > 0)
        log("Removed " + std::to_string(removed) + " temporary files that unfinished saves left in " + supportFolder);
}

void Vellmix::removeLeftoverTagWrites() {
    if (!tagCache) return;
    // Songs by folder: each folder is listed once.
    std::map<std::string, std::set<std::string>> songs;
    for (const std::string& path : tagCache->storedTagPaths())
        if (!path.empty() && path[0] == '/') songs[getFilePath(path)].insert(getFileName(path));
    int removed = 0;
    for (const auto& [folder, names] : songs) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> gone;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const bool tagWrite = isRight(name, kTagWriteSuffix) &&
                                  names.count(name.substr(0, name.size() - strlen(kTagWriteSuffix))) > 0;
            const std::string stem = uniqueTempStem(name);
            if (tagWrite || (!stem.empty() && names.count(stem) > 0)) gone.push_back(folder + name);
        }
        closedir(dir);
        for (const std::string& path : gone)
            if (isRegularEntry(path)) removed += unlink(path.c_str()) == 0;
    }
    if (removed > 0)
        log("Removed " + std::to_string(removed) + " temporary files that unfinished tag writes left beside songs");
}

void Vellmix::tellResumedLibraryBuilds() {
    if (!tagCache || tagCache->resumedBuilds.empty()) return;
    std::string folders;
    for (const std::string& path : tagCache->resumedBuilds) folders += (folders.empty() ? "" : ", ") + path;
    tellPerformer("Song library build resumed",
                  "The song library build of " + folders +
                      " had not finished when the program last ended. It goes on now in the background; "
                      "the songs appear in the browser as they are read.");
}
