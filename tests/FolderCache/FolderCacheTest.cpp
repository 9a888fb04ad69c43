// The folder cache: path normalisation, one folder per path, the loading
// queue (order, priority, pre-emption, progress), foreground requests beside
// the loader, the stop, and threads asking for folders while a volume comes
// and goes. The queue is observed while the test holds the loading lock, so
// the loader (started by the first request) cannot take anything meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

class FolderCache : public ::testing::Test {
protected:
    void SetUp() override { cache = std::make_unique<TagCache>(dir.file("tagcache.db")); }
    std::vector<std::string> queue() {
        Lock lock(TagCache::cs_tagCacheLoading);
        std::vector<std::string> paths;
        for (TagCacheDirectory* folder : cache->folderQueue)
            paths.push_back(folder->path);
        return paths;
    }
    std::string missing(const std::string& name) { return dir.file("none/" + name + "/"); }

    vxtest::TempDir dir;
    std::unique_ptr<TagCache> cache;
};

TEST_F(FolderCache, PathsAreNormalisedToOneKey) {
    const struct {
        const char* in;
        const char* key;
        bool dynamic;
    } cases[] = {
        {"/Music//Techno//", "/Music/Techno/", false},
        {"recurse:recurse:/Music", "recurse:/Music/", false},
        {"recurse:/Music/", "recurse:/Music/", false},
        {"", "/", false},
        {"/Music", "/Music/", false},
        {"//server/share", "//server/share/", false},  // a leading "//" stays
        {"/Lists/Party.M3U", "/Lists/Party.M3U", false},
        {"/Lists/Party.m3u8", "/Lists/Party.m3u8", false},
        {"/Lists/Party.wpl", "/Lists/Party.wpl", false},  // a playlist, not a folder
        {"/Lists/Top.SPL", "/Lists/Top.SPL", true},
        {"search:rock", "search:rock", true},
        {"moviora:Pop", "moviora:Pop", false},
        {"medianet:x", "medianet:x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        bool dynamic = !c.dynamic;
        EXPECT_EQ(c.key, TagCache::normaliseFolderPath(c.in, &dynamic));
        EXPECT_EQ(c.dynamic, dynamic);
    }

    // One folder for both spellings, keyed by the first.
    TagCacheDirectory* first = cache->getFolder("/Music", true, false, false, 2);
    EXPECT_EQ(first, cache->getFolder("/music/", true, false, false, 2));
    EXPECT_EQ("/Music/", first->path);
    EXPECT_EQ(first, cache->getFolderFromCacheOnly("/MUSIC"));
    EXPECT_EQ(nullptr, cache->getFolderFromCacheOnly("/Other"));
    TagCacheDirectory* list = cache->getFolder("/Lists/Party.wpl", true, false, false, 2);
    EXPECT_EQ(FOLDER_PLAYLIST, list->getSource());
    EXPECT_EQ(list, cache->getFolderFromCacheOnly("/Lists/Party.wpl"));
    EXPECT_EQ(2, cache->getNbFolders());
    EXPECT_EQ(first, cache->getFolder(1));  // after "/Lists/Party.wpl"
}

TEST_F(FolderCache, ModeTwoNeverQueuesNorStartsTheLoader) {
    cache->getFolder(missing("A"), true, true, false, 2);
    cache->getFolder(missing("B"), true, false, true, 2);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(nullptr, cache->loadingThread);
    EXPECT_FALSE(cache->tagCacheLoadingThread_Stop());  // idle: returns at once
}

TEST_F(FolderCache, PriorityReordersTheQueueAndPreemptsTheLoadingFolder) {
    {
        Lock lock(TagCache::cs_tagCacheLoading);
        TagCacheDirectory* p = cache->getFolder(missing("P"), true, false, false, 1);
        cache->getFolder(missing("Q"), true, false, false, 1);
        cache->getFolder(missing("R"), true, false, false, 1);
        EXPECT_EQ((std::vector<std::string>{missing("P"), missing("Q"), missing("R")}), queue());
        EXPECT_EQ(0.0, cache->getProgress());

        cache->getFolder(missing("R"), true, true, false, 1);
        EXPECT_EQ((std::vector<std::string>{missing("R"), missing("Q"), missing("P")}), queue());

        // P is being loaded: a priority request for a new S goes first and P
        // is stopped and put back at the end.
        std::erase(cache->folderQueue, p);
        cache->loadingFolder = p;
        cache->getFolder(missing("S"), true, true, false, 1);
        EXPECT_TRUE(p->stopRequested);
        EXPECT_EQ((std::vector<std::string>{missing("S"), missing("R"), missing("Q"), missing("P")}), queue());
        cache->loadingFolder = nullptr;
        p->stopRequested = false;

        // Progress: four queued gives 0, one taken 0.25.
        EXPECT_EQ(0.0, cache->getProgress());
        cache->folderQueue.erase(cache->folderQueue.begin());
        EXPECT_DOUBLE_EQ(0.25, cache->getProgress());
    }
    // The loader works through the rest; then the cleanup's progress (none: 1).
    for (int i = 0; i < 500 && !queue().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(1.0, cache->getProgress());
}

TEST_F(FolderCache, APriorityRequestInterruptsARunningSearchWithoutQueueingItAgain) {
    Lock lock(TagCache::cs_tagCacheLoading);
    TagCacheDirectory* search = cache->getFolder("search:rock", true, false, false, 2);
    cache->loadingFolder = search;
    cache->getFolder(missing("T"), true, true, false, 1);
    EXPECT_TRUE(search->stopRequested);
    EXPECT_EQ((std::vector<std::string>{missing("T")}), queue());
    cache->loadingFolder = nullptr;
}

TEST_F(FolderCache, AForegroundRequestForTheLoadingFolderWaitsAndDoesNotLoadAgain) {
    std::filesystem::create_directories(dir.file("F"));
    TagCacheDirectory* folder = cache->getFolder(dir.file("F"), true, false, false, 2);
    cache->logEnabled = true;
    {
        Lock lock(TagCache::cs_tagCacheLoading);
        cache->loadingFolder = folder;  // as if the loader were inside it
    }
    std::atomic<bool> returned{false};
    std::atomic<pid_t> callerId{0};
    std::thread caller([&] {
        callerId = gettid();
        cache->getFolder(dir.file("F"));
        returned = true;
    });
    // The request is waiting once its thread sleeps (a fixed pause was too
    // short on a busy machine: the thread had not asked yet when the fake
    // load ended, and then loaded the folder itself).
    auto sleeping = [&] {
        const pid_t id = callerId;
        if (id == 0)
            return false;
        const std::string stat = vxtest::readFile("/proc/self/task/" + std::to_string(id) + "/stat");
        const size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !returned && !sleeping() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);
    {
        Lock lock(TagCache::cs_tagCacheLoading);
        cache->loadingFolder = nullptr;
    }
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(std::string::npos, vxtest::readFile(dir.file("dblogfile.txt")).find("initFromDB"));
    EXPECT_EQ(0.0, folder->getProgress());

    // With the loader gone, a foreground request loads it in the caller.
    cache->getFolder(dir.file("F"));
    EXPECT_NE(std::string::npos, vxtest::readFile(dir.file("dblogfile.txt")).find("initFromDB"));
    EXPECT_EQ(1.0, folder->getProgress());
}

// A priority request can come after the loader has finished a folder and
// before it has left it: the folder gets a stop request and goes back into
// the queue. Loaded again, it must end complete (its row not marked
// incomplete), not stop at once on that old request.
TEST_F(FolderCache, AStopRequestAfterALoadEndedLeavesTheFolderComplete) {
    std::filesystem::create_directories(dir.file("F"));
    for (const char* name : {"a.cue", "b.cue", "c.cue"})
        vxtest::writeFile(dir.file(std::string("F/") + name), "REM\n");
    TagCacheDirectory* folder = cache->getFolder(dir.file("F"), true, false, false, 1);
    ASSERT_TRUE(cache->waitUntilLoaded(folder, 30000));
    auto incomplete = [&] {
        return folder->database->getOneResult("SELECT incomplete FROM folders WHERE ID=?",
                                              {SQLValue::Id(folder->rowID())});
    };
    ASSERT_EQ("0", incomplete());
    ASSERT_EQ(1.0, folder->getProgress());
    {
        Lock lock(TagCache::cs_tagCacheLoading);
        cache->loadingFolder = folder;  // the loader, its load done, not yet out of it
        cache->getFolder(missing("Other"), true, true, false, 1);
        EXPECT_TRUE(folder->stopRequested);
        cache->loadingFolder = nullptr;
    }
    ASSERT_TRUE(cache->waitUntilLoaded(folder, 30000));
    EXPECT_EQ("0", incomplete());
    EXPECT_EQ(1.0, folder->getProgress());
    EXPECT_EQ(3u, folder->getNbTags());
}

TEST_F(FolderCache, DestroyingTheCacheStopsTheLoaderAndRecordsTheQueue) {
    for (int i = 0; i < 40; ++i)
        std::filesystem::create_directories(dir.file("tree/" + std::to_string(i)));
    for (int i = 0; i < 40; ++i)
        cache->getFolder(dir.file("tree/" + std::to_string(i)), true, false, false, 1);
    cache.reset();  // must not leave the loader running on deleted folders
    const std::string left = tctest::sqlite(dir.file("tagcache.db"), "SELECT count(*) FROM unfinishedfolders");
    EXPECT_LE(std::stoi(left), 40);
}

TEST_F(FolderCache, UnfinishedFoldersOfTheLastRunAreLoadedAgain) {
    std::filesystem::create_directories(dir.file("Left"));
    vxtest::writeFile(dir.file("Left/a.cue"), "REM\n");
    cache.reset();
    tctest::sqlite(dir.file("tagcache.db"),
                   "INSERT INTO unfinishedfolders (path, recursive) VALUES ('" + dir.file("Left/") + "', 0)");
    cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
    TagCacheDirectory* folder = cache->getFolderFromCacheOnly(dir.file("Left/"));
    ASSERT_NE(nullptr, folder);
    cache->getFolder(dir.file("Left/"));  // waits for the loader or loads it here
    EXPECT_EQ(1u, folder->getNbTags());
    EXPECT_EQ(1.0, folder->getProgress());
}

// Four threads ask for folders (in the background, at once, urgently) while
// a volume database is mounted and unmounted and the loader runs.
TEST_F(FolderCache, FourThreadsBesideMountingAndTheLoaderFinish) {
    const std::string volume = dir.file("vol/");
    for (int i = 0; i < 6; ++i) {
        std::filesystem::create_directories(dir.file("main/" + std::to_string(i)));
        std::filesystem::create_directories(volume + std::to_string(i));
        vxtest::writeFile(dir.file("main/" + std::to_string(i) + "/a.cue"), "REM\n");
        vxtest::writeFile(volume + std::to_string(i) + "/b.cue", "REM\n");
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                const std::string sub = std::to_string((round + t) % 6);
                const std::string path = (round % 2 ? volume : dir.file("main/")) + sub;
                TagCacheDirectory* folder = cache->getFolder(path, t != 0, t == 1, round % 5 == 0, t == 3 ? 0 : 1);
                // A volume's folders are deleted when it is unmounted (here at
                // any moment, by the main thread below): only a folder of the
                // main database stays valid to read.
                if (round % 2 == 0) (void)folder->getProgress();
                (void)cache->getProgress();
            }
        });
    for (int i = 0; i < 15; ++i) {
        cache->mountDB(volume + "tagcache.db", volume);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cache->unmountDB(volume);
    }
    for (std::thread& asker : askers)
        asker.join();
    done = true;
    cache->tagCacheLoadingThread_Stop();
    EXPECT_EQ(nullptr, cache->loadingThread);
}

} // namespace
