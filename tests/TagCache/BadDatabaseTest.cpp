// Database files from outside that are damaged, foreign or hostile: mounting
// and using them never crashes, never rewrites a file that is not a database,
// and text in them stays data.
#include <gtest/gtest.h>

#include <memory>

#include <sqlite3.h>

#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"

namespace {

using tctest::sqlite;

// Mounts `file` as a volume at /media/u/X/ and runs every row operation on it.
void useAsVolume(const std::string& mainPath, const std::string& file) {
    TagCache cache(mainPath);
    cache.mountDB(file, "/media/u/X/");
    SQLDatabase* db = cache.getDBForFolder("/media/u/X/Music/");
    TagCacheDirectory folder("/media/u/X/Music/", db, &cache, true, false, true);
    folder.setOpen(true);
    CID3v2Tag tag;
    tag.path = "/media/u/X/Music/a.mp3";
    tag.setFrame("TIT2", "Title", ID3_ENC_UTF8);
    const std::string id = folder.insertTagInDB(&tag, folder.rowID(), false);
    std::string folderID;
    delete folder.getTagFromDB(id, tag.path, true, folderID);
    delete folder.getTagFromDB("", tag.path, false, folderID);
    folder.addPlayLog(tag.path, 10);
    cache.unmountDB("/media/u/X/");
}

TEST(BadDatabase, DamagedAndForeignFilesAreSurvivedAndLeftAlone) {
    vxtest::TempDir dir;
    const std::string main = dir.file("tagcache.db");
    std::string good;
    {
        const std::string path = dir.file("good.db");
        { TagCache cache(path); }
        sqlite(path, "PRAGMA journal_mode=DELETE; INSERT INTO folders (name, path) VALUES ('M', '/media/u/X/Music/')");
        good = vxtest::readFile(path);
        ASSERT_GT(good.size(), 8192u);
    }
    const struct {
        const char* name;
        std::string bytes;
        bool keptAsIs;  // not a database: SQLite must not write into it
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), false},
        {"header only", good.substr(0, 100), false},
        {"text", std::string(5000, 'x') + "not a database\n", true},
        {"zeros", std::string(8192, '\0'), false},
        {"header and garbage", std::string("SQLite format 3\0", 16) + std::string(4000, '\xA5'), true},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".db");
        vxtest::writeFile(file, c.bytes);
        testing::internal::CaptureStdout();
        useAsVolume(main, file);
        testing::internal::GetCapturedStdout();
        if (c.keptAsIs) {
            EXPECT_EQ(c.bytes, vxtest::readFile(file));
        }
    }
    // A file that is no database is mounted as it is: no statement is tried
    // on it, neither by the mount nor by the folders and tags of its volume
    // (each would fail, and read the damaged schema again to do so), and the
    // log says so.
    for (const char* name : {"text.db", "header and garbage.db"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStdout();
        useAsVolume(main, dir.file(name));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("SQL Error"), std::string::npos) << printed;
        EXPECT_NE(vxtest::readFile(dir.file("dblogfile.txt")).find("not a readable database"), std::string::npos);
    }
    // The main database itself being foreign is survived too.
    const std::string foreignMain = dir.file("foreign-main.db");
    vxtest::writeFile(foreignMain, "plain text, not SQLite\n");
    testing::internal::CaptureStdout();
    useAsVolume(foreignMain, dir.file("empty.db"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("plain text, not SQLite\n", vxtest::readFile(foreignMain));
}

// A volume database another program holds locked while the volume is
// mounted is not taken for a damaged one: once the lock is gone, its
// folders are written into it.
TEST(BadDatabase, AVolumeDatabaseLockedAtItsMountIsUsedOnceFree) {
    vxtest::TempDir dir;
    const std::string file = dir.file("volume.db");
    { TagCache cache(dir.file("other.db")); cache.mountDB(file, "/media/u/X/"); }
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    TagCache cache(dir.file("tagcache.db"));
    testing::internal::CaptureStdout();
    cache.mountDB(file, "/media/u/X/");
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    TagCacheDirectory folder("/media/u/X/Music/", cache.getDBForFolder("/media/u/X/Music/"), &cache, true, false, true);
    EXPECT_FALSE(folder.rowID().empty());  // the folder's row, made at its first use
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("/media/u/X/Music/\n", sqlite(file, "SELECT path FROM folders WHERE name='Music'"));
    EXPECT_NE(vxtest::readFile(dir.file("dblogfile.txt")).find("not a readable database"), std::string::npos);
}

TEST(BadDatabase, TablesWithOtherColumnsOnlyFailTheirStatements) {
    vxtest::TempDir dir;
    const std::string file = dir.file("odd.db");
    sqlite(file,
           "CREATE TABLE properties (key TEXT);"
           "CREATE TABLE folders (ID INTEGER PRIMARY KEY, x);"
           "CREATE TABLE files (name TEXT);"
           "CREATE TABLE frames (file INTEGER, name TEXT);"
           "INSERT INTO files VALUES ('/media/u/X/Music/a.mp3');");
    testing::internal::CaptureStdout();
    useAsVolume(dir.file("tagcache.db"), file);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("SQL Error: "));
    EXPECT_EQ("/media/u/X/Music/a.mp3\n", sqlite(file, "SELECT name FROM files"));
}

