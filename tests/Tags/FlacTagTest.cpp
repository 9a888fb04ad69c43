// FLAC tags on real files: fixtures made by flac, metaflac and mutagen read
// as expected; what we write reads back in metaflac and mutagen, with the
// audio untouched (ffmpeg's PCM digest, flac -t); in-place writes into the
// padding, full rewrites, and failures that leave the file byte-identical.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <FLAC/metadata.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "ID3v2Tag.h"
#include "VorbisTagTestUtil.h"

using namespace vorbistest;
using tagtest::be32;
using tagtest::bin;

namespace {

std::vector<std::string> blockTypes(const std::string& path) {
    const vxtest::RunResult r = vxtest::run({"metaflac", "--list", path});
    std::vector<std::string> types;
    size_t pos = 0;
    while ((pos = r.out.find("  type: ", pos)) != std::string::npos) {
        const size_t end = r.out.find('\n', pos);
        const std::string line = r.out.substr(pos + 8, end - pos - 8);
        if (line.find('(') != std::string::npos && line.find("Cover") == std::string::npos)
            types.push_back(line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1));
        pos = end;
    }
    return types;
}

TEST(FlacTag, ReadsWhatMetaflacWrote) {
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "m.flac");
    vxtest::writeFile(dir.file("p1.jpg"), "FIRSTPIC");
    vxtest::writeFile(dir.file("p2.png"), "SECONDPIC");
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--remove-all-tags", "--set-tag=title=Foo", "--set-tag=ARTIST=First",
                               "--set-tag=ARTIST=Second", "--set-tag=CUEPOINT0=1000", "--set-tag=CUEPOINT2=3000",
                               "--set-tag=LOOPSTARTPOINT0=1500", "--set-tag=RATING=100",
                               "--set-tag=REPLAYGAIN_TRACK_GAIN=-6.50 dB", "--set-tag=LENGTH=5",
                               "--import-picture-from=3|image/jpeg|first|1x1x24|" + dir.file("p1.jpg"),
                               "--import-picture-from=4|image/png|second|1x1x24|" + dir.file("p2.png"), path}));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFLACTag(path));
    EXPECT_FALSE(tag.modified);
    EXPECT_EQ(tag.path, path);
    EXPECT_EQ(tag.fileSize, vxtest::readFile(path).size());
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Foo");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "First");
    EXPECT_EQ(tag.getFrameCopy("TLEN"), "10000");  // from STREAMINFO, not "LENGTH"
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), 1000);
    EXPECT_LT(tag.getFromETCO(ETCO_CUE, 1), 0);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_START, 0), 1500);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_END, 0), 0);
    EXPECT_EQ(tag.getRating(), 255);
    float peak = 1, gain = 0, album = 1;
    tag.getReplayGain(&peak, &gain, &album);
    EXPECT_FLOAT_EQ(gain, -6.5f);
    EXPECT_EQ(peak, 0.0f);
    const std::string* apic = tag.getFrame("APIC", true);
    ASSERT_TRUE(apic);
    EXPECT_EQ(*apic, apicOf("image/png", 4, "second", "SECONDPIC"));  // the last picture wins
}

TEST(FlacTag, PictureBlockAfterTheCommentsWinsOverThePictureComment) {
    // mutagen writes the comment block (with a picture comment) and then a
    // PICTURE block.
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "mu.flac");
    tagtest::runPython(R"PY(
import sys, base64
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
def pic(data, desc):
    p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.desc = desc; p.data = data
    return p
f.delete()
f['TITLE'] = 'From mutagen'
f['METADATA_BLOCK_PICTURE'] = [base64.b64encode(pic(b'COMMENTPIC', 'c').write()).decode('ascii')]
f.add_picture(pic(b'BLOCKPIC', 'b'))
f.save()
)PY",
                       {path});
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFLACTag(path));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "From mutagen");
    const std::string* apic = tag.getFrame("APIC", true);
    ASSERT_TRUE(apic);
    EXPECT_EQ(*apic, apicOf("image/jpeg", 3, "b", "BLOCKPIC"));
}

