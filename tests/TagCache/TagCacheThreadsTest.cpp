// The tag database's threads meeting the main thread: closing the cache while
// a tree build runs, and asking for a file's tag while the loading thread
// reads its folder. Run under ASan: a thread left running past the cache, or
// a tag read twice into one folder, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "ID3v2Tag.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"
#include "modTools.h"

namespace {

class TagCacheThreads : public ::testing::Test {
protected:
    std::string db() const { return dir.file("tagcache.db"); }
    vxtest::TempDir dir;
    std::string music = dir.file("Music/");
};

TEST_F(TagCacheThreads, ClosingTheCacheStopsARunningTreeBuildAndRecordsItsRoot) {
    for (int a = 0; a < 30; ++a)
        for (int b = 0; b < 30; ++b)
            std::filesystem::create_directories(music + "a" + std::to_string(a) + "/b" + std::to_string(b));
    testing::internal::CaptureStdout();
    auto cache = std::make_unique<TagCache>(db());
    cache->buildTagCache(music);
    EXPECT_GT(TagCache::buildTagCacheWorking.load(), 0);
    cache.reset();  // stops and joins the build before the folders go
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(TagCache::buildTagCacheWorking.load(), 0);
    // Either the build ended first (all 931 folders) or it was stopped and
    // its root is kept as a tree build for the next start (beside folders
    // still queued for the loader).
    const std::string unfinished = tctest::sqlite(db(), "SELECT path FROM unfinishedfolders WHERE recursive=1");
    if (out.find("for 931 folders") == std::string::npos)
        EXPECT_EQ(unfinished, music + "\n") << out;
}

TEST_F(TagCacheThreads, ATagAskedForWhileItsFolderLoadsIsTheFoldersOwnEntry) {
    const std::string folderPath = music + "Many/";
    std::filesystem::create_directories(folderPath);
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(vxtest::writeFile(folderPath + "f" + std::to_string(i) + ".mp3", std::string(64, 'x')));
    const std::string file = folderPath + "f399.mp3";
    TagCache cache(db());
    TagCacheDirectory* folder = cache.getFolder(folderPath, true, true);  // queued for the loading thread
    CID3v2Tag* tag = cache.getTagByFilename(file);  // waits while the loader works on the folder
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->path, file);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
            if (!cache.isBeingLoaded(folder) && folder->getNbTags() >= 400) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the folder never finished loading";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TagCacheDirectory::EntryLock entries(folder->entryLock());
    EXPECT_EQ(std::count_if(folder->tags.begin(), folder->tags.end(),
                            [&](CID3v2Tag* t) { return t->path == file; }),
              1);
    EXPECT_NE(std::find(folder->tags.begin(), folder->tags.end(), tag), folder->tags.end());
    EXPECT_EQ(cache.getTagByFilename(file), tag);
}

}  // namespace
