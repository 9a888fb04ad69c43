// The text form of a tag and the per-file data of the tag database: stored
// tags, waveforms, moves and deletions, the cleanup and the tree build, on
// real temporary trees read back with the sqlite3 shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <unistd.h>
#include <algorithm>
#include <thread>
#include <chrono>

#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"
#include "modTools.h"

namespace {

// The frame is allocated here and never freed here; each caller passes it straight to addFrame.
// Data with zero bytes must arrive as a std::string of known length, since a plain literal is cut
// at its first zero.
CID3Frame* frame(const std::string& id, const std::string& data, const std::string& ah = std::string()) {
    auto* f = new CID3Frame();
    f->id = id;
    f->data = data;
    f->ah = ah;
    return f;
}

// Makes the parent folders first, since writing a file does not create them. The content is 64
// filler bytes, so the titles and tempos the tests look for come from the tags they store. A
// failed ASSERT leaves only this helper; the calling test goes on.
void touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(vxtest::writeFile(path, std::string(64, 'x')));
}

}  // namespace

TEST(TagXML, PopmExampleIsWrittenByteForByteAndReadsBack) {
    CID3v2Tag tag;
    tag.path = "/m/a.mp3";
    tag.creationDate = 5;
    tag.modifiedDate = 7;
    tag.fileSize = 100;
    // 13 bytes: seven letters, a zero, the byte 196 and four zeros. 196 alone is not valid UTF-8,
    // so it shows that bytes pass through unconverted.
    const std::string popm = std::string("Vellmix") + '\0' + char(196) + std::string(4, '\0');
    tag.addFrame(frame("POPM", popm));
    // Only the zero bytes are escaped, each as ///0///, so the four at the end give four escapes
    // in a row. The byte 196 stands raw, and an empty ah still gets its element.
    const std::string expected = "<tag><file>/m/a.mp3</file><creationdate>5</creationdate><modifieddate>7"
                                 "</modifieddate><filesize>100</filesize><frame><id>POPM</id><data>Vellmix///0///" +
                                 std::string(1, char(196)) + "///0//////0//////0//////0///</data><ah></ah></frame></tag>";
    EXPECT_EQ(tag.getXML(true), expected);
    CID3v2Tag back;
    // The reader takes a C string, which is why no raw zero may stand in the text form: everything
    // after it would be lost.
    back.createFromXML(expected.c_str());
    ASSERT_EQ(back.getNbFrames(), 1u);
    EXPECT_EQ(back.getFrame(0u)->data, popm);
    EXPECT_EQ(back.path, "/m/a.mp3");
    EXPECT_EQ(back.modifiedDate, 7);
    EXPECT_FALSE(back.incomplete);
}

TEST(TagXML, LargeFrameOmittedWithoutFullMarksIncompleteUpperCaseReads) {
    CID3v2Tag tag;
    // 2000 bytes are too many for the short form, while the four of TIT2 stay in. getXML(false)
    // puts an omitted note in place of the large frame.
    tag.addFrame(frame("APIC", std::string(2000, 'p')));
    tag.addFrame(frame("TIT2", "Song", "\x03"));
    const std::string part = tag.getXML(false);
    EXPECT_NE(part.find("<omitted>Frame too large (APIC)</omitted>"), std::string::npos);
    CID3v2Tag back;
    back.createFromXML(part.c_str());
    // The omitted note only sets the flag and adds no empty frame, so one frame is left of the
    // two.
    EXPECT_TRUE(back.incomplete);
    ASSERT_EQ(back.getNbFrames(), 1u);
    EXPECT_EQ(back.getFrame(0u)->id, "TIT2");

    // Reads into the same object again: the new text has to replace the old frame and clear the
    // incomplete flag. Element names match in upper case too, and a missing creation date reads as
    // 0.
    back.createFromXML("<TAG><FILE>/x.mp3</FILE><FRAME><ID>TPE1</ID><DATA>Me</DATA><AH>///0///</AH></FRAME></TAG>");
    EXPECT_EQ(back.path, "/x.mp3");
    EXPECT_EQ(back.creationDate, 0);
    ASSERT_EQ(back.getNbFrames(), 1u);
    EXPECT_EQ(back.getFrame(0u)->ah, std::string(1, '\0'));
    EXPECT_FALSE(back.incomplete);
}