TEST(BadDatabase, HostileTextInRowsStaysData) {
    vxtest::TempDir dir;
    const std::string main = dir.file("tagcache.db");
    const std::string file = dir.file("volume.db");
    { TagCache cache(dir.file("other.db")); cache.mountDB(file, "/media/u/A/"); }
    sqlite(file, "INSERT INTO folders (name, path) VALUES ('e', '/media/u/A/x''); DROP TABLE files; --/');"
                 "INSERT INTO files (name, folder, modifieddate) VALUES "
                 "('/media/u/A/x''); DROP TABLE files; --/a''b.mp3', 1, '1');"
                 "INSERT INTO files (name, folder) VALUES (CAST(X'2F6D656469612F752F412F6E00756C2E6D7033' AS TEXT), 1);"
                 "INSERT INTO frames (file, name, value) VALUES (1, 'TIT2', 'a''); DELETE FROM files; --');"
                 "INSERT INTO unfinishedfolders (path, recursive) VALUES ('/media/u/A/x''); DROP TABLE files; --/', 0);");
    tctest::ResumeRecorder recorder;
    TagCache cache(main);
    cache.mountDB(file, "/media/u/B/");
    EXPECT_EQ("2\n", sqlite(file, "SELECT count(*) FROM files"));
    EXPECT_EQ("/media/u/B/x'); DROP TABLE files; --/a'b.mp3\n", sqlite(file, "SELECT name FROM files WHERE ID=1"));
    // "/media/u/B/n", NUL, "ul.mp3": the bytes after the NUL moved along.
    EXPECT_EQ("2F6D656469612F752F422F6E00756C2E6D7033\n", sqlite(file, "SELECT hex(name) FROM files WHERE ID=2"));
    SQLDatabase* db = cache.getDBForFolder("/media/u/B/");
    TagCacheDirectory folder("/media/u/B/x'); DROP TABLE files; --/", db, &cache, true, false, true);
    EXPECT_EQ("1", folder.rowID());
    std::string folderID;
    std::unique_ptr<CID3v2Tag> tag(
        folder.getTagFromDB("", "/media/u/B/x'); DROP TABLE files; --/a'b.mp3", false, folderID));
    ASSERT_NE(nullptr, tag);
    EXPECT_EQ("a'); DELETE FROM files; --", tag->getFrameCopy("TIT2"));
    EXPECT_EQ("2\n", sqlite(file, "SELECT count(*) FROM files"));
}

} // namespace
