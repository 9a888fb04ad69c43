// Ogg Vorbis tags on real files: fixtures made by oggenc, vorbiscomment and
// mutagen read as expected; what we write reads back in vorbiscomment and
// mutagen, ogginfo finds nothing wrong (also when the header needs more or
// fewer pages), the audio is untouched (ffmpeg's PCM digest), other codecs
// are refused, and failed writes leave the file byte-identical.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ID3v2Tag.h"
#include "VorbisTagTestUtil.h"

using namespace vorbistest;

namespace {

// Number of Ogg pages in the file.
int pageCount(const std::string& path) {
    const std::string bytes = vxtest::readFile(path);
    int pages = 0;
    // Each page header starts with the pattern "OggS"; stepping 4 bytes moves past the match so
    // that it is not counted twice.
    for (size_t pos = 0; (pos = bytes.find("OggS", pos)) != std::string::npos; pos += 4)
        ++pages;
    return pages;
}

TEST(OggTag, ReadsWhatVorbiscommentWrote) {
    vxtest::TempDir dir;
    const std::string path = copyOgg(dir, "v.ogg");
    // The input mixes the cases that matter: a lower-case field name, a repeated ARTIST of which
    // the first value is expected, and cue points with a gap at 1.
    ASSERT_TRUE(vxtest::runOk({"vorbiscomment", "-w", "-t", "title=Foo", "-t", "ARTIST=First", "-t", "ARTIST=Second",
                               "-t", "CUEPOINT0=1000", "-t", "CUEPOINT2=3000", "-t", "LOOPSTARTPOINT0=1500", "-t",
                               "RATING=100", "-t", "REPLAYGAIN_TRACK_GAIN=-6.50 dB", "-t", "LENGTH=10000", path}));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromOggTag(path));
    EXPECT_FALSE(tag.modified);
    EXPECT_EQ(tag.path, path);
    EXPECT_EQ(tag.fileSize, vxtest::readFile(path).size());
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Foo");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "First");
    EXPECT_EQ(tag.getFrameCopy("TLEN"), "10000");
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), 1000);
    // CUEPOINT1 was not written, so index 1 must come back negative even though CUEPOINT2 exists.
    // The missing loop end, in contrast, reads as 0.
    EXPECT_LT(tag.getFromETCO(ETCO_CUE, 1), 0);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_START, 0), 1500);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_END, 0), 0);
    // The rating is rescaled, not copied: 100 in the file reads as 255.
    EXPECT_EQ(tag.getRating(), 255);
    // The start value of gain differs from the expected -6.5, so the check passes only if the call
    // really fills it in.
    float peak = 1, gain = 0, album = 1;
    tag.getReplayGain(&peak, &gain, &album);
    EXPECT_FLOAT_EQ(gain, -6.5f);
}

TEST(OggTag, ReadsTheFirstPictureCommentMutagenWrote) {
    vxtest::TempDir dir;
    const std::string path = copyOgg(dir, "m.ogg");
    tagtest::runPython(R"PY(
import sys, base64
from mutagen.oggvorbis import OggVorbis
from mutagen.flac import Picture
f = OggVorbis(sys.argv[1])
def pic(data, desc, t):
    p = Picture(); p.type = t; p.mime = 'image/jpeg'; p.desc = desc; p.data = data
    return base64.b64encode(p.write()).decode('ascii')
f['TITLE'] = 'From mutagen'
f['METADATA_BLOCK_PICTURE'] = [pic(b'FIRSTPIC', 'one', 3), pic(b'SECONDPIC', 'two', 4)]
f.save()
)PY",
                       {path});
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromOggTag(path));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "From mutagen");
    const std::string* apic = tag.getFrame("APIC", true);
    ASSERT_TRUE(apic);
    // Type 3, "one" and FIRSTPIC all belong to the first picture, so a reader that kept the last
    // one, or mixed the two, would fail here.
    EXPECT_EQ(*apic, apicOf("image/jpeg", 3, "one", "FIRSTPIC"));
}

