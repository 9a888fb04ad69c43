// The tag database's threads meeting the main thread: closing the cache while
// a tree build runs, a build's record kept until its tree is read (and
// resumed after a crash), a build through link loops and links out of the tree,
// a build of the whole library in a scratch home, and asking for a file's
// tag while the loading thread reads its folder. Run under ASan: a thread
// left running past the cache, or a tag read twice into one folder, shows
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
    if (out.find("for 931 folders") == std::string::npos) {
        EXPECT_EQ(unfinished, music + "\n") << out;
    }
}

// Waits until the builds have ended and the loader has loaded every folder
// they queued; false after a minute.
bool buildsAndLoadsEnd(TagCache& cache) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (TagCache::buildTagCacheWorking.load() == 0 && cache.getProgress() >= 1.0) {
            std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
            if (cache.folderQueue.empty() && !cache.loadingFolder) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(TagCacheThreads, ABuildWalksEachRealFolderOnceAndNeverLeavesItsTree) {
    for (const char* folder : {"House", "Techno/deep", "Elsewhere"})
        std::filesystem::create_directories(dir.file(std::string("Music/") + folder));
    for (const char* song : {"House/a.mp3", "House/b.mp3", "Techno/c.mp3", "Techno/deep/d.mp3"})
        ASSERT_TRUE(vxtest::writeFile(music + song, std::string(64, 'x')));
    std::filesystem::create_directories(dir.file("Outside"));
    ASSERT_TRUE(vxtest::writeFile(dir.file("Outside/e.mp3"), std::string(64, 'x')));
    // Two loops, a second way into House, and a way out of the tree.
    std::filesystem::create_directory_symlink("..", music + "House/loop");
    std::filesystem::create_directory_symlink("../..", music + "Techno/deep/up");
    std::filesystem::create_directory_symlink("../House", music + "Techno/again");
    std::filesystem::create_directory_symlink("../Outside", music + "away");
    testing::internal::CaptureStdout();
    auto cache = std::make_unique<TagCache>(db());
    cache->buildTagCache(music);
    const bool ended = buildsAndLoadsEnd(*cache);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << "the build never ended";
    EXPECT_NE(out.find("Building tag cache for 5 folders (" + music + " and sub-folders)"), std::string::npos) << out;
    // Each song once, under its own path; nothing from outside the tree.
    EXPECT_EQ(tctest::sqlite(db(), "SELECT name FROM files ORDER BY name"),
              music + "House/a.mp3\n" + music + "House/b.mp3\n" + music + "Techno/c.mp3\n" + music +
                  "Techno/deep/d.mp3\n");
    cache.reset();
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM unfinishedfolders"), "0\n");
}

// A build is recorded for the next start from the moment it starts until the
// loader has read its whole tree. A process killed just after the start (a
// child that kills itself with SIGKILL: no clean-up, no exit handlers, no
// delay, as a crash) leaves the record; the next cache resumes the build,
// names it, reads every song and removes the record, while it stays open.
TEST_F(TagCacheThreads, ABuildIsRecordedFromItsStartUntilItsTreeIsRead) {
    std::vector<std::string> songs;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 3; ++b) {
            const std::string folder = music + "a" + std::to_string(a) + "/b" + std::to_string(b) + "/";
            std::filesystem::create_directories(folder);
            songs.push_back(folder + "s.mp3");
            ASSERT_TRUE(vxtest::writeFile(songs.back(), std::string(64, 'x')));
        }
    std::sort(songs.begin(), songs.end());
    std::string listed;
    for (const std::string& song : songs)
        listed += song + "\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* crashing = new TagCache(db());
        crashing->buildTagCache(music);
        // Not _exit: ThreadSanitizer holds an exit back for a second
        // (atexit_sleep_ms), long enough for the build to end.
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    EXPECT_EQ(tctest::sqlite(db(), "SELECT path, recursive FROM unfinishedfolders"), music + "|1\n");

    testing::internal::CaptureStdout();
    auto cache = std::make_unique<TagCache>(db());
    EXPECT_EQ(cache->resumedBuilds, std::vector<std::string>{music});
    const bool ended = buildsAndLoadsEnd(*cache);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << "the resumed build never ended";
    EXPECT_EQ(tctest::sqlite(db(), "SELECT name FROM files ORDER BY name"), listed) << out;
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM unfinishedfolders"), "0\n") << out;
}

