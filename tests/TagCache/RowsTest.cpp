// Folder, file, frame and play rows: tags written by mutagen go into the
// database and come back; names with quotes and LIKE wildcards are found only
// as themselves; changed and deleted files are noticed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <memory>

#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"
#include "TagTestUtil.h"
#include "modTools.h"

namespace {

using tctest::sqlite;

// A short MP3 without a tag, made once for the whole test binary.
const std::string& baseMp3() {
    // Held by a pointer that is never deleted, so no destructor runs on the directory while tests
    // still need the path. Both statics are set on the first call; if the file could not be made
    // the path is empty, which SetUp checks before a test copies it.
    static vxtest::TempDir* dir = new vxtest::TempDir();
    static const std::string path = tagtest::makeMp3(*dir, "base.mp3", 0.2);
    return path;
}

// Keeps the order of tag.frames, so a comparison with its result checks the order as well as the
// set of IDs.
std::vector<std::string> frameIds(CID3v2Tag& tag) {
    std::vector<std::string> ids;
    for (CID3Frame* f : tag.frames)
        ids.push_back(f->id);
    return ids;
}

// gtest builds a new fixture for each test, so each starts with its own directory and database
// holding one row, the Music folder with ID 1. Tests rely on that number, both in their SQL and in
// the parent IDs they expect.
class TagRows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(baseMp3().empty());
        ASSERT_EQ(0, mkdir(music.c_str(), 0755));
        cache = std::make_unique<TagCache>(dbPath);
        folder = std::make_unique<TagCacheDirectory>(music, cache->databases[0], cache.get(), true, false, true);
        ASSERT_EQ("1", folder->rowID());
    }
    // The folder was given plain pointers to the cache and its database, so it has to go first.
    void TearDown() override {
        folder.reset();
        cache.reset();
    }
    // An MP3 in the folder with a tag written by mutagen.
    std::string mp3(const std::string& name, const std::vector<std::string>& specs) {
        const std::string path = music + name;
        // Starts from the untagged bytes, so the file carries just the frames in specs, even where
        // the name was used before.
        vxtest::writeFile(path, vxtest::readFile(baseMp3()));
        tctest::writeTagWithMutagen(path, specs);
        return path;
    }
    // Reads the database file itself and not through the cache's connection, so it sees what was
    // committed. Columns are joined with | and each row ends in a newline; the rows of several
    // statements follow one another.
    std::string q(const std::string& sql) { return sqlite(dbPath, sql); }

    // Must stay above music and dbPath: members are initialised in the order they are declared,
    // and both are built from it.
    vxtest::TempDir dir;
    const std::string music = dir.path() + "/Music/";
    const std::string dbPath = dir.file("tagcache.db");
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<TagCacheDirectory> folder;
};

TEST_F(TagRows, OnlyUsefulFramesAreStoredAndTheOthersLeaveTheTag) {
    // keepFrames changes the tag in memory only: the rows must be the same in both rounds. The
    // file names differ so that the second round makes a new row and does not rewrite the first.
    for (bool keepFrames : {false, true}) {
        SCOPED_TRACE(keepFrames);
        const std::string path = mp3(keepFrames ? "kept.mp3" : "a.mp3", {"TIT2=Title", "TPE1=Artist", "APIC", "ETCO"});
        CID3v2Tag tag;
        tag.readFromFile(path);
        ASSERT_EQ(4u, tag.getNbFrames());
        const std::string id = folder->insertTagInDB(&tag, folder->rowID(), keepFrames);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ("TIT2|Title|0\nTPE1|Artist|0\n",
                  q("SELECT name, value, incomplete FROM frames WHERE file=" + id + " ORDER BY name"));
        // The file counts as incomplete because APIC and ETCO got no row, although both stored
        // frames are whole (their own flag is 0).
        EXPECT_EQ("1\n", q("SELECT incomplete FROM files WHERE ID=" + id));
        if (keepFrames) {
            EXPECT_EQ(4u, tag.getNbFrames());
        } else {
            EXPECT_EQ(std::vector<std::string>({"TIT2", "TPE1"}), frameIds(tag));
            EXPECT_TRUE(tag.incomplete);
        }
    }
}

