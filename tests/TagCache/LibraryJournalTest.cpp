// The DJ's changes while another program holds the song library: the work
// journal beside the database, the window's thread that hands its changes to
// the library's work thread and reads nothing itself, a quit that cannot
// wait for the other program, and the next start that does what was left.
// The other program is a second SQLite connection holding the file in an
// exclusive transaction; the files are read back with the sqlite3 shell.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ID3Frame.h"
#include "ID3v2Tag.h"
#include "LibraryWork.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window's thread of this test process: one thread for the whole run
// (the library remembers it by its id), running what it is given.
class WindowThread {
public:
    static void run(const std::function<void()>& work) {
        static WindowThread* window = new WindowThread;  // lives as long as the process
        std::unique_lock<std::mutex> lock(window->lock);
        window->work = &work;
        window->changed.notify_all();
        window->changed.wait(lock, [&] { return window->work == nullptr; });
    }

private:
    WindowThread() {
        std::thread([this] {
            SQLDatabase::setWindowThread();
            std::unique_lock<std::mutex> lock(this->lock);
            for (;;) {
                changed.wait(lock, [&] { return work != nullptr; });
                (*work)();
                work = nullptr;
                changed.notify_all();
            }
        }).detach();
    }
    std::mutex lock;
    std::condition_variable changed;
    const std::function<void()>* work = nullptr;
};

// Another program's connection holding the file's write lock.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& file) {
        sqlite3_open(file.c_str(), &db);
        sqlite3_busy_timeout(db, 10000);
        held = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~OtherProgram() { letGo(); }
    void letGo() {
        if (!db) return;
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
    bool held = false;

private:
    sqlite3* db = nullptr;
};

void setTitle(CID3v2Tag& tag, const std::string& path, const std::string& title) {
    tag.path = path;
    auto* frame = new CID3Frame();
    frame->id = "TIT2";
    frame->data = title;
    frame->ah = std::string(1, '\0');
    tag.addFrame(frame);
}

}  // namespace

TEST(WorkJournal, RecordsLeftOpenAreFoundByTheNextRunAndALineCutShortIsNot) {
    vxtest::TempDir dir;
    const std::string path = dir.file("tagcache.db.work");
    {
        WorkJournal journal(path);
        EXPECT_TRUE(journal.takeLeftOver().empty());
        const uint64_t done = journal.open({"store", "/m/a b.mp3", std::string("x\n\0y", 4)});
        journal.open({"move", "/m/c.mp3", ""});
        journal.close(done);
        EXPECT_EQ(journal.openRecords(), 1u);
    }
    std::ofstream(path, std::ios::app) << "+99 x6d6f7665";  // a kill in the middle of a line
    const std::vector<WorkJournal::Record> left = WorkJournal::read(path);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], (WorkJournal::Record{"move", "/m/c.mp3", ""}));

    WorkJournal again(path);
    auto leftOver = again.takeLeftOver();
    ASSERT_EQ(leftOver.size(), 1u);
    EXPECT_EQ(leftOver[0].second, left[0]);
    // Kept through a second kill until its work is done; then the file is empty.
    EXPECT_EQ(WorkJournal::read(path), left);
    again.close(leftOver[0].first);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

class LibraryHeld : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        music = dir.file("Music/");
        std::filesystem::create_directories(music + "One");
        std::filesystem::create_directories(music + "Two");
        song = music + "One/s.mp3";
        moved = music + "Two/s.mp3";
        ASSERT_TRUE(vxtest::writeFile(song, std::string(64, 'x')));
    }
    void TearDown() override { SQLDatabase::stopAllWaits(false); }
    std::string db() { return dir.file("tagcache.db"); }
    std::string sql(const std::string& text) { return tctest::sqlite(db(), text); }
    vxtest::TempDir dir;
    std::string music, song, moved;
};

