// Disk folders on a real temporary tree: the listing, which files are media,
// karaoke pairs, the first load from the database, the synchronisation with
// the disk (deleted and touched files), a stopped load, measured lengths and
// the lengths of ffmpeg-made songs against ffprobe, and rows of an unplugged drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <memory>
#include <unistd.h>

#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"
#include "TagTestUtil.h"
#include "modTools.h"
#include "PlatformIndependent.h"

namespace {

// A WAV file of `frames` frames of silence at `rate` Hz, mono 16-bit.
void writeWav(const std::string& path, int frames, int rate) {
    // Gives the lowest n bytes of v, least significant first, as RIFF number fields need. le(236,
    // 4) yields the bytes EC 00 00 00.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += char((v >> (8 * i)) & 0xff);
        return s;
    };
    // Two bytes per mono 16-bit frame, so 100 frames give 200 bytes of data. The RIFF size adds
    // the 36 header bytes that follow the size field itself, here 236.
    const uint32_t data = (uint32_t)frames * 2;
    std::string bytes = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
                        le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
    // A fatal assertion leaves only this helper: the test is marked as failed, but the caller runs
    // on after the call.
    ASSERT_TRUE(vxtest::writeFile(path, bytes));
}

// Sorted file names without their directory, so a test can compare them with a literal list
// whatever order the folder keeps its entries in.
std::vector<std::string> entryNames(TagCacheDirectory* folder) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < folder->getNbTags(); ++i)
        names.push_back(getFileName(folder->getTag(i)->path));
    std::sort(names.begin(), names.end());
    return names;
}

class DiskFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The closing slash matters: the tests append file names straight to this string, and the
        // folder rows they query are keyed by paths that end in a slash.
        music = dir.file("Music/");
        std::filesystem::create_directories(music + "Sub");
        std::filesystem::create_directories(music + ".hidden");
        cache = std::make_unique<TagCache>(db());
    }
    std::string db() const { return dir.file("tagcache.db"); }
    // Queries the database file by its path instead of going through the cache. The result text
    // ends each row with a line break, hence expectations such as "1\n".
    std::string sql(const std::string& text) { return tctest::sqlite(db(), text); }
    // Stands for a restart of the program. The old cache is destroyed first; a plain assignment
    // would build the new one while the old one still had the same database open. Folder pointers
    // taken before this call must be fetched again.
    void reopen() {
        cache.reset();
        cache = std::make_unique<TagCache>(db());
    }

    // Declared before the cache: members are destroyed in reverse order, so the cache is gone
    // before its directory and database file are removed.
    vxtest::TempDir dir;
    std::string music;
    std::unique_ptr<TagCache> cache;
};

