// Smart lists: the SQL each line of the language compiles to (a table of
// exact statements), the entries on a fixture database against what the
// sqlite3 shell returns for the same statement, group folders by value and
// by range, an unknown operator, values that look like SQL, and songs the
// list cannot see (their rows stay).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "PlaylistTestUtil.h"
#include "TagCacheTestUtil.h"
#include "modTools.h"

namespace {

// The columns each expected entries statement begins with. files.name stands second, and
// shellNames further down depends on that position when it picks the file name out of a shell row.
const std::string kSelect = "SELECT files.ID, files.name, files.modifieddate, files.incomplete, files.playcount, "
                            "files.lastplayeddate, files.creationdate FROM ";

// Lines of a list are joined with AND, each in its own brackets, while `or` joins conditions
// inside one line. A condition on a frame adds a further alias, fr0, fr1 and so on, tied to the
// file by its ID; a condition on a column of files, such as playcount or path, adds none.
TEST(SmartListCompiler, ExamplesGiveTheirExactStatements) {
    const struct {
        const char* text;
        // Statement for the songs. Numbers are printed with two decimals, and text that is no
        // number counts as zero: `bpm > fast` becomes > 0.00. In text, ? turns into the
        // one-character wildcard _ and * into %, while a single quote is doubled.
        std::string entries;
        std::string groups;
        // Frame id to sort by in memory after the query. Sorting by a column of files goes into
        // ORDER BY instead, and the last such line wins: path, title, playcount leaves ORDER BY
        // files.playcount and the key TIT2.
        const char* sortKey;
    } cases[] = {
        {"artist contains Nightbird or title contains Holiday",
         kSelect + "files, frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = fr1.file AND "
                   "(fr0.name='TPE1' AND fr0.value LIKE '%Nightbird%' OR fr1.name='TIT2' AND fr1.value LIKE "
                   "'%Holiday%')",
         "", ""},
        {"genre is \"Deep House\"",
         kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TCON' AND fr0.value LIKE 'Deep House')",
         "", ""},
        {"bpm > 120\r\nbpm > fast",
         kSelect + "files, frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = fr1.file AND "
                   "(fr0.name='TBPM' AND CAST (fr0.value AS REAL) > 120.00) AND (fr1.name='TBPM' AND CAST "
                   "(fr1.value AS REAL) > 0.00)",
         "", ""},
        {"title contains 100%\ntitle contains a?c\ntitle startswith x*",
         kSelect + "files, frames AS fr0, frames AS fr1, frames AS fr2 WHERE files.ID = fr0.file AND files.ID = "
                   "fr1.file AND files.ID = fr2.file AND (fr0.name='TIT2' AND fr0.value LIKE '%100%%') AND "
                   "(fr1.name='TIT2' AND fr1.value LIKE '%a_c%') AND (fr2.name='TIT2' AND fr2.value LIKE 'x%%')",
         "", ""},
        {"modifieddays < 7", kSelect + "files WHERE ((1700000000 - files.modifieddate) / 86400 < 7.00)", "", ""},
        {"modifieddays < 7 OR playcount > 10",
         kSelect + "files WHERE ((1700000000 - files.modifieddate) / 86400 < 7.00 OR files.playcount > 10.00)", "",
         ""},
        {"path endswith .mp3 or path < 'b\nlastplayeddays >= 2",
         kSelect + "files WHERE (files.name LIKE '%.mp3' OR files.name < '''b') AND ((1700000000 - "
                   "files.lastplayeddate) / 86400 >= 2.00)",
         "", ""},
        {"sort by path\nsort by title\nsort by playcount", kSelect + "files ORDER BY files.playcount DESC", "", "TIT2"},
        {"sort by modifieddays,", kSelect + "files ORDER BY files.modifieddate DESC", "", ""},
        {"group by genre",
         kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND fr0.name='TCON'",
         "SELECT fr0.value FROM files, frames AS fr0 WHERE files.ID = fr0.file AND fr0.name='TCON' GROUP BY "
         "lower(fr0.value) ORDER BY fr0.value",
         ""},
        {"artist contains a\ngroup by bpm range 10",
         kSelect + "files, frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = fr1.file AND "
                   "((fr0.name='TPE1' AND fr0.value LIKE '%a%')) AND fr1.name='TBPM'",
         "SELECT min(fr1.value) || '-' || max(fr1.value) FROM files, frames AS fr0, frames AS fr1 WHERE files.ID = "
         "fr0.file AND files.ID = fr1.file AND ((fr0.name='TPE1' AND fr0.value LIKE '%a%')) AND fr1.name='TBPM' "
         "GROUP BY (round(fr1.value/10-0.5)) ORDER BY (round(fr1.value/10-0.5))",
         ""},
        // Two or four words are no condition; an unknown field is a frame id.
        {"artist Nightbird\nartist is Night bird\nMYID is x",
         kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='MYID' AND fr0.value LIKE 'x')", "",
         ""},
        {"any contains x", kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.value LIKE '%x%')", "",
         ""},
        {"title contains \"x'; DROP TABLE files; --\"",
         kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TIT2' AND fr0.value LIKE '%x''; "
                   "DROP TABLE files; --%')",
         "", ""},
        {"", kSelect + "files", "", ""},
    };
    for (const auto& c : cases) {
        // The time is passed in and fixed, so the age expressions hold the literal 1700000000 and
        // the statements can be compared as whole strings. The empty group name and false ask for
        // the list itself, not for one of its group folders.
        const auto query = TagCacheDirectory::compileSmartList(c.text, "", false, 1700000000);
        EXPECT_EQ(c.entries, query.entries) << c.text;
        EXPECT_EQ(c.groups, query.groups) << c.text;
        EXPECT_EQ(c.sortKey, query.sortKey) << c.text;
        EXPECT_TRUE(query.errors.empty()) << c.text;
    }
}

