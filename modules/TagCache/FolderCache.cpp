// The folder cache of TagCache: every browser folder by its normalised path,
// created on first request, loaded in the caller or queued for the single
// "Tag Cache" loading thread (urgent requests first, pre-empting the folder
// being loaded), and that thread's start, body and stop. Locks and their
// order: see TagCache.h. Times in milliseconds of timeGetExactTime.
#include "TagCache.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "SQLDatabase.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Paths that keep their text as given (no final "/"), by their last four
// characters in lower case, and whether they are dynamic.
struct KeptEnding {
    const char* ending;
    bool dynamic;
};
// ".wpl" is a playlist file like ".m3u": a final "/" would make it a disk folder.
const KeptEnding kKeptEndings[] = {{".m3u", false}, {"m3u8", false}, {".wpl", false}, {".spl", true}};
struct KeptPrefix {
    const char* prefix;
    bool dynamic;
};
const KeptPrefix kKeptPrefixes[] = {{"search:", true}, {"moviora:", false}, {"medianet:", false}};

} // namespace

std::string TagCache::normaliseFolderPath(const std::string& pathIn, bool* dynamicOut) {
    std::string path = pathIn;
    bool dynamic = false;
    bool kept = false;
    const std::string ending = path.size() >= 5 ? strtolower(path.substr(path.size() - 4)) : std::string();
    for (const KeptEnding& rule : kKeptEndings)
        if (ending == rule.ending) {
            kept = true;
            dynamic = rule.dynamic;
            break;
        }
    if (!kept)
        for (const KeptPrefix& rule : kKeptPrefixes)
            if (isLeft(path, rule.prefix)) {
                kept = true;
                dynamic = rule.dynamic;
                break;
            }
    if (!kept) {
        if (isLeft(path, "recurse:"))
            while (isLeft(path, "recurse:recurse:"))
                path.erase(0, 8);
        if (path.empty() || path.back() != '/')
            path += '/';
    }
    // Every "//" after the first character becomes "/" (a leading "//" stays).
    for (size_t at = path.find("//", 1); at != std::string::npos; at = path.find("//", at))
        path.erase(at, 1);
    if (dynamicOut)
        *dynamicOut = dynamic;
    return path;
}

size_t TagCache::findFolder(const std::string& path, bool* found) {
    auto at = std::lower_bound(cachedFolders.begin(), cachedFolders.end(), path,
                               [](TagCacheDirectory* folder, const std::string& key) {
                                   return strcmpCI(folder->path, key) < 0;
                               });
    *found = at != cachedFolders.end() && strcmpCI((*at)->path, path) == 0;
    return (size_t)(at - cachedFolders.begin());
}

TagCacheDirectory* TagCache::getFolder(const std::string& pathIn, bool background, bool priority, bool force,
                                       int mode) {
    SQLDatabase::LibraryTimer timed;
    bool findRow = false;
    TagCacheDirectory* folder = findOrMakeFolder(pathIn, background, priority, force, mode, &findRow);
    // A thread that may wait for the library has the folder's row found or
    // made before it uses the folder, outside the folder cache's lock (the
    // folder is marked meanwhile: an unmount waits for it); the window's
    // thread leaves that to the folder's first use elsewhere.
    if (findRow) {
        folder->rowID();
        Lock loading(cs_tagCacheLoading);
        takingEntry.erase(std::find(takingEntry.begin(), takingEntry.end(), folder));
        folderLeft.notify_all();
    }
    return folder;
}