TEST_F(DiskFolder, MediaTypesByName) {
    const std::string zipped = dir.file("kar.zip"), plain = dir.file("plain.zip");
    vxtest::writeFile(dir.file("a/track.CDG"), "");
    std::filesystem::create_directories(dir.file("a"));
    vxtest::writeFile(dir.file("a/track.CDG"), "cdg");
    vxtest::writeFile(dir.file("x.mp3"), "mp3");
    ASSERT_TRUE(vxtest::runOk({"sh", "-c", "cd '" + dir.path() + "' && zip -q kar.zip a/track.CDG && zip -q plain.zip x.mp3"}));
    // Validity and type are separate results: plain.zip, with no CDG inside, is refused yet still
    // reports type 2, while a zip that does not exist is accepted by its name. Names without a
    // real extension, such as "mp3" or "/usr/bin/flac", must be refused.
    const struct {
        std::string name;
        bool valid;
        int type;
    } cases[] = {
        {"Track.AAC", true, 0}, {"Live.ac3", true, 0}, {"a.WAVE", true, 0}, {"b.flac", true, 0},
        {"notes.txt", false, 0}, {"clip.MKV", true, 1}, {"c.webm", true, 1}, {zipped, true, 2},
        {plain, false, 2}, {dir.file("gone.zip"), true, 2}, {"Song.cdg", true, 3}, {"set.cue", true, 4},
        {"mp3", false, 0}, {"/usr/bin/flac", false, 0}, {"/usr/bin/ffmpeg", false, 0}, {"metaflac", false, 0},
        {"Mix.v2.MP3", true, 0}, {"x.mp3.txt", false, 0}, {"set.mp3/notes", false, 0}, {"a.xflac", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no case expects, so the comparison also proves that the type is
        // written for refused names.
        int type = -1;
        EXPECT_EQ(c.valid, TagCacheDirectory::isValidFileType(c.name, &type));
        EXPECT_EQ(c.type, type);
    }
}

TEST_F(DiskFolder, ListsMediaSkipsDotFilesAndPairsKaraoke) {
    // Song.mp3 is a real file because it is read before its karaoke partner is noticed. The files
    // below hold a single "x", so their names alone must get them listed.
    ASSERT_FALSE(tagtest::makeMp3(dir, "Music/Song.mp3", 0.2).empty());
    for (const char* name : {"Song.cdg", "Song.flac", "Track.AAC", "Live.ac3", "notes.txt", ".hidden.mp3", "._x.mp3"})
        vxtest::writeFile(music + name, "x");
    TagCacheDirectory* folder = cache->getFolder(music);
    // Song.cdg stands for the pair, so Song.mp3 has no entry of its own, while Song.flac keeps its
    // entry despite sharing the base name.
    EXPECT_EQ((std::vector<std::string>{"Live.ac3", "Song.cdg", "Song.flac", "Track.AAC"}), entryNames(folder));
    EXPECT_EQ(1u, folder->getNbFolders());
    EXPECT_EQ("Sub", folder->getFolder(0));
    for (unsigned i = 0; i < folder->getNbFiles(); ++i)
        EXPECT_NE('.', folder->getFile(i)[0]);
    EXPECT_EQ(1.0, folder->getProgress());
    EXPECT_TRUE(folder->loaded);
    // Rows: every listed file (Song.mp3 too: it was read before the pair was
    // seen) and the sub-folder.
    EXPECT_EQ("1\n", sql("SELECT count(*) FROM folders WHERE path='" + music + "Sub/'"));
    // A load that ran to its end clears the mark; the stopped load further down expects 1 here.
    EXPECT_EQ("0\n", sql("SELECT incomplete FROM folders WHERE path='" + music + "'"));
}

TEST_F(DiskFolder, DeletedFilesLeaveEntriesAndRowsTouchedFilesAreReadAgain) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        writeWav(music + name, 100, 8000);
    TagCacheDirectory* folder = cache->getFolder(music);
    ASSERT_EQ(3u, folder->getNbTags());
    // The text keeps its line break, which is harmless inside the SQL statements built from it,
    // where it counts as white space.
    const std::string idB = sql("SELECT ID FROM files WHERE name='" + music + "b.wav'");
    const std::string idC = sql("SELECT ID FROM files WHERE name='" + music + "c.wav'");
    ASSERT_FALSE(idB.empty());
    // Gives b and c rows in the dependent tables too, so that the later checks show these rows
    // going together with the file's own row.
    for (const std::string& id : {idB, idC}) {
        sql("INSERT INTO waveforms (file, nbStripes) VALUES (" + id + ", 4)");
        sql("INSERT INTO frames (file, name, value) VALUES (" + id + ", 'TIT2', 'x')");
    }
    // Adds up the rows of one file in three tables. The sum is 0 only when the file, its frames
    // and its waveform are all gone.
    auto rowsOf = [&](const std::string& id) {
        return sql("SELECT (SELECT count(*) FROM files WHERE ID=" + id + ") + (SELECT count(*) FROM frames WHERE file=" +
                   id + ") + (SELECT count(*) FROM waveforms WHERE file=" + id + ")");
    };

    // A loaded folder is synchronised: b goes, a (touched) is read again.
    unlink((music + "b.wav").c_str());
    // A fixed date far in the past is sure to differ from the stored time, which a plain touch
    // within the same second might not.
    ASSERT_TRUE(vxtest::runOk({"touch", "-d", "2001-02-03 04:05:06", music + "a.wav"}));
    const std::string stamp = std::to_string(getFileModifiedTime(music + "a.wav"));
    // The folder pointer stays in use afterwards: the synchronisation changes the entries of the
    // same object.
    cache->getFolder(music, false, false, true);
    EXPECT_EQ((std::vector<std::string>{"a.wav", "c.wav"}), entryNames(folder));
    EXPECT_EQ("0\n", rowsOf(idB));
    EXPECT_EQ(stamp + "\n", sql("SELECT modifieddate FROM files WHERE name='" + music + "a.wav'"));

    // A first load from the database: c's rows go with its file.
    unlink((music + "c.wav").c_str());
    // The new cache has no entries in memory, so c can be known only from its row, and the load
    // must notice that its file is gone.
    reopen();
    folder = cache->getFolder(music);
    EXPECT_EQ((std::vector<std::string>{"a.wav"}), entryNames(folder));
    EXPECT_EQ("0\n", rowsOf(idC));
}

