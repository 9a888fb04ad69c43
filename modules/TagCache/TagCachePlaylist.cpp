// Playlist files as browser folders: m3u and m3u8 (with the program's own
// "#EXTVLX: " comment carrying a karaoke singer and the last play time of the
// next song) and Windows Media wpl are read; m3u is written back. Smart lists
// (".spl") share the reader's entry point and are compiled in
// TagCacheSmartList.cpp.
//
// A playlist folder does not own its entries: most are the tags of disk
// folders in the folder cache. A tag it has to make for itself (a file no disk
// folder lists) is kept in madeTags and destroyed with the folder.
//
// A list is written only once it is completely read: a list still loading
// holds only its first songs, and written then it would replace its own
// file with a part of itself.
//
// Threads: reading runs on the loading thread or in the requesting caller and
// polls stopRequested after every line; storeToM3u runs on the caller's
// thread (the application, also at quit) and reads the entries under the
// entry lock; storePlaylist runs on the application's save thread and finds
// its folder under the folder cache's lock.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

// Windows-1252 characters of 0x80-0x9F (0: no character there, taken as the
// ISO 8859-1 control character).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-8 form of Windows-1252 text (playlists written by older Windows programs).
std::string fromWindows1252(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (unsigned char c : text) {
        uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] != 0)
            cp = kCp1252High[c - 0x80];
        appendUtf8(out, cp);
    }
    return out;
}

// Absolute paths in a playlist that already name a volume or home root; any
// other absolute path is taken relative to the root holding the playlist.
bool startsAtARoot(const std::string& path) {
    return isLeftCI(path, "/volumes/") || isLeftCI(path, "/users/") || !getFileRoot(path).empty();
}

// An absolute path with its "." and ".." parts and doubled "/" resolved as
// text (".." at the root stays at the root), so that a song has one path
// (and one row) however a list reaches it; other paths stay as they are.
std::string withoutDotParts(const std::string& path) {
    if (path.empty() || path[0] != '/' ||
        (path.find("/.") == std::string::npos && path.find("//") == std::string::npos))
        return path;
    std::vector<std::string> parts;
    for (const std::string& part : strsplit(path.substr(1), "/")) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// A line of an m3u file: "\r" removed, blanks and NULs trimmed at both ends.
std::string cleanLine(const std::string& line) {
    std::string text = line;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return strtrim(text);
}

} // namespace

// The XML entities and character references of an attribute value decoded;
// anything else (an unknown or unfinished reference) stays as written.
std::string decodeXmlText(const std::string& text) {
    struct Entity {
        const char* name;
        char value;
    };
    static const Entity kEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        bool decoded = false;
        for (const Entity& entity : kEntities)
            if (text.compare(i + 1, strlen(entity.name), entity.name) == 0) {
                out += entity.value;
                i += strlen(entity.name);
                decoded = true;
                break;
            }
        if (!decoded && i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            size_t at = i + (hex ? 3 : 2);
            uint32_t cp = 0;
            size_t digits = 0;
            for (; at < text.size() && digits < 8; ++at, ++digits) {
                const char c = text[at];
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0)
                    break;
                cp = cp * (hex ? 16 : 10) + (uint32_t)d;
            }
            if (digits > 0 && at < text.size() && text[at] == ';' && cp > 0 && cp <= 0x10FFFF &&
                !(cp >= 0xD800 && cp <= 0xDFFF)) {
                appendUtf8(out, cp);
                i = at;
                decoded = true;
            }
        }
        if (!decoded)
            out += '&';
    }
    return out;
}

bool TagCacheDirectory::isValidPlaylistType(const std::string& name) {
    if (name.size() < 4)
        return false;
    const std::string ext = strtolower(name.substr(name.size() - 4));
    return ext == ".m3u" || ext == ".spl";
}

void TagCacheDirectory::initFromPlaylist() {
    const std::string ext = path.size() >= 4 ? strtolower(path.substr(path.size() - 4)) : std::string();
    if (ext == ".m3u" || ext == "m3u8")
        initFromM3u(ext == "m3u8");
    else if (ext == ".wpl")
        initFromWpl();
    else
        initFromSmartList();  // a ".spl" file or one of its group folders
}

