// The tag database file: the schema of a new file, upgrades of files that
// sqlite3 made at older versions, relocation of volume databases, the choice
// of database for a path, resumption of unfinished work and the log.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <memory>

#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "ID3v2Tag.h"
#include "TagCacheTestUtil.h"
#include "modTools.h"

namespace {

using tctest::sqlite;
using Requests = std::vector<std::pair<std::string, bool>>;

// The cache lives in its own block, so it is destroyed before sqlite3 reads the file, and the
// checks see what a finished run leaves on disk.
TEST(TagDatabaseFile, NewFileHasTheSchemaInOrderTheFourPropertiesAndNoSQLError) {
    vxtest::TempDir dir;
    const std::string path = dir.file("tagcache.db");
    // Capturing starts before the constructor runs, so anything printed while the file is created
    // breaks the comparison with the empty string.
    testing::internal::CaptureStdout();
    { TagCache cache(path); }
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // The whole schema is compared as one string, so a table or index created in another order, or
    // a changed space inside a statement, fails here. SQLite adds sqlite_sequence itself with the
    // first AUTOINCREMENT table, and fts5 adds the four framesearch_ tables. Both triggers act
    // only on frames whose ID is at most the searchindexed property: at 0 no frame qualifies,
    // because IDs start at 1, and rows not yet indexed are never deleted from the index.
    EXPECT_EQ(
        "CREATE TABLE properties (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, value TEXT);\n"
        "CREATE TABLE sqlite_sequence(name,seq);\n"
        "CREATE TABLE folders (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT, updatedate TEXT, "
        "incomplete INTEGER, parent INTEGER DEFAULT -1, top INTEGER DEFAULT 0, isopen INTEGER DEFAULT 0, "
        "timetoupdate REAL DEFAULT 0);\n"
        "CREATE INDEX folder_parent ON folders (parent);\n"
        "CREATE INDEX folder_path ON folders (path);\n"
        "CREATE TABLE files (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, folder INTEGER, fullsearch TEXT, "
        "creationdate TEXT, modifieddate TEXT, lastplayeddate INTEGER, playcount INTEGER DEFAULT 0, type INTEGER, "
        "incomplete INTEGER DEFAULT 0);\n"
        "CREATE INDEX files_folder ON files (folder, name);\n"
        "CREATE TABLE frames (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, name TEXT, value BLOB, "
        "incomplete INTEGER);\n"
        "CREATE INDEX frames_file ON frames (file, name);\n"
        "CREATE TABLE waveforms (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, nbStripes INTEGER, "
        "waveform BLOB, waveform_inverse BLOB, maxheight REAL, wf_low BLOB, wf_mid BLOB, wf_high BLOB, "
        "incomplete INTEGER);\n"
        "CREATE INDEX waveforms_file ON waveforms (file, nbStripes);\n"
        "CREATE TABLE tagcachefolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, adddate TEXT, "
        "updatedate TEXT);\n"
        "CREATE TABLE unfinishedfolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, recursive INTEGER);\n"
        "CREATE TABLE storedtags (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, filename TEXT, "
        "updatedate TEXT, tag BLOB);\n"
        "CREATE INDEX storedtags_file ON storedtags (file);\n"
        "CREATE INDEX storedtags_filename ON storedtags (filename);\n"
        "CREATE TABLE playlog (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, filename TEXT, playdate "
        "INTEGER);\n"
        "CREATE INDEX playlog_file ON playlog (file, playdate);\n"
        "CREATE INDEX playlog_playdate ON playlog (playdate);\n"
        // A file's frames in the order they were written, for searches.
        "CREATE INDEX frames_file_order ON frames (file);\n"
        // The search index, kept in step with frames (filled by the first search).
        "CREATE VIRTUAL TABLE framesearch USING fts5(value, content='frames', content_rowid='ID', "
        "tokenize='trigram', detail=none)\n/* framesearch(value) */;\n"
        "CREATE TABLE IF NOT EXISTS 'framesearch_data'(id INTEGER PRIMARY KEY, block BLOB);\n"
        "CREATE TABLE IF NOT EXISTS 'framesearch_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;\n"
        "CREATE TABLE IF NOT EXISTS 'framesearch_docsize'(id INTEGER PRIMARY KEY, sz BLOB);\n"
        "CREATE TABLE IF NOT EXISTS 'framesearch_config'(k PRIMARY KEY, v) WITHOUT ROWID;\n"
        "CREATE TRIGGER framesearch_delete AFTER DELETE ON frames WHEN old.ID <= (SELECT CAST(value AS INTEGER) "
        "FROM properties WHERE key='searchindexed') BEGIN INSERT INTO framesearch(framesearch, rowid, value) VALUES "
        "('delete', old.ID, old.value); END;\n"
        "CREATE TRIGGER framesearch_update AFTER UPDATE OF value ON frames WHEN old.ID <= (SELECT CAST(value AS "
        "INTEGER) FROM properties WHERE key='searchindexed') BEGIN INSERT INTO framesearch(framesearch, rowid, "
        "value) VALUES ('delete', old.ID, old.value); INSERT INTO framesearch(rowid, value) VALUES (new.ID, "
        "new.value); END;\n",
        sqlite(path, ".schema"));
    // Sorting by ID gives the order of insertion, so this checks the order in which the properties
    // were written as well as their values. The searchindexed value of 0 is the bound that the two
    // triggers compare with.
    EXPECT_EQ("major_version|16\nminor_version|1\nalgoversion_m4a|2\nalgoversion_mp4|2\nsearchindexed|0\nsearchindexversion|3\n",
              sqlite(path, "SELECT key, value FROM properties ORDER BY ID"));
    // SQLite records WAL mode in the database file, which is why a separate sqlite3 process can
    // still see it after the cache has closed. Volume databases are expected to use "delete"
    // instead.
    EXPECT_EQ("wal\n", sqlite(path, "PRAGMA journal_mode"));
}

// An older file as sqlite3 makes it: the tables of that version with a few
// rows each. Before 12, files had no play columns.
std::string olderSchema(int version) {
    // These tables have the same columns at every version built here; only files differs and is
    // added below. No index, trigger or search table is made, so the upgrade also starts from a
    // file without them.
    std::string sql =
        "CREATE TABLE properties (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, value TEXT);"
        "CREATE TABLE folders (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT, updatedate TEXT, "
        "incomplete INTEGER, parent INTEGER DEFAULT -1, top INTEGER DEFAULT 0, isopen INTEGER DEFAULT 0, "
        "timetoupdate REAL DEFAULT 0);"
        "CREATE TABLE frames (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, name TEXT, value BLOB, "
        "incomplete INTEGER);"
        "CREATE TABLE waveforms (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, nbStripes INTEGER, "
        "waveform BLOB, waveform_inverse BLOB, maxheight REAL, wf_low BLOB, wf_mid BLOB, wf_high BLOB, "
        "incomplete INTEGER);"
        "CREATE TABLE tagcachefolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, adddate TEXT, "
        "updatedate TEXT);"
        "CREATE TABLE unfinishedfolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, recursive INTEGER);"
        "CREATE TABLE storedtags (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, filename TEXT, "
        "updatedate TEXT, tag BLOB);"
        "CREATE TABLE playlog (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, filename TEXT, playdate "
        "INTEGER);";
    // The two files differ on purpose: a.mp3 is marked incomplete and b.mp3 is not. After an
    // upgrade that keeps the files, a.mp3 has its date 111 set to 0 while b.mp3 keeps 222. From
    // version 12 on, the play counts 5 and 7 show whether the upgrade kept or cleared them.
    if (version >= 12)
        sql += "CREATE TABLE files (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, folder INTEGER, fullsearch "
               "TEXT, creationdate TEXT, modifieddate TEXT, lastplayeddate INTEGER, playcount INTEGER DEFAULT 0, "
               "type INTEGER, incomplete INTEGER DEFAULT 0);"
               "INSERT INTO files (name, folder, modifieddate, incomplete, playcount, lastplayeddate) VALUES "
               "('/m/Music/a.mp3', 1, '111', 1, 5, 99), ('/m/Music/b.mp3', 1, '222', 0, 7, 98);";
    else
        sql += "CREATE TABLE files (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, folder INTEGER, fullsearch "
               "TEXT, creationdate TEXT, modifieddate TEXT, type INTEGER, incomplete INTEGER DEFAULT 0);"
               "INSERT INTO files (name, folder, modifieddate, incomplete) VALUES "
               "('/m/Music/a.mp3', 1, '111', 1), ('/m/Music/b.mp3', 1, '222', 0);";
    // The rows refer to each other by the IDs that AUTOINCREMENT hands out: folder 1 is /m/Music/
    // and file 1 is a.mp3. The 400000-byte blob makes the stored tag nearly the whole file, so the
    // size shows whether its room was given back. The search:rock folder is there to be removed,
    // as no case expects it afterwards.
    sql += "INSERT INTO properties (key, value) VALUES ('major_version', '" + std::to_string(version) +
           "');"
           "INSERT INTO folders (name, path) VALUES ('Music', '/m/Music/'), ('rock', 'search:rock');"
           "INSERT INTO frames (file, name, value) VALUES (1, 'TIT2', 'A');"
           "INSERT INTO waveforms (file, nbStripes) VALUES (1, 100);"
           "INSERT INTO tagcachefolders (path) VALUES ('/m/Music/');"
           "INSERT INTO storedtags (file, filename, tag) VALUES (1, '/m/Music/a.mp3', zeroblob(400000));"
           "INSERT INTO playlog (file, filename, playdate) VALUES (1, '/m/Music/a.mp3', 5);";
    return sql;
}

// Each case builds a file of one older version, opens and closes it once with TagCache and then
// reads the result with sqlite3. The cases share nothing, since each has its own directory.
TEST(TagDatabaseFile, OlderFilesUpgradeStepByStep) {
    // The texts are compared with sqlite3's raw output, where "|" parts the columns and a newline
    // ends each row. A query without rows therefore gives an empty string, while a count of
    // nothing gives "0\n".
    struct Case {
        int version;
        const char* folders;     // paths left
        const char* files;       // name|modifieddate|playcount
        const char* storedtags;  // count
        const char* playlog;     // count
        const char* others;      // frames, waveforms, tagcachefolders counts
    };
    // Going down the table, each version loses what the one before lost and something more.
    // Version 15 keeps its stored tags, play counts and play log; 13 loses the stored tags; 12
    // also has its play counts 5 and 7 set to 0; 11 also loses the play log; 9 loses every row
    // counted here. A new upgrade step should leave these boundaries where they are, unless it
    // means to drop data.
    const Case cases[] = {
        {15, "/m/Music/\n", "/m/Music/a.mp3|0|5\n/m/Music/b.mp3|222|7\n", "1\n", "1\n", "1|1|1\n"},
        {13, "/m/Music/\n", "/m/Music/a.mp3|0|5\n/m/Music/b.mp3|222|7\n", "0\n", "1\n", "1|1|1\n"},
        {12, "/m/Music/\n", "/m/Music/a.mp3|0|0\n/m/Music/b.mp3|222|0\n", "0\n", "1\n", "1|1|1\n"},
        {11, "/m/Music/\n", "/m/Music/a.mp3|0|0\n/m/Music/b.mp3|222|0\n", "0\n", "0\n", "1|1|1\n"},
        {9, "", "", "0\n", "0\n", "0|0|0\n"},
    };
    for (const Case& c : cases) {
        // All cases run through the same expectations, so the version is added to each failure
        // message to tell them apart.
        SCOPED_TRACE(c.version);
        vxtest::TempDir dir;
        const std::string path = dir.file("tagcache.db");
        sqlite(path, olderSchema(c.version));
        // The size is taken before the upgrade and is above 400000 bytes because of the blob.
        // Versions up to 13 must end below half of that, and version 15, which keeps the blob,
        // must not.
        const size_t before = vxtest::readFile(path).size();
        { TagCache cache(path); }
        // Emptied stored tags give their room back only through VACUUM.
        EXPECT_EQ(c.version <= 13, vxtest::readFile(path).size() < before / 2);
        EXPECT_EQ(c.folders, sqlite(path, "SELECT path FROM folders ORDER BY ID"));
        // The playcount column is selected for version 11 too, whose files table was made without
        // it, so the query itself depends on the upgrade having added the column.
        EXPECT_EQ(c.files, sqlite(path, "SELECT name, modifieddate, playcount FROM files ORDER BY ID"));
        EXPECT_EQ(c.storedtags, sqlite(path, "SELECT count(*) FROM storedtags"));
        EXPECT_EQ(c.playlog, sqlite(path, "SELECT count(*) FROM playlog"));
        EXPECT_EQ(c.others, sqlite(path, "SELECT (SELECT count(*) FROM frames), (SELECT count(*) FROM waveforms), "
                                         "(SELECT count(*) FROM tagcachefolders)"));
        EXPECT_EQ("16\n", sqlite(path, "SELECT value FROM properties WHERE key='major_version'"));
        // Every column of version 16 is there, whatever the file had.
        EXPECT_EQ("1\n", sqlite(path, "SELECT count(*) FROM pragma_table_info('files') WHERE name='lastplayeddate'"));
    }
}

// A volume database as the program leaves it: mounted once at `prefix`, with
// a folder and a file under it and one folder row outside.
void makeVolumeDatabase(const std::string& file, const std::string& prefix, const std::string& mainPath) {
    {
        // Mounting a file that does not exist yet creates it with its schema, and the end of the
        // block destroys the cache before sqlite3 writes the rows below. The main database at
        // mainPath is created on the way if it is not there.
        TagCache cache(mainPath);
        cache.mountDB(file, prefix);
    }
    // The prefix is pasted into SQL text below, so each single quote has to be doubled: O'Brien's
    // becomes O''Brien''s. Without this, the second move of the relocation test would end the
    // string early.
    const std::string quoted = [&] {
        std::string q;
        for (char c : prefix)
            q += c == '\'' ? std::string("''") : std::string(1, c);
        return q;
    }();
    // The first folder gets ID 1, which is the folder number the file row uses. The row for
    // /elsewhere/x/ lies outside the prefix and is there to show that relocation leaves such rows
    // alone.
    sqlite(file, "INSERT INTO folders (name, path) VALUES ('Music', '" + quoted +
                     "Music/'), ('x', '/elsewhere/x/');"
                     "INSERT INTO files (name, folder, modifieddate) VALUES ('" +
                     quoted + "Music/x.mp3', 1, '5');");
}

// The second pair of prefixes contains apostrophes, so the statements that move the rows are also
// tried with text that would break them if it were pasted in unquoted.
TEST(TagDatabaseFile, AVolumeDatabaseRelocatesOnceToWhereItIsMounted) {
    const std::pair<std::string, std::string> moves[] = {
        {"/media/u/A/", "/media/u/B/"},
        {"/media/u/O'Brien's A/", "/media/u/O'Brien's B/"},
    };
    for (const auto& [from, to] : moves) {
        SCOPED_TRACE(to);
        vxtest::TempDir dir;
        const std::string main = dir.file("tagcache.db");
        const std::string volume = dir.file("volume.db");
        makeVolumeDatabase(volume, from, main);
        // The dump is taken after the helper has run, because the helper itself creates the main
        // database. Comparing it later shows that moving a volume's rows writes nothing to the
        // main file.
        const std::string mainBefore = sqlite(main, ".dump");

        TagCache cache(main);
        cache.mountDB(volume, to);
        // Only the leading prefix is exchanged: /media/u/A/Music/ becomes /media/u/B/Music/, and
        // /elsewhere/x/ stays as it was.
        EXPECT_EQ(to + "Music/\n/elsewhere/x/\n", sqlite(volume, "SELECT path FROM folders ORDER BY ID"));
        EXPECT_EQ(to + "Music/x.mp3\n", sqlite(volume, "SELECT name FROM files"));
        // A name stored as a blob prints just like text, but SQLite never treats a blob and a text
        // as equal, so lookups by name would miss the row. The type is checked for that reason.
        EXPECT_EQ("text\n", sqlite(volume, "SELECT typeof(name) FROM files"));
        // The new mount point is stored as the prefix property, which ties the rows to the place
        // they were last moved to. Mounting at the same place again then changes nothing.
        EXPECT_EQ(to + "\n", sqlite(volume, "SELECT value FROM properties WHERE key='prefix'"));
        EXPECT_EQ("delete\n", sqlite(volume, "PRAGMA journal_mode"));

        // Mounted again at the same place: not one row changes.
        const std::string once = sqlite(volume, ".dump");
        // This second mount comes without an unmount in between, so mounting a prefix that is
        // already mounted must also leave the file's rows alone.
        cache.mountDB(volume, to);
        EXPECT_EQ(once, sqlite(volume, ".dump"));
        EXPECT_EQ(mainBefore, sqlite(main, ".dump"));  // the main database is untouched

        // The volume's rows are found through the volume's database, in any case.
        SQLDatabase* db = cache.getDBForFolder(to + "Music/");
        // The main database is the first entry of databases. The steps below only make sense on
        // the volume's database, so the test stops here if the path was given to the main one.
        ASSERT_NE(cache.databases[0], db);
        EXPECT_EQ(db, cache.getDBForFolder(strtolower(to) + "music/"));
        TagCacheDirectory folder(to + "Music/", db, &cache, true, false, true);
        // Row 1 is the Music folder the helper inserted, so the folder object has found the
        // existing row under its new path.
        EXPECT_EQ("1", folder.rowID());
        std::string folderID;
        // The stored name ends in Music/x.mp3 while MUSIC/X.MP3 is asked for, so both the folder
        // part and the file name have to match without regard to case. The unique_ptr takes over
        // the returned tag.
        std::unique_ptr<CID3v2Tag> tag(folder.getTagFromDB("", to + "MUSIC/X.MP3", false, folderID));
        EXPECT_NE(nullptr, tag);
    }
}

// A database of this version with its whole schema is opened as it is (a
// volume's file keeps every byte); one that lost an index gets it back.
TEST(TagDatabaseFile, ACurrentDatabaseIsLeftAsItIsUnlessItLostPartOfItsSchema) {
    vxtest::TempDir dir;
    const std::string main = dir.file("tagcache.db");
    const std::string volume = dir.file("volume.db");
    makeVolumeDatabase(volume, "/media/u/A/", main);
    {
        TagCache cache(main);
        cache.mountDB(volume, "/media/u/A/");  // placed where it is mounted
    }
    const std::string bytes = vxtest::readFile(volume);
    // Two empty strings would also be equal, so the byte comparison below would prove nothing if
    // this read came back empty.
    ASSERT_FALSE(bytes.empty());
    {
        TagCache cache(main);
        cache.mountDB(volume, "/media/u/A/");
        // The unmount is called explicitly here, so the bytes compared below have been through
        // opening, unmounting and the end of the cache.
        cache.unmountDB("/media/u/A/");
    }
    EXPECT_EQ(bytes, vxtest::readFile(volume));

    // A lost index, and the frames' order index that an older build never made.
    sqlite(volume, "DROP INDEX files_folder; DROP INDEX frames_file_order");
    {
        // The indexes were dropped without touching major_version, so the version number alone
        // cannot show that something is missing. Opening has to look at the schema itself.
        TagCache cache(main);
        cache.mountDB(volume, "/media/u/A/");
    }
    // A count of 2 means both names are back; 1 would mean that only one of the two indexes was
    // restored.
    EXPECT_EQ("2\n", sqlite(volume, "SELECT count(*) FROM sqlite_master WHERE name IN ('files_folder', "
                                     "'frames_file_order')"));
}

TEST(TagDatabaseFile, AVolumeDatabaseIsOpenedAsAnOutsideFile) {
    vxtest::TempDir dir;
    TagCache cache(dir.file("tagcache.db"));
    cache.mountDB(dir.file("volume.db"), "/media/u/A/");
    // Passing -1 to sqlite3_db_config leaves an option as it is and only writes its current state
    // to value. The start value of -1 is neither on nor off, so a call that failed cannot pass for
    // a real setting.
    auto setting = [](SQLDatabase* db, int option) {
        int value = -1;
        sqlite3_db_config(db->connection(), option, -1, &value);
        return value;
    };
    // Index 1 is the volume, the first database mounted after the main one at index 0. The main
    // database is checked as well, to show that defensive mode is set per connection and not for
    // all of them.
    EXPECT_EQ(1, setting(cache.databases[1], SQLITE_DBCONFIG_DEFENSIVE));
    EXPECT_EQ(0, setting(cache.databases[1], SQLITE_DBCONFIG_TRUSTED_SCHEMA));
    EXPECT_EQ(0, setting(cache.databases[0], SQLITE_DBCONFIG_DEFENSIVE));
    // Defensive: the schema cannot be rewritten behind SQLite's back.
    testing::internal::CaptureStdout();
    // In defensive mode SQLite ignores writable_schema=ON, so the UPDATE of sqlite_master is
    // refused and executeQuery returns false. Output is captured around the call to keep the
    // expected error out of the test log.
    EXPECT_FALSE(cache.databases[1]->executeQuery(
        "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE TABLE files (x)' WHERE name='files'"));
    testing::internal::GetCapturedStdout();
}

TEST(TagDatabaseFile, MountingOneVolumeLeavesEveryOtherDatabaseAsItWas) {
    vxtest::TempDir dir;
    const std::string main = dir.file("tagcache.db");
    const std::string first = dir.file("first.db");
    const std::string second = dir.file("second.db");
    // The first volume is mounted below at the prefix it was made for, and the second at a
    // different one, so only the second mount has rows to move.
    makeVolumeDatabase(first, "/media/u/A/", main);
    makeVolumeDatabase(second, "/media/u/C/", main);
    TagCache cache(main);
    cache.mountDB(first, "/media/u/A/");
    // Both dumps are taken after the first volume is mounted, so that whatever its own mount wrote
    // is already in them and any later difference comes from the second mount.
    const std::string mainBefore = sqlite(main, ".dump");
    const std::string firstBefore = sqlite(first, ".dump");
    cache.mountDB(second, "/media/u/D/");  // relocates the second one
    EXPECT_EQ(mainBefore, sqlite(main, ".dump"));
    EXPECT_EQ(firstBefore, sqlite(first, ".dump"));
    // The path has changed from /media/u/C/ to /media/u/D/, which proves that a relocation did
    // take place. Without it, the two unchanged dumps above would say little.
    EXPECT_EQ("/media/u/D/Music/x.mp3\n", sqlite(second, "SELECT name FROM files"));
}

TEST(TagDatabaseFile, APathBelongsToTheVolumeWhosePrefixStartsIt) {
    vxtest::TempDir dir;
    TagCache cache(dir.file("tagcache.db"));
    cache.mountDB(dir.file("a.db"), "/media/u/A/");
    cache.mountDB(dir.file("ab.db"), "/media/u/AB/");
    // The list holds the main database first and then the volumes in the order they were mounted.
    // The indexes used below rely on this, so a wrong size stops the test.
    ASSERT_EQ(3u, cache.databases.size());
    SQLDatabase* main = cache.databases[0];
    SQLDatabase* a = cache.databases[1];
    SQLDatabase* ab = cache.databases[2];
    // The slash that ends a prefix is part of the match. /media/u/AB/Music/ does not belong to
    // /media/u/A/, because the character after A is B; /media/u/ABC/x/ matches neither volume; and
    // /media/u/A without its slash goes to the main database. Letter case is ignored, so
    // /MEDIA/u/a/x/ belongs to the first volume.
    const std::pair<const char*, SQLDatabase*> cases[] = {
        {"/media/u/A/Music/", a},  {"/MEDIA/u/a/x/", a},     {"/media/u/AB/Music/", ab},
        {"/media/u/ab/", ab},      {"/media/u/ABC/x/", main}, {"/media/u/A", main},
        {"/home/u/Music/", main},  {"", main},
    };
    for (const auto& [path, db] : cases)
        EXPECT_EQ(db, cache.getDBForFolder(path)) << path;

    cache.unmountDB("/media/u/a/");  // prefixes are matched exactly when unmounting
    EXPECT_EQ(3u, cache.databases.size());
    cache.unmountDB("/media/u/A/");
    EXPECT_EQ(std::vector<std::string>({"", "/media/u/AB/"}), cache.dbPrefixes);
    // With its volume gone, a path under /media/u/A/ falls back to the main database instead of
    // finding none.
    EXPECT_EQ(main, cache.getDBForFolder("/media/u/A/Music/"));
}

TEST(TagDatabaseFile, UnmountingRemovesTheVolumesFoldersAndLogsBoth) {
    vxtest::TempDir dir;
    TagCache cache(dir.file("tagcache.db"));
    cache.mountDB(dir.file("a.db"), "/media/u/A/");
    SQLDatabase* a = cache.databases[1];
    auto* onVolume = new TagCacheDirectory("/media/u/A/Music/", a, &cache, true, false, true);
    auto* onMain = new TagCacheDirectory("/home/u/Music/", cache.databases[0], &cache, true, false, true);
    // The volume's folder is put both in the cached list and in the queue, so unmounting has to
    // take it out of two places. The folder of the main database shows that only folders of the
    // unmounted volume are removed.
    cache.cachedFolders = {onMain, onVolume};
    cache.folderQueue = {onVolume};
    const double before = cache.cacheVersion;
    cache.unmountDB("/media/u/A/");
    EXPECT_EQ(std::vector<TagCacheDirectory*>({onMain}), cache.cachedFolders);
    EXPECT_TRUE(cache.folderQueue.empty());
    // Equality is allowed, so this checks only that the version never goes backwards.
    EXPECT_GE(cache.cacheVersion.load(), before);
    // A mount is logged with the database file and an unmount with the prefix, and the entries
    // follow each other without a line break. The log lies in the same directory as the main
    // database.
    EXPECT_EQ("Mounting " + dir.file("a.db") + "Unmounting /media/u/A/", vxtest::readFile(dir.file("dblogfile.txt")));
}

TEST(TagDatabaseFile, UnfinishedWorkOfTheLastRunIsResumed) {
    vxtest::TempDir dir;
    const std::string main = dir.file("tagcache.db");
    {
        TagCache cache(main);
        // The folder is still in the queue when the cache is destroyed, which is what makes it
        // unfinished work. The apostrophe in its path checks that the path is saved as data.
        auto* queued = new TagCacheDirectory("/home/u/It's Music/", cache.databases[0], &cache, true, false, true);
        cache.cachedFolders = {queued};
        cache.folderQueue = {queued};
    }
    EXPECT_EQ("/home/u/It's Music/|0\n", sqlite(main, "SELECT path, recursive FROM unfinishedfolders"));
    // The queue saved its folder with recursive 0, so a row with 1 is added by hand to check that
    // the flag reaches the resumed request.
    sqlite(main, "INSERT INTO unfinishedfolders (path, recursive) VALUES ('/home/u/Tree/', 1)");

    // The recorder has to exist before the cache, because the saved work is resumed while the
    // cache is being constructed.
    tctest::ResumeRecorder recorder;
    {
        TagCache cache(main);
        EXPECT_EQ(Requests({{"/home/u/It's Music/", false}, {"/home/u/Tree/", true}}), recorder.take());
    }
    // The rows are gone once they have been resumed, so the next start does not request the same
    // folders again.
    EXPECT_EQ("", sqlite(main, "SELECT path FROM unfinishedfolders"));
}

TEST(TagDatabaseFile, AVolumeResumesWorkOnlyUnderItsOwnPrefix) {
    vxtest::TempDir dir;
    const std::string main = dir.file("tagcache.db");
    const std::string volume = dir.file("volume.db");
    makeVolumeDatabase(volume, "/media/u/B/", main);
    // Only the last two rows lie under the mount point. /media/u/Bx/ shares its letters but not
    // the slash, and /media/u/B/../../../etc/ begins with the prefix yet climbs back to the root
    // and ends in /etc/, so comparing the start of the path is not enough.
    sqlite(volume,
           "INSERT INTO unfinishedfolders (path, recursive) VALUES ('/', 0), ('/', 1), ('/etc/', 0), "
           "('/media/u/B/../../../etc/', 1), ('/media/u/Bx/', 0), ('/media/u/B/Music/', 0), ('/media/u/B/Sets/', 1)");
    tctest::ResumeRecorder recorder;
    TagCache cache(main);
    // This empties the recorder after the main database has opened, so the next take() returns
    // only what the mount requested.
    recorder.take();
    cache.mountDB(volume, "/media/u/B/");
    EXPECT_EQ(Requests({{"/media/u/B/Music/", false}, {"/media/u/B/Sets/", true}}), recorder.take());
}

TEST(TagDatabaseFile, AChangedTagReadingVersionRereadsThoseFiles) {
    vxtest::TempDir dir;
    const std::string path = dir.file("tagcache.db");
    { TagCache cache(path); }
    // Only the m4a version is set back, from 2 to 1. The rows try the edges of the match: x.M4A
    // has its extension in capitals, m4a.mp3 has the letters only in its name, and w.mp4 belongs
    // to algoversion_mp4, which is unchanged.
    sqlite(path,
           "UPDATE properties SET value='1' WHERE key='algoversion_m4a';"
           "INSERT INTO folders (name, path) VALUES ('A', '/m/A/'), ('B', '/m/B/');"
           "INSERT INTO files (name, folder, modifieddate) VALUES ('/m/A/x.M4A', 1, '7'), ('/m/A/y.m4a', 1, '7'), "
           "('/m/B/z.mp3', 2, '7'), ('/m/B/m4a.mp3', 2, '7'), ('/m/B/w.mp4', 2, '7');");
    tctest::ResumeRecorder recorder;
    { TagCache cache(path); }
    // Both matching files lie in /m/A/, yet that folder is requested once, and not recursively.
    EXPECT_EQ(Requests({{"/m/A/", false}}), recorder.take());
    // The two m4a files have their date 7 replaced by 0, so it no longer records when they were
    // last changed; the other three keep theirs.
    EXPECT_EQ("0\n0\n7\n7\n7\n", sqlite(path, "SELECT modifieddate FROM files ORDER BY ID"));
    // The property is brought up to date in the same run, so the next opening does not reset the
    // files again.
    EXPECT_EQ("2\n", sqlite(path, "SELECT value FROM properties WHERE key='algoversion_m4a'"));
}

TEST(TagDatabaseFile, PropertiesHoldAnyTextAsData) {
    vxtest::TempDir dir;
    TagCache cache(dir.file("tagcache.db"));
    SQLDatabase* db = cache.databases[0];
    // Pasted into a statement, this key would close its string and drop the files table. It has to
    // be passed as a bound value to work as a plain key.
    const std::string nasty = "x'); DROP TABLE files; --";
    cache.setPropertyValue(db, nasty, "O'Brien");
    // Setting the same key again must replace the value, not add a row; the count of 1 at the end
    // depends on it.
    cache.setPropertyValue(db, nasty, "O'Brien's");
    EXPECT_EQ("O'Brien's", cache.getPropertyValue(db, nasty));
    EXPECT_EQ("", cache.getPropertyValue(db, "missing"));
    // This query would fail if the key had run as SQL, because the files table would be gone.
    EXPECT_EQ("0", db->getOneResult("SELECT count(*) FROM files"));
    EXPECT_EQ("1", db->getOneResult("SELECT count(*) FROM properties WHERE key=?", {SQLValue::Text(nasty)}));
}

} // namespace