TEST(TagXML, FormsWrittenOnlyEscapingZeroReadAsBefore) {
    CID3v2Tag tag;
    tag.createFromXML("<tag><file>/m/x.mp3</file><frame><id>WXXX</id><data>http:///a//b///x///</data><ah>///0///"
                      "</ah></frame><frame><id>TIT2</id><data>A ///0/// B</data><ah></ah></frame></tag>");
    ASSERT_EQ(tag.getNbFrames(), 2u);
    EXPECT_EQ(tag.getFrame(0u)->data, "http:///a//b///x///");
    // The length 5 counts the zero in the middle; without it the expected string would end after
    // the blank.
    EXPECT_EQ(tag.getFrame(1u)->data, std::string("A \0 B", 5));
}

TEST(TagXML, HostileAndRandomFramesRoundTripByteForByte) {
    // Closing tags in several cases, whole escapes, and pieces that could become one when joined
    // to the text beside them.
    const std::vector<std::string> hostile = {std::string("a\0b", 3), "<", "</frame>", "</DATA>", "<Ah>",
                                              "///0///", "///L///", "////", "/////s///", "//<", "x/", "<omitted>"};
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(27);
    CID3v2Tag tag;
    // The path goes through the same escaping as the frames, so it carries a closing tag and an
    // escape as well.
    tag.path = "/m/</file>///0///.mp3";
    // As ah the text stands bare, so its last slash or bracket touches the closing tag; as data it
    // is followed by more letters.
    for (const std::string& text : hostile)
        tag.addFrame(frame("TXXX", text + "end", text));
    for (int i = 0; i < 20; ++i) {
        // Lengths run from 0 to 299, so an empty frame is possible too.
        std::string bytes(random() % 300, '\0');
        // About a quarter of the bytes are drawn from slash, bracket and zero, the ones that
        // matter to the escaping. Evenly random bytes would seldom put two of them side by side.
        for (char& c : bytes)
            c = char(random() % 4 == 0 ? "/<\0"[random() % 3] : random());
        // substr gives a shorter or empty string when there are fewer than three bytes; it does
        // not throw at position 0.
        tag.addFrame(frame("PRIV", bytes, bytes.substr(0, 3)));
    }
    CID3v2Tag back;
    back.createFromXML(tag.getXML(true).c_str());
    EXPECT_EQ(back.path, tag.path);
    EXPECT_FALSE(back.incomplete);
    ASSERT_EQ(back.getNbFrames(), tag.getNbFrames());
    for (unsigned i = 0; i < tag.getNbFrames(); ++i) {
        EXPECT_EQ(back.getFrame(i)->data, tag.getFrame(i)->data) << i;
        EXPECT_EQ(back.getFrame(i)->ah, tag.getFrame(i)->ah) << i;
    }
}