TagCacheDirectory* TagCache::findOrMakeFolder(const std::string& pathIn, bool background, bool priority, bool force,
                                              int mode, bool* findRow) {
    bool dynamic = false;
    const std::string path = normaliseFolderPath(pathIn, &dynamic);
    bool reload = force;
    Lock folders(csFolders);
    // Chosen under csFolders: an unmount removes its folders under this lock
    // before it deletes the database, so a new folder never keeps a deleted one.
    SQLDatabase* database = getDBForFolder(pathIn);
    bool found = false;
    const size_t position = findFolder(path, &found);
    TagCacheDirectory* folder = nullptr;
    if (!found) {
        // A folder for the caller is loaded once csFolders is let go: a load
        // may wait for the library (another program holding it), and every
        // thread, the window's among them, looks folders up under csFolders.
        folder = new TagCacheDirectory(path, database, this, background, computeLengths, mode != 0, false);
        // Looked up again: a catalogue folder loads in its constructor and
        // may have added others.
        const size_t at = findFolder(path, &found);
        cachedFolders.insert(cachedFolders.begin() + (ptrdiff_t)at, folder);
        if (!background) {
            folders.unlock();
            loadInCaller(folder, false);
            folders.lock();
        }
    } else {
        folder = cachedFolders[position];
        bool stale = false;
        if (dynamic && cacheVersion.load() > folder->loadTime.load()) {
            folder->resetProgress();
            reload = true;
            stale = true;
        } else {
            stale = force || folder->getProgress() < 1.0;
        }
        if (stale) {
            if (background) {
                if (reload) {
                    Lock loading(cs_tagCacheLoading);
                    if (!isBeingLoaded(folder)) {
                        folder->listingDone = false;
                        folder->resetProgress();
                    }
                }
            } else {
                folders.unlock();
                loadInCaller(folder, reload);
                folders.lock();
            }
        }
    }
    // Queued while csFolders is still held: an unmount cannot delete the
    // folder in between.
    if (mode != 2 && background && (folder->getProgress() < 1.0 || reload))
        queueFolder(folder, priority, mode);
    if (!folder->rowKnown() && !SQLDatabase::windowMustNotWait()) {
        Lock loading(cs_tagCacheLoading);
        takingEntry.push_back(folder);
        *findRow = true;
    }
    return folder;
}

void TagCache::loadInCaller(TagCacheDirectory* folder, bool reload) {
    Lock loading(cs_tagCacheLoading);
    if (SQLDatabase::windowMustNotWait()) {
        // The window's thread runs no statement of the library: it hands
        // every folder to the loading thread at the head of its queue (its
        // lists show it loading meanwhile), never one another thread loads now.
        if (isBeingLoaded(folder))
            return;
        loading.unlock();
        if (reload) {
            folder->listingDone = false;
            folder->resetProgress();
        }
        queueFolder(folder, true, folder->source == FOLDER_DISK ? 0 : 1);
        return;
    }
    // An entry being added goes in first (a moment's work, or a wait for
    // the library that the caller's load would wait for as well).
    while (isTakingEntry(folder)) {
        if (SQLDatabase::windowMustNotWait())
            return;
        folderLeft.wait_for(loading, std::chrono::milliseconds(10));
    }
    std::erase(folderQueue, folder);
    if (isBeingLoaded(folder)) {
        // Another thread's load counts: wait until it has left the folder.
        while (isBeingLoaded(folder)) {
            loading.unlock();
            sleepMs(10);
            loading.lock();
        }
        return;
    }
    callerLoading.push_back(folder);
    folder->stopRequested = false;  // as the loading thread does when it takes a folder
    loading.unlock();
    if (reload)
        folder->listingDone = false;
    folder->update();
    loading.lock();
    callerLoading.erase(std::find(callerLoading.begin(), callerLoading.end(), folder));
}

void TagCache::queueFolder(TagCacheDirectory* folder, bool priority, int mode) {
    // Listed before the loading lock is taken (a large folder on a slow
    // disk takes its time; the window's thread queues folders too).
    if (mode == 0 && !folder->listingDone && !isBeingLoaded(folder))
        folder->readFilesAndFoldersFromDisk();
    Lock loading(cs_tagCacheLoading);
    if (!isBeingLoaded(folder)) {
        auto queued = std::find(folderQueue.begin(), folderQueue.end(), folder);
        if (queued != folderQueue.end()) {
            if (priority && queued != folderQueue.begin())
                std::iter_swap(queued, folderQueue.begin());
        } else if (priority) {
            folderQueue.insert(folderQueue.begin(), folder);
        } else {
            folderQueue.push_back(folder);
        }
        if (priority && loadingFolder && !loadingFolder->stopRequested) {
            TagCacheDirectory* preempted = loadingFolder;
            // The stop ends the load's own statements and waits for the
            // library (its StopWhen and WaitWhile), and only those: an
            // interrupt of the connection would also end every other
            // thread's wait for a library another program holds, and the
            // writes behind it (a SCAN's record) would be lost.
            preempted->stopRequested = true;
            if (!isLeft(preempted->path, "search:") &&
                std::find(folderQueue.begin(), folderQueue.end(), preempted) == folderQueue.end())
                folderQueue.push_back(preempted);
        }
    }
    tagCacheLoadingThread_Start();
}

bool TagCache::isBeingLoaded(TagCacheDirectory* folder) {
    Lock loading(cs_tagCacheLoading);
    return folder == loadingFolder || std::find(callerLoading.begin(), callerLoading.end(), folder) !=
                                          callerLoading.end();
}