// A FLAC file of nothing but a STREAMINFO block.
std::string streamInfoOnly(uint32_t rate, uint64_t samples) {
    std::string info = bin({0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0});  // block sizes 4096, frame sizes unknown
    info += char((rate >> 12) & 0xFF);
    info += char((rate >> 4) & 0xFF);
    info += char(((rate & 0x0F) << 4) | (1 << 1) | (15 >> 4));  // 2 channels, 16 bits
    info += char(((15 & 0x0F) << 4) | int((samples >> 32) & 0x0F));
    info += be32(uint32_t(samples));
    info += std::string(16, '\0');  // MD5
    return "fLaC" + bin({0x80, 0, 0, 34}) + info;
}

TEST(FlacTag, LengthFromStreamInfo) {
    const struct {
        uint32_t rate;
        uint64_t samples;
        const char* tlen;  // null: no frame
    } cases[] = {{44100, 441000, "10000"}, {48000, 1, "0"}, {44100, 0, "0"}, {0, 441000, nullptr},
                 {1, (uint64_t(1) << 36) - 1, "-1000"}};  // low 32 bits of 68719476735000 as signed
    for (const auto& c : cases) {
        vxtest::TempDir dir;
        const std::string path = dir.file("s.flac");
        vxtest::writeFile(path, streamInfoOnly(c.rate, c.samples));
        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromFLACTag(path)) << c.rate;
        const std::string* tlen = tag.getFrame("TLEN");
        if (c.tlen)
            EXPECT_TRUE(tlen && *tlen == c.tlen) << c.rate << " " << c.samples << " " << (tlen ? *tlen : "none");
        else
            EXPECT_FALSE(tlen);
    }
}