// Each test gets a new fixture, and so its own folder and an empty main database. The cache writes
// that database, and the tests read it back from outside through sql().
class StoredData : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends in a slash, so tests add names to it directly.
        music = dir.file("Music/");
        cache = std::make_unique<TagCache>(db());
    }
    std::string db() const { return dir.file("tagcache.db"); }
    // Reads over a connection of its own, so it sees only what the cache has committed. Each row
    // comes back as a line ending in a newline, the rows of several statements one after another.
    std::string sql(const std::string& text) { return tctest::sqlite(db(), text); }
    void reopen() {
        cache.reset();
        cache = std::make_unique<TagCache>(db());
    }
    // The fixture keeps the tag until the test ends, so callers neither delete it nor hand it
    // over. They may add frames through the returned pointer before they store it.
    CID3v2Tag* storedTitle(const std::string& path, const std::string& title) {
        auto* tag = new CID3v2Tag();
        tag->path = path;
        tag->modifiedDate = 1000;
        tag->addFrame(frame("TIT2", title, std::string(1, '\0')));
        owned.emplace_back(tag);
        return tag;
    }
    // Declared before the cache and therefore destroyed after it: the database is closed before
    // its folder goes.
    vxtest::TempDir dir;
    std::string music;
    std::unique_ptr<TagCache> cache;
    std::vector<std::unique_ptr<CID3v2Tag>> owned;
};

TEST_F(StoredData, StoringTwiceKeepsOneRowGetAndRemove) {
    // The underscore is a LIKE wildcard: taken as a pattern, this name would match axb.mp3 too.
    const std::string file = music + "a_b.mp3";
    touch(file);
    ASSERT_TRUE(cache->storeTag(storedTitle(file, "First")));
    ASSERT_TRUE(cache->storeTag(storedTitle(file, "Second")));
    EXPECT_EQ(sql("SELECT count(*) FROM storedtags"), "1\n");
    // No row at the first store: file -1, and the file's rows were written.
    EXPECT_EQ(sql("SELECT file FROM storedtags"), "-1\n");
    // One line shows that the second store replaced the frame row of the first and did not add to
    // it.
    EXPECT_EQ(sql("SELECT value FROM frames WHERE name='TIT2'"), "Second\n");
    // The caller owns the tag that getStoredTag returns, hence the unique_ptr.
    std::unique_ptr<CID3v2Tag> got(cache->getStoredTag(file, nullptr));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->getFrame(0u)->data, "Second");
    EXPECT_EQ(cache->getStoredTag(music + "axb.mp3", nullptr), nullptr);
    cache->removeStoredTag(file);
    EXPECT_EQ(cache->getStoredTag(file, nullptr), nullptr);
}

TEST_F(StoredData, AVolumesFileKeepsItsDataInThatVolumesDatabaseOnly) {
    const std::string volume = dir.file("Vol/");
    std::filesystem::create_directories(volume);
    // Mounted before anything is stored, so the path prefix already decides which database takes
    // the rows.
    cache->mountDB(volume + "tagcache.db", volume);
    const std::string file = volume + "Set/v.mp3";
    touch(file);
    ASSERT_TRUE(cache->storeTag(storedTitle(file, "V")));
    cache->setWaveForm(file, 50, "vw", 1, "", "", "", 0);
    EXPECT_EQ(sql("SELECT count(*) FROM storedtags; SELECT count(*) FROM waveforms"), "0\n0\n");
    EXPECT_EQ(tctest::sqlite(volume + "tagcache.db", "SELECT count(*) FROM storedtags; SELECT count(*) FROM waveforms"),
              "1\n1\n");
    EXPECT_EQ(cache->getWaveForm(file, 0, nullptr, nullptr, nullptr, nullptr, nullptr), "vw");
    std::unique_ptr<CID3v2Tag> got(cache->getStoredTag(file, nullptr));
    ASSERT_TRUE(got);
}

