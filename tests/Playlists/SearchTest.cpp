// Search folders: the typed words against the frames of every file (a table
// of the search forms, each also run by the sqlite3 shell as the plain
// statement with the words written into it, before and after the search
// index takes the frames in), an empty search that runs no query, a search
// that deletes nothing of what it cannot see, a recursive folder listed
// breadth first through a link loop, a running search interrupted by an
// urgent request, and a dropped search freed before the next one makes its
// tags.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "PlaylistTestUtil.h"
#include "TagCacheTestUtil.h"
#include "modTools.h"

namespace {

using Names = std::set<std::string>;

// Waits by the clock for a condition; false after `seconds`.
template <typename Condition>
bool waitFor(Condition condition, double seconds = 30.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Searches : public ::testing::Test {
protected:
    void SetUp() override {
        music = dir.file("Music/");
        std::filesystem::create_directories(music);
        cache = std::make_unique<TagCache>(db());
        disk = cache->getFolder(music, true, false, false, 2);
    }
    std::string db() const { return dir.file("tagcache.db"); }
    void song(const std::string& name, const pltest::Frames& frames) { pltest::addSong(disk, name, frames); }
    static Names names(TagCacheDirectory* folder) { return pltest::entryNames(folder); }

    vxtest::TempDir dir;
    std::string music;
    std::unique_ptr<TagCache> cache;
    TagCacheDirectory* disk = nullptr;
};

TEST_F(Searches, EveryWordInSomeFrame) {
    song("s1.mp3", {{"TPE1", "Nightbird"}, {"TIT2", "Holiday"}});
    song("s2.mp3", {{"TPE1", "Nightbird"}, {"TIT2", "Other"}});
    song("s3.mp3", {{"TPE1", "Naghtbird"}, {"TIT2", "Rock 'n' Roll"}});
    song("s4.mp3", {{"TIT2", "foo:bar"}});
    song("s5.mp3", {{"TIT2", "Big Nightbird Holiday Mix"}});
    song("s6.mp3", {{"TPE1", "Nigel"}, {"TIT2", "Quiet 100%"}});
    song("s7.mp3", {{"TIT2", "CAF\xC3\x89 Noir"}});  // CAFÉ: letter case is folded for ASCII only
    song("s8.mp3", {{"TIT2", "D\xC3\xA9j\xC3\xA0 Vu"}});  // Déjà
    const struct {
        const char* text;
        Names expected;
    } cases[] = {
        {"nightbird holiday", {"s1.mp3", "s5.mp3"}},
        {"\"nightbird holiday\"", {"s5.mp3"}},
        {"artist:nightbird", {"s1.mp3", "s2.mp3"}},
        {" ARTIST:  nightbird ", {"s1.mp3", "s2.mp3"}},
        {"any:nightbird", {"s1.mp3", "s2.mp3", "s5.mp3"}},
        {"title:nightbird holiday", {"s5.mp3"}},
        {"foo:bar", {"s4.mp3"}},
        {"n?ghtbird", {"s1.mp3", "s2.mp3", "s3.mp3", "s5.mp3"}},
        {"nig*", {"s1.mp3", "s2.mp3", "s5.mp3", "s6.mp3"}},
        {"'n'", {"s3.mp3"}},
        {"x' OR 1=1 --", {}},
        {"q_iet 100%", {"s6.mp3"}},
        {"nowhere", {}},
        {"caf\xC3\xA9", {}},
        {"caf\xC3\x89 NOIR", {"s7.mp3"}},
        // The index folds letter case outside ASCII too: its candidates are
        // tested against the pattern.
        {"d\xC3\xA9j\xC3\xA0", {"s8.mp3"}},
        {"D\xC3\x89J\xC3\x80", {}},
        {"\xC3\xA9j", {"s8.mp3"}},  // two characters in three bytes: no trigram
        {"nig*bird", {"s1.mp3", "s2.mp3", "s5.mp3"}},
        {"n_ghtb?rd h*day", {"s1.mp3", "s5.mp3"}},
    };
    SQLDatabase* main = cache->databases[0];
    // Before the index holds the frames (they are read directly) and after.
    for (const bool filled : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(filled ? "through the index" : "before the index is filled");
        if (filled && TagCache::searchIndexBacklog(main) > 0) {
            ASSERT_TRUE(TagCache::updateSearchIndex(main));
        }
        TagCacheDirectory* search = cache->getFolder(std::string("search:") + c.text, false, false, true);
        EXPECT_EQ(1.0, search->getProgress()) << c.text;
        EXPECT_EQ(c.expected, names(search)) << c.text;
        // The plain statement with the words written into its text.
        SQLValues values;
        std::string sql = TagCacheDirectory::compileSearch(c.text, values);
        for (const SQLValue& value : values)
            sql.replace(sql.find('?'), 1, "'" + strreplace(value.bytes, "'", "''") + "'");
        Names shell;
        for (const std::string& line : strsplit(tctest::sqlite(db(), sql), "\n"))
            if (strsplit(line, "|").size() >= 2)
                shell.insert(getFileName(strsplit(line, "|")[1]));
        EXPECT_EQ(c.expected, shell) << sql;
    }

    // The search index follows rewritten and changed frames, before and
    // after it takes in the new ones; every search still gives the plain
    // statement's rows.
    EXPECT_EQ(tctest::sqlite(db(), "SELECT max(ID) FROM frames"),
              tctest::sqlite(db(), "SELECT value FROM properties WHERE key='searchindexed'"));
    song("s2.mp3", {{"TPE1", "Nightbird"}, {"TIT2", "Renamed"}});
    tctest::sqlite(db(), "UPDATE frames SET value='Quiet Changed' WHERE value='Quiet 100%'");
    for (const bool filled : {false, true})
    for (const char* text : {"renamed", "other", "changed", "quiet 100", "nightbird"}) {
        if (filled && TagCache::searchIndexBacklog(main) > 0) {
            ASSERT_TRUE(TagCache::updateSearchIndex(main));
        }
        SQLValues values;
        std::string sql = TagCacheDirectory::compileSearch(text, values);
        sql.replace(sql.find('?'), 1, "'" + values[0].bytes + "'");
        Names shell;
        for (const std::string& line : strsplit(tctest::sqlite(db(), sql), "\n"))
            if (strsplit(line, "|").size() >= 2)
                shell.insert(getFileName(strsplit(line, "|")[1]));
        EXPECT_EQ(shell, names(cache->getFolder(std::string("search:") + text, false, false, true))) << text;
    }
    EXPECT_EQ("", tctest::sqlite(db(), "INSERT INTO framesearch(framesearch) VALUES ('integrity-check')"));
    EXPECT_EQ(tctest::sqlite(db(), "SELECT max(ID) FROM frames"),
              tctest::sqlite(db(), "SELECT value FROM properties WHERE key='searchindexed'"));

    // "search:" alone lists nothing and asks the database nothing.
    cache->logEnabled = true;
    for (const char* text : {"search:", "search:   ", "search:artist:"}) {
        TagCacheDirectory* empty = cache->getFolder(text);
        EXPECT_EQ(0u, empty->getNbTags()) << text;
        EXPECT_TRUE(empty->loaded) << text;
    }
    EXPECT_EQ(std::string::npos, vxtest::readFile(dir.file("dblogfile.txt")).find("initFromDynamicList"));
    cache->getFolder("search:quiet", false, false, true);
    EXPECT_NE(std::string::npos, vxtest::readFile(dir.file("dblogfile.txt")).find("initFromDynamicList"));
}

TEST_F(Searches, ARecursiveFolderGoesBreadthFirstAndThroughALinkLoopOnce) {
    for (const char* file : {"x.mp3", "A/a.mp3", "A/C/c.mp3", "B/b.mp3", "A/C/D/d.mp3"}) {
        std::filesystem::create_directories(getFilePath(music + file));
        vxtest::writeFile(music + file, "not audio");
    }
    std::filesystem::create_directory_symlink(music, music + "A/loop");
    std::filesystem::create_directory_symlink(music + "A", music + "A/C/up");
    TagCacheDirectory* tree = cache->getFolder("recurse:" + music);
    ASSERT_EQ(1.0, tree->getProgress());
    std::vector<std::string> order;
    for (unsigned i = 0; i < tree->getNbTags(); ++i)
        order.push_back(tree->getTag(i)->path.substr(music.size()));
    EXPECT_EQ((std::vector<std::string>{"x.mp3", "A/a.mp3", "B/b.mp3", "A/C/c.mp3", "A/C/D/d.mp3"}), order);
    EXPECT_EQ(nullptr, tree->getTagProps(0));
    // The entries are the disk folders' own tags.
    EXPECT_EQ(cache->getFolder(music + "A/")->getTag(0), tree->getTag(1));

    EXPECT_EQ(0u, cache->getFolder("recurse:" + dir.file("none/"))->getNbTags());
}

// A search over a database where a volume's folder is missing (a drive
// mounted elsewhere, or not mounted while its empty mount folder is there),
// a folder was renamed and a file was deleted: nothing is deleted, and only
// songs whose folder is there are listed.
TEST_F(Searches, ASearchDeletesNothing) {
    const std::string drive = dir.file("mnt/Drive/");
    std::filesystem::create_directories(drive + "Music");
    std::filesystem::create_directories(music + "Old");
    pltest::addSong(cache->getFolder(drive + "Music/", true, false, false, 2), "d.mp3", {{"TIT2", "Holiday D"}});
    pltest::addSong(cache->getFolder(music + "Old/", true, false, false, 2), "o.mp3", {{"TIT2", "Holiday O"}});
    song("a.mp3", {{"TIT2", "Holiday A"}});
    song("gone.mp3", {{"TIT2", "Holiday Gone"}});
    std::filesystem::remove_all(drive + "Music");  // the drive's mount folder stays, empty
    std::filesystem::rename(music + "Old", music + "New");
    std::filesystem::remove(music + "gone.mp3");
    const std::string counts = "SELECT count(*) FROM files; SELECT count(*) FROM frames; SELECT count(*) FROM folders";
    const std::string before = tctest::sqlite(db(), counts);
    for (const bool filled : {false, true}) {
        if (filled) {
            ASSERT_TRUE(TagCache::updateSearchIndex(cache->databases[0]));
        }
        TagCacheDirectory* search = cache->getFolder("search:holiday", false, false, true);
        EXPECT_EQ((Names{"a.mp3", "gone.mp3"}), names(search));
        EXPECT_EQ(before, tctest::sqlite(db(), counts));
    }
}

TEST_F(Searches, AnUrgentRequestInterruptsARunningSearch) {
    // 100,000 rows of one current file, each holding the word.
    vxtest::writeFile(music + "same.mp3", "not audio");
    const std::string modified = timetToStr(getFileModifiedTime(music + "same.mp3"));
    cache.reset();
    tctest::sqlite(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                         "INSERT INTO files (name, folder, modifieddate) SELECT '" + music + "same.mp3', 1, '" +
                             modified + "' FROM n; INSERT INTO frames (file, name, value) SELECT ID, 'TIT2', "
                             "'needle' FROM files;");
    cache = std::make_unique<TagCache>(db());
    std::filesystem::create_directories(dir.file("Urgent"));
    TagCacheDirectory* search = cache->getFolder("search:needle", true, false, false, 1);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
        return cache->loadingFolder == search;
    }));
    TagCacheDirectory* urgent = cache->getFolder(dir.file("Urgent"), true, true, false, 1);
    ASSERT_TRUE(waitFor([&] { return urgent->getProgress() == 1.0 && cache->getProgress() == 1.0; }));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
        return cache->loadingFolder == nullptr;
    }));
    EXPECT_EQ(0.0, search->getProgress());
    EXPECT_FALSE(search->loaded);
    EXPECT_LT(search->getNbTags(), 100000u);
    // The next request runs it again, whole.
    cache->getFolder("search:needle");
    EXPECT_EQ(100000u, search->getNbTags());
}