void TagCacheDirectory::initFromM3u(bool m3u8) {
    clear(false);
    std::string content = readFileContents(path);
    // A UTF-8 byte-order mark (m3u8 files of Windows programs) is no part of
    // the first line.
    if (isLeft(content, "\xEF\xBB\xBF"))
        content.erase(0, 3);
    std::vector<std::string> lines = strsplit(content, "\n");
    if (lines.size() < 2) {
        content.erase(std::remove(content.begin(), content.end(), '\n'), content.end());
        lines = strsplit(content, "\r");
    }
    const std::string listFolder = getFilePath(path);
    const std::string listRoot = getFileRoot(path);
    std::string comments;
    for (size_t j = 0; j < lines.size(); ++j) {
        const std::string line = cleanLine(lines[j]);
        if (line.find('\\') != std::string::npos)
            backslashPaths = true;
        if (!line.empty() && line[0] == '#') {
            comments += line;
        } else if (!line.empty()) {
            addPlaylistLine(line, comments, m3u8, listFolder, listRoot);
            comments.clear();
        }
        progress = double(float(j) / float(lines.size()));
        if (stopRequested)
            break;
    }
    endPlaylistLoad();
}

void TagCacheDirectory::initFromWpl() {
    clear(false);
    std::string content = readFileContents(path);
    std::string body = getXMLElementCI(content, "body");
    const std::string seq = getXMLElementCI(body, "seq");
    std::vector<std::string> sources;
    for (size_t at = seq.find("src="); at != std::string::npos; at = seq.find("src=", at)) {
        at += 4;
        if (at >= seq.size() || (seq[at] != '"' && seq[at] != '\''))
            continue;
        const size_t end = seq.find(seq[at], at + 1);
        if (end == std::string::npos)
            break;
        sources.push_back(decodeXmlText(seq.substr(at + 1, end - at - 1)));
        at = end + 1;
    }
    const std::string listFolder = getFilePath(path);
    const std::string listRoot = getFileRoot(path);
    for (size_t j = 0; j < sources.size(); ++j) {
        const std::string line = cleanLine(sources[j]);
        if (line.find('\\') != std::string::npos)
            backslashPaths = true;
        if (!line.empty())
            addPlaylistLine(line, std::string(), false, listFolder, listRoot);
        progress = double(float(j) / float(sources.size()));
        if (stopRequested)
            break;
    }
    endPlaylistLoad();
}

void TagCacheDirectory::addPlaylistLine(std::string file, const std::string& comments, bool m3u8,
                                        const std::string& listFolder, const std::string& listRoot) {
    std::replace(file.begin(), file.end(), '\\', '/');
    const bool media = isValidFileType(file);
    if (!file.empty() && file[0] == '/' && !startsAtARoot(file) && !listRoot.empty()) {
        // Relative to the volume or home folder holding the playlist; a path
        // that exists only as written (an absolute path outside the roots,
        // common on Linux) keeps its meaning.
        if (FileExist(listRoot + file) || !FileExist(file))
            file = listRoot + file;
    }
    file = withoutDotParts(file);
    bool exists = FileExist(file);
    if (media && !exists) {
        std::vector<std::string> candidates;
        if (!m3u8)
            candidates.push_back(fromWindows1252(file));
        candidates.push_back(withoutDotParts(listFolder + file));
        candidates.push_back(withoutDotParts(listFolder + fromWindows1252(file)));
        for (const std::string& candidate : candidates)
            if (FileExist(candidate)) {
                file = candidate;
                exists = true;
                break;
            }
    }
    if (!media || !tagCache) {
        CID3v2Tag* tag = addTag(file, true, false);
        if (!ownsTags) {
            EntryLock lock(csEntries);
            madeTags.push_back(tag);
        }
        return;
    }

    CID3v2Tag* tag = nullptr;
    bool made = false;
    if (exists) {
        // The entry of the file's own disk folder, shared with it.
        tag = tagCache->getTagByFilename(file);
    } else {
        // A file of that name elsewhere, else its rows (kept as they are: the
        // file may be on a drive that is not plugged in).
        tag = tagCache->searchTagByFilename(file);
        if (!tag) {
            std::string noFolder;
            tag = getTagFromDB(std::string(), file, false, noFolder, tagCache->getDBForFolder(file));
            made = tag != nullptr;
        }
    }
    if (!tag) {
        tag = addTag(file, true, false);
        if (!ownsTags) {
            EntryLock lock(csEntries);
            madeTags.push_back(tag);
        }
        return;
    }
    std::string lower;
    const std::string singer = getXMLElementCIFast(comments, lower, "singer", 0);
    const std::string played = getXMLElementCIFast(comments, lower, "lastplaytime", 0);
    auto* info = new tAdditionalTagInfo();
    if (!singer.empty())
        info->singer = std::make_unique<std::string>(singer);
    info->timePlayed = ss_atoi<long long>(played);
    EntryLock lock(csEntries);
    info->order = nextOrder++;
    tags.push_back(tag);
    tagProps.push_back(info);
    if (made && !ownsTags)
        madeTags.push_back(tag);
}