// The DJ edits a song's title, moves it into a folder not opened in this
// run and plays it, all on the window's thread, with and without another
// program holding the library. Held: the window reads the edit back from
// the queue (never from the file), the quit ends within its bound and the
// next start does the work. Either way the row keeps its play count, sits
// in its new folder's row (not folder 0) and its stored tag follows it.
TEST_P(LibraryHeld, TheDJsChangesAreDoneInOrderAndSurviveAQuitThatCouldNotWait) {
    const bool held = GetParam();
    auto cache = std::make_unique<TagCache>(db());
    {
        // The song's row, with an edit stored and a play before.
        CID3v2Tag before;
        setTitle(before, song, "Before");
        ASSERT_TRUE(cache->storeTag(&before));
    }
    cache->addPlayLog(song, 1000);
    ASSERT_EQ(sql("SELECT playcount FROM files"), "1\n");
    ASSERT_EQ(sql("SELECT count(*) FROM folders WHERE path='" + music + "Two/'"), "0\n");

    auto other = held ? std::make_unique<OtherProgram>(db()) : nullptr;
    if (other) {
        ASSERT_TRUE(other->held);
    }
    const auto acted = Clock::now();
    WindowThread::run([&] {
        CID3v2Tag edit;
        setTitle(edit, song, "Held Title");
        EXPECT_TRUE(cache->storeTag(&edit));
        std::filesystem::rename(song, moved);
        cache->moveFile(song, moved);
        cache->addPlayLog(moved, 2000);
        // The window runs no statement: a store still queued answers (held,
        // it is still queued), a read it cannot make is not "none".
        if (held) {
            std::unique_ptr<CID3v2Tag> queued(cache->getStoredTag(song, nullptr));
            ASSERT_TRUE(queued);
            EXPECT_EQ(queued->getFrameCopy("TIT2"), "Held Title");
        }
        std::string xml;
        EXPECT_EQ(cache->readStoredTag(music + "other.mp3", &xml), TagCache::Stored::unreadable);
    });
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - acted).count(), 1.0) << "the window waited";

    if (held) {
        // The quit: waits end 200 ms on, the work stays in the journal.
        SQLDatabase::stopAllWaitsIn(200);
        const auto quit = Clock::now();
        cache.reset();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - quit).count(), 3.0) << "the quit waited";
        EXPECT_EQ(WorkJournal::read(db() + ".work").size(), 3u);
        other->letGo();
        SQLDatabase::stopAllWaits(false);
        EXPECT_EQ(sql("SELECT name FROM files"), song + "\n") << "written past the other program's lock?";
        cache = std::make_unique<TagCache>(db());  // the next start
    }
    ASSERT_TRUE(LibraryWork::waitIdle(20000));
    EXPECT_EQ(sql("SELECT files.name, files.playcount, folders.path FROM files JOIN folders ON folders.ID=files.folder"),
              moved + "|2|" + music + "Two/\n");
    EXPECT_EQ(sql("SELECT filename FROM storedtags"), moved + "\n");
    EXPECT_NE(sql("SELECT tag FROM storedtags").find("Held Title"), std::string::npos);
    EXPECT_EQ(sql("SELECT value FROM frames WHERE name='TIT2'"), "Held Title\n");
    EXPECT_TRUE(WorkJournal::read(db() + ".work").empty());
    std::string xml;
    EXPECT_EQ(cache->readStoredTag(moved, &xml), TagCache::Stored::found);
}