// A search dropped as the next one is typed (no list shows it any more) is
// freed beside the next one, which makes its tags only once it is gone (so
// they take its memory again instead of fresh pages).
TEST_F(Searches, ADroppedSearchIsGoneBeforeTheNextOneMakesItsTags) {
    song("thread.mp3", {{"TIT2", "thread"}});
    vxtest::writeFile(music + "same.mp3", "not audio");
    const std::string modified = timetToStr(getFileModifiedTime(music + "same.mp3"));
    cache.reset();
    tctest::sqlite(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                         "INSERT INTO files (name, folder, modifieddate) SELECT '" + music + "same.mp3', (SELECT "
                         "folder FROM files WHERE name = '" + music + "thread.mp3'), '" + modified + "' FROM n; "
                         "INSERT INTO frames (file, name, value) SELECT ID, 'TIT2', 'needle' FROM files WHERE name "
                         "LIKE '%same.mp3';");
    cache = std::make_unique<TagCache>(db());
    const int before = CID3v2Tag::nbObjects.load();
    ASSERT_EQ(20000u, cache->getFolder("search:needle", false, false, true)->getNbTags());
    EXPECT_EQ(1u, cache->dropSearchFolders({}).size());
    EXPECT_EQ(Names{"thread.mp3"}, names(cache->getFolder("search:thread", false, false, true)));
    EXPECT_EQ(before + 1, CID3v2Tag::nbObjects.load());
}