TEST(SmartListCompiler, GroupFoldersAndErrors) {
    // With a group name and true, the `group by` line becomes a condition on that name. LIKE
    // without wildcards matches the entire value but ignores ASCII case, so House also finds
    // house.
    auto house = TagCacheDirectory::compileSmartList("group by genre", "House", true, 0);
    EXPECT_EQ(kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TCON' AND fr0.value LIKE 'House')",
              house.entries);
    EXPECT_EQ("", house.groups);
    auto quoted = TagCacheDirectory::compileSmartList("group by genre", "Rock \"n\" Roll's", true, 0);
    EXPECT_EQ(kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TCON' AND fr0.value LIKE "
                        "'Rock \"n\" Roll''s')",
              quoted.entries);
    // A range folder's name is split at the dash into two inclusive bounds. Each bound is a
    // condition with its own alias, and both must match: fr0 takes >= 120.00 and fr1 takes <=
    // 128.50.
    auto band = TagCacheDirectory::compileSmartList("group by bpm range 10", "120.00-128.50", true, 0);
    EXPECT_EQ(kSelect + "files, frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = fr1.file AND "
                        "(fr0.name='TBPM' AND CAST (fr0.value AS REAL) >= 120.00) AND (fr1.name='TBPM' AND CAST "
                        "(fr1.value AS REAL) <= 128.50)",
              band.entries);
    auto single = TagCacheDirectory::compileSmartList("group by bpm range 10", "120.00", true, 0);
    EXPECT_EQ(kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TBPM' AND length(fr0.value) == 0)",
              single.entries);

    // A known field with an unknown operator puts its line into errors word for word. `is` is
    // unknown too where the field is a number of days.
    auto wrong = TagCacheDirectory::compileSmartList("artist matches x\nplaycount ~ 3\nmodifieddays is 2", "", false, 5);
    EXPECT_EQ((std::vector<std::string>{"artist matches x", "playcount ~ 3", "modifieddays is 2"}), wrong.errors);
    // The failed conditions stay behind as empty brackets or a dangling AND, so SQLite will reject
    // this statement. The fixture test for an unknown operator relies on that.
    EXPECT_EQ(kSelect + "files, frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TPE1' AND ) AND () AND ()",
              wrong.entries);

    // The star is the escape character here: it goes before %, _ and itself, and the single quote
    // is doubled for SQL. 50% thus becomes 50*%.
    EXPECT_EQ("50*%*_off**''s", TagCacheDirectory::escapeForLikeClause("50%_off*'s"));
    // Descriptions are found in any letter case. `any` has no frame id, which is why its condition
    // leaves out the test on the name, and an unknown description comes back unchanged to serve as
    // the id.
    EXPECT_EQ("TPE1", TagCacheDirectory::getFrameIDFromDescription("ARTIST"));
    EXPECT_EQ("", TagCacheDirectory::getFrameIDFromDescription("any"));
    EXPECT_EQ("Mood", TagCacheDirectory::getFrameIDFromDescription("Mood"));
}

