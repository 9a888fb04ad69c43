// The browser's folder tree and navigation: each slot's current folder and
// its history, the tree of its folder list (favourites, Home and the mounted
// volumes, the neighbourhood of the current folder, the playlists folder,
// iTunes and the Zephyrin store), folder changes, searches typed into the
// skin's search field, and new playlist files.
//
// Paths: disk folders end with "/"; other kinds carry their prefix
// ("search:", "recurse:", "itunes:", "moviora:", "medianet:") or are playlist
// files. The folders come from the tag database's folder cache (or the
// source a test sets, BrowserFolderSource); the tree shows what they have
// listed at the moment it is rebuilt. Main thread only.
#include "Vellmix.h"
#include "VellmixBrowser.h"

#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder icon vector of a folder list (see VellmixBrowserLists.cpp).
enum FolderIcon {
    FOLDER_CLOSED = 0,
    FOLDER_OPEN = 1,
    SMARTLIST_CLOSED = 3,
    PLAYLIST_CLOSED = 6,
    OPEN_STEP = 1,     // closed + 1: the open icon of the group
    AUTOPLAY_STEP = 2, // closed + 2: the auto-play icon of the group
};

constexpr const char* kSearch = "search:";
constexpr const char* kRecurse = "recurse:";
constexpr const char* kItunes = "itunes:";
constexpr const char* kMoviora = "moviora:";
constexpr const char* kMedianet = "medianet:";

// The last entry of a history that does not start with "search:".
bool lastNonSearch(const std::vector<std::string>& history, std::string* out) {
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (!isLeft(*it, kSearch)) {
            *out = *it;
            return true;
        }
    return false;
}

