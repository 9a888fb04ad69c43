// MP3 reader: files made by lame (CBR, VBR with a Xing frame, MPEG-2 at
// 22.05 kHz, mono, ID3v2.3 and v2.4 tags in front) compared over the whole
// file with `mpg123 --no-gapless -s` (our reader trims no encoder delay), the
// length from the exact count against the decoded frames, and the estimated
// length against the bitrate formula.
#include <gtest/gtest.h>

#include <cmath>

#include "DecoderTestSupport.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

Samples mpg123S16(const std::string& path) {
    return fromBytes(runOutput({"mpg123", "-q", "--no-gapless", "-s", path}));
}

// Replaces the file's tag with an ID3v2.4 tag through mutagen.
bool addId3v24(const std::string& path) {
    const std::string script =
        "import sys\n"
        "from mutagen.id3 import ID3, TIT2, TPE1\n"
        "t = ID3()\n"
        "t.add(TIT2(encoding=3, text='Title'))\n"
        "t.add(TPE1(encoding=3, text='Artist'))\n"
        "t.save(sys.argv[1], v2_version=4, padding=lambda info: 2000)\n";
    return make({vxtest::python(), "-c", script, path});
}

struct Mp3Case {
    const char* name;
    std::vector<std::string> lame;  // options before the input and output
    int rate;
    int channels;
    bool xing;   // VBR: counted exactly at open
    bool v24;    // ID3v2.4 tag added after encoding
};

void PrintTo(const Mp3Case& c, std::ostream* os) { *os << c.name; }

const Mp3Case mp3Cases[] = {
    {"cbr128", {"-b", "128"}, 44100, 2, false, false},
    {"cbr_without_info_frame", {"-b", "192", "-t"}, 44100, 2, false, false},
    {"vbr_xing", {"-V", "2"}, 44100, 2, true, false},
    {"mpeg2_22k_vbr", {"-V", "4", "--resample", "22.05"}, 22050, 2, true, false},
    {"mpeg2_22k_mono_cbr", {"-b", "32", "-m", "m", "--resample", "22.05"}, 22050, 1, false, false},
    {"mono_48k", {"-b", "96", "-m", "m", "--resample", "48"}, 48000, 1, false, false},
    {"id3v23", {"-b", "128", "--id3v2-only", "--tt", "Title", "--pad-id3v2-size", "1000"}, 44100, 2, false, false},
    {"id3v24", {"-V", "5"}, 44100, 2, true, true},
};

class Mp3Files : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(Mp3Files, WholeFileMatchesMpg123) {
    const Mp3Case& c = GetParam();
    vxtest::TempDir dir;
    const std::string src = dir.file("src.wav");
    const std::string mp3 = dir.file(std::string(c.name) + ".mp3");
    ASSERT_TRUE(makeSource(src, 44100, 2, 2.5));
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), c.lame.begin(), c.lame.end());
    argv.insert(argv.end(), {src, mp3});
    ASSERT_TRUE(make(argv));
    if (c.v24) {
        ASSERT_TRUE(addId3v24(mp3));
    }

    const Samples want = mpg123S16(mp3);
    ASSERT_GT(want.size(), 44100u);
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact length" : "estimated length");
        AudioDecoder decoder;
        ASSERT_EQ(decoder.openFile(mp3, exact), 0);
        ASSERT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_MP3);
        EXPECT_EQ(decoder.getSamplerate(), c.rate);
        EXPECT_EQ(decoder.getNbChannels(), c.channels);
        const Samples got = decodeAll(decoder);
        ASSERT_EQ(got.size(), want.size()) << "the last frame is delivered too";
        size_t where = 0;
        EXPECT_LE(maxDifference(got, want, &where), 1) << "at sample " << where;
        const size_t frames = got.size() / size_t(c.channels);
        if (exact || c.xing) {
            EXPECT_EQ(size_t(decoder.getLength()), frames);
        } else {
            // An estimate from the first frame's bitrate: close for CBR.
            EXPECT_NEAR(double(decoder.getLength()), double(frames), 1152.0 * 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, Mp3Files, ::testing::ValuesIn(mp3Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp3Length, EstimateFollowsTheBitrateFormula) {
    // No tag and no Info frame: the first frame is at 0, so the estimate is
    // trunc((rate x file size + 0.5) / (125 x 1152 x bitrate) x 1152).
    vxtest::TempDir dir;
    ASSERT_TRUE(makeSource(dir.file("s.wav"), 44100, 2, 2.0));
    ASSERT_TRUE(make({"lame", "--quiet", "-b", "160", "-t", dir.file("s.wav"), dir.file("e.mp3")}));
    const double size = double(vxtest::readBytes(dir.file("e.mp3")).size());
    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(dir.file("e.mp3")), 0);
    EXPECT_EQ(decoder.getLength(), int(std::trunc((44100.0 * size + 0.5) / (125.0 * 1152 * 160) * 1152)));
}

TEST(Mp3Reader, ReadsNeverExceedTheRoom) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeSource(dir.file("s.wav"), 44100, 2, 1.0));
    ASSERT_TRUE(make({"lame", "--quiet", "-b", "128", dir.file("s.wav"), dir.file("r.mp3")}));
    AudioDecoder whole, small;
    ASSERT_EQ(whole.openFile(dir.file("r.mp3")), 0);
    ASSERT_EQ(small.openFile(dir.file("r.mp3")), 0);
    // Odd rooms: the rest of a decoded frame waits for the next read.
    EXPECT_EQ(decodeAll(small, 1000), decodeAll(whole));
}

// A fresh open without exact length has indexed only the first frame: a
// seek to sample 1000 lands in frame 0 and leaves its sound from sample 1000
// on (152 frames) as the first read.
TEST(Mp3Reader, SeekOnAFreshOpenLeavesTheRestOfTheTargetFrame) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeSource(dir.file("s.wav"), 44100, 2, 1.0));
    ASSERT_TRUE(make({"lame", "--quiet", "-b", "128", "-t", dir.file("s.wav"), dir.file("f.mp3")}));
    const Samples full = decodeFile(dir.file("f.mp3"));
    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(dir.file("f.mp3")), 0);
    decoder.seek(1000);
    std::vector<int16_t> first(AudioDecoder::maxReadBytes / 2);
    ASSERT_EQ(decoder.readData(first.data(), AudioDecoder::maxReadBytes), 152 * 4);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 152 * 2, full.begin() + 2000));
}

}  // namespace