TEST_F(TagRows, AComment1023BytesLongIsStoredWholeOne1024LongIsCutTo512) {
    const struct {
        // The limit lies between the two lengths: 1023 bytes come back as 1023 with both flags 0,
        // while one byte more leaves 512 and sets the flag on the frame and on its file.
        size_t length;
        const char* stored;  // length(value)|incomplete of the frame, then the file's incomplete
    } cases[] = {{1023, "1023|0\n0\n"}, {1024, "512|1\n1\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = mp3("c" + std::to_string(c.length) + ".mp3",
                                     {"TIT2=t", "COMM=" + std::string(c.length, 'c')});
        CID3v2Tag tag;
        tag.readFromFile(path);
        // With an empty folder ID the folder's row is looked up from the file's path; see
        // AFileWhoseFolderHasNoRowWritesNothing for a path that has none.
        const std::string id = folder->insertTagInDB(&tag, "", false);
        EXPECT_EQ(c.stored, q("SELECT length(value), incomplete FROM frames WHERE file=" + id +
                              " AND name='COMM'; SELECT incomplete FROM files WHERE ID=" + id));
        std::string folderID;
        // The caller owns the returned tag. The flag checked below comes from the database, since
        // this is a new object and not the one that was inserted.
        std::unique_ptr<CID3v2Tag> back(folder->getTagFromDB(id, path, false, folderID));
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(c.length > 1023, back->incomplete);
    }
}

TEST_F(TagRows, WritingAFileAgainKeepsItsRowAndPlaysAndReplacesItsFrames) {
    const std::string path = mp3("a.mp3", {"TIT2=One", "TPE1=Artist"});
    CID3v2Tag tag;
    tag.readFromFile(path);
    const std::string id = folder->insertTagInDB(&tag, "", false);
    folder->addPlayLog(path, 1000);
    folder->addPlayLog(path, 2000);
    EXPECT_EQ("2|2000\n", q("SELECT playcount, lastplayeddate FROM files WHERE ID=" + id));

    tag.setFrame("TIT2", "Two", ID3_ENC_UTF8);
    tag.setFrame("TALB", "Album", ID3_ENC_UTF8);
    // Copied before the write. The check below allows an equal value, so it demands only that the
    // version does not go back.
    const double before = cache->cacheVersion;
    EXPECT_EQ(id, folder->insertTagInDB(&tag, folder->rowID(), false));
    EXPECT_GE(cache->cacheVersion.load(), before);
    EXPECT_EQ(2, tag.playCount);
    EXPECT_EQ(2000, tag.lastPlayed);
    // Ordered by row ID to show the order of writing: TALB was set last and comes last, where
    // ordering by name would put it first. One row per name shows that the old TIT2 is gone.
    EXPECT_EQ("TIT2|Two\nTPE1|Artist\nTALB|Album\n", q("SELECT name, value FROM frames WHERE file=" + id + " ORDER BY ID"));
    EXPECT_EQ("1\n2\n", q("SELECT count(*) FROM files; SELECT count(*) FROM playlog"));
}

TEST_F(TagRows, NamesWithQuotesAndWildcardsAreFoundOnlyAsThemselves) {
    const char* names[] = {"O'Brien.mp3", "a_b.mp3", "50%.mp3", "st*r.mp3"};
    // Each decoy is what a pattern search could take for one of the names: _ matches the x in axb,
    // % the x in 50x, and a GLOB * both the x in stxr and the ** in st**r.
    const char* decoys[] = {"axb.mp3", "50x.mp3", "stxr.mp3", "st**r.mp3", "OxBrien.mp3"};
    auto write = [&](const std::string& name) {
        CID3v2Tag tag;
        tag.path = music + name;
        tag.setFrame("TIT2", name, ID3_ENC_UTF8);
        EXPECT_FALSE(folder->insertTagInDB(&tag, "", false).empty()) << name;
    };
    // Looks up by path alone, as the ID is empty. The false leaves the disk out of it: these files
    // were never created, only their rows.
    auto titleOf = [&](const std::string& path) -> std::string {
        std::string folderID;
        std::unique_ptr<CID3v2Tag> tag(folder->getTagFromDB("", path, false, folderID));
        return tag ? tag->getFrameCopy("TIT2") : "(none)";
    };
    // Only the decoys have rows at first, so a name that matches as a pattern shows up as a
    // decoy's title instead of (none).
    for (const char* decoy : decoys)
        write(decoy);
    for (const char* name : names)
        EXPECT_EQ("(none)", titleOf(music + name)) << name;
    for (const char* name : names)
        write(name);
    for (const char* name : names) {
        EXPECT_EQ(name, titleOf(music + name));
        EXPECT_EQ(name, titleOf(strtolower(music) + strtolower(name)));  // case is ignored
    }
    // Five decoys and four names; fewer would mean that a write took over another file's row.
    EXPECT_EQ("9\n", q("SELECT count(*) FROM files"));
}

