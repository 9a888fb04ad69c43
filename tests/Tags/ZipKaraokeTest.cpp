// Karaoke archives: the audio member's tag (written by mutagen) under the
// archive's path, members in folders and upper case, archives without audio
// or damaged, and the temporary-items folder left empty every time, also with
// two threads reading one archive at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DispatchTestUtil.h"
#include "ID3v2Tag.h"
#include "ZipArchive.h"

using dispatchtest::makeAudio;
using vxtest::TempDir;

namespace {

// Stores `files` (name in the archive, file in `folder`) into `archive` in this order.
bool zipFiles(const std::string& folder, const std::string& archive,
              const std::vector<std::pair<std::string, std::string>>& files) {
    // With -c, sys.argv[1] is the archive and sys.argv[2] the folder, so the pairs start at index
    // 3 and the loop steps by two. The stored name is separate from the file on disk, which lets
    // one song.mp3 go in as "SONG.MP3" or below a folder.
    std::vector<std::string> argv = {vxtest::python(), "-c",
                                     "import os, sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    for i in range(3, len(sys.argv), 2):\n"
                                     "        z.write(os.path.join(sys.argv[2], sys.argv[i + 1]), sys.argv[i])\n",
                                     archive, folder};
    for (const auto& [name, file] : files)
        argv.insert(argv.end(), {name, file});
    return vxtest::runOk(argv);
}

class ZipKaraoke : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can count on the tagged
    // files being there.
    void SetUp() override {
        tempItems = dispatchtest::privateTempItems(runtime);
        ASSERT_TRUE(makeAudio(dir.file("song.mp3"), "mp3", "", ""));
        ASSERT_TRUE(dispatchtest::mutagen(
            "t = id3.ID3()\n"
            "t.add(id3.TIT2(encoding=1, text=['Karaoke Song \\u00e9']))\n"
            "t.add(id3.TPE1(encoding=3, text=['Karaoke Singer']))\n"
            "t.save(sys.argv[1], v2_version=4)",
            dir.file("song.mp3")));
        ASSERT_TRUE(makeAudio(dir.file("a.wav"), "wav", "Wav Member", ""));
        vxtest::writeFile(dir.file("song.cdg"), std::string(96 * 4, '\x09'));
    }
    void expectTempItemsEmpty() { EXPECT_TRUE(vxtest::folderEntries(tempItems).empty()); }

    TempDir runtime;  // XDG_RUNTIME_DIR of this test process
    TempDir dir;
    std::string tempItems;
};

} // namespace

// Three layouts of one song must give the same title; in the fourth, a.wav stands before b.mp3 and
// its title is the one expected.
TEST_F(ZipKaraoke, AudioMemberTagUnderTheArchivePath) {
    const struct {
        const char* archive;
        std::vector<std::pair<std::string, std::string>> members;
        const char* title;
    } cases[] = {
        {"k1.zip", {{"song.cdg", "song.cdg"}, {"song.mp3", "song.mp3"}}, "Karaoke Song \xC3\xA9"},
        {"k2.zip", {{"karaoke/song.cdg", "song.cdg"}, {"karaoke/song.mp3", "song.mp3"}}, "Karaoke Song \xC3\xA9"},
        {"k3.zip", {{"SONG.CDG", "song.cdg"}, {"SONG.MP3", "song.mp3"}}, "Karaoke Song \xC3\xA9"},
        {"k4.zip", {{"a.wav", "a.wav"}, {"b.mp3", "song.mp3"}}, "Wav Member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string archive = dir.file(c.archive);
        ASSERT_TRUE(zipFiles(dir.path(), archive, c.members));
        CID3v2Tag tag;
        EXPECT_TRUE(tag.readFromZIPTag(archive));
        EXPECT_EQ(tag.getFrameCopy("TIT2"), c.title);
        // The path must name the archive, not the extracted member, which is gone by now.
        EXPECT_EQ(tag.path, archive);
        expectTempItemsEmpty();

        CID3v2Tag dispatched;  // through the dispatch, with the archive's own dates
        dispatched.readFromFile(archive);
        EXPECT_EQ(dispatched.getFrameCopy("TIT2"), c.title);
        EXPECT_EQ(dispatched.path, archive);
        expectTempItemsEmpty();
    }
}

TEST_F(ZipKaraoke, NoAudioOrDamagedArchiveGivesFalseAndLeavesNothing) {
    ASSERT_TRUE(zipFiles(dir.path(), dir.file("only.zip"), {{"song.cdg", "song.cdg"}}));
    std::string noise(5000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = char(i * 131 % 253);
    // The first four bytes are those of a zip entry, but neighbouring noise bytes differ by 131
    // modulo 253, so "PK" does not occur again and no directory record can be found.
    vxtest::writeFile(dir.file("noise.zip"), "PK\x03\x04" + noise);
    ASSERT_TRUE(zipFiles(dir.path(), dir.file("big.zip"), {{"song.mp3", "song.mp3"}}));

    for (const char* archive : {"only.zip", "noise.zip", "missing.zip"}) {
        SCOPED_TRACE(archive);
        CID3v2Tag tag;
        // A frame set beforehand shows that a failed read leaves the tag's content alone.
        tag.setFrame("TIT2", "kept");
        EXPECT_FALSE(tag.readFromZIPTag(dir.file(archive)));
        EXPECT_EQ(tag.getFrameCopy("TIT2"), "kept");
        expectTempItemsEmpty();
    }
    // An extraction that fails half-way (the member passes the size limit).
    setZipEntryLimit(100);
    CID3v2Tag tag;
    const bool read = tag.readFromZIPTag(dir.file("big.zip"));
    // The limit is set apart from the read and stays in force, so it is put back before the checks
    // and before later reads.
    setZipEntryLimit(0);
    EXPECT_FALSE(read);
    expectTempItemsEmpty();
    // Through the dispatch an archive without audio still gets its name's fields.
    std::filesystem::rename(dir.file("only.zip"), dir.file("Singer - Tune.zip"));
    // The tag object is the one from the failed read; the artist comes from before " - " in the
    // file name and the title from after it.
    tag.readFromFile(dir.file("Singer - Tune.zip"));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Tune");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "Singer");
}

TEST_F(ZipKaraoke, TwoThreadsReadOneArchive) {
    const std::string archive = dir.file("shared.zip");
    ASSERT_TRUE(zipFiles(dir.path(), archive, {{"karaoke/song.cdg", "song.cdg"}, {"karaoke/song.mp3", "song.mp3"}}));
    std::atomic<int> good{0};
    const auto reader = [&] {
        for (int i = 0; i < 25; ++i) {
            CID3v2Tag tag;
            if (tag.readFromZIPTag(archive) && tag.getFrameCopy("TPE1") == "Karaoke Singer")
                ++good;
        }
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    // Two threads of 25 passes give 50 when no read fails. The folder is checked after both joins,
    // since a read still running may have an item there.
    EXPECT_EQ(good.load(), 50);
    expectTempItemsEmpty();
}