TEST_F(StoredData, DeleteFileClearsTheFileInEveryDatabase) {
    const std::string volume = dir.file("Vol/");
    const std::string file = volume + "Set/d.mp3";
    touch(file);
    // Stored before the mount on purpose: afterwards the rows would go to the volume's database
    // and the main one would stay empty.
    cache->storeTag(storedTitle(file, "Before mount"));  // rows in the main database
    // Has to come before the shell's INSERT, because the volume's database does not exist until it
    // is mounted.
    cache->mountDB(volume + "tagcache.db", volume);
    // And a row in the volume's own database (as another computer wrote it).
    tctest::sqlite(volume + "tagcache.db", "INSERT INTO files (name, folder) VALUES ('" + file +
                                               "', 7); INSERT INTO frames (file, name, value) VALUES (1, 'TIT2', 'x')");
    const std::string counts = "SELECT count(*) FROM files; SELECT count(*) FROM frames";
    // Without these checks the zeros at the end could come from rows that were never there.
    ASSERT_EQ(sql(counts), "1\n1\n");
    ASSERT_EQ(tctest::sqlite(volume + "tagcache.db", counts), "1\n1\n");
    cache->deleteFile(file);
    EXPECT_EQ(sql(counts), "0\n0\n");
    EXPECT_EQ(tctest::sqlite(volume + "tagcache.db", counts), "0\n0\n");
}

TEST_F(StoredData, WaveformsByStripesAndNeverAnotherFilesByWildcard) {
    const std::string file = music + "a_b.mp3", other = music + "axb.mp3";
    touch(file);
    touch(other);
    cache->storeTag(storedTitle(file, "A"));
    cache->storeTag(storedTitle(other, "X"));
    // The other file's waveform goes in first, so a lookup that took the name as a pattern would
    // have a wrong row to find.
    cache->setWaveForm(other, 100, "OTHER", 1.0, "l", "m", "h", 0);
    // The lengths are given so that the zero bytes count: 5 for the wave, 3 for the low band. The
    // last band ends in a byte that is not valid UTF-8.
    const std::string wave(std::string("w\0ave", 5)), low(std::string("\0lo", 3)), mid("mi"), high("hi\xff");
    cache->setWaveForm(file, 200, wave, 2.5, low, mid, high, 1);
    cache->setWaveForm(file, 300, "three", 3.0, "", "", "", 0);
    double height = 0;
    std::string l, m, h;
    int incomplete = -1;
    // A stripe count of 0 names no particular waveform; of the 200 and 300 stored for this file,
    // the one with 200 comes back.
    EXPECT_EQ(cache->getWaveForm(file, 0, &height, &l, &m, &h, &incomplete), wave);
    EXPECT_EQ(height, 2.5);
    EXPECT_EQ(incomplete, 1);
    EXPECT_EQ(l, low);
    EXPECT_EQ(m, mid);
    EXPECT_EQ(h, high);
    EXPECT_EQ(cache->getWaveForm(file, 300, &height, nullptr, nullptr, nullptr, &incomplete), "three");
    // No file has this name, but as a LIKE pattern it would match both.
    EXPECT_EQ(cache->getWaveForm(music + "a%b.mp3", 0, &height, nullptr, nullptr, nullptr, &incomplete), "");
    // The same file and stripe count again replaces the row, so three remain: 100 for the other
    // file, 200 and 300 for this one.
    cache->setWaveForm(file, 300, "again", 3.0, "", "", "", 0);
    EXPECT_EQ(sql("SELECT count(*) FROM waveforms"), "3\n");
}