// A picture block whose length field says fewer bytes than its picture
// holds, made the way mutagen's test file "106-short-picture-block-size.flac"
// was: a valid file from flac (162,496 samples at 44.1 kHz), a picture from
// metaflac, then the block's length field cut by 200. libFLAC and metaflac
// read it whole; so do we: the length from STREAMINFO as metaflac gives it,
// and the picture. Written (in place), the file reads in metaflac with the
// picture whole. (flac -t cannot decode such a file before or after: its
// stream decoder skips the block by its length.)
TEST(FlacTag, APictureBlockWithAShortLengthFieldReadsAsMetaflacReadsIt) {
    vxtest::TempDir dir;
    const std::string wav = dir.file("t.wav"), path = dir.file("short.flac"), png = dir.file("cover.png");
    ASSERT_TRUE(vxtest::runOk({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                               "162496s", "sine", "440", "vol", "0.3"}));
    ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", wav, "-o", path}));
    std::string picture;
    for (int i = 0; i < 300; ++i) picture += char(i * 7);
    ASSERT_TRUE(vxtest::writeFile(png, picture));
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--set-tag=TITLE=Tone", "--import-picture-from=3|image/png|cover|1x1x24|" + png,
                               path}));
    std::string bytes = vxtest::readFile(path);
    size_t at = 4;
    while (at + 4 <= bytes.size() && (bytes[at] & 0x7F) != FLAC__METADATA_TYPE_PICTURE)
        at += 4 + (size_t(uint8_t(bytes[at + 1])) << 16 | size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
    ASSERT_LT(at + 4, bytes.size()) << "no picture block";
    const int length = int(uint8_t(bytes[at + 1])) << 16 | int(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    ASSERT_GT(length, 300);
    const int cut = length - 200;
    bytes[at + 1] = char(cut >> 16);
    bytes[at + 2] = char(cut >> 8);
    bytes[at + 3] = char(cut);
    ASSERT_TRUE(vxtest::writeFile(path, bytes));

    // metaflac's figures.
    const vxtest::RunResult info = vxtest::run({"metaflac", "--show-total-samples", "--show-sample-rate", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    std::istringstream figures(info.out);
    uint64_t samples = 0, rate = 0;
    ASSERT_TRUE(figures >> samples >> rate) << info.out;
    EXPECT_EQ(samples, 162496u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_NE(vxtest::run({"metaflac", "--list", path}).out.find("length: " + std::to_string(cut)), std::string::npos);

    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFLACTag(path));
    EXPECT_EQ(tag.getFrameCopy("TLEN"), std::to_string(samples * 1000 / rate));   // 3684
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Tone");
    const std::string* apic = tag.getFrame("APIC", true);
    ASSERT_TRUE(apic);
    EXPECT_EQ(*apic, apicOf("image/png", 3, "cover", picture));

    tag.setFrame("TIT2", std::string("Written"), 3);
    ASSERT_TRUE(tag.writeToFlacTag(path));
    const std::vector<std::string> written = metaflacTags(path);
    EXPECT_NE(std::find(written.begin(), written.end(), "TITLE=Written"), written.end());
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--export-picture-to=" + dir.file("out.png"), path}));
    EXPECT_EQ(vxtest::readFile(dir.file("out.png")), picture);
}

TEST(FlacTag, RefusesWhatIsNotFlac) {
    vxtest::TempDir dir;
    const std::string bad = dir.file("bad.flac");
    vxtest::writeFile(bad, "not a flac file at all");
    const std::string cut = dir.file("cut.flac");
    vxtest::writeFile(cut, streamInfoOnly(44100, 441000).substr(0, 20));
    for (const std::string& path : {bad, cut, dir.file("missing.flac")}) {
        const std::string before = vxtest::readFile(path);
        CID3v2Tag tag;
        EXPECT_FALSE(tag.readFromFLACTag(path)) << path;
        tag.setFrame("TIT2", std::string("t"), 3);
        EXPECT_FALSE(tag.writeToFlacTag(path)) << path;
        EXPECT_EQ(vxtest::readFile(path), before);
    }
}

// The largest single allocation while `recording` is set (address sanitizer
// builds only; elsewhere 0).
std::atomic<bool> recording{false};
std::atomic<size_t> largestAllocation{0};
#if defined(__SANITIZE_ADDRESS__)
}  // namespace
// The address sanitizer's allocation hooks (its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void recordAllocation(const volatile void*, size_t size) {
    if (recording.load() && size > largestAllocation.load())
        largestAllocation.store(size);
}
void ignoreFree(const volatile void*) {}
[[maybe_unused]] const int hooks = __sanitizer_install_malloc_and_free_hooks(recordAllocation, ignoreFree);
#endif

// A block claiming 16 MiB in a file of a few kilobytes: metaflac calls the
// file broken, and so do we, before anything of that size is allocated
// (libFLAC allocates such a block's claimed size before it reads it). The
// claim may also sit where only libFLAC's own walk finds the next header: it
// reads STREAMINFO as 34 bytes and a CUESHEET or a PICTURE field by field,
// whatever their length fields say, and a picture's own length fields may
// claim it.
TEST(FlacTag, BlockClaimingMoreThanTheFileHoldsIsRefusedFirst) {
    vxtest::TempDir dir;
    const std::string claim = bin({FLAC__METADATA_TYPE_APPLICATION, 0xFF, 0xFF, 0xFF}) + std::string(32, 'A');

    std::string comments = vxtest::readFile(copyFlac(dir, "c.flac"));
    size_t at = 4;
    while (at + 4 <= comments.size() && (comments[at] & 0x7F) != FLAC__METADATA_TYPE_VORBIS_COMMENT)
        at += 4 + (size_t(uint8_t(comments[at + 1])) << 16 | size_t(uint8_t(comments[at + 2])) << 8 |
                   uint8_t(comments[at + 3]));
    ASSERT_LT(at + 4, comments.size());
    comments[at] = char((comments[at] & 0x80) | FLAC__METADATA_TYPE_APPLICATION);
    comments[at + 1] = comments[at + 2] = comments[at + 3] = char(0xFF);

    // STREAMINFO whose length field says 0: read by length, its first bytes
    // (block sizes 256) would make a PADDING header running past the end.
    std::string info = streamInfoOnly(44100, 441000);
    info[4] = 0;                        // not the last block
    info[7] = 0;                        // length 0
    info[8] = info[10] = 0x01;          // block sizes 0x0100
    info[9] = info[11] = 0x00;
    const std::string shortInfo = info + claim;

    // A cue sheet of one track without indexes (432 bytes) whose length field
    // also covers the claim and a last PADDING header after it.
    std::string cue = std::string(128 + 8 + 259, '\0') + bin({1});
    cue += std::string(8, '\0') + bin({170}) + std::string(12 + 14, '\0') + bin({0});
    const int cueLength = int(cue.size() + claim.size());
    std::string lastInfo = streamInfoOnly(44100, 441000);
    lastInfo[4] = 0;
    const std::string longCue = lastInfo +
                                bin({FLAC__METADATA_TYPE_CUESHEET, 0, (cueLength >> 8) & 0xFF, cueLength & 0xFF}) +
                                cue + claim + bin({0x80 | FLAC__METADATA_TYPE_PADDING, 0, 0, 0});

    // A picture whose data length field claims 16 MiB (its block's length
    // field is right): libFLAC reads the picture field by field.
    const std::string cover = dir.file("cover.png");
    ASSERT_TRUE(vxtest::writeFile(cover, std::string(100, 'P')));
    const std::string withPicture = copyFlac(dir, "p.flac");
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--import-picture-from=3|image/png||1x1x24|" + cover, withPicture}));
    std::string hugePicture = vxtest::readFile(withPicture);
    at = 4;
    while (at + 4 <= hugePicture.size() && (hugePicture[at] & 0x7F) != FLAC__METADATA_TYPE_PICTURE)
        at += 4 + (size_t(uint8_t(hugePicture[at + 1])) << 16 | size_t(uint8_t(hugePicture[at + 2])) << 8 |
                   uint8_t(hugePicture[at + 3]));
    ASSERT_LT(at + 4, hugePicture.size());
    const size_t dataLength = at + 4 + 4 + 4 + 9 + 4 + 16;   // type, "image/png", an empty description, numbers
    ASSERT_EQ(hugePicture.substr(dataLength, 4), be32(100));
    hugePicture.replace(dataLength, 4, be32(0xFFFFF0));

    for (const auto& [name, bytes] : {std::pair{"comments.flac", comments}, std::pair{"info.flac", shortInfo},
                                      std::pair{"cue.flac", longCue}, std::pair{"picture.flac", hugePicture}}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(vxtest::writeFile(path, bytes));
        EXPECT_NE(vxtest::run({"metaflac", "--list", path}).exitCode, 0) << name;

        largestAllocation = 0;
        recording = true;
        CID3v2Tag tag;
        EXPECT_FALSE(tag.readFromFLACTag(path)) << name;
        tag.setFrame("TIT2", std::string("t"), 3);
        EXPECT_FALSE(tag.writeToFlacTag(path)) << name;
        recording = false;
        EXPECT_LT(largestAllocation.load(), size_t(1) << 20) << name;  // not libFLAC's 16 MiB
        EXPECT_EQ(vxtest::readFile(path), bytes) << name;
    }
}

TEST(FlacTag, WrittenTagsReadBackInPeersAndFitThePadding) {
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "w.flac");
    std::vector<std::string> setTags = {"metaflac", "--remove-all-tags"};
    for (const std::string& e : kFixtureEntries)
        setTags.push_back("--set-tag=" + e);
    setTags.push_back(path);
    ASSERT_TRUE(vxtest::runOk(setTags));
    const std::string pcm = tagtest::pcmMd5(path);
    const size_t size = vxtest::readFile(path).size();
    const ino_t node = inode(path);

    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFLACTag(path));
    applyEdits(tag);
    ASSERT_TRUE(tag.writeToFlacTag(path));
    const std::vector<std::string> expected = entriesAfterEdits(true);
    EXPECT_EQ(metaflacTags(path), expected);
    EXPECT_EQ(mutagenTags(path), expected);
    EXPECT_EQ(tagtest::pcmMd5(path), pcm);
    expectFlacSound(path);
    EXPECT_EQ(vxtest::readFile(path).size(), size);  // absorbed by the padding
    EXPECT_EQ(inode(path), node);
    EXPECT_FALSE(exists(path + "_tmp"));
}

