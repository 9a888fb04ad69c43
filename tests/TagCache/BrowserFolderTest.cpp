// The browser folder: its kind from its path, the loader dispatch, the entry
// operations, and a reader beside a thread that appends entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"

namespace {

// Checks TagCacheDirectory through its public fields and methods, mostly with entries put in by
// hand instead of read from disk. Each test has its own temporary directory and a cache whose
// first database backs the folders. A folder is made either from a bare path, when the path's
// effect is the point, or as a numbered list whose tags and tagProps have to stay in step. One
// printed string then shows the sequence and which record sits beside which tag. The last test
// lets a writer thread append while the main thread reads under the entry lock.
class BrowserFolder : public ::testing::Test {
protected:
    void SetUp() override { cache = std::make_unique<TagCache>(dir.file("tagcache.db")); }
    std::unique_ptr<TagCacheDirectory> make(const std::string& path) {
        return std::make_unique<TagCacheDirectory>(path, cache->databases[0], cache.get(), true, false, true);
    }
    // A folder of `n` entries whose tags are named "0" .. "n-1".
    std::unique_ptr<TagCacheDirectory> withEntries(int n) {
        // The path has no playlist ending, so this is a disk folder, which owns its tags: those
        // created below are destroyed with it.
        auto folder = make("/m/List/");
        for (int i = 0; i < n; ++i) {
            auto* tag = new CID3v2Tag();
            tag->path = std::to_string(i);
            folder->addTag(tag, false);
        }
        return folder;
    }
    // Names count from 0 and orders from 1, so three fresh entries read "0:1 1:2 2:3 ". An entry
    // past the end of tagProps is printed without a number, which keeps the read in bounds when a
    // test shortens that list.
    static std::string order(TagCacheDirectory& folder) {
        std::string text;
        for (unsigned i = 0; i < folder.getNbTags(); ++i)
            text += folder.getTag(i)->path + (i < folder.tagProps.size() ? ":" + std::to_string(folder.tagProps[i]->order) : "") + " ";
        return text;
    }