TEST_F(TagRows, InsideATransactionCaseVariantsAreStillFound) {
    auto write = [&](const std::string& name) {
        CID3v2Tag tag;
        tag.path = music + name;
        return folder->insertTagInDB(&tag, folder->rowID(), false);
    };
    const std::string before = write("Before.mp3");
    SQLDatabase* db = cache->databases[0];
    // The second round repeats the checks in a new transaction, so whatever is remembered about
    // rows in the first must not give wrong answers in the next.
    for (int round = 0; round < 2; ++round) {
        db->beginTransaction();
        EXPECT_EQ(before, write("BEFORE.MP3"));        // a row from before the transaction
        const std::string during = write("During" + std::to_string(round) + ".mp3");
        EXPECT_EQ(during, write("during" + std::to_string(round) + ".MP3"));  // one made in it
        EXPECT_NE(during, write("Other" + std::to_string(round) + ".mp3"));
        db->commitTransaction();
    }
    // A row added outside the program between two transactions is seen by the next.
    q("INSERT INTO files (name, folder) VALUES ('" + music + "Outside.mp3', 1)");
    db->beginTransaction();
    // Before, two During and two Other rows hold IDs 1 to 5, so the row added from outside is 6.
    // Getting 6 back shows it was found; a missed row would have led to a second one and a count
    // of 7.
    EXPECT_EQ("6", write("OUTSIDE.mp3"));
    db->commitTransaction();
    EXPECT_EQ("6\n", q("SELECT count(*) FROM files"));
}

TEST_F(TagRows, ARebuiltTagHasItsFramesInWrittenOrderAsUTF8Text) {
    CID3v2Tag tag;
    tag.path = music + "order.mp3";
    // The TCON value must be stored as plain data, quote included; the sqlite_master check at the
    // end shows the table is still there. POPM is given its length, 9, because the text would
    // otherwise end at the zero byte after 7.
    const std::vector<std::pair<std::string, std::string>> frames = {
        {"TPE1", "Zed"}, {"TIT2", "Alpha needle words"}, {"TALB", "Mid"}, {"WOAR", "http://x/"},
        {"TCON", "'; DROP TABLE files; --"}, {"POPM", std::string("Vellmix\0\xc8", 9)}, {"TBPM", "128"}};
    for (const auto& [id, value] : frames) {
        auto* frame = new CID3Frame();
        frame->id = id;
        frame->data = value;
        // W frames and POPM go in with an empty ah, the others with one encoding byte. After the
        // rebuild all seven have the byte 3, so that difference is not kept in the database.
        frame->ah = id[0] == 'W' || id == "POPM" ? std::string() : std::string(1, char(ID3_ENC_UTF8));
        tag.addFrame(frame);
    }
    const std::string id = folder->insertTagInDB(&tag, "", false);
    std::string folderID;
    std::unique_ptr<CID3v2Tag> back(folder->getTagFromDB(id, tag.path, false, folderID));
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(frames.size(), back->frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].first, back->frames[i]->id);
        EXPECT_EQ(frames[i].second, back->frames[i]->data);
        EXPECT_EQ(std::string(1, '\x03'), back->frames[i]->ah);
    }
    // DISTINCT leaves a single line only if no value was stored as a blob, not even POPM with its
    // zero byte.
    EXPECT_EQ("text\n", q("SELECT DISTINCT typeof(value) FROM frames"));
    EXPECT_EQ("TIT2\n", q("SELECT name FROM frames WHERE value LIKE '%NEEDLE%'"));
    EXPECT_EQ("1\n", q("SELECT count(*) FROM sqlite_master WHERE name='files'"));
}