// The cache and the sqlite3 shell work on the same database file, so what the cache lists can be
// checked against the rows themselves.
class SmartLists : public ::testing::Test {
protected:
    void SetUp() override {
        music = dir.file("Music/");
        lists = dir.file("Lists/");
        std::filesystem::create_directories(music);
        std::filesystem::create_directories(lists);
        cache = std::make_unique<TagCache>(db());
        disk = cache->getFolder(music, true, false, false, 2);
        // The genres of n1 and n2 differ just in letter case, and their tempos fall into one band
        // of ten; the grouping tests need both. n5 lacks artist, genre and tempo, so conditions on
        // those frames find no row to join for it.
        song("n1.mp3", {{"TPE1", "Nightbird"}, {"TIT2", "Holiday"}, {"TCON", "House"}, {"TBPM", "120.00"}});
        song("n2.mp3", {{"TPE1", "Nightbird"}, {"TIT2", "Other"}, {"TCON", "house"}, {"TBPM", "128.50"}});
        song("n3.mp3", {{"TPE1", "Someone"}, {"TIT2", "100 Ways"}, {"TCON", "Deep House"}, {"TBPM", "95.00"}});
        song("n4.mp3", {{"TPE1", "Abc Band"}, {"TIT2", "abc"}, {"TCON", "Techno"}, {"TBPM", "140.00"}});
        song("n5.mp3", {{"TIT2", "Holiday Mix"}});
        song("n6.mp3", {{"TIT2", "x'; DROP TABLE files; --"}, {"TCON", "Rock"}});
    }
    std::string db() const { return dir.file("tagcache.db"); }
    void song(const std::string& name, const pltest::Frames& frames) { pltest::addSong(disk, name, frames); }
    // The file is written before it is opened, since a missing list would list each song.
    // getFolder returns with the reading finished, which the progress of 1.0 confirms, so callers
    // can use the entries at once.
    TagCacheDirectory* list(const std::string& name, const std::string& text) {
        vxtest::writeFile(lists + name, text);
        TagCacheDirectory* folder = cache->getFolder(lists + name);
        EXPECT_EQ(1.0, folder->getProgress());
        return folder;
    }
    static std::set<std::string> names(TagCacheDirectory* folder) { return pltest::entryNames(folder); }
    // The file names the sqlite3 shell gives for a statement.
    std::set<std::string> shellNames(const std::string& sql) {
        std::set<std::string> found;
        for (const std::string& line : strsplit(tctest::sqlite(db(), sql), "\n")) {
            // The shell separates columns with a bar. The name is the second one in kSelect, and
            // an empty line has too few columns and is passed over.
            const std::vector<std::string> columns = strsplit(line, "|");
            if (columns.size() >= 2)
                found.insert(getFileName(columns[1]));
        }
        return found;
    }

    vxtest::TempDir dir;
    std::string music, lists;
    std::unique_ptr<TagCache> cache;
    TagCacheDirectory* disk = nullptr;
};