    // Must stay before cache: members are destroyed in reverse, so the cache goes first, while its
    // directory still exists.
    vxtest::TempDir dir;
    std::unique_ptr<TagCache> cache;
};

TEST_F(BrowserFolder, ThePathDecidesTheKind) {
    // Endings are matched in either case, and .spl also counts in the middle of a path. Disk paths
    // and "itunes:" gain a closing slash, the others stay as given. A folder without a row answers
    // "-1" as its row ID.
    const struct {
        const char* path;
        int source;
        bool ownsTags;
        const char* finalPath;
        bool hasRow;
    } cases[] = {
        {"/Music/Sets", FOLDER_DISK, true, "/Music/Sets/", true},
        {"/Music/Sets/", FOLDER_DISK, true, "/Music/Sets/", true},
        {"/Lists/Party.M3U", FOLDER_PLAYLIST, false, "/Lists/Party.M3U", true},
        {"/Lists/Party.m3u8", FOLDER_PLAYLIST, false, "/Lists/Party.m3u8", true},
        {"/Lists/Party.wpl", FOLDER_PLAYLIST, false, "/Lists/Party.wpl", true},
        {"/Lists/Top.spl", FOLDER_PLAYLIST, true, "/Lists/Top.spl", true},
        {"/Lists/Top.SPL/Rock/", FOLDER_PLAYLIST, true, "/Lists/Top.SPL/Rock/", true},
        {"search:rock", FOLDER_DYNAMIC, true, "search:rock", false},
        {"recurse:/Music/", FOLDER_DYNAMIC, false, "recurse:/Music/", false},
        {"itunes:", FOLDER_ITUNES, false, "itunes:/", true},
        {"moviora:Pop", FOLDER_MOVIORA, true, "moviora:Pop", true},
        {"medianet:x", FOLDER_MEDIANET, true, "medianet:x", true},
        {"Search:rock", FOLDER_DISK, true, "Search:rock/", true},  // prefixes are compared as written
        {"/a.spl", FOLDER_PLAYLIST, true, "/a.spl", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto folder = make(c.path);
        EXPECT_EQ(c.source, folder->getSource());
        EXPECT_EQ(c.ownsTags, folder->ownsTags);
        EXPECT_EQ(c.finalPath, folder->path);
        EXPECT_EQ(c.hasRow, folder->rowID() != "-1");
        EXPECT_TRUE(folder->modified);
        EXPECT_EQ(1, folder->nextOrder);
    }
    // An empty path gains no slash, which would make it the root directory, and its row ID is
    // empty, not "-1".
    auto empty = make("");
    EXPECT_EQ(FOLDER_DISK, empty->getSource());
    EXPECT_EQ("", empty->rowID());
    EXPECT_EQ("", empty->path);
}

TEST_F(BrowserFolder, APlaylistLoadsOnceADiskFolderOnEveryUpdate) {
    auto playlist = make("/Lists/a.m3u");
    playlist->loaded = true;
    playlist->progress = 1.0;
    playlist->update();
    EXPECT_EQ(0.0, playlist->loadTime.load());  // nothing ran, nothing stamped
    // After the reset the same update() does run, though loaded was set by hand, and stamps
    // loadTime.
    playlist->resetProgress();
    playlist->update();
    EXPECT_GT(playlist->loadTime.load(), 0.0);

    auto disk = make("/Music/");
    disk->loaded = true;
    disk->update();
    const double first = disk->loadTime;
    EXPECT_GT(first, 0.0);
    disk->update();
    // Not strictly greater, as two quick updates may read the same clock value.
    EXPECT_GE(disk->loadTime.load(), first);
}

TEST_F(BrowserFolder, OpenStateIsStoredInTheRow) {
    auto folder = make("/Music/");
    folder->setOpen(true);
    EXPECT_TRUE(folder->isOpen());
    EXPECT_EQ("1", cache->databases[0]->getOneResult("SELECT isopen FROM folders WHERE ID=" + folder->rowID()));
    folder->setOpen(false);
    EXPECT_EQ("0", cache->databases[0]->getOneResult("SELECT isopen FROM folders WHERE ID=" + folder->rowID()));
}

TEST_F(BrowserFolder, EntryInformationSingersAndPlayTimes) {
    auto folder = withEntries(3);
    EXPECT_EQ("0:1 1:2 2:3 ", order(*folder));
    EXPECT_EQ(4, folder->nextOrder);
    EXPECT_EQ(nullptr, folder->getTagProps(-1));
    EXPECT_EQ(nullptr, folder->getTagProps(3));
    folder->modified = false;
    folder->setSinger(1, "Anna");
    EXPECT_TRUE(folder->modified);
    EXPECT_EQ("Anna", folder->getSinger(1));
    EXPECT_EQ("", folder->getSinger(0));
    EXPECT_EQ("", folder->getSinger(7));
    // Index 7, and -1 below, name no entry; the setters have to return without effect.
    folder->setSinger(7, "nobody");
    folder->setTimePlayed(2, 1234);
    folder->setTimePlayed(-1, 1);
    EXPECT_EQ(1234, folder->getTagProps(2)->timePlayed);
    folder->clear(false);
    EXPECT_EQ(0u, folder->getNbTags());
    EXPECT_EQ(1, folder->nextOrder);
    EXPECT_FALSE(folder->loaded);
}

TEST_F(BrowserFolder, RemoveTagByIndexOrPath) {
    // The entries that remain keep their numbers, so removing "3" leaves a gap: 2:3 is followed by
    // 4:5.
    const struct {
        const char* path;
        int index;
        const char* left;
    } cases[] = {
        {"", 3, "0:1 1:2 2:3 4:5 "},   // the index alone
        {"3", 3, "0:1 1:2 2:3 4:5 "},  // the path names that entry
        {"1", 3, "0:1 2:3 3:4 4:5 "},  // another path: its first entry
        {"1", 99, "0:1 2:3 3:4 4:5 "}, // index outside: by path
        {"9", 3, "0:1 1:2 2:3 3:4 4:5 "},
        {"", 5, "0:1 1:2 2:3 3:4 4:5 "},
        {"", -1, "0:1 1:2 2:3 3:4 4:5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "@" + std::to_string(c.index));
        auto folder = withEntries(5);
        // Copied first, because a removed tag leaves the folder's list and could not be found
        // again to delete it.
        std::vector<CID3v2Tag*> all(folder->tags);
        folder->modified = false;
        folder->removeTag(c.path, c.index);
        EXPECT_EQ(c.left, order(*folder));
        // Set even when nothing was removed, as for path "9".
        EXPECT_TRUE(folder->modified);
        // The removed tag object is not destroyed by the folder.
        for (CID3v2Tag* tag : all)
            if (std::find(folder->tags.begin(), folder->tags.end(), tag) == folder->tags.end())
                delete tag;
    }
}

TEST_F(BrowserFolder, MoveItemTravelsByNeighbourExchanges) {
    // A target outside the list is clamped to its nearest end, a source outside it moves nothing.
    // For 1 to 3, entry "1" changes places with "2", then with "3", and takes its order 2 along.
    const struct {
        int from, to;
        const char* result;
    } cases[] = {
        {0, 99, "1:2 2:3 3:4 4:5 0:1 "}, {4, -3, "4:5 0:1 1:2 2:3 3:4 "}, {1, 3, "0:1 2:3 3:4 1:2 4:5 "},
        {5, 0, "0:1 1:2 2:3 3:4 4:5 "},  {-1, 0, "0:1 1:2 2:3 3:4 4:5 "}, {2, 2, "0:1 1:2 2:3 3:4 4:5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        auto folder = withEntries(5);
        folder->moveItem(c.from, c.to);
        EXPECT_EQ(c.result, order(*folder));
    }
}

TEST_F(BrowserFolder, SwapItemsExchangesRecordsOnlyWhereBothExist) {
    auto folder = withEntries(3);
    // Entry 2 now has a tag but no record, so the first swap exchanges only the tags and order 1
    // stays in front.
    delete folder->tagProps.back();
    folder->tagProps.pop_back();
    TagCacheDirectory::swapItems(folder.get(), 0, 2);
    EXPECT_EQ("2:1 1:2 0 ", order(*folder));
    TagCacheDirectory::swapItems(folder.get(), 0, 1);
    EXPECT_EQ("1:2 2:1 0 ", order(*folder));
    // The item is the index itself cast to a pointer; nothing is looked up, so 7 works with three
    // entries.
    EXPECT_EQ((void*)7, TagCacheDirectory::getItem(folder.get(), 7));
}

TEST_F(BrowserFolder, OnlyAnOwningFolderDestroysItsTags) {
    // Counted from here, so tags alive elsewhere don't matter.
    const int before = CID3v2Tag::nbObjects;
    auto* shared = new CID3v2Tag();
    {
        auto playlist = make("/Lists/a.m3u");
        playlist->addTag(shared, false);
    }
    EXPECT_EQ(before + 1, CID3v2Tag::nbObjects.load());
    {
        auto disk = make("/Music/");
        disk->addTag(shared, false);
    }
    EXPECT_EQ(before, CID3v2Tag::nbObjects.load());
}

TEST_F(BrowserFolder, AReaderBesideAThreadAppending100000EntriesSeesWholeEntries) {
    auto folder = make("/Music/");
    constexpr int total = 100000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < total; ++i) {
            auto* tag = new CID3v2Tag();
            tag->path = "/Music/" + std::to_string(i) + ".mp3";
            // The writer takes no lock of its own: what the reader sees rests on addTag.
            folder->addTag(tag, false);
            if (i % 1000 == 0)
                folder->progress = double(i) / total;
        }
        folder->progress = 1.0;
        folder->loaded = true;
        done = true;
    });
    size_t reads = 0;
    // Gathered in a flag and checked after join(), since leaving the test with the thread still
    // joinable would end the program.
    bool whole = true;
    // The second condition forces one pass even if the writer is done before the loop starts.
    while (!done || reads == 0) {
        // Held for the whole pass, so the count and the last entry belong to one state: with n = 3
        // that entry is /Music/2.mp3 with order 3.
        TagCacheDirectory::EntryLock lock(folder->entryLock());
        const unsigned n = folder->getNbTags();
        if (n > 0) {
            whole &= folder->getTag(n - 1)->path == "/Music/" + std::to_string(n - 1) + ".mp3";
            whole &= folder->getTagProps((int)n - 1)->order == (int)n;
        }
        whole &= folder->getProgress() <= 1.0;
        ++reads;
    }
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ((unsigned)total, folder->getNbTags());
    EXPECT_TRUE(folder->loaded);
}

} // namespace