bool TagCache::isTakingEntry(TagCacheDirectory* folder) {
    Lock loading(cs_tagCacheLoading);
    return std::find(takingEntry.begin(), takingEntry.end(), folder) != takingEntry.end();
}

bool TagCache::isPending(TagCacheDirectory* folder) {
    SQLDatabase::LibraryTimer timed;
    Lock loading(cs_tagCacheLoading);
    return isBeingLoaded(folder) || std::find(folderQueue.begin(), folderQueue.end(), folder) != folderQueue.end();
}

bool TagCache::waitUntilLoaded(TagCacheDirectory* folder, int ms, const std::atomic<bool>* stop) {
    std::unique_lock<std::recursive_mutex> loading(cs_tagCacheLoading);
    folderLeft.wait_for(loading, std::chrono::milliseconds(ms),
                        [&] { return !isPending(folder) || (stop && *stop); });
    return !isPending(folder);
}

void TagCache::wakeWaiters() {
    // Taken once: a waiter has either not yet looked at its stop (and sees
    // it set) or waits already (and is woken).
    { std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading); }
    folderLeft.notify_all();
}

std::vector<const TagCacheDirectory*> TagCache::dropSearchFolders(const std::vector<std::string>& keep) {
    SQLDatabase::LibraryTimer timed;
    std::vector<std::string> kept;
    for (const std::string& path : keep)
        kept.push_back(normaliseFolderPath(path));
    std::vector<TagCacheDirectory*> gone;
    {
        Lock folders(csFolders);
        Lock loading(cs_tagCacheLoading);
        for (size_t i = 0; i < cachedFolders.size();) {
            TagCacheDirectory* folder = cachedFolders[i];
            const bool wanted = !isLeft(folder->path, "search:") ||
                                std::any_of(kept.begin(), kept.end(),
                                            [&](const std::string& path) { return strcmpCI(path, folder->path) == 0; });
            if (wanted) {
                ++i;
                continue;
            }
            if (isBeingLoaded(folder)) {
                folder->stopRequested = true;  // it goes at a later call
                ++i;
                continue;
            }
            std::erase(folderQueue, folder);
            cachedFolders.erase(cachedFolders.begin() + (ptrdiff_t)i);
            gone.push_back(folder);
        }
    }
    // Freed at once on the freeing thread, beside the search that replaces
    // them; that search makes its tags once they are gone.
    if (!gone.empty())
        freeLater([gone] {
            timespec began{}, ended{};
            clock_gettime(CLOCK_MONOTONIC, &began);
            unsigned songs = 0;
            for (TagCacheDirectory* folder : gone) {
                songs += folder->getNbTags();
                delete folder;
            }
            clock_gettime(CLOCK_MONOTONIC, &ended);
            const double took = double(ended.tv_sec - began.tv_sec) * 1e3 + double(ended.tv_nsec - began.tv_nsec) / 1e6;
            if (took > 5.0)
                printf("Dropped searches of %u songs freed in %.1f ms; ended at %.1f\n", songs, took,
                       double(ended.tv_sec) * 1e3 + double(ended.tv_nsec) / 1e6);
        });
    return std::vector<const TagCacheDirectory*>(gone.begin(), gone.end());
}

void TagCache::freeLater(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(freeLock);
    freeWork.push_back(std::move(work));
    if (!freeThread.joinable() && !freeQuit)
        freeThread = std::thread([this] {
            pthread_setname_np(pthread_self(), "Tag Cache free");
            std::unique_lock<std::mutex> lock(freeLock);
            for (;;) {
                freeChanged.wait(lock, [this] { return freeQuit || !freeWork.empty(); });
                if (freeWork.empty())
                    return;  // asked to end, and nothing is left
                std::vector<std::function<void()>> taken;
                taken.swap(freeWork);
                freeRunning = true;
                lock.unlock();
                for (std::function<void()>& each : taken)
                    each();
                taken.clear();
                lock.lock();
                freeRunning = false;
                freeChanged.notify_all();
            }
        });
    // A cache being destroyed frees here and now.
    if (!freeThread.joinable()) {
        std::vector<std::function<void()>> taken;
        taken.swap(freeWork);
        for (std::function<void()>& each : taken)
            each();
        return;
    }
    freeChanged.notify_all();
}

void TagCache::waitForFreeing() {
    std::unique_lock<std::mutex> lock(freeLock);
    freeChanged.wait(lock, [this] { return freeWork.empty() && !freeRunning; });
}

void TagCache::stopFreeing() {
    {
        std::lock_guard<std::mutex> guard(freeLock);
        freeQuit = true;
    }
    freeChanged.notify_all();
    if (freeThread.joinable())
        freeThread.join();
}