INSTANTIATE_TEST_SUITE_P(HeldOrFree, LibraryHeld, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Held" : "Free"; });

// A move a killed run recorded and did not do: the next start's load of the
// folder the file left (the file gone from it) runs before the move, which
// waits behind other work, and keeps the row; the move then takes it along
// with its plays. Before, the load deleted the row as a vanished file's and
// the move found nothing to move.
TEST_F(LibraryHeld, AMoveLeftByAKilledRunKeepsItsRowThroughTheOldFoldersLoad) {
    {
        TagCache before(db());
        CID3v2Tag edit;
        setTitle(edit, song, "Before");
        ASSERT_TRUE(before.storeTag(&edit));
        before.addPlayLog(song, 1000);
        before.addPlayLog(song, 2000);
    }
    ASSERT_EQ(sql("SELECT name, playcount FROM files"), song + "|2\n");
    std::filesystem::rename(song, moved);
    {
        WorkJournal killed(db() + ".work");
        ASSERT_NE(killed.open({"move", song, moved}), 0u);
    }

    // The next start, its work thread busy with something else meanwhile.
    std::mutex gate;
    std::unique_lock<std::mutex> busy(gate);
    const int owner = 0;
    LibraryWork::post(&owner, [&gate] { std::lock_guard<std::mutex> wait(gate); });
    auto cache = std::make_unique<TagCache>(db());
    TagCacheDirectory* folder = nullptr;
    WindowThread::run([&] { folder = cache->getFolder(music + "One/", true, true); });
    const auto asked = Clock::now();
    while (folder->getProgress() < 1.0 && Clock::now() - asked < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(folder->getProgress(), 1.0) << "the folder did not load";
    EXPECT_EQ(folder->getNbTags(), 0u);
    EXPECT_EQ(sql("SELECT count(*) FROM files"), "1\n") << "the old folder's load deleted the moved file's row";

    busy.unlock();
    ASSERT_TRUE(LibraryWork::waitIdle(20000));
    EXPECT_EQ(sql("SELECT files.name, files.playcount, folders.path FROM files JOIN folders ON folders.ID=files.folder"),
              moved + "|2|" + music + "Two/\n");
    EXPECT_TRUE(WorkJournal::read(db() + ".work").empty());
}

// One tag object per file: the window's thread asks for a song (for the
// wait list, a playlist or the history) while its folder loads (the load
// waits for another program holding the library): the tag it gets is the
// folder's entry once the load is done, so a later edit of the song shows
// wherever it is listed. A file new on the disk of a folder loaded already
// gets the window's tag as its entry at once, and its row on the work thread.
TEST_F(LibraryHeld, ASongAskedForWhileItsFolderLoadsIsItsFoldersEntryAfterwards) {
    const std::string fresh = music + "One/new.mp3";
    auto cache = std::make_unique<TagCache>(db());
    auto other = std::make_unique<OtherProgram>(db());
    ASSERT_TRUE(other->held);
    // Opened by the window (a list shows it): the load runs on the loader.
    TagCacheDirectory* folder = nullptr;
    WindowThread::run([&] { folder = cache->getFolder(music + "One/", true, true); });
    const auto queued = Clock::now();
    while (!cache->isBeingLoaded(folder) && Clock::now() - queued < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(cache->isBeingLoaded(folder)) << "the load did not begin";

    CID3v2Tag* asked = nullptr;
    CID3v2Tag* again = nullptr;
    WindowThread::run([&] {
        asked = cache->getTagByFilename(song);
        again = cache->getTagByFilename(song);
    });
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(again, asked) << "two objects for one file in the window's thread";
    other->letGo();
    const auto released = Clock::now();
    while (folder->getProgress() < 1.0 && Clock::now() - released < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(folder->getProgress(), 1.0) << "the folder did not load";
    auto entries = [&] {
        std::vector<CID3v2Tag*> list;
        TagCacheDirectory::EntryLock lock(folder->entryLock());
        for (unsigned i = 0; i < folder->getNbTags(); ++i) list.push_back(folder->getTag(i));
        return list;
    };
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0], asked) << "the folder's entry is another object than the window's";
    EXPECT_EQ(cache->getTagByFilename(song), asked);

    // A file new to the loaded folder.
    ASSERT_TRUE(vxtest::writeFile(fresh, std::string(64, 'y')));
    CID3v2Tag* made = nullptr;
    WindowThread::run([&] { made = cache->getTagByFilename(fresh); });
    ASSERT_NE(made, nullptr);
    const std::vector<CID3v2Tag*> now = entries();
    EXPECT_NE(std::find(now.begin(), now.end(), made), now.end()) << "the new file's tag is not its folder's entry";
    EXPECT_EQ(cache->getTagByFilename(fresh), made);
    ASSERT_TRUE(LibraryWork::waitIdle(20000));
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE name='" + fresh + "'"), "1\n");
}

// A SCAN waits for the library another program holds while the DJ types a
// search: each letter stops the search running before it, and the stop ends
// that search only. The scan's record (written on its thread once the
// library is free) is there afterwards; before, the stop interrupted the
// connection, which also ended the scan's wait and lost the record.
TEST_F(LibraryHeld, AStoppedSearchEndsOnlyItsOwnWork) {
    auto cache = std::make_unique<TagCache>(db());
    {
        CID3v2Tag tag;
        setTitle(tag, song, "Night");
        ASSERT_TRUE(cache->storeTag(&tag));
    }
    ASSERT_TRUE(LibraryWork::waitIdle(20000));
    cache.reset();
    // 100,000 rows of the song, each holding the word: a search of a few
    // seconds.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO files (name, folder, modifieddate) SELECT name, folder, modifieddate FROM files, n; "
        "INSERT INTO frames (file, name, value) SELECT ID, 'TIT2', 'night' FROM files;");
    cache = std::make_unique<TagCache>(db());
    auto other = std::make_unique<OtherProgram>(db());
    ASSERT_TRUE(other->held);
    std::thread scan([&] { cache->buildTagCache(music); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the scan waits by now
    auto loading = [&](TagCacheDirectory* folder) {
        const auto asked = Clock::now();
        for (;;) {
            {
                std::lock_guard<std::recursive_mutex> lock(TagCache::cs_tagCacheLoading);
                if (cache->loadingFolder == folder) return true;
            }
            if (Clock::now() - asked > std::chrono::seconds(10)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    TagCacheDirectory* first = cache->getFolder("search:night", true, true, false, 1);
    ASSERT_TRUE(loading(first)) << "the search did not begin";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TagCacheDirectory* second = cache->getFolder("search:nigh", true, true, false, 1);
    EXPECT_TRUE(first->stopRequested);
    ASSERT_TRUE(loading(second)) << "the next search did not begin";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cache->getFolder("search:nig", true, true, false, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->letGo();
    scan.join();
    ASSERT_TRUE(LibraryWork::waitIdle(20000));
    EXPECT_EQ(sql("SELECT path FROM tagcachefolders"), music + "\n") << "the scan's record was lost";
}

// The window's thread adds a song to a playlist and to a disk folder (a
// drop) that are not loaded yet (another program holds the library, so
// their loads wait): each takes the entry once loaded, after its own; the
// disk folder, whose load lists the file itself, lists it once.
TEST_F(LibraryHeld, EntriesAddedWhileAFolderWaitsForItsLoadFollowItsOwn) {
    const std::string list = dir.file("list.m3u");
    ASSERT_TRUE(vxtest::writeFile(list, song + "\n"));
    auto cache = std::make_unique<TagCache>(db());
    auto other = std::make_unique<OtherProgram>(db());
    ASSERT_TRUE(other->held);
    TagCacheDirectory* folder = nullptr;
    TagCacheDirectory* playlist = nullptr;
    CID3v2Tag* tag = nullptr;
    WindowThread::run([&] {
        playlist = cache->getFolder(list, false, true, false, 0);
        folder = cache->getFolder(music + "One/", false, true, false, 0);
        tag = cache->getTagByFilename(song);
        ASSERT_NE(tag, nullptr);
        EXPECT_FALSE(folder->loaded) << "loaded while the library is held";
        playlist->addTag(tag, false);
        folder->addTag(tag, false);
    });
    other->letGo();
    auto entries = [&](TagCacheDirectory* f) {
        const auto released = Clock::now();
        while (f->getProgress() < 1.0 && Clock::now() - released < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<CID3v2Tag*> got;
        TagCacheDirectory::EntryLock lock(f->entryLock());
        for (unsigned i = 0; i < f->getNbTags(); ++i) got.push_back(f->getTag(i));
        return got;
    };
    EXPECT_EQ(entries(folder), std::vector<CID3v2Tag*>{tag});
    EXPECT_EQ(entries(playlist), (std::vector<CID3v2Tag*>{tag, tag})) << "the list's own line, then the window's";
}