TEST_F(StoredData, MoveAndDeleteFollowTheFile) {
    const std::string file = music + "One/s.mp3", moved = music + "Two/s.mp3";
    touch(file);
    cache->storeTag(storedTitle(file, "S"));
    cache->setWaveForm(file, 10, "wf", 1, "", "", "", 0);
    std::filesystem::create_directories(music + "Two");
    // The test moves the file on disk itself and then reports it, so moveFile has only the
    // database to bring up to date.
    std::filesystem::rename(file, moved);
    cache->moveFile(file, moved);
    EXPECT_EQ(sql("SELECT name FROM files"), moved + "\n");
    EXPECT_EQ(sql("SELECT filename FROM storedtags"), moved + "\n");
    EXPECT_EQ(cache->getWaveForm(moved, 10, nullptr, nullptr, nullptr, nullptr, nullptr), "wf");

    // Onto a volume's database: everything goes there.
    const std::string volume = dir.file("Vol/");
    std::filesystem::create_directories(volume);
    cache->mountDB(volume + "tagcache.db", volume);
    const std::string there = volume + "s.mp3";
    std::filesystem::rename(moved, there);
    // The target now lies under a mounted volume, so the rows have to leave the main database and
    // appear in the volume's, waveform included.
    cache->moveFile(moved, there);
    EXPECT_EQ(sql("SELECT count(*) FROM files; SELECT count(*) FROM storedtags; SELECT count(*) FROM waveforms"),
              "0\n0\n0\n");
    EXPECT_EQ(tctest::sqlite(volume + "tagcache.db", "SELECT name FROM files; SELECT filename FROM storedtags"),
              there + "\n" + there + "\n");
    std::unique_ptr<CID3v2Tag> stored(cache->getStoredTag(there, nullptr));
    ASSERT_TRUE(stored);
    EXPECT_EQ(cache->getWaveForm(there, 10, nullptr, nullptr, nullptr, nullptr, nullptr), "wf");

    cache->deleteFile(there);
    EXPECT_EQ(tctest::sqlite(volume + "tagcache.db",
                             "SELECT count(*) FROM files; SELECT count(*) FROM storedtags; SELECT count(*) FROM waveforms"),
              "0\n0\n0\n");
}

TEST_F(StoredData, CleanupDropsVanishedFoldersAndFixesTempos) {
    const std::string gone = music + "Gone/g.mp3", kept = music + "Kept/k.mp3", kept2 = music + "Kept/l.mp3";
    touch(gone);
    touch(kept);
    touch(kept2);
    auto* fast = storedTitle(kept, "K");
    // 1280 has no decimal point and is stored as 128.00 after the cleanup. The 128 of the other
    // file stays untouched, so the log counts one update.
    fast->addFrame(frame("TBPM", "1280"));
    cache->storeTag(fast);
    auto* slow = storedTitle(kept2, "L");
    slow->addFrame(frame("TBPM", "128"));
    cache->storeTag(slow);
    cache->storeTag(storedTitle(gone, "G"));
    cache->log("start\n");
    // Removed only after its rows are written, so the cleanup finds a folder the database knows
    // and the disk does not.
    std::filesystem::remove_all(music + "Gone");
    cache->cleanup(false);
    // Sorted as text, where 128 comes before 128.00 because it is the shorter prefix.
    EXPECT_EQ(sql("SELECT value FROM frames WHERE name='TBPM' ORDER BY value"), "128\n128.00\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files"), "2\n");
    EXPECT_EQ(sql("SELECT count(*) FROM folders WHERE path LIKE '%Gone%'"), "0\n");
    const std::string logText = vxtest::readFile(dir.file("dblogfile.txt"));
    EXPECT_NE(logText.find("*** Starting tag database cleanup\n1 files removed, 1 folders removed, 1 bpms updates.\n"
                           "*** Tag database cleanup finished\n"),
              std::string::npos)
        << logText;
    EXPECT_EQ(cache->cleanupProgress, 1.0);
}

