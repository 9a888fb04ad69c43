// Upkeep of the tag databases: the cleanup of rows whose files or folders
// are gone (run by the loading thread when asked, or at once by the
// "-cleanup" switch) and the build of a whole folder tree, which lists every
// folder of the tree on a "Build Tag Cache" thread and queues each for the
// loading thread. A build stopped by the loader's stop is recorded in
// `unfinishedfolders` (recursive 1) and resumed by the next start.
// Threads: cleanup on the loading thread or the main thread; the build on
// its own threads, whose shared values are atomics; the stop (main thread)
// waits for them.
#include <chrono>
#include <cstdio>
#include <thread>

#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

std::atomic<TagCache*> TagCache::buildTC{nullptr};
std::atomic<int> TagCache::buildTagCacheWorking{0};
std::atomic<bool> TagCache::buildTagCacheNeedsToStop{false};

namespace {

SQLValue id(const std::string& text) { return SQLValue::Int(ss_atoi<int64_t>(text)); }

std::string withoutFinalSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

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
            for (const std::string& fileID : db->getFirstColumn("SELECT ID FROM files WHERE folder=?", {id(folder[0])})) {
                TagCache::deleteFileRows(db, fileID);
                ++filesRemoved;
            }
            db->executeBound("DELETE FROM folders WHERE ID=?", {id(folder[0])});
            ++foldersRemoved;
        }
        cleanupProgress = 0.3;
        // Files gone from the disk.
        query = db->initQuery("SELECT ID, name FROM files");
        std::vector<std::string> goneFiles;
        while (query && db->getNextRow(query, row))
            if (row.size() >= 2 && !FileExist(row[1]) && !TagCacheDirectory::onAbsentVolume(row[1]))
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
            db->executeBound("UPDATE frames SET value=? WHERE ID=?", {SQLValue::Text(dblToStr(tempo, 2)), id(frameID)});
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
    if (cleanupProgress >= 0.05 && cleanupProgress < 1.0)
        return;
    cleanupRequested = true;
    tagCacheLoadingThread_Start();
}

void TagCache::buildTagCache(const std::string& path) {
    SQLDatabase* db = getDBForFolder(path);
    const std::string now = getUnixTime();
    const std::string rowID = db->getOneResult("SELECT ID FROM tagcachefolders WHERE path LIKE ? ESCAPE '*'",
                                               {SQLValue::Text(likePatternFor(path))});
    if (!rowID.empty())
        db->executeBound("UPDATE tagcachefolders SET updatedate=? WHERE ID=?", {SQLValue::Text(now), id(rowID)});
    else
        db->executeBound("INSERT INTO tagcachefolders (path, adddate, updatedate) VALUES (?, ?, ?)",
                         {SQLValue::Text(path), SQLValue::Text(now), SQLValue::Text(now)});
    buildTC = this;
    buildTagCacheNeedsToStop = false;
    TagCacheDirectory* root = getFolder(path, true, false, false, 1);
    THREAD_HANDLE handle = nullptr;
    // Counted here, so a stop right after this call waits for the thread.
    ++buildTagCacheWorking;
    if (createThread(&TagCache::tagCacheBuildTagCacheThread_Proc, root, -1, "Build Tag Cache", &handle)) {
        std::lock_guard<std::mutex> lock(buildThreadsLock);
        buildThreads.push_back(handle);
    } else {
        --buildTagCacheWorking;
    }
}

void* TagCache::tagCacheBuildTagCacheThread_Proc(void* rootFolder) {
    auto* root = static_cast<TagCacheDirectory*>(rootFolder);
    TagCache* cache = buildTC;
    if (cache && root) {
        std::vector<std::string> pending = {root->path};
        int count = 1;
        while (!pending.empty() && !buildTagCacheNeedsToStop) {
            TagCacheDirectory* folder = cache->getFolder(pending.front(), true, false, false, 0);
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
            for (const std::string& name : names)
                pending.push_back(folder->path + name + "/");
            count += (int)names.size();
            pending.erase(pending.begin());
        }
        if (buildTagCacheNeedsToStop)
            root->database->executeBound("INSERT INTO unfinishedfolders (path, recursive) VALUES (?, 1)",
                                         {SQLValue::Text(root->path)});
        printf("Building tag cache for %d folders (%s and sub-folders).\n", count, root->path.c_str());
        fflush(stdout);
    }
    --buildTagCacheWorking;
    return nullptr;
}

void TagCache::stopBuildThreads() {
    buildTagCacheNeedsToStop = true;
    std::vector<THREAD_HANDLE> threads;
    {
        std::lock_guard<std::mutex> lock(buildThreadsLock);
        threads.swap(buildThreads);
    }
    for (THREAD_HANDLE handle : threads) {
        pthread_join(*handle, nullptr);
        delete handle;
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