TEST_F(DiskFolder, AWarmListingTakesCurrentTagsFromTheRowsWithoutReadingTheFiles) {
    const std::string song = tagtest::makeMp3(dir, "Music/song.mp3", 0.2);
    ASSERT_FALSE(song.empty());
    tctest::writeTagWithMutagen(song, {"TIT2=Stored Title", "TPE1=Someone"});
    cache->getFolder(music);
    // The file changes but keeps its time: the rows still count as current.
    const time_t stamp = getFileModifiedTime(song);
    tctest::writeTagWithMutagen(song, {"TIT2=New Title"});
    ASSERT_TRUE(vxtest::runOk({"touch", "-d", "@" + std::to_string(stamp), song}));
    reopen();
    TagCacheDirectory* folder = cache->getFolder(music);
    ASSERT_EQ(1u, folder->getNbTags());
    // The file itself now says "New Title", so the old title can only have come from the database.
    EXPECT_EQ("Stored Title", folder->getTag(0)->getFrameCopy("TIT2"));
    EXPECT_EQ("Someone", folder->getTag(0)->getFrameCopy("TPE1"));
    EXPECT_EQ(stamp, folder->getTag(0)->modifiedDate);
}

TEST_F(DiskFolder, AStoppedLoadIsIncompleteAndLoadsAgain) {
    writeWav(music + "a.wav", 100, 8000);
    TagCacheDirectory* folder = cache->getFolder(music);
    // Added after the first load, so a complete load would find four files and a smaller count
    // shows that the stop took effect.
    for (const char* name : {"b.wav", "c.wav", "d.wav"})
        writeWav(music + name, 100, 8000);
    // Set before update() runs in this same thread, so the stop does not depend on timing.
    folder->stopRequested = true;
    folder->update();
    EXPECT_EQ(0.0, folder->getProgress());
    // The stopped load has to clear the request itself, or the next load would stop on it as well.
    EXPECT_FALSE(folder->stopRequested);
    EXPECT_EQ("1\n", sql("SELECT incomplete FROM folders WHERE path='" + music + "'"));
    EXPECT_LT(folder->getNbTags(), 4u);

    EXPECT_EQ(folder, cache->getFolder(music));  // progress below 1: loaded again
    EXPECT_EQ(4u, folder->getNbTags());
    EXPECT_EQ(1.0, folder->getProgress());
    EXPECT_EQ("0\n", sql("SELECT incomplete FROM folders WHERE path='" + music + "'"));
}

TEST_F(DiskFolder, AMeasuredLengthMatchesFfprobe) {
    // Ogg Vorbis (made by ffmpeg): its tag reader gives no length, so it is measured.
    writeWav(dir.file("odd.wav"), 12345, 22050);
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-i", dir.file("odd.wav"), "-c:a", "libvorbis",
                               music + "odd.ogg"}));
    cache->computeLengths = true;
    // Needed for the last check, which looks for the measured length in the log file.
    cache->logEnabled = true;
    TagCacheDirectory* folder = cache->getFolder(music);
    ASSERT_EQ(1u, folder->getNbTags());
    const vxtest::RunResult probe =
        vxtest::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream=duration_ts,sample_rate", "-of", "default=nw=1:nk=1", music + "odd.ogg"});
    ASSERT_EQ(0, probe.exitCode) << probe.err;
    // ffprobe prints the fields in its own order, the sample rate before the duration, whatever
    // order the request names them in.
    std::istringstream lines(probe.out);
    double rate = 0, frames = 0;
    lines >> rate >> frames;
    ASSERT_GT(rate, 0);
    // Frames divided by frames per millisecond, cut to whole milliseconds: 12345 frames at 22050
    // Hz are 12345 / 22.05 = 559.86, so "559".
    const std::string expected = std::to_string((long long)(frames / (rate / 1000.0)));
    EXPECT_EQ(expected, folder->getTag(0)->getFrameCopy("TLEN"));
    EXPECT_EQ(expected + "\n", sql("SELECT value FROM frames WHERE name='TLEN'"));
    EXPECT_NE(std::string::npos, vxtest::readFile(dir.file("dblogfile.txt")).find("Get Length: " + music + "odd.ogg : " +
                                                                                  expected + " (insertindb: true)"));
}