TagCacheDirectory* TagCache::getFolder(int index) {
    SQLDatabase::LibraryTimer timed;
    Lock folders(csFolders);
    return cachedFolders[(size_t)index];
}

int TagCache::getNbFolders() {
    SQLDatabase::LibraryTimer timed;
    Lock folders(csFolders);
    return (int)cachedFolders.size();
}

TagCacheDirectory* TagCache::getFolderFromCacheOnly(std::string path) {
    SQLDatabase::LibraryTimer timed;
    const std::string lower = strtolower(path);
    if (!path.empty() && !isRight(lower, ".m3u") && !isRight(lower, ".wpl") && path.back() != '/')
        path += '/';
    Lock folders(csFolders);
    bool found = false;
    const size_t position = findFolder(path, &found);
    return found ? cachedFolders[position] : nullptr;
}

double TagCache::getProgress() {
    SQLDatabase::LibraryTimer timed;
    Lock loading(cs_tagCacheLoading);
    const int queued = (int)folderQueue.size();
    maxQueueLength = queued == 0 ? 0 : std::max(maxQueueLength, queued);
    const double progress =
        queued == 0 ? cleanupProgress.load() : double(maxQueueLength - queued) / double(maxQueueLength);
    // While the library's work waits for another program that holds it,
    // the progress stays inside (0, 1): the window shows the library busy.
    if (SQLDatabase::lockWaitingMs() > kBusyShownAfterMs)
        return std::clamp(progress, 0.01, 0.99);
    return progress;
}

// ---------------------------------------------------------------------------
// The loading thread
// ---------------------------------------------------------------------------

bool TagCache::tagCacheLoadingThread_Start() {
    Lock loading(cs_tagCacheLoading);
    loaderBusy = true;
    if (loadingThread) {
        loaderWake.notify_all();
        return false;
    }
    // A loader that ended has left every lock and only returns: joining it
    // here is quick.
    joinEndedThreads();
    stopLoading = false;
    // The thread waits for this lock before it looks at the queue, so the
    // handle is stored before the thread can clear it.
    return createThread(&TagCache::tagCacheLoadingThread_Proc, this, threadPriority, "Tag Cache", &loadingThread) !=
           nullptr;
}