TEST(OggTag, WrittenTagsReadBackInPeers) {
    vxtest::TempDir dir;
    const std::string path = copyOgg(dir, "w.ogg");
    std::vector<std::string> setTags = {"vorbiscomment", "-w"};
    for (const std::string& e : kFixtureEntries) {
        setTags.push_back("-t");
        setTags.push_back(e);
    }
    setTags.push_back(path);
    ASSERT_TRUE(vxtest::runOk(setTags));
    // This has to follow the vorbiscomment call, which still needs to write to the file. The mode
    // is compared again at the end, so the rewrite must carry the permissions over to the result.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);  // only the folder must be writable
    // The digest is taken before the write, as the reference for the audio afterwards.
    const std::string pcm = tagtest::pcmMd5(path);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromOggTag(path));
    applyEdits(tag);
    ASSERT_TRUE(tag.writeToOggTag(path));
    const std::vector<std::string> expected = entriesAfterEdits(false);
    EXPECT_EQ(vorbiscommentTags(path), expected);
    EXPECT_EQ(mutagenTags(path), expected);
    EXPECT_EQ(tagtest::pcmMd5(path), pcm);
    expectOggClean(path);
    EXPECT_FALSE(exists(path + "_tmp"));
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(OggTag, UnchangedCommentsGiveTheSameBytes) {
    // oggenc pages its headers as we do: with nothing mapped, the rewrite
    // reproduces the file.
    vxtest::TempDir dir;
    const std::string path = copyOgg(dir, "u.ogg");
    ASSERT_TRUE(vxtest::runOk({"vorbiscomment", "-w", "-t", "X=1", path}));
    const std::string original = vxtest::readFile(path);
    CID3v2Tag tag;
    // The tag is empty and was never read from the file, so X=1 can only survive if the writer
    // takes the comments it does not map from the file itself.
    ASSERT_TRUE(tag.writeToOggTag(path));
    EXPECT_EQ(vxtest::readFile(path), original);
}

TEST(OggTag, HeaderPagesGrowAndShrink) {
    vxtest::TempDir dir;
    const std::string path = copyOgg(dir, "l.ogg");
    const std::string pcm = tagtest::pcmMd5(path);
    const int pages = pageCount(path);
    CID3v2Tag tag;
    tag.setFrame("COMM", std::string(200000, 'c'), 0);
    ASSERT_TRUE(tag.writeToOggTag(path));
    // An Ogg page holds at most 255 * 255 = 65025 bytes of data, and 200000 / 65025 is just over
    // 3. The check is a lower bound because the other headers also take up space.
    EXPECT_GE(pageCount(path), pages + 3);  // a 200 kB comment needs four pages
    expectOggClean(path);
    EXPECT_EQ(tagtest::pcmMd5(path), pcm);
    CID3v2Tag back;
    ASSERT_TRUE(back.readFromOggTag(path));
    EXPECT_EQ(back.getFrameCopy("COMM"), std::string(200000, 'c'));

    // The same tag object is written again, now over the long comment, so the surplus header pages
    // must disappear and the count must return exactly to its starting value.
    tag.setFrame("COMM", std::string("short"), 0);
    ASSERT_TRUE(tag.writeToOggTag(path));
    EXPECT_EQ(pageCount(path), pages);
    expectOggClean(path);
    EXPECT_EQ(tagtest::pcmMd5(path), pcm);
    // Comparing the whole list shows that the long comment was replaced and that no second COMMENT
    // was added beside it.
    EXPECT_EQ(vorbiscommentTags(path), std::vector<std::string>{"COMMENT=short"});
}