// The path without its last "/"-separated part, ending with "/" ("" for a
// path with no "/" before its last part).
std::string parentOf(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// The last "/"-separated part of a path (a final "/" ignored).
std::string lastPartOf(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The number of UTF-8 characters of a text.
size_t characterCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The path with "." and ".." parts resolved as text, or "" when ".." climbs
// above the root.
std::string lexicalPath(const std::string& path) {
    std::vector<std::string> parts;
    for (const std::string& part : strsplit(path, "/", -1)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::string();
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// True for a path the browser shows as a disk folder: no prefix of another
// kind and not a playlist file.
bool isDiskFolderPath(const std::string& path) {
    if (path.empty() || path.back() != '/' || path[0] != '/') return false;
    return !isLeft(path, kSearch) && !isLeft(path, kRecurse) && !isLeft(path, kItunes) && !isLeft(path, kMoviora) &&
           !isLeft(path, kMedianet);
}

// What a folder holds on disk now, as the browser would list it: the names
// of its songs and of its real sub-folders (names beginning with "." left
// out). False when the folder cannot be read.
bool diskListing(const std::string& path, std::vector<std::string>* songs, std::vector<std::string>* folders) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            if (stat((path + name).c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? (entry->d_type == DT_LNK ? DT_LNK : DT_DIR) : S_ISREG(st.st_mode) ? DT_REG : 0;
        }
        if (type == DT_REG && TagCacheDirectory::isValidFileType(name)) songs->push_back(name);
        if (type == DT_DIR) folders->push_back(name);
    }
    closedir(dir);
    return true;
}

// True when every name of `wanted` is in `have` (both sorted).
bool holdsAll(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
    return std::includes(have.begin(), have.end(), wanted.begin(), wanted.end());
}

// True when a loaded disk folder's listing no longer matches the disk: a
// song or a sub-folder came or went since it was read. A folder still
// loading, or one that cannot be read, counts as unchanged.
bool changedOnDisk(TagCacheDirectory* folder) {
    if (!folder || folder->getSource() != FOLDER_DISK || folder->getProgress() < 1.0) return false;
    std::vector<std::string> listedFolders, listedFiles, songs, folders;
    browserFolderListing(folder, &listedFolders, &listedFiles);
    if (!diskListing(folder->path, &songs, &folders)) return false;
    std::vector<std::string> listedSongs;
    for (const std::string& name : listedFiles)
        if (TagCacheDirectory::isValidFileType(name)) listedSongs.push_back(name);
    for (auto* names : {&listedFolders, &listedSongs, &songs, &folders}) std::sort(names->begin(), names->end());
    // Songs on either side; sub-folders reached through a link may be listed
    // or not, real ones must be.
    if (listedSongs != songs || !holdsAll(listedFolders, folders)) return true;
    for (const std::string& name : listedFolders) {
        struct stat st;
        if (stat((folder->path + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    }
    return false;
}

} // namespace

// ---- the folder source ----

TagCacheDirectory* TagCacheFolderSource::getFolder(const std::string& path, bool background, bool priority,
                                                   bool force, int mode) {
    return cache ? cache->getFolder(path, background, priority, force, mode) : nullptr;
}

void browserFolderListing(TagCacheDirectory* folder, std::vector<std::string>* folders,
                          std::vector<std::string>* files) {
    if (!folder) return;
    TagCacheDirectory::EntryLock guard(folder->entryLock());
    if (folders) *folders = folder->folders;
    if (files) *files = folder->files;
}

bool isBrowserPlaylistName(const std::string& name) { return isRightCI(name, ".m3u") || isRightCI(name, ".spl"); }

std::vector<std::string> defaultVolumeRoots(const std::string& user) {
    std::vector<std::string> roots;
    if (!user.empty()) {
        roots.push_back("/media/" + user + "/");
        roots.push_back("/run/media/" + user + "/");
    }
    roots.push_back("/mnt/");
    return roots;
}

// ---- navigation ----

void Vellmix::changeFolder(int slot, const std::string& pathIn) {
    if (slot < 0 || slot >= kNbDecks) slot = 0;
    if (pathIn.empty()) return;
    std::vector<std::string>& history = browserHistory(slot);
    std::string path = pathIn;
    if (path == kSearch && !lastNonSearch(history, &path)) return; // leaving a search
    // The folder being left is part of the way back (the one shown at start
    // was never opened through here), unless it is a search or the history
    // already ends with it.
    const std::string& leaving = CURRENTFOLDER[slot];
    if (!leaving.empty() && !isLeft(leaving, kSearch) &&
        (history.empty() || (history.back() != leaving && std::string(kRecurse) + history.back() != leaving)))
        history.push_back(leaving);
    if ((history.empty() || history.back() != path) && !isLeft(path, kSearch)) history.push_back(path);
    if (FOLDEROPENCLOSEMODE)
        if (BrowserFolderSource* source = folderSource())
            if (TagCacheDirectory* folder = source->getFolder(path, true, false, false, 0)) {
                const std::string& current = CURRENTFOLDER[slot];
                const bool same = path == current || current == std::string(kRecurse) + path;
                folder->setOpen(same ? !folder->isOpen() : true);
            }
    CURRENTFOLDER[slot] = path;
    // The folder cache hands out a loaded disk folder as it was read; one
    // whose songs or sub-folders changed on disk is read again now (the
    // list shows it busy until it is).
    if (isDiskFolderPath(path))
        if (BrowserFolderSource* source = folderSource())
            if (changedOnDisk(source->getFolder(path, true, false, false, 2)))
                source->getFolder(path, true, true, true, 0);
    fileListShowFolder(slot);
    updateFolderList(slot);
}

void Vellmix::searchSongs(int slot, const std::string& text) {
    if (slot < 0 || slot >= kNbDecks) slot = 0;
    if (playlistUpdateRunning) {
        playlistUpdateStop = true;
        TagCache::wakeWaiters();  // a fill waiting for a search sees the stop now
    }
    const size_t length = characterCount(text);
    if (length == 1 || length == 2) return;
    const std::string current = CURRENTFOLDER[slot];
    const std::string beforeSlash = current.substr(0, current.find('/'));
    if (text.empty()) {
        std::string back;
        if (isLeft(current, kSearch)) {
            if (lastNonSearch(browserHistory(slot), &back)) changeFolder(slot, back);
        } else if (isLeft(current, kMoviora) || isLeft(current, kMedianet)) {
            changeFolder(slot, beforeSlash + "/");
        }
        return;
    }
    std::string target = kSearch + text;
    if (isLeftCI(current, kMoviora))
        target = beforeSlash + "/" + text;
    else if (isLeftCI(current, kMedianet))
        target = current.find('/') == std::string::npos ? kMedianet + text : beforeSlash + "/" + text;
    changeFolder(slot, target);
}

bool Vellmix::createPlaylist(const std::string& nameIn, int slot, bool openInBrowser) {
    if (slot < 0 || slot >= kNbDecks) slot = 0;
    if (strtrim(nameIn).empty()) return false;
    std::string name = nameIn;
    if (name.size() < 5 || !isBrowserPlaylistName(name)) name += ".m3u";
    const bool inPlaylists = !playlistsFolder.empty() && isLeft(name, playlistsFolder);
    const std::string path = inPlaylists || isLeft(name, "/") ? name : playlistsFolder + "/" + name;
    // A name meant for the playlists folder stays inside it.
    if (inPlaylists || !isLeft(name, "/")) {
        const std::string folder = lexicalPath(playlistsFolder);
        const std::string resolved = lexicalPath(path);
        if (playlistsFolder.empty() || resolved.empty() || !isLeft(resolved, folder == "/" ? folder : folder + "/")) {
            log("Error: the playlist name " + nameIn + " leaves the playlists folder");
            return false;
        }
    }
    // Made empty when missing; an existing list keeps its entries.
    bool made = true;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        made = close(fd) == 0;
    } else if (errno != EEXIST) {
        made = false;
        log("Error: the playlist " + path + " could not be created");
    }
    if (BrowserFolderSource* source = folderSource()) source->getFolder(getFilePath(path), true, true, true, 0);
    if (openInBrowser) {
        CURRENTFOLDER[slot] = path;
        fileListShowFolder(slot);
    } else {
        CURRENTPLAYLIST[slot] = path;
        playlistListShowPlaylist(slot);
    }
    updateFolderList(slot);
    return made;
}

// ---- the folder tree ----

namespace {

// Appends one row of a folder list: name, path, indent and an icon of the
// folder icon vector.
SkinListItem* addTreeRow(SkinListBox* box, const std::string& name, const std::string& path, int indent, int icon) {
    SkinListItem* row = box->addRow({name, path}, nullptr);
    row->indent = indent;
    row->icon = icon >= 0 && size_t(icon) < box->icons.size() ? box->icons[size_t(icon)] : nullptr;
    return row;
}

void setRowIcon(SkinListBox* box, SkinListItem* row, int icon) {
    row->icon = icon >= 0 && size_t(icon) < box->icons.size() ? box->icons[size_t(icon)] : nullptr;
}

void setRowBold(SkinListBox* box) { box->setItemBold(box->getNbItems() - 1); }

} // namespace

void Vellmix::updateFolderList(int slot) {
    if (slot < 0 || slot >= kNbDecks) slot = 0;
    // 1. The working path: the last folder before any search.
    std::string P = CURRENTFOLDER[slot];
    if (isLeft(P, kSearch)) {
        std::string back;
        if (lastNonSearch(browserHistory(slot), &back) || (slot != 0 && lastNonSearch(browserHistory(0), &back)))
            P = back;
        if (isLeft(P, kSearch)) P.clear();
    }
    if (isLeft(P, kRecurse)) P = P.substr(strlen(kRecurse));
    // 2. A special location keeps the tree of the last plain folder.
    const bool inPlaylistsFolder = !playlistsFolder.empty() && isLeftCI(P, playlistsFolder);
    std::string S;
    if (inPlaylistsFolder || isLeft(P, kMoviora) || isLeft(P, kMedianet) || isLeft(P, kItunes)) {
        S = P;
        const std::vector<std::string>& history = browserHistory(slot);
        for (auto it = history.rbegin(); it != history.rend(); ++it) {
            const std::string& e = *it;
            if ((!playlistsFolder.empty() && isLeftCI(e, playlistsFolder)) || isLeftCI(e, "moviora") ||
                isLeftCI(e, "medianet") || isLeftCI(e, "itunes"))
                continue;
            P = e;
            break;
        }
    }
    // 3.
    SkinListBox* box = folderListBox[slot];
    BrowserFolderSource* source = folderSource();
    if (!box) return;
    const double offset = box->getOffsetY();
    box->clear();
    auto fetch = [&](const std::string& path, bool background, bool priority) -> TagCacheDirectory* {
        return source ? source->getFolder(path, background, priority, false, 0) : nullptr;
    };
    const bool openClose = FOLDEROPENCLOSEMODE;
    // 4. The root of the neighbourhood of P. Inside the user's home folder it
    // never climbs above that folder: the parent of a home is the list of
    // every user's home, not the user's.
    std::string R = parentOf(P);
    if (TagCacheDirectory* folder = P.empty() ? nullptr : fetch(P, true, false)) {
        std::vector<std::string> subfolders;
        browserFolderListing(folder, &subfolders, nullptr);
        if (subfolders.empty()) R = parentOf(R);
    }
    std::string userHome = getUserFolder();
    while (!userHome.empty() && userHome.back() == '/') userHome.pop_back();
    if (!userHome.empty()) userHome += '/';
    if (!userHome.empty() && isLeft(P, userHome) && R.size() < userHome.size()) R = userHome;
    if (R.empty()) R = "/";
    // 5. Favourites.
    bool placed = false, favouriteMatched = false;
    for (const std::string& F : favoriteFolders) {
        if (F.empty()) continue;
        SkinListItem* row = addTreeRow(box, lastPartOf(F), F, 0, FOLDER_CLOSED);
        const bool holdsP = isLeft(P, F);
        if (!openClose && (favouriteMatched || !holdsP)) continue;
        favouriteMatched = true;
        TagCacheDirectory* folder = fetch(F, true, false);
        if (folder && (!openClose || folder->isOpen() || holdsP)) {
            setRowIcon(box, row, FOLDER_OPEN);
            addFolderToLB(folder, box, P, 1, false, false);
        }
        if (!openClose || holdsP) placed = true;
    }
    // 6. Home and the mounted volumes.
    if (openClose) {
        // A row that holds P opens (once P is placed no other row does).
        auto placeUnder = [&](SkinListItem* row, const std::string& path) {
            if (placed || !isLeft(P, path) || inPlaylistsFolder) return;
            if (TagCacheDirectory* folder = fetch(path, true, false)) {
                setRowIcon(box, row, FOLDER_OPEN);
                addFolderToLB(folder, box, P, 1, false, false);
            }
            placed = true;
        };
        const std::string home = getUserFolder() + "/";
        placeUnder(addTreeRow(box, "Home", home, 0, FOLDER_CLOSED), home);
        for (const std::string& root : volumeRoots) {
            if (!DirExist(root) || !source) continue;
            std::vector<std::string> volumes;
            browserFolderListing(source->getFolder(root, false, true, false, 0), &volumes, nullptr);
            for (const std::string& V : volumes) {
                const std::string path = root + V + "/";
                placeUnder(addTreeRow(box, V, path, 0, FOLDER_CLOSED), path);
            }
        }
    }
    // 7. The root row; the user's home folder is "Home", as in the drive menu.
    if (!placed) {
        const bool top = R == "/";
        addTreeRow(box, top ? "/" : R == userHome ? "Home" : lastPartOf(R), top ? std::string() : R, 0, FOLDER_OPEN);
        TagCacheDirectory* root = fetch(R, true, false);
        if (root && (!openClose || root->isOpen())) addFolderToLB(root, box, P, 1, false, false);
    }
    // 8. Playlists, always open.
    addTreeRow(box, "Playlists", playlistsFolder, 0, FOLDER_OPEN);
    if (!playlistsFolder.empty())
        if (TagCacheDirectory* folder = fetch(playlistsFolder, true, false)) addFolderToLB(folder, box, S, 1, true, false);
    // 9. iTunes.
    if (isLeft(S, kItunes)) {
        addTreeRow(box, "iTunes", kItunes, 0, FOLDER_OPEN);
        setRowBold(box);
        if (TagCacheDirectory* folder = fetch(kItunes, true, false)) addFolderToLB(folder, box, S, 1, false, true);
    } else {
        addTreeRow(box, "iTunes", kItunes, 0, FOLDER_CLOSED);
    }
    // 10. The Zephyrin store.
    if (isLeft(S, kMoviora)) {
        addTreeRow(box, "Zephyrin", kMoviora, 0, FOLDER_OPEN);
        setRowBold(box);
        if (!PURCHASE_OUTPUTDIR.empty() && DirExist(PURCHASE_OUTPUTDIR))
            addTreeRow(box, "Purchased Songs", PURCHASE_OUTPUTDIR + "/", 1, FOLDER_CLOSED);
        if (S != kMoviora && S.back() != '/') {
            addTreeRow(box, "Search: " + S.substr(strlen(kMoviora)), S, 1, FOLDER_OPEN);
            setRowBold(box);
        }
        if (TagCacheDirectory* folder = fetch(kMoviora, true, false)) addFolderToLB(folder, box, S, 1, false, true);
    } else {
        addTreeRow(box, "Zephyrin", kMoviora, 0, FOLDER_CLOSED);
    }
    // 11.
    box->calculateItemPositions();
    box->setOffsetY(offset);
    // 12. The rows of the current place are selected.
    const std::string& target = S.empty() ? P : S;
    for (int i = 0; i < box->getNbItems(); ++i) {
        SkinListItem* row = box->getRow(unsigned(i));
        if (row->getNbColumns() > 1 && *row->getColumn(1) == target) {
            box->ensureVisible(row);
            box->selectItem(row, false);
        }
    }
}

int Vellmix::addFolderToLB(TagCacheDirectory* folder, SkinListBox* box, const std::string& current, int indent,
                           bool showPlaylists, bool storeRoot) {
    if (!folder || !box) return 0;
    BrowserFolderSource* source = folderSource();
    std::vector<std::string> subfolders, files;
    browserFolderListing(folder, &subfolders, &files);
    const std::string path = folder->path;
    const bool smartList = isRightCI(path, ".spl");
    const bool openClose = FOLDEROPENCLOSEMODE;
    const std::string currentFolderPart = getFilePath(current);
    for (const std::string& N : subfolders) {
        const std::string rowPath = smartList ? path + "/" + N + ".spl" : path + N + "/";
        SkinListItem* row = addTreeRow(box, N, rowPath, indent, FOLDER_CLOSED);
        const bool inside = isLeftCI(current, rowPath);
        if (!inside && !(openClose && !storeRoot)) continue;
        TagCacheDirectory* sub = source ? source->getFolder(rowPath, true, false, false, inside ? 0 : 2) : nullptr;
        if (!sub || !(!openClose || sub->isOpen() || inside)) continue;
        if (inside) setRowBold(box);
        bool childPlaylists = showPlaylists;
        if (!showPlaylists && isBrowserPlaylistName(current) && rowPath == currentFolderPart) childPlaylists = true;
        if (!(openClose && !sub->isOpen() && rowPath == current)) {
            setRowIcon(box, row, FOLDER_OPEN);
            addFolderToLB(sub, box, current, indent + 1, childPlaylists, false);
        }
        box->selectItem(row, false);
    }
    if (!showPlaylists) return int(subfolders.size());
    // The disk listing keeps the file system's order; lists show by name.
    std::vector<std::string> lists;
    for (const std::string& name : files)
        if (isBrowserPlaylistName(name)) lists.push_back(name);
    std::sort(lists.begin(), lists.end(), [](const std::string& a, const std::string& b) { return strcmpCI(a, b) < 0; });
    for (const std::string& name : lists) {
        const std::string rowPath = path + name;
        const int group = isRightCI(name, ".spl") ? SMARTLIST_CLOSED : PLAYLIST_CLOSED;
        const bool isCurrent = strIsEqualCI(rowPath, current);
        int icon = isCurrent ? group + OPEN_STEP : group;
        if (!autoPlayFolder.empty() && strIsEqualCI(rowPath, autoPlayFolder)) icon = group + AUTOPLAY_STEP;
        addTreeRow(box, name, rowPath, indent, icon);
        if (isCurrent) setRowBold(box);
        if (isLeftCI(current, rowPath) && source)
            addFolderToLB(source->getFolder(rowPath, true, false, false, 0), box, current, indent + 1, showPlaylists,
                          false);
    }
    return int(files.size());
}
