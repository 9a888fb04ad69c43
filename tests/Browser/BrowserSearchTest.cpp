// The browser's search as the performer types it, through the application
// object, the real tag database and its loading thread: the rows follow a
// search as soon as it ends (the list's thread waits for it; no frame of the
// program is needed), a new text stops the search still running, and the
// searches no list shows any more leave the folder cache with their tags.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlaylistTestUtil.h"
#include "SkinListBox.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"
#include "VellmixTestUtil.h"

namespace {

template <typename Condition>
bool waitFor(Condition condition, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class BrowserSearch : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        music = home + "/Music/";
        makeDirectory(music);
        app = std::make_unique<Vellmix>();
        app->tagCache->computeLengths = false;  // the songs are no audio
        app->fileListBox[0] = new SkinListBox(nullptr, nullptr, nullptr);  // deleted with the application
        disk = app->tagCache->getFolder(music, true, false, false, 2);
        for (const char* name : {"n1.mp3", "n2.mp3", "n3.mp3"})
            pltest::addSong(disk, name, {{"TPE1", "Nightbird"}, {"TIT2", name}});
        for (const char* name : {"h1.mp3", "h2.mp3"})
            pltest::addSong(disk, name, {{"TPE1", "Someone"}, {"TIT2", std::string("Holiday ") + name}});
    }
    void TearDown() override {
        EXPECT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
        app.reset();
        HomeFixture::TearDown();
    }
    // The search texts the folder cache holds.
    std::vector<std::string> cachedSearches() {
        std::vector<std::string> found;
        for (int i = 0; i < app->tagCache->getNbFolders(); ++i)
            if (isLeft(app->tagCache->getFolder(i)->path, "search:")) found.push_back(app->tagCache->getFolder(i)->path);
        return found;
    }
    // Types the text and waits for the list's rows, with nothing but the
    // browser's own threads at work.
    bool typeAndWaitForRows(const std::string& text, int rows) {
        app->searchSongs(0, text);
        return waitFor([&] {
            return !app->playlistUpdateRunning && app->fileListBox[0]->getNbItems() == rows;
        });
    }

    std::string music;
    std::unique_ptr<Vellmix> app;
    TagCacheDirectory* disk = nullptr;
};

TEST_F(BrowserSearch, RowsFollowTheSearchAndSearchesNoListShowsGo) {
    ASSERT_TRUE(typeAndWaitForRows("nightbird", 3));
    EXPECT_EQ(cachedSearches(), std::vector<std::string>{"search:nightbird"});
    ASSERT_TRUE(typeAndWaitForRows("holiday", 2));
    EXPECT_EQ(cachedSearches(), std::vector<std::string>{"search:holiday"});
    // A search another browser shows stays.
    app->CURRENTFOLDER[1] = "search:holiday";
    ASSERT_TRUE(typeAndWaitForRows("nightbird", 3));
    EXPECT_EQ(cachedSearches(), (std::vector<std::string>{"search:holiday", "search:nightbird"}));
}

TEST_F(BrowserSearch, ANewTextStopsTheSearchStillRunning) {
    // 100,000 rows that hold the word: a search long enough to be typed over.
    pltest::addSong(disk, "same.mp3", {{"TIT2", "needle"}});
    const std::string modified = timetToStr(getFileModifiedTime(music + "same.mp3"));
    tctest::sqlite(support() + "/tagcache.db",
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                   "INSERT INTO files (name, folder, modifieddate) SELECT '" + music + "same.mp3', " + disk->rowID() +
                       ", '" + modified + "' FROM n; INSERT INTO frames (file, name, value) SELECT ID, 'TIT2', "
                       "'needle' FROM files WHERE ID > 10;");
    app->searchSongs(0, "needle");
    TagCacheDirectory* needle = nullptr;
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
        needle = app->tagCache->loadingFolder;
        return needle && needle->path == "search:needle";
    }));
    ASSERT_TRUE(typeAndWaitForRows("holiday", 2));
    // The long search was stopped, not finished (it was running, so it is
    // still cached), and goes with the next refill.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
        return app->tagCache->loadingFolder == nullptr;
    }));
    ASSERT_EQ(cachedSearches(), (std::vector<std::string>{"search:holiday", "search:needle"}));
    EXPECT_FALSE(needle->loaded);
    EXPECT_LT(needle->getProgress(), 1.0);
    app->updateFileList(0);
    EXPECT_TRUE(waitFor([&] { return !app->playlistUpdateRunning && app->fileListBox[0]->getNbItems() == 2; }));
    EXPECT_EQ(cachedSearches(), std::vector<std::string>{"search:holiday"});
}

} // namespace