TEST(FlacTag, NewCommentBlockGoesBeforeThePadding) {
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "n.flac");
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--remove", "--block-type=VORBIS_COMMENT", path}));
    ASSERT_EQ(blockTypes(path), (std::vector<std::string>{"STREAMINFO", "SEEKTABLE", "PADDING"}));
    CID3v2Tag tag;
    tag.setFrame("TIT2", std::string("Fresh"), 3);
    ASSERT_TRUE(tag.writeToFlacTag(path));
    EXPECT_EQ(blockTypes(path), (std::vector<std::string>{"STREAMINFO", "SEEKTABLE", "VORBIS_COMMENT", "PADDING"}));
    EXPECT_EQ(metaflacTags(path), std::vector<std::string>{"TITLE=Fresh"});
    expectFlacSound(path);
}

TEST(FlacTag, EveryCommentBlockIsUpdated) {
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "two.flac");
    {
        // A second comment block after the first, made with libFLAC itself.
        FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
        ASSERT_TRUE(FLAC__metadata_chain_read(chain, path.c_str()));
        FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init(it, chain);
        while (FLAC__metadata_iterator_get_block_type(it) != FLAC__METADATA_TYPE_VORBIS_COMMENT)
            ASSERT_TRUE(FLAC__metadata_iterator_next(it));
        FLAC__StreamMetadata* second = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        FLAC__StreamMetadata_VorbisComment_Entry e{9, (FLAC__byte*)"TITLE=Two"};
        ASSERT_TRUE(FLAC__metadata_object_vorbiscomment_append_comment(second, e, true));
        ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, second));
        FLAC__metadata_iterator_delete(it);
        ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
        FLAC__metadata_chain_delete(chain);
    }
    CID3v2Tag tag;
    tag.setFrame("TIT2", std::string("Both"), 3);
    tag.setFrame("TPE1", std::string("Me"), 3);
    ASSERT_TRUE(tag.writeToFlacTag(path));
    CID3v2Tag back;
    ASSERT_TRUE(back.readFromFLACTag(path));
    EXPECT_EQ(back.getFrameCopy("TIT2"), "Both");
    const vxtest::RunResult list = vxtest::run({"metaflac", "--list", "--block-type=VORBIS_COMMENT", path});
    EXPECT_EQ(list.out.find("comment[0]: TITLE=Two"), std::string::npos) << list.out;
    size_t titles = 0;
    for (size_t pos = 0; (pos = list.out.find("TITLE=Both", pos)) != std::string::npos; ++pos)
        ++titles;
    EXPECT_EQ(titles, 2u) << list.out;
    expectFlacSound(path);
}