TEST_F(StoredData, CleanupDropsCatalogueRowsKeepsPlaylistsAndAbsentVolumes) {
    const std::string list = music + "set.m3u";
    touch(list);
    // The process id keeps the path from matching a real mount; the check below makes sure of it.
    const std::string stick = "/media/vx-absent-" + std::to_string(getpid()) + "/Stick/Music/";
    ASSERT_FALSE(std::filesystem::exists(stick));
    cache->storeTag(storedTitle(stick + "s.mp3", "S"));
    TagCacheDirectory* folder = cache->getFolder(stick, true, false, false, 2);
    CID3v2Tag tag;
    tag.path = stick + "t.mp3";
    tag.setFrame("TIT2", std::string("t"));
    // Writes the rows without a stored tag, so this file is known only by its files and frames
    // rows. An empty result would mean that nothing was inserted.
    ASSERT_FALSE(folder->insertTagInDB(&tag, folder->rowID(), false).empty());
    // Two rows in folders that are not folders on disk: one path that is no file path at all, and
    // one that names an existing playlist file.
    sql("INSERT INTO folders (name, path) VALUES ('c', 'moviora:Top/'); INSERT INTO folders (name, path) VALUES "
        "('p', '" + list + "')");
    cache->cleanup(false);
    EXPECT_EQ(sql("SELECT count(*) FROM folders WHERE path='moviora:Top/'"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM folders WHERE path='" + list + "'"), "1\n");
    // s.mp3 got its rows from storeTag, t.mp3 directly: all stay.
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE name LIKE '/media/vx-absent-%'"), "2\n");
    // One stored tag, for s.mp3, and two frames, the single title of each file.
    EXPECT_EQ(sql("SELECT count(*) FROM storedtags; SELECT count(*) FROM frames"), "1\n2\n");
}

TEST_F(StoredData, TagByFilenameGivesTheFoldersOwnPointer) {
    const std::string file = music + "Dir/f.mp3";
    touch(file);
    TagCacheDirectory* folder = cache->getFolder(music + "Dir/", true);
    CID3v2Tag* tag = cache->getTagByFilename(file);
    ASSERT_NE(tag, nullptr);
    // Both lookups give the same object, not copies, so the caller must not delete it.
    EXPECT_EQ(cache->getTagByFilename(file), tag);
    // Held while the folder's tag list is searched, so that no other thread changes it meanwhile.
    TagCacheDirectory::EntryLock entries(folder->entryLock());
    EXPECT_NE(std::find(folder->tags.begin(), folder->tags.end(), tag), folder->tags.end());
}

TEST_F(StoredData, TreeBuildQueuesEveryFolderAndAStoppedOneResumes) {
    for (const char* a : {"A", "B", "C"})
        for (const char* b : {"x", "y"})
            std::filesystem::create_directories(music + a + "/" + b);
    // Capturing starts before the build and ends after the wait, so the message is caught
    // whichever thread prints it.
    testing::internal::CaptureStdout();
    cache->buildTagCache(music);
    // buildTagCache returns while the work goes on, so the test waits for the count of running
    // builds to fall to zero.
    while (TagCache::buildTagCacheWorking > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string out = testing::internal::GetCapturedStdout();
    // Ten folders: the root, A to C, and x and y in each of the three, 1 + 3 + 6.
    EXPECT_NE(out.find("Building tag cache for 10 folders (" + music + " and sub-folders).\n"), std::string::npos)
        << out;
    EXPECT_NE(cache->getFolderFromCacheOnly(music + "C/y/"), nullptr);
    // The whole tree is recorded as one row, not one for each of the ten folders.
    EXPECT_EQ(sql("SELECT count(*) FROM tagcachefolders"), "1\n");

    // A build stopped by closing the cache (the stop sets the flag after the
    // destructor has emptied unfinishedfolders) records its root; the next
    // TagCache on the file resumes it as a tree build.
    TagCache::buildTagCacheNeedsToStop = true;
    const std::string root = music;
    TagCacheDirectory* folder = cache->getFolder(root, true, false, false, 2);
    // The thread procedure is called directly on this thread, so the counter and buildTC are set
    // by hand first. When the call returns the work is over, and the table can be read at once.
    ++TagCache::buildTagCacheWorking;
    TagCache::buildTC = cache.get();
    TagCache::tagCacheBuildTagCacheThread_Proc(folder);
    EXPECT_EQ(sql("SELECT path, recursive FROM unfinishedfolders"), root + "|1\n");
    // Must exist before the next TagCache, whose constructor already sends the resume request.
    tctest::ResumeRecorder recorder;
    TagCache next(db());
    const auto requests = recorder.take();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, root);
    // The second value is the recursive flag from the table: the root is resumed with its
    // sub-folders, not as a single folder.
    EXPECT_TRUE(requests[0].second);
}