// A search of thousands of hits: every hit comes once, with its file's
// state and all its frames in the order they were written, as the sqlite3
// shell reads them. The frames of a file are not next to each other (later
// passes added some to every file) and come from the frames index in
// another order (by name), and some files have none but the word's.
TEST_F(Searches, ALargeSearchGetsEveryHitWhole) {
    cache.reset();
    tctest::sqlite(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO files (name, folder, modifieddate, playcount, lastplayeddate, creationdate, "
                         "incomplete) SELECT '" + music + "h' || i || '.mp3', 1, '1700000000', i % 5, 1600000000 + i, "
                         "'1500000000', i % 11 = 0 FROM n; "
                         "INSERT INTO frames (file, name, value, incomplete) SELECT ID, 'TPE1', 'Needle ' || ID, 0 "
                         "FROM files WHERE ID % 6 != 0; "
                         "INSERT INTO frames (file, name, value, incomplete) SELECT ID, 'TIT2', 'Track ' || ID, ID % 7 = 0 "
                         "FROM files WHERE ID % 9 != 0; "
                         "INSERT INTO frames (file, name, value, incomplete) SELECT ID, 'COMM', 'Late ' || ID, 0 "
                         "FROM files WHERE ID % 4 != 0; "
                         "INSERT INTO frames (file, name, value, incomplete) SELECT ID, 'TALB', 'Album', 0 "
                         "FROM files WHERE ID % 3 = 0;");
    // Each hit as the shell reads it: name, state and frames by frame ID.
    std::map<std::string, std::string> expected;
    for (const std::string& line :
         strsplit(tctest::sqlite(db(), "SELECT f.name, f.incomplete, f.playcount, f.lastplayeddate, f.creationdate, "
                                       "(SELECT group_concat(name || '=' || value || '/' || incomplete, ';') FROM "
                                       "(SELECT name, value, incomplete FROM frames WHERE file = f.ID ORDER BY ID)) "
                                       "FROM files f WHERE f.ID IN (SELECT file FROM frames WHERE value LIKE "
                                       "'%needle%')"),
                  "\n"))
        if (!line.empty())
            expected[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    ASSERT_EQ(2500u, expected.size());
    for (const bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "through the index" : "before the index is filled");
        cache = std::make_unique<TagCache>(db());
        if (filled) {
            ASSERT_TRUE(TagCache::updateSearchIndex(cache->databases[0]));
        }
        TagCacheDirectory* search = cache->getFolder("search:needle", false, false, true);
        ASSERT_EQ(1.0, search->getProgress());
        std::map<std::string, std::string> got;
        for (unsigned i = 0; i < search->getNbTags(); ++i) {
            const CID3v2Tag* tag = search->getTag(i);
            std::string text = std::to_string(int(tag->incomplete)) + "|" + std::to_string(tag->playCount) + "|" +
                               std::to_string(tag->lastPlayed) + "|" + std::to_string(tag->creationDate) + "|";
            for (size_t f = 0; f < tag->frames.size(); ++f)
                text += (f ? ";" : "") + tag->frames[f]->id + "=" + tag->frames[f]->data + "/" +
                        std::to_string(int(tag->frames[f]->incomplete));
            EXPECT_TRUE(got.emplace(tag->path, text).second) << tag->path << " listed twice";
        }
        EXPECT_EQ(expected.size(), got.size());
        EXPECT_TRUE(expected == got);
        for (const auto& [name, text] : expected)
            if (got[name] != text) {
                ADD_FAILURE() << name << ": " << got[name] << " instead of " << text;
                break;
            }
        cache.reset();
    }
}

// Twenty tag writes each taken into the search index on its own (as the
// loader does when a DJ saves tags one song at a time) leave twenty segments
// of it; once the loader is idle after the next start, they are one, and
// searches find the same songs.
TEST_F(Searches, TheIdleLoaderMergesTheIndexSegments) {
    SQLDatabase* main = cache->databases[0];
    for (int i = 0; i < 20; ++i) {
        song("m" + std::to_string(i) + ".mp3", {{"TIT2", "Track " + std::to_string(i) + " Holiday"}});
        ASSERT_GT(TagCache::fillSearchIndex(main, TagCache::kSearchFillChunk), 0);
    }
    const std::string segments = "SELECT count(DISTINCT segid) FROM framesearch_idx";
    ASSERT_EQ("20\n", tctest::sqlite(db(), segments));
    cache.reset();
    cache = std::make_unique<TagCache>(db());
    cache->getFolder(music, true, false, false, 1);  // the loader runs for it, then has nothing to do
    ASSERT_TRUE(waitFor([&] { return cache->loaderIdle(); }));
    EXPECT_EQ("1\n", tctest::sqlite(db(), segments));
    EXPECT_EQ("", tctest::sqlite(db(), "INSERT INTO framesearch(framesearch) VALUES ('integrity-check')"));
    Names all, ones;
    for (int i = 0; i < 20; ++i) {
        all.insert("m" + std::to_string(i) + ".mp3");
        if (i == 1 || i >= 10)
            ones.insert("m" + std::to_string(i) + ".mp3");
    }
    EXPECT_EQ(all, names(cache->getFolder("search:holiday", false, false, true)));
    EXPECT_EQ(ones, names(cache->getFolder("search:track 1", false, false, true)));
    EXPECT_EQ((Names{"m7.mp3"}), names(cache->getFolder("search:\"track 7 holiday\"", false, false, true)));
}

} // namespace