// A build of the whole library (the skin's SCAN asks with an empty path)
// covers the music folder of the home and the drives mounted in the volume
// roots: not the rest of the home, not a drive folder with nothing mounted,
// never the file system from "/" nor a system folder.
TEST_F(TagCacheThreads, ALibraryBuildCoversTheMusicFolderAndMountedDrivesOnly) {
    const std::string home = dir.file("home");
    std::filesystem::create_directories(home + "/Music/Set");
    std::filesystem::create_directories(home + "/Documents");
    std::filesystem::create_directories(dir.file("volumes/EmptyMountFolder"));
    ASSERT_TRUE(vxtest::writeFile(home + "/Music/Set/a.mp3", std::string(64, 'x')));
    ASSERT_TRUE(vxtest::writeFile(home + "/Documents/b.mp3", std::string(64, 'x')));
    const char* oldHome = getenv("HOME");
    const std::string keptHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    testing::internal::CaptureStdout();
    {
        TagCache cache(db());
        cache.volumeRoots = {dir.file("volumes/")};
        EXPECT_EQ(cache.libraryFolders(), std::vector<std::string>{home + "/Music/"});
        for (const char* path : {"", "/", "/proc", "/proc/self/cwd", "/sys/", "/dev", "/run/user"})
            cache.buildTagCache(path);
        EXPECT_TRUE(buildsAndLoadsEnd(cache));
        // Drives in "/": the system's own file systems are never among them.
        cache.volumeRoots = {"/"};
        for (const std::string& drive : cache.libraryFolders())
            for (const char* system : {"/proc/", "/sys/", "/dev/", "/run/"})
                EXPECT_FALSE(isLeft(drive, system)) << drive;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (oldHome) setenv("HOME", keptHome.c_str(), 1); else unsetenv("HOME");
    EXPECT_EQ(tctest::sqlite(db(), "SELECT path FROM tagcachefolders"), home + "/Music/\n")
        << out;
    EXPECT_EQ(tctest::sqlite(db(), "SELECT name FROM files"), home + "/Music/Set/a.mp3\n");
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM folders WHERE path NOT LIKE '" + home + "/Music/%'"), "0\n");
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
    {
        // The entry lock is the innermost lock: nothing asks the cache while holding it.
        TagCacheDirectory::EntryLock entries(folder->entryLock());
        EXPECT_EQ(std::count_if(folder->tags.begin(), folder->tags.end(),
                                [&](CID3v2Tag* t) { return t->path == file; }),
                  1);
        EXPECT_NE(std::find(folder->tags.begin(), folder->tags.end(), tag), folder->tags.end());
    }
    EXPECT_EQ(cache.getTagByFilename(file), tag);
}

// Another program using the tag database while a build runs must not cost
// the build a song. The sqlite3 shell as that program, opening the file anew
// each time as a DJ's script would: it reads the library (the count a tool
// polls), then holds the file's write lock for 300 ms, as a tool that writes
// does. Before statements waited for the lock, inserts failed busy at once
// and folders counted as read with their songs missing (126 of 200), the
// build's record then stayed for ever.
TEST_F(TagCacheThreads, ABuildEndsWithEverySongWhileAnotherProgramUsesTheDatabase) {
    if (!vxtest::requireTool("sqlite3")) return;
    // Real songs with tags (frames for the search index to take in).
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=660:duration=0.3", "-metadata", "title=Short", song}));
    int songs = 0;
    for (int a = 0; a < 20; ++a) {
        const std::string folder = music + "f" + std::to_string(a) + "/";
        std::filesystem::create_directories(folder);
        for (int s = 0; s < 10; ++s, ++songs)
            std::filesystem::create_hard_link(song, folder + "s" + std::to_string(s) + ".mp3");
    }
    testing::internal::CaptureStdout();
    auto cache = std::make_unique<TagCache>(db());
    cache->computeLengths = true;  // the program's default
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (reading) {
            vxtest::run({"sqlite3", "-cmd", ".timeout 20000", db(),
                         "SELECT count(*) FROM files WHERE name LIKE '" + music + "f%/%'"});
            vxtest::run({"sqlite3", "-cmd", ".timeout 20000", db(), "BEGIN IMMEDIATE", ".system sleep 0.3", "COMMIT"});
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    cache->buildTagCache(music);
    const bool ended = buildsAndLoadsEnd(*cache);
    reading = false;
    reader.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << "the build never ended\n" << out;
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM files"), std::to_string(songs) + "\n") << out;
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM unfinishedfolders"), "0\n") << out;
}

// Another program that reads the library and ends (the sqlite3 shell, as a
// DJ's script or a backup tool) after the loader has readied the searches:
// the loader's read-ahead opened the database file and closed it again, and
// a close drops every lock the process holds on the file, SQLite's own. The
// shell then took itself for the file's last user at its end: it folded the
// write-ahead log into the file and deleted it, and every later write of the
// program went into the deleted log, seen by no other program and lost at a
// crash (a build's record and songs never reached the file).
TEST_F(TagCacheThreads, WritesAfterTheSearchesAreReadiedReachTheFileForOtherPrograms) {
    if (!vxtest::requireTool("sqlite3")) return;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=660:duration=0.3", "-metadata", "title=Short", song}));
    for (int a = 0; a < 3; ++a) {
        const std::string folder = music + "f" + std::to_string(a) + "/";
        std::filesystem::create_directories(folder);
        for (int s = 0; s < 4; ++s) std::filesystem::create_hard_link(song, folder + "s" + std::to_string(s) + ".mp3");
    }
    testing::internal::CaptureStdout();
    auto cache = std::make_unique<TagCache>(db());
    cache->readySearchesWhenIdle();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cache->loaderIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(cache->loaderIdle());
    // The other program reads once and ends.
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM files"), "0\n");
    EXPECT_TRUE(std::filesystem::exists(db() + "-wal")) << "the other program deleted the open database's log";

    cache->buildTagCache(music);
    const bool ended = buildsAndLoadsEnd(*cache);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << out;
    // Seen by another program while the cache is still open.
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM files WHERE name LIKE '" + music + "f%/%'"), "12\n");
    EXPECT_EQ(tctest::sqlite(db(), "SELECT count(*) FROM tagcachefolders"), "1\n");
    EXPECT_TRUE(std::filesystem::exists(db() + "-wal"));
}

}  // namespace