TEST_F(TagRows, AChangedFileIsReadAgainADeletedFileLosesItsRows) {
    const std::string path = mp3("c.mp3", {"TIT2=Old"});
    CID3v2Tag tag;
    tag.readFromFile(path);
    const std::string id = folder->insertTagInDB(&tag, "", false);
    // Rows in the two other tables that refer to the file, to see below which of them go with it.
    q("INSERT INTO waveforms (file, nbStripes) VALUES (" + id + ", 100);"
      "INSERT INTO storedtags (file, filename) VALUES (" + id + ", 'c.mp3');");

    tctest::writeTagWithMutagen(path, {"TIT2=New"});
    // Sets the date 100 seconds on, because a rewrite within the same second might leave the
    // whole-second date unchanged and the change unnoticed.
    const time_t later = tag.modifiedDate + 100;
    const utimbuf times{later, later};
    ASSERT_EQ(0, utime(path.c_str(), &times));
    std::string folderID;
    // The true has the row compared with the file on disk. A newer date makes it read the file
    // again and update the row under the same ID.
    std::unique_ptr<CID3v2Tag> fresh(folder->getTagFromDB(id, path, true, folderID));
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ("New", fresh->getFrameCopy("TIT2"));
    EXPECT_EQ("New\n", q("SELECT value FROM frames WHERE file=" + id + " AND name='TIT2'"));
    EXPECT_EQ(std::to_string(later) + "\n", q("SELECT modifieddate FROM files WHERE ID=" + id));

    // The row now has the file's date, so this call covers the case where nothing changed.
    std::unique_ptr<CID3v2Tag> unchanged(folder->getTagFromDB(id, path, true, folderID));
    ASSERT_NE(nullptr, unchanged);
    EXPECT_EQ("New", unchanged->getFrameCopy("TIT2"));

    ASSERT_EQ(0, remove(path.c_str()));
    EXPECT_EQ(nullptr, folder->getTagFromDB(id, path, true, folderID));
    // The file's row, frames and waveform are gone, but the stored tag stays.
    EXPECT_EQ("0|0|0|1\n", q("SELECT (SELECT count(*) FROM files), (SELECT count(*) FROM frames), "
                             "(SELECT count(*) FROM waveforms), (SELECT count(*) FROM storedtags)"));
}

TEST_F(TagRows, APlayOfAFileWithoutARowCountsOnlyInTheFolder) {
    auto* tag = new CID3v2Tag();
    tag->path = music + "norow.mp3";
    folder->addTag(tag, false);
    // The other spelling of the name must still reach the tag in the folder, as case is ignored
    // here too.
    folder->addPlayLog(music + "NOROW.mp3", 500);
    EXPECT_EQ(1, tag->playCount);
    EXPECT_EQ(500, tag->lastPlayed);
    EXPECT_EQ("0|0\n", q("SELECT (SELECT count(*) FROM files), (SELECT count(*) FROM playlog)"));
}

TEST_F(TagRows, FolderRowsAreFoundOrMadeOnce) {
    // A search has no row.
    TagCacheDirectory search("search:rock", cache->databases[0], cache.get(), true, false, true);
    EXPECT_EQ("-1", search.rowID());
    EXPECT_EQ("1\n", q("SELECT count(*) FROM folders"));

    // An existing row gets only its parent changed.
    EXPECT_EQ("1", folder->insertFolderInDB(music, "42", true));
    // The row keeps its ID and name; the parent passed in replaces the old one.
    EXPECT_EQ("Music|42\n", q("SELECT name, parent FROM folders WHERE ID=1"));

    // New rows find their parent; a playlist is named with its extension.
    const std::string sub = folder->insertFolderInDB(music + "It's Sub/", "", true);
    EXPECT_EQ("It's Sub|1\n", q("SELECT name, parent FROM folders WHERE ID=" + sub));
    EXPECT_EQ(sub, folder->insertFolderInDB(strtolower(music) + "IT'S SUB/", "", true));
    const std::string list = folder->insertFolderInDB(music + "Set.M3U", "", true);
    EXPECT_EQ("Set.M3U|1\n", q("SELECT name, parent FROM folders WHERE ID=" + list));
    // The empty result does not mean that nothing was written: with false the row is made but its
    // ID is not returned. The count of 4 below includes it, after Music, It's Sub and Set.M3U.
    EXPECT_EQ("", folder->insertFolderInDB(music + "Quiet/", "", false));
    EXPECT_EQ("4\n", q("SELECT count(*) FROM folders"));
}

TEST_F(TagRows, AFileWhoseFolderHasNoRowWritesNothing) {
    CID3v2Tag tag;
    tag.path = "/nowhere/x.mp3";
    tag.setFrame("TIT2", "x", ID3_ENC_UTF8);
    // The fixture's own folder is no fallback: without a row for /nowhere/ the insert gives an
    // empty ID and leaves neither a file nor a frame behind.
    EXPECT_EQ("", folder->insertTagInDB(&tag, "", false));
    EXPECT_EQ("0|0\n", q("SELECT (SELECT count(*) FROM files), (SELECT count(*) FROM frames)"));
    std::string folderID;
    EXPECT_EQ(nullptr, folder->getTagFromDB("", "/nowhere/x.mp3", false, folderID));
}

} // namespace