TEST(OggTag, BytesAroundTheStreamAndChainedStreamsStayAsTheyAre) {
    // Leading bytes before the first page, and a second (chained) stream
    // after the first, survive a write that adds header pages.
    vxtest::TempDir dir;
    const std::string first = vxtest::readFile(copyOgg(dir, "a.ogg"));
    const std::string wav = dir.file("s.wav");
    const std::string other = dir.file("other.ogg");
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", wav}));
    // The -s option sets the stream's serial number, by which chained streams are told apart.
    ASSERT_TRUE(vxtest::runOk({"oggenc", "-Q", "-s", "7", "-o", other, wav}));
    const struct {
        const char* name;
        std::string before;  // bytes before the stream
        std::string after;   // bytes after it
        bool clean;          // ogginfo has nothing to say about the result
    } cases[] = {{"chained.ogg", "", vxtest::readFile(other), true},
                 {"same_serial.ogg", "", first, false},  // ogginfo sees one stream going on after its end
                 {"prefixed.ogg", "JUNK", "", false}};
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        vxtest::writeFile(path, c.before + first + c.after);
        CID3v2Tag tag;
        // 100000 bytes do not fit in one page of at most 65025, so the first stream gains a page
        // and its later pages need new sequence numbers. Pages of the stream behind it must not be
        // renumbered, even in the case where both carry the same serial.
        tag.setFrame("COMM", std::string(100000, 'c'), 0);
        ASSERT_TRUE(tag.writeToOggTag(path)) << c.name;
        const std::string bytes = vxtest::readFile(path);
        // Growth beyond the sum of the three parts shows that the comment was added, and it stops
        // the test before the subtraction below could wrap around on a short file.
        ASSERT_GT(bytes.size(), c.before.size() + c.after.size() + first.size()) << c.name;
        EXPECT_EQ(bytes.substr(0, c.before.size()), c.before) << c.name;
        // With an empty tail this takes a substring starting at the very end, which is valid and
        // yields an empty string.
        EXPECT_EQ(bytes.substr(bytes.size() - c.after.size()), c.after) << c.name;
        CID3v2Tag back;
        // Reading back has to find the first stream behind the four leading bytes too, and must
        // not take the comments of the stream that follows.
        ASSERT_TRUE(back.readFromOggTag(path));
        EXPECT_EQ(back.getFrameCopy("COMM"), std::string(100000, 'c'));
        if (c.clean)
            expectOggClean(path);
    }
}

TEST(OggTag, OtherCodecsAndDamagedFilesAreRefused) {
    vxtest::TempDir dir;
    const std::string wav = dir.file("s.wav");
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", wav}));
    const std::string flac = dir.file("flac.ogg");
    const std::string opus = dir.file("opus.ogg");
    // FLAC and Opus are put in genuine Ogg containers, so the refusal has to come from looking at
    // the codec and not just from the page structure.
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-i", wav, "-c:a", "flac", "-f", "ogg", flac}));
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-i", wav, "-c:a", "libopus", opus}));
    const std::string vorbis = vxtest::readFile(copyOgg(dir, "v.ogg"));
    const std::string cut = dir.file("cut.ogg");
    vxtest::writeFile(cut, vorbis.substr(0, 200));  // inside the comment header's page
    const std::string text = dir.file("text.ogg");
    vxtest::writeFile(text, "no ogg here");
    for (const std::string& path : {flac, opus, cut, text, dir.file("missing.ogg")}) {
        const std::string before = vxtest::readFile(path);
        CID3v2Tag tag;
        EXPECT_FALSE(tag.readFromOggTag(path)) << path;
        // The frame is set after the failed read so that there is something to write; the refusal
        // then depends on the file and not on an empty tag.
        tag.setFrame("TIT2", std::string("t"), 3);
        EXPECT_FALSE(tag.writeToOggTag(path)) << path;
        EXPECT_EQ(vxtest::readFile(path), before) << path;
        EXPECT_FALSE(exists(path + "_tmp"));
    }
}

TEST(OggTag, FailedRewriteLeavesTheFileByteIdentical) {
    vxtest::TempDir dir;
    const std::string path = copyOgg(dir, "f.ogg");
    CID3v2Tag tag;
    tag.setFrame("TIT2", std::string("t"), 3);
    // The write is passed as a callable, so the helper decides when it runs. It captures tag and
    // path by reference, and both outlive the call.
    expectFailedRewritesKeepTheFile(path, [&] { return tag.writeToOggTag(path); });
}

} // namespace