TEST_F(SmartLists, EntriesEqualTheRowsTheShellReturnsForTheSameStatement) {
    using Names = std::set<std::string>;
    // LIKE ignores case, so `genre is house` finds n1 and n2; the % in `100%` stays a wildcard and
    // finds 100 Ways; a?c finds abc. `bpm > 120` leaves out n1 at exactly 120.00, and `artist
    // Nightbird` is no condition and leaves all six songs.
    const struct {
        const char* text;
        Names expected;
    } cases[] = {
        {"artist contains Nightbird or title contains Holiday", {"n1.mp3", "n2.mp3", "n5.mp3"}},
        {"genre is \"Deep House\"", {"n3.mp3"}},
        {"genre is house", {"n1.mp3", "n2.mp3"}},
        {"bpm > 120", {"n2.mp3", "n4.mp3"}},
        {"bpm > fast", {"n1.mp3", "n2.mp3", "n3.mp3", "n4.mp3"}},
        {"title contains 100%", {"n3.mp3"}},
        {"title contains a?c", {"n4.mp3"}},
        {"title contains \"x'; DROP TABLE files; --\"", {"n6.mp3"}},
        {"title is \"x'); DELETE FROM frames; SELECT ('\"", {}},
        {"path endswith n2.mp3 OR playcount > 10", {"n2.mp3"}},
        {"modifieddays < 7\nartist startswith Some", {"n3.mp3"}},
        {"modifieddays > 7", {}},
        {"artist Nightbird", {"n1.mp3", "n2.mp3", "n3.mp3", "n4.mp3", "n5.mp3", "n6.mp3"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        TagCacheDirectory* folder = list("case" + std::to_string(n++) + ".spl", c.text);
        EXPECT_EQ(c.expected, names(folder)) << c.text;
        // Compiled with the present time, as the songs were added moments ago and have to count as
        // under seven days old.
        const auto query = TagCacheDirectory::compileSmartList(c.text, "", false, time(nullptr));
        EXPECT_EQ(c.expected, shellNames(query.entries)) << c.text;
    }
    // Still six rows: the DROP TABLE inside a quoted title was compared as text and not run.
    EXPECT_EQ("6\n", tctest::sqlite(db(), "SELECT count(*) FROM files"));

    // Sorted by the statement, then by a key in memory.
    TagCacheDirectory* byPath = list("bypath.spl", "sort by path\ntitle contains o");
    std::vector<std::string> order;
    for (unsigned i = 0; i < byPath->getNbTags(); ++i)
        order.push_back(getFileName(byPath->getTag(i)->path));
    // The o is matched in either case, so Other and DROP TABLE count, while 100 Ways has zeros and
    // no o.
    EXPECT_EQ((std::vector<std::string>{"n1.mp3", "n2.mp3", "n5.mp3", "n6.mp3"}), order);
    TagCacheDirectory* byTitle = list("bytitle.spl", "sort by path\nsort by title\ntitle contains o");
    order.clear();
    // By path n2 would come before n5; the title key puts Holiday Mix ahead of Other.
    for (unsigned i = 0; i < byTitle->getNbTags(); ++i)
        order.push_back(byTitle->getTag(i)->getFrameCopy("TIT2"));
    EXPECT_EQ((std::vector<std::string>{"Holiday", "Holiday Mix", "Other", "x'; DROP TABLE files; --"}), order);

    // A missing smart list lists every file.
    EXPECT_EQ(6u, cache->getFolder(lists + "missing.spl")->getNbTags());
}

TEST_F(SmartLists, GroupsByValueAndByRange) {
    TagCacheDirectory* genres = list("genres.spl", "group by genre");
    // n5 has no genre row to join, so it is missing from the list and from its groups.
    EXPECT_EQ((std::set<std::string>{"n1.mp3", "n2.mp3", "n3.mp3", "n4.mp3", "n6.mp3"}), names(genres));
    std::vector<std::string> folders;
    for (unsigned i = 0; i < genres->getNbFolders(); ++i)
        folders.push_back(genres->getFolder(i));
    // One sub-folder per genre, House and house sharing one, as the shell has them.
    std::set<std::string> lower;
    for (const std::string& name : folders)
        lower.insert(strtolower(name));
    EXPECT_EQ((std::set<std::string>{"deep house", "house", "rock", "techno"}), lower);
    // The set above would hide House and house as two folders; the count does not.
    EXPECT_EQ(4u, folders.size());
    const auto query = TagCacheDirectory::compileSmartList("group by genre", "", false, 0);
    std::vector<std::string> shell = strsplit(tctest::sqlite(db(), query.groups), "\n");
    EXPECT_EQ(shell, folders);

    TagCacheDirectory* house = cache->getFolder(lists + "genres.spl/House/");
    EXPECT_EQ((std::set<std::string>{"n1.mp3", "n2.mp3"}), names(house));
    EXPECT_EQ(0u, house->getNbFolders());

    TagCacheDirectory* tempos = list("tempo.spl", "group by bpm range 10");
    folders.clear();
    for (unsigned i = 0; i < tempos->getNbFolders(); ++i)
        folders.push_back(tempos->getFolder(i));
    // The band is round(value / 10 - 0.5): 120.00 gives 11.5 and 128.50 gives 12.35, both rounding
    // to 12, while 95.00 lands in 9 and 140.00 in 14. The names show the lowest and highest value
    // present, not the limits of the band.
    EXPECT_EQ((std::vector<std::string>{"95.00-95.00", "120.00-128.50", "140.00-140.00"}), folders);
    TagCacheDirectory* band = cache->getFolder(lists + "tempo.spl/120.00-128.50/");
    EXPECT_EQ((std::set<std::string>{"n1.mp3", "n2.mp3"}), names(band));
}

TEST_F(SmartLists, AnUnknownOperatorIsLoggedAndListsNothing) {
    ::testing::internal::CaptureStdout();
    // The genre line alone would find n1 and n2, but the empty condition after it spoils the whole
    // statement.
    TagCacheDirectory* wrong = list("wrong.spl", "genre is House\nartist matches x");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, wrong->getNbTags());
    EXPECT_TRUE(wrong->loaded);
    EXPECT_NE(std::string::npos, printed.find("SQL Error"));
    EXPECT_NE(std::string::npos,
              vxtest::readFile(dir.file("dblogfile.txt")).find("Error in query - " + lists + "wrong.spl - artist matches x"));
}

TEST_F(SmartLists, ListsWhatTheRowsHoldAndDeletesNothing) {
    // A song on a drive that is not there, one in a folder renamed since,
    // and a song deleted from a folder that is there.
    const std::string absent = "/media/vx-absent-" + std::to_string(getpid()) + "/Stick/z.mp3";
    // Both inserts go in one call, because last_insert_rowid() is known just to the connection
    // that made the first insert.
    tctest::sqlite(db(), "INSERT INTO files (name, folder, modifieddate) VALUES ('" + absent +
                             "', 99, '1'); INSERT INTO frames (file, name, value) VALUES (last_insert_rowid(), "
                             "'TIT2', 'Holiday Z')");
    std::filesystem::create_directories(music + "Old");
    pltest::addSong(cache->getFolder(music + "Old/", true, false, false, 2), "o.mp3", {{"TIT2", "Holiday O"}});
    // The rename happens behind the cache's back, so the row of o.mp3 keeps a path whose folder is
    // gone.
    std::filesystem::rename(music + "Old", music + "New");
    std::filesystem::remove(music + "n5.mp3");
    const std::string counts = "SELECT count(*) FROM files; SELECT count(*) FROM frames";
    const std::string before = tctest::sqlite(db(), counts);
    TagCacheDirectory* holiday = list("holiday.spl", "title contains Holiday");
    // Songs whose folder is missing are left out; a file gone from a folder
    // that is there is listed from its rows until the folder is read again.
    EXPECT_EQ((std::set<std::string>{"n1.mp3", "n5.mp3"}), names(holiday));
    EXPECT_EQ(before, tctest::sqlite(db(), counts));
    // A complete run leaves its duration for the next progress estimate.
    EXPECT_NE("0\n", tctest::sqlite(db(), "SELECT timetoupdate FROM folders WHERE path='" + lists + "holiday.spl'"));
}

} // namespace