TEST(FlacTag, GrowthPastThePaddingRewritesTheWholeFile) {
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "g.flac", 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string pcm = tagtest::pcmMd5(path);
    const ino_t node = inode(path);
    CID3v2Tag tag;
    tag.setFrame("COMM", std::string(20000, 'c'), 0);
    tag.setFrame("TIT2", std::string("Grown"), 3);
    ASSERT_TRUE(tag.writeToFlacTag(path));
    EXPECT_NE(inode(path), node);
    EXPECT_FALSE(exists(path + "_tmp"));
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::vector<std::string> tags = metaflacTags(path);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], "TITLE=Grown");
    EXPECT_EQ(tagtest::pcmMd5(path), pcm);
    expectFlacSound(path);
}

TEST(FlacTag, FailedRewriteLeavesTheFileByteIdentical) {
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "f.flac", 0);
    CID3v2Tag tag;
    tag.setFrame("COMM", std::string(20000, 'c'), 0);  // more than fits: a new file
    expectFailedRewritesKeepTheFile(path, [&] { return tag.writeToFlacTag(path); });
}

TEST(FlacTag, FailedInPlaceWriteIsReported) {
    // The metadata fits the padding, but writes past the first 100 bytes
    // fail: reported as a failure (libFLAC has written what it could).
    vxtest::TempDir dir;
    const std::string path = copyFlac(dir, "i.flac");
    const size_t size = vxtest::readFile(path).size();
    CID3v2Tag tag;
    tag.setFrame("TIT2", std::string("t"), 3);
    EXPECT_FALSE(runUnderFileSizeLimit(100, [&] { return tag.writeToFlacTag(path); }));
    EXPECT_FALSE(exists(path + "_tmp"));
    EXPECT_EQ(vxtest::readFile(path).size(), size);
}

} // namespace