TEST_F(DiskFolder, RowsOfAnUnpluggedDriveSurviveALoad) {
    // The process number keeps the name apart from real mount points and from other runs; the next
    // line makes sure that nothing exists there.
    const std::string stick = "/media/vx-absent-" + std::to_string(getpid()) + "/Stick/";
    ASSERT_FALSE(std::filesystem::exists(stick));
    // Mode 2 returns the folder without loading or queueing it, so the rows can be put in by hand
    // before the first load.
    TagCacheDirectory* folder = cache->getFolder(stick + "Music/", true, false, false, 2);
    CID3v2Tag tag;
    tag.path = stick + "Music/a.mp3";
    tag.setFrame("TIT2", std::string("a"));
    ASSERT_FALSE(folder->insertTagInDB(&tag, folder->rowID(), false).empty());
    folder->insertFolderInDB(stick + "Music/Sub/", folder->rowID(), false);
    // The files cannot be found, just like deleted ones, but here the whole drive is absent: the
    // folder must show no entries and still keep its rows.
    folder->update();
    EXPECT_EQ(0u, folder->getNbTags());
    EXPECT_EQ("1\n", sql("SELECT count(*) FROM files WHERE name='" + stick + "Music/a.mp3'"));
    EXPECT_EQ("1\n", sql("SELECT count(*) FROM frames"));
    EXPECT_EQ("1\n", sql("SELECT count(*) FROM folders WHERE path='" + stick + "Music/Sub/'"));
}


// Lengths of songs as ffmpeg makes them, against ffprobe's duration: each
// format's own reader or the decoder's measure, mono and stereo, at several
// rates, on the first listing and from the rows after a restart.
TEST_F(DiskFolder, SongLengthsOfFfmpegFilesMatchFfprobe) {
    struct Case {
        const char* name;
        const char* codec;
        int rate, channels;
        double seconds;
    };
    const Case cases[] = {
        {"a.mp3", "libmp3lame", 44100, 2, 5.04}, {"b.mp3", "libmp3lame", 22050, 1, 3.0},
        {"c.mp3", "libmp3lame", 48000, 1, 5.04},  {"d.flac", "flac", 44100, 1, 3.0},
        {"e.flac", "flac", 96000, 2, 5.04},       {"f.wav", "pcm_s16le", 22050, 1, 3.0},
        {"g.wav", "pcm_s24le", 48000, 2, 5.04},   {"h.ogg", "libvorbis", 44100, 1, 3.0},
        {"i.m4a", "aac", 44100, 2, 5.04},         {"j.m4a", "aac", 22050, 1, 3.0},
        {"k.aiff", "pcm_s16be", 44100, 1, 3.0},   {"l.ogg", "libopus", 24000, 1, 5.04},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                                       ":duration=" + std::to_string(c.seconds),
                                   "-ac", std::to_string(c.channels), "-c:a", c.codec, music + c.name}))
            << c.name;
    // Set on the first cache only. The cache made by reopen() does not get it from this test, and
    // the second pass expects the same lengths from the stored rows.
    cache->computeLengths = true;
    // Pass 0 reads the files and fills the database; reopen() at its end makes pass 1 start from
    // the rows.
    for (int pass = 0; pass < 2; ++pass) {
        TagCacheDirectory* folder = cache->getFolder(music);
        ASSERT_EQ(std::size(cases), folder->getNbTags());
        for (unsigned i = 0; i < folder->getNbTags(); ++i) {
            CID3v2Tag* tag = folder->getTag(i);
            // Probes the path of the entry itself, so the check does not depend on the order of
            // the listing.
            const vxtest::RunResult probe = vxtest::run(
                {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", tag->path});
            ASSERT_EQ(0, probe.exitCode) << probe.err;
            // ffprobe gives seconds and TLEN holds milliseconds, so 3.0 becomes 3000 and the
            // tolerance below accepts 2920 to 3080.
            const double probed = std::atof(probe.out.c_str()) * 1000.0;
            EXPECT_NEAR(probed, strToInt(tag->getFrameCopy("TLEN")), 80)
                << getFileName(tag->path) << (pass ? " after a restart" : " on the first listing");
        }
        reopen();
    }
}

} // namespace
