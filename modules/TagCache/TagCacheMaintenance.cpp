// Upkeep of the tag databases: the cleanup of rows whose files or folders
// are gone (run by the loading thread when asked, or at once by the
// "-cleanup" switch) and the build of a whole folder tree, which lists every
// folder of the tree on a "Build Tag Cache" thread and queues each for the
// loading thread. A build is recorded in `unfinishedfolders` (recursive 1)
// when it starts and the record is removed once the loader has read every
// folder of its tree, so that a start after a crash resumes it as it
// resumes a build stopped by the quit.
//
// A build walks each real folder once (by device and inode), whatever links
// lead to it, and never follows a link out of the tree it builds: a link
// back up the tree, or to /proc through /proc/self, would make the walk
// endless. A build of the whole library (an empty path or "/") covers the
// user's music folder and the mounted drives, never the system's own file
// systems.
// Threads: cleanup on the loading thread or the main thread; the build on
// its own threads, whose shared values are atomics; the stop (main thread)
// waits for them.
#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>

#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

std::atomic<TagCache*> TagCache::buildTC{nullptr};
std::atomic<int> TagCache::buildTagCacheWorking{0};
std::atomic<bool> TagCache::buildTagCacheNeedsToStop{false};

namespace {

constexpr int kBuildDoneCheckMs = 200;  // how often a build looks whether the loader has read its tree

std::string withoutFinalSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The folders of the system's own file systems (processes, devices, run
// state), which a build never walks, and the removable drives among them.
const char* const kSystemFolders[] = {"/proc", "/sys", "/dev", "/run"};
const char* const kDriveFolders[] = {"/run/media/"};

// Whether `path` (a real path without a final "/") is `folder` or lies inside it.
bool isInside(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return true;
    return path == folder || isLeft(path, folder + "/");
}

// The path with every link resolved and no final "/"; "" when it cannot be.
std::string realFolder(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool isSystemFolder(const std::string& real) {
    for (const char* drives : kDriveFolders)
        if (isLeft(real + "/", drives) && real.size() + 1 > strlen(drives))
            return false;
    for (const char* system : kSystemFolders)
        if (isInside(real, system))
            return true;
    return false;
}

// The user's home: $HOME when it is an absolute path, else the password
// database's entry (as the rest of the program finds it).
std::string homeFolder() {
    if (const char* home = getenv("HOME"); home && home[0] == '/')
        return withoutFinalSlash(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return withoutFinalSlash(found->pw_dir);
    return std::string();
}

// The device and inode of a folder (links followed); false when it is none.
bool folderIdentity(const std::string& folder, std::pair<dev_t, ino_t>& identity) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

bool isLink(const std::string& folder) {
    struct stat info {};
    return lstat(withoutFinalSlash(folder).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The sub-folders of `root` (ending "/") that are mounted file systems:
// another device than the root's. An unmounted drive's empty mount folder
// is not one.
std::vector<std::string> mountedFoldersIn(const std::string& root) {
    std::vector<std::string> mounted;
    struct stat rootInfo {};
    if (stat(root.c_str(), &rootInfo) != 0)
        return mounted;
    DIR* dir = opendir(root.c_str());
    if (!dir)
        return mounted;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat info {};
        if (stat((root + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev != rootInfo.st_dev)
            mounted.push_back(root + name + "/");
    }
    return mounted;
}

}  // namespace

std::vector<std::string> TagCache::defaultVolumeRoots(const std::string& user) {
    std::vector<std::string> roots;
    if (!user.empty()) {
        roots.push_back("/media/" + user + "/");
        roots.push_back("/run/media/" + user + "/");
    }
    roots.push_back("/mnt/");
    return roots;
}

std::vector<std::string> TagCache::libraryFolders() {
    std::vector<std::string> candidates;
    const std::string home = homeFolder();
    struct stat info {};
    if (!home.empty() && stat((home + "/Music").c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        candidates.push_back(home + "/Music/");
    std::string user = getenv("USER") ? getenv("USER") : "";
    if (user.empty() || user.find('/') != std::string::npos)
        user = getFileName(home);
    for (const std::string& root : volumeRoots.empty() ? defaultVolumeRoots(user) : volumeRoots)
        for (const std::string& drive : mountedFoldersIn(root))
            candidates.push_back(drive);
    // A folder inside another one (a music folder that is a link onto a
    // drive) is built with it, under one path.
    std::vector<std::string> folders, reals;
    for (const std::string& folder : candidates) {
        const std::string real = realFolder(folder);
        if (real.empty() || isSystemFolder(real))
            continue;
        bool inside = false;
        for (const std::string& known : reals)
            inside |= isInside(real, known);
        if (inside)
            continue;
        for (size_t i = 0; i < reals.size();)
            if (isInside(reals[i], real)) {
                reals.erase(reals.begin() + (ptrdiff_t)i);
                folders.erase(folders.begin() + (ptrdiff_t)i);
            } else {
                ++i;
            }
        folders.push_back(folder);
        reals.push_back(real);
    }
    return folders;
}

void TagCache::cleanup(bool /*unused*/) {
    cleanupRequested = false;
    cleanupProgress = 0.05;
    log("*** Starting tag database cleanup\n");
    int filesRemoved = 0, foldersRemoved = 0, tempoUpdates = 0;
    std::vector<SQLDatabase*> list;
    {
        std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
        list = databases;
    }
    for (SQLDatabase* db : list) {
        // Folders gone from the disk, with their files. A folder on an
        // unplugged drive is not gone: its rows and unsaved edits stay.
        sqlite3_stmt* query = db->initQuery("SELECT ID, path FROM folders");
        std::vector<std::vector<std::string>> folders;
        std::vector<std::string> row;
        while (query && db->getNextRow(query, row))
            folders.push_back(row);
        db->closeQuery(query);
        for (const std::vector<std::string>& folder : folders) {
            if (folder.size() < 2 || DirExist(withoutFinalSlash(folder[1])) ||
                TagCacheDirectory::onAbsentVolume(folder[1]))
                continue;
            for (const std::string& fileID : db->getFirstColumn("SELECT ID FROM files WHERE folder=?", {SQLValue::Id(folder[0])})) {
                TagCache::deleteFileRows(db, fileID);
                ++filesRemoved;
            }
            db->executeBound("DELETE FROM folders WHERE ID=?", {SQLValue::Id(folder[0])});
            ++foldersRemoved;
        }
        cleanupProgress = 0.3;
        // Files gone from the disk.
        query = db->initQuery("SELECT ID, name FROM files");
        std::vector<std::string> goneFiles;
        while (query && db->getNextRow(query, row))
            if (row.size() >= 2 && !FileExist(row[1]) && !TagCacheDirectory::onAbsentVolume(row[1]) &&
                !movePending(row[1]))
                goneFiles.push_back(row[0]);
        db->closeQuery(query);
        for (const std::string& fileID : goneFiles) {
            TagCache::deleteFileRows(db, fileID);
            ++filesRemoved;
        }
        cleanupProgress = 0.6;
        // Tempos stored ten or a hundred times too large.
        query = db->initQuery("SELECT ID, value FROM frames WHERE name='TBPM' AND CAST(value AS REAL) > 450");
        std::vector<std::pair<std::string, double>> tempos;
        while (query && db->getNextRow(query, row))
            if (row.size() >= 2)
                tempos.emplace_back(row[0], strToDbl(row[1]));
        db->closeQuery(query);
        for (auto& [frameID, tempo] : tempos) {
            while (tempo > 450)
                tempo /= 10;
            db->executeBound("UPDATE frames SET value=? WHERE ID=?", {SQLValue::Text(dblToStr(tempo, 2)), SQLValue::Id(frameID)});
            ++tempoUpdates;
        }
        cleanupProgress = 0.9;
        db->executeQuery("VACUUM");
    }
    log(std::to_string(filesRemoved) + " files removed, " + std::to_string(foldersRemoved) + " folders removed, " +
        std::to_string(tempoUpdates) + " bpms updates.\n");
    log("*** Tag database cleanup finished\n");
    cleanupProgress = 1.0;
}

void TagCache::cueCleanup() {
    SQLDatabase::LibraryTimer timed;
    if (cleanupProgress >= 0.05 && cleanupProgress < 1.0)
        return;
    cleanupRequested = true;
    tagCacheLoadingThread_Start();
}

void TagCache::buildTagCache(const std::string& path) {
    SQLDatabase::LibraryTimer timed;
    buildTC = this;
    buildTagCacheNeedsToStop = false;
    // The window's thread (SCAN) never waits for the library, nor for the
    // loader's transaction: everything, the build's record too, is done on
    // the build's own thread. Any other caller records the build before it
    // returns (a crash right after still resumes it at the next start) and
    // leaves the walk to the thread.
    TagCacheDirectory* root = nullptr;
    if (!SQLDatabase::windowMustNotWait()) {
        root = prepareBuild(path);
        if (!root)
            return;
    }
    // Counted here, so a stop right after this call waits for the thread.
    ++buildTagCacheWorking;
    auto* request = new BuildRequest{path, root};
    THREAD_HANDLE handle = nullptr;
    if (createThread(&TagCache::buildRequestThread_Proc, request, -1, "Build Tag Cache", &handle)) {
        std::lock_guard<std::mutex> lock(buildThreadsLock);
        buildThreads.push_back(handle);
    } else {
        --buildTagCacheWorking;
        if (root)
            forgetBuild(root, false);
        delete request;
        log("No tag cache built for " + path + ": no thread\n");
    }
}

void* TagCache::buildRequestThread_Proc(void* requested) {
    const std::unique_ptr<BuildRequest> request(static_cast<BuildRequest*>(requested));
    TagCache* cache = buildTC;
    if (cache && request->root) {
        SQLDatabase::WaitWhile waits([] { return !buildTagCacheNeedsToStop; });
        cache->buildTree(request->root);
    } else if (cache && !buildTagCacheNeedsToStop) {
        // Waits for a library another program holds end with the build's stop.
        SQLDatabase::WaitWhile waits([] { return !buildTagCacheNeedsToStop; });
        if (TagCacheDirectory* root = cache->prepareBuild(request->path))
            cache->buildTree(root);
    } else if (cache) {
        // Stopped before it began (the quit came at once): the next start
        // does it (the quit emptied the table first).
        cache->getDBForFolder(request->path)
            ->executeBound("INSERT INTO unfinishedfolders (path, recursive) VALUES (?, 1)",
                           {SQLValue::Text(request->path)});
    }
    --buildTagCacheWorking;
    return nullptr;
}

TagCacheDirectory* TagCache::prepareBuild(const std::string& path) {
    const std::string real = path.empty() ? std::string("/") : realFolder(path);
    if (real == "/") {
        // The whole library, not the whole file system: a build per folder.
        for (const std::string& folder : libraryFolders())
            if (!buildTagCacheNeedsToStop)
                buildTagCache(folder);
        return nullptr;
    }
    if (real.empty() || isSystemFolder(real) || isSystemFolder(withoutFinalSlash(path))) {
        log("No tag cache built for " + path + ": " + (real.empty() ? "no such folder" : "a system folder") + "\n");
        return nullptr;
    }
    SQLDatabase* db = getDBForFolder(path);
    const std::string now = getUnixTime();
    const std::string rowID = db->getOneResult("SELECT ID FROM tagcachefolders WHERE path LIKE ? ESCAPE '*'",
                                               {SQLValue::Text(likePatternFor(path))});
    if (!rowID.empty())
        db->executeBound("UPDATE tagcachefolders SET updatedate=? WHERE ID=?", {SQLValue::Text(now), SQLValue::Id(rowID)});
    else
        db->executeBound("INSERT INTO tagcachefolders (path, adddate, updatedate) VALUES (?, ?, ?)",
                         {SQLValue::Text(path), SQLValue::Text(now), SQLValue::Text(now)});
    TagCacheDirectory* root = getFolder(path, true, false, false, 1);
    // Recorded before the walk starts, so that a start after a crash resumes
    // it; the build removes the record once every folder of the tree is read.
    recordBuild(root);
    return root;
}

void TagCache::recordBuild(TagCacheDirectory* root) {
    {
        std::lock_guard<std::mutex> lock(buildThreadsLock);
        if (buildsRunning[root->path]++ > 0)
            return;  // recorded by the build of the same tree that runs
    }
    // In a transaction of its own: a statement run while the loader holds
    // its transaction open on the same connection (an index fill or merge
    // step) becomes part of it, and a crash before the loader commits would
    // lose the record. Beginning here waits for the loader's step to end.
    const SQLValues row = {SQLValue::Text(root->path)};
    root->database->beginTransaction();
    if (root->database->getOneResult("SELECT ID FROM unfinishedfolders WHERE path=? AND recursive<>0", row).empty())
        root->database->executeBound("INSERT INTO unfinishedfolders (path, recursive) VALUES (?, 1)", row);
    root->database->commitTransaction();
}

void TagCache::forgetBuild(TagCacheDirectory* root, bool finished) {
    {
        std::lock_guard<std::mutex> lock(buildThreadsLock);
        auto running = buildsRunning.find(root->path);
        if (running == buildsRunning.end() || --running->second > 0)
            return;  // another build of the tree still runs
        buildsRunning.erase(running);
    }
    if (finished)
        root->database->executeBound("DELETE FROM unfinishedfolders WHERE path=? AND recursive<>0",
                                     {SQLValue::Text(root->path)});
}

bool TagCache::holdsAnyOf(const std::unordered_set<TagCacheDirectory*>& folders) {
    std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
    if (folders.count(loadingFolder))
        return true;
    for (TagCacheDirectory* folder : callerLoading)
        if (folders.count(folder))
            return true;
    for (TagCacheDirectory* folder : folderQueue)
        if (folders.count(folder))
            return true;
    return false;
}

void* TagCache::tagCacheBuildTagCacheThread_Proc(void* rootFolder) {
    // Counted by its starter (a stop right after the start waits for it).
    if (TagCache* cache = buildTC)
        cache->buildTree(static_cast<TagCacheDirectory*>(rootFolder));
    --buildTagCacheWorking;
    return nullptr;
}

void TagCache::buildTree(TagCacheDirectory* root) {
    TagCache* cache = this;
    if (root) {
        const std::string rootReal = realFolder(root->path);
        // Folders through links wait until the tree's own folders are
        // walked, so that a folder gets its own path rather than a link's.
        std::deque<std::string> pending = {root->path}, throughLinks;
        std::set<std::pair<dev_t, ino_t>> walked;
        std::unordered_set<TagCacheDirectory*> listed;  // the tree's folders, queued for the loader
        int count = 0;
        while (!buildTagCacheNeedsToStop && !rootReal.empty()) {
            if (pending.empty()) {
                if (throughLinks.empty())
                    break;
                pending.push_back(throughLinks.front());
                throughLinks.pop_front();
            }
            const std::string path = pending.front();
            pending.pop_front();
            std::pair<dev_t, ino_t> identity;
            if (!folderIdentity(path, identity) || !walked.insert(identity).second)
                continue;
            ++count;
            TagCacheDirectory* folder = cache->getFolder(path, true, false, false, 0);
            listed.insert(folder);
            // A folder the loader works on now gets its listing from that
            // load: wait for it rather than read a half-made list.
            for (;;) {
                {
                    std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
                    if (!cache->isBeingLoaded(folder))
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::vector<std::string> names;
            {
                TagCacheDirectory::EntryLock entries(folder->entryLock());
                names = folder->folders;
            }
            for (const std::string& name : names) {
                const std::string below = folder->path + name + "/";
                if (!isLink(below)) {
                    pending.push_back(below);
                } else if (isInside(realFolder(below), rootReal)) {
                    throughLinks.push_back(below);  // never out of the tree
                }
            }
        }
        printf("Building tag cache for %d folders (%s and sub-folders).\n", count, root->path.c_str());
        fflush(stdout);
        // The build is done once the loader has read every folder of the tree.
        while (!buildTagCacheNeedsToStop && cache->holdsAnyOf(listed))
            std::this_thread::sleep_for(std::chrono::milliseconds(kBuildDoneCheckMs));
        if (buildTagCacheNeedsToStop)  // the quit emptied the table first; the next start resumes the build
            root->database->executeBound("INSERT INTO unfinishedfolders (path, recursive) VALUES (?, 1)",
                                         {SQLValue::Text(root->path)});
        // A folder whose rows could not all be stored is not read: the
        // record stays, and the next start resumes the build.
        const size_t unread = (size_t)std::count_if(listed.begin(), listed.end(), [](TagCacheDirectory* folder) {
            return folder->getProgress() < 1.0;
        });
        if (unread > 0 && !buildTagCacheNeedsToStop)
            cache->log("Library build of " + root->path + " ended with " + std::to_string(unread) +
                       " folders not stored; it is resumed at the next start\n");
        cache->forgetBuild(root, !buildTagCacheNeedsToStop && unread == 0);
    }
}

void TagCache::stopBuildThreads() {
    buildTagCacheNeedsToStop = true;
    // A build of the whole library starts one per folder: those started
    // before it saw the stop are joined too.
    for (;;) {
        std::vector<THREAD_HANDLE> threads;
        {
            std::lock_guard<std::mutex> lock(buildThreadsLock);
            threads.swap(buildThreads);
        }
        if (threads.empty())
            break;
        for (THREAD_HANDLE handle : threads) {
            pthread_join(*handle, nullptr);
            delete handle;
        }
    }
}

// The tree build that database preparation asks for.
void TagCache::requestTreeBuild(const std::string& path) {
    if (resumeObserver) {
        resumeObserver(this, path, true);
        return;
    }
    buildTagCache(path);
}