void* TagCache::tagCacheLoadingThread_Proc(void* argument) {
    auto* cache = static_cast<TagCache*>(argument);
    for (;;) {
        TagCacheDirectory* folder = nullptr;
        bool runCleanup = false, fillIndex = false, mergeIndex = false, readyHeap = false;
        SQLDatabase* mainDatabase = nullptr;
        {
            Lock loading(cs_tagCacheLoading);
            // Asked to stop, the thread ends under the same lock that saw
            // the stop: a folder queued once it is released starts a new loader (a
            // handle cleared later would make that start think this one runs
            // on and leave the folder waiting for ever). The stop (or the
            // next start) joins it through the handle handed over here.
            auto end = [cache] {
                cache->stopLoading = false;
                cache->loaderBusy = false;
                cache->endedThreads.push_back(cache->loadingThread);
                cache->loadingThread = nullptr;
                folderLeft.notify_all();
                return nullptr;
            };
            if (cache->stopLoading)
                return end();
            // A folder a caller loads right now is left to that caller; one
            // a caller adds an entry to is taken once the entry is in.
            while (!cache->folderQueue.empty() && cache->isBeingLoaded(cache->folderQueue.front()))
                cache->folderQueue.erase(cache->folderQueue.begin());
            if (!cache->folderQueue.empty() && cache->isTakingEntry(cache->folderQueue.front())) {
                folderLeft.wait_for(loading, std::chrono::milliseconds(10));
                continue;
            }
            // With the queue empty, a requested database cleanup runs, then
            // the search index takes in the frames written meanwhile, a
            // chunk at a time, and merges its segments, a step at a time (a
            // folder asked for meanwhile comes first).
            if (cache->folderQueue.empty()) {
                if (cache->cleanupRequested) {
                    runCleanup = true;
                } else if (cache->searchIndexStale && !cache->databases.empty()) {
                    fillIndex = true;
                    mainDatabase = cache->databases[0];
                } else if (cache->searchIndexUnmerged && !cache->databases.empty()) {
                    mergeIndex = true;
                    mainDatabase = cache->databases[0];
                } else if (cache->searchHeapCold && !cache->databases.empty()) {
                    readyHeap = true;
                    mainDatabase = cache->databases[0];
                } else {
                    // Idle: the thread waits for the next request instead of
                    // ending. A search's tags are made on this thread; freed
                    // when the next search drops them (on the freeing
                    // thread: a block goes back to the arena it came from),
                    // its malloc arena keeps their memory for the next one; a
                    // new thread took whichever arena an ended thread had
                    // left, often one that had never held a search (5,000 to
                    // 6,000 page faults in a 10,000-hit search at 100,000
                    // songs).
                    cache->loaderBusy = false;
                    cache->loaderWake.wait(loading);
                    continue;
                }
            } else {
                folder = cache->folderQueue.front();
                cache->folderQueue.erase(cache->folderQueue.begin());
                cache->loadingFolder = folder;
                // A stop asked of an earlier load is not this load's: it may
                // have come after that load ended, while the loader was still
                // marked on the folder (the folder was queued again then).
                folder->stopRequested = false;
            }
        }
        if (runCleanup) {
            SQLDatabase::WaitWhile waits([cache] { return !cache->stopLoading; });
            cache->cleanup(false);
            cache->searchIndexUnmerged = true;  // the rows it deleted left the index small segments
            continue;
        }
        // The index's work waits for a locked library only while nothing
        // else is asked of the loader.
        auto idleOnly = [cache] { return cache->idleWorkWanted(); };
        if (fillIndex) {
            SQLDatabase::WaitWhile waits(idleOnly);
            // Cleared first: frames written during the chunk set it again.
            cache->searchIndexStale = false;
            if (fillSearchIndex(mainDatabase, kSearchFillChunk) != 0) {
                cache->searchIndexStale = true;
                cache->searchIndexUnmerged = true;
            }
            continue;
        }
        if (mergeIndex) {
            // The fill has taken every frame in: its segments are merged a
            // step at a time (a folder or frames asked for meanwhile come
            // first), until a step finds nothing to merge.
            cache->searchIndexUnmerged = false;
            SQLDatabase::WaitWhile waits(idleOnly);
            if (mergeSearchIndex(mainDatabase))
                cache->searchIndexUnmerged = true;
            continue;
        }
        if (readyHeap) {
            cache->searchHeapCold = false;
            SQLDatabase::WaitWhile waits(idleOnly);
            cache->readySearchHeap(mainDatabase);
            continue;
        }
        {
            // A load pre-empted (or stopped) stops waiting for the library.
            SQLDatabase::WaitWhile loadWaits([cache, folder] { return !folder->stopRequested && !cache->stopLoading; });
            folder->update();
        }
        Lock loading(cs_tagCacheLoading);
        cache->loadingFolder = nullptr;
        folderLeft.notify_all();
    }
}

bool TagCache::tagCacheLoadingThread_Stop() {
    {
        Lock loading(cs_tagCacheLoading);
        if (!loadingThread) {
            joinEndedThreads();
            return false;
        }
        if (loadingFolder) {
            loadingFolder->stopRequested = true;
            if (std::find(folderQueue.begin(), folderQueue.end(), loadingFolder) == folderQueue.end())
                folderQueue.push_back(loadingFolder);
        }
        stopLoading = true;
        loaderWake.notify_all();
    }
    // Waits until the thread has ended, however long its current step takes:
    // the folders it works on may be destroyed right after this returns. It
    // tells its end at once (an idle loader ends right after the wake).
    Lock loading(cs_tagCacheLoading);
    const auto warnAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool warned = false;
    while (loadingThread) {
        if (!warned && std::chrono::steady_clock::now() >= warnAt) {
            log("The folder loader has not stopped after 20 s; still waiting\n");
            warned = true;
        }
        folderLeft.wait_for(loading, std::chrono::milliseconds(40));
    }
    joinEndedThreads();
    return true;
}

void TagCache::joinEndedThreads() {
    for (THREAD_HANDLE handle : endedThreads) {
        if (!handle)
            continue;
        pthread_join(*handle, nullptr);
        delete handle;
    }
    endedThreads.clear();
}

// ---------------------------------------------------------------------------
// Requests made by database preparation and shutdown
// ---------------------------------------------------------------------------

void TagCache::requestFolderLoad(const std::string& path) {
    // Tests watch the requests instead of loading.
    if (resumeObserver) {
        resumeObserver(this, path, false);
        return;
    }
    getFolder(path, true, false, false, 1);
}

void TagCache::stopLoadingThreads() {
    // Builds first: a build stopped now records its root as unfinished
    // before the loader and the folders go.
    stopBuildThreads();
    tagCacheLoadingThread_Stop();
}