void TagCacheDirectory::endPlaylistLoad() {
    modified = false;
    if (stopRequested) {
        stopRequested = false;
        return;
    }
    loaded = true;
    progress = 1.0;
}

bool TagCacheDirectory::takeM3uText(const std::string& target, bool relative, std::string& content,
                                    std::string* why) {
    const std::string targetFolder = getFilePath(target);
    const std::string targetRoot = getFileRoot(target);
    content.clear();
    EntryLock lock(csEntries);
    // A list still being read (or read again) holds only its first songs:
    // written now it would replace the file with a part of itself.
    if (getProgress() < 1.0) {
        if (why)
            *why = "it is still being loaded (" + std::to_string(int(getProgress() * 100.0)) + " % read so far)";
        return false;
    }
    for (size_t i = 0; i < tags.size(); ++i) {
        const tAdditionalTagInfo* info = i < tagProps.size() ? tagProps[i] : nullptr;
        std::string extension;
        if (info && info->singer && !info->singer->empty()) {
            // A line break in a name would start a song line of its own.
            std::string singer = *info->singer;
            std::replace(singer.begin(), singer.end(), '\n', ' ');
            std::replace(singer.begin(), singer.end(), '\r', ' ');
            extension = "<singer>" + singer + "</singer>";
        }
        if (info && info->timePlayed > 0)
            extension += "<lastplaytime>" + std::to_string((long long)info->timePlayed) + "</lastplaytime>";
        if (!extension.empty())
            content += "#EXTVLX: " + extension + "\n";
        std::string file = tags[i]->path;
        if (relative) {
            if (!targetFolder.empty() && isLeftCI(file, targetFolder))
                file = file.substr(targetFolder.size());
            else if (!targetRoot.empty() && isLeftCI(file, targetRoot + "/"))
                file = file.substr(targetRoot.size());
        }
        if (backslashPaths)
            std::replace(file.begin(), file.end(), '/', '\\');
        content += file + "\n";
    }
    // Cleared with the snapshot: a change made while the file is written
    // sets it again.
    if (target == path)
        modified = false;
    return true;
}

bool TagCacheDirectory::writeM3u(const std::string& target, const std::string& content, std::string* why) {
    return writeFileAtomic(target, content.data(), content.size(), true, why);  // the system's reason
}

bool TagCacheDirectory::storeToM3u(const std::string& target, bool relative, std::string* why) {
    if (!modified && target == path)
        return true;
    std::string content;
    if (!takeM3uText(target, relative, content, why))
        return false;
    if (writeM3u(target, content, why))
        return true;
    if (target == path)
        modified = true;  // a later save tries again
    return false;
}

std::vector<std::string> TagCache::changedPlaylists() {
    SQLDatabase::LibraryTimer timed;
    std::vector<std::string> paths;
    // Asked by the frame: a thread that holds the cache (listing a large
    // folder) is not waited for; the next look finds the lists.
    std::unique_lock<std::recursive_mutex> folders(csFolders, std::try_to_lock);
    if (!folders.owns_lock())
        return paths;
    for (TagCacheDirectory* folder : cachedFolders)
        if (folder->modified && folder->getSource() == FOLDER_PLAYLIST && isRightCI(folder->path, ".m3u") &&
            folder->getProgress() >= 1.0)
            paths.push_back(folder->path);
    return paths;
}

bool TagCache::storePlaylist(const std::string& path, bool relative, std::string* why) {
    SQLDatabase::LibraryTimer timed;
    std::string target, content;
    {
        // Folders leave the cache (an unmount) only under this lock, which
        // comes before a folder's entry lock.
        std::lock_guard<std::recursive_mutex> folders(csFolders);
        TagCacheDirectory* folder = getFolderFromCacheOnly(path);
        if (!folder || !folder->modified)
            return true;
        target = folder->path;
        if (!folder->takeM3uText(target, relative, content, why))
            return false;
    }
    if (TagCacheDirectory::writeM3u(target, content, why))
        return true;
    std::lock_guard<std::recursive_mutex> folders(csFolders);
    if (TagCacheDirectory* folder = getFolderFromCacheOnly(target))
        folder->modified = true;  // a later save tries again
    return false;
}
