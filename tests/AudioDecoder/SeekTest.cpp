// Seeks of every reader and container: seek(N) and reading on equals the
// tail of a full decode from frame N, and seek(0) equals its start. Bit-exact
// for every deterministic decoder; Opus (whose state after a seek converges
// to a decode from the start within a bit or two) has a stated tolerance,
// while a misplaced seek would differ by thousands.
//
// Two ways of seeking: on a decoder that decoded the whole file first (its
// index complete), and on a freshly opened one (the MP3 reader opened
// without exact length has indexed nothing yet, as the streaming player and
// the sampler open it).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "DecoderTestSupport.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

struct SeekCase {
    const char* name;
    const char* file;
    std::vector<std::string> tool;  // makes OUT from SRC
    int format;
    int tolerance = 0;    // largest sample difference allowed after the seek
    bool exact = true;    // open with exact length
    double seconds = 3;   // length of the source
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> ffmpegTo(const char* codec, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", codec};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("OUT");
    return argv;
}

const SeekCase seekCases[] = {
    {"wav", "s.wav", {"sox", "SRC", "-b", "24", "-t", "wavpcm", "OUT"}, AudioDecoder::FORMAT_WAV},
    {"aiff", "s.aiff", {"sox", "SRC", "OUT"}, AudioDecoder::FORMAT_AIFF},
    {"flac", "s.flac", {"flac", "-s", "-f", "-o", "OUT", "SRC"}, AudioDecoder::FORMAT_FLAC},
    {"mp3_cbr", "s.mp3", {"lame", "--quiet", "-b", "128", "SRC", "OUT"}, AudioDecoder::FORMAT_MP3},
    {"mp3_cbr_estimated", "s.mp3", {"lame", "--quiet", "-b", "128", "-t", "SRC", "OUT"}, AudioDecoder::FORMAT_MP3, 0,
     false},
    {"mp3_vbr_22k", "v.mp3", {"lame", "--quiet", "-V", "4", "--resample", "22.05", "SRC", "OUT"},
     AudioDecoder::FORMAT_MP3},
    // 2299 frames of 104 bytes: more frames than file size / 200. On such a
    // stream libmpg123's output depends in the last bit on what it decoded
    // before (its own frame skipping, "mpg123 -k", differs from a decode from
    // the start the same way): about one sample in ten thousand is one
    // step off. Positions are exact; a misplaced seek differs by thousands.
    {"mp3_32k_mono_60s_estimated", "low.mp3",
     {"lame", "--quiet", "-t", "-b", "32", "-m", "m", "--resample", "22.05", "SRC", "OUT"}, AudioDecoder::FORMAT_MP3,
     1, false, 60},
    {"mp3_32k_mono_60s", "low.mp3", {"lame", "--quiet", "-b", "32", "-m", "m", "--resample", "22.05", "SRC", "OUT"},
     AudioDecoder::FORMAT_MP3, 1, true, 60},
    // MPEG-2.5 (8 kHz) goes to FFmpeg.
    {"mp3_mpeg25", "m25.mp3", {"lame", "--quiet", "-b", "24", "--resample", "8", "SRC", "OUT"},
     AudioDecoder::FORMAT_FFMPEG, 0, false, 8},
    {"ogg_vorbis", "s.ogg", ffmpegTo("libvorbis"), AudioDecoder::FORMAT_FFMPEG},
    // Noise substitution makes an AAC decoder's output random in places, so
    // the byte comparison needs it off.
    {"aac_m4a", "s.m4a", ffmpegTo("aac", {"-aac_pns", "0"}), AudioDecoder::FORMAT_FFMPEG},
    {"opus", "s.opus", ffmpegTo("libopus"), AudioDecoder::FORMAT_FFMPEG, 4},
    {"wma", "s.wma", ffmpegTo("wmav2"), AudioDecoder::FORMAT_FFMPEG},
    {"vorbis_mkv", "v.mkv", ffmpegTo("libvorbis"), AudioDecoder::FORMAT_FFMPEG},
    {"opus_mkv", "o.mkv", ffmpegTo("libopus"), AudioDecoder::FORMAT_FFMPEG, 4},
};

// Fixtures are made once per test binary and shared by both tests.
const std::string& fixture(const SeekCase& c) {
    static std::unique_ptr<vxtest::TempDir> dir;
    static std::map<std::string, std::string> made;
    if (!dir) dir = std::make_unique<vxtest::TempDir>();
    auto it = made.find(c.name);
    if (it != made.end()) return it->second;
    const std::string out = dir->file(std::string(c.name) + "_" + c.file);
    if (!makeFromSource(c.tool, dir->file("src.wav"), out, c.seconds)) return made[c.name];  // empty: failed
    return made[c.name] = out;
}

// Seeks to `target` and decodes on; checks that against `full` from `target`.
void expectSeekMatches(AudioDecoder& decoder, const Samples& full, unsigned target, int tolerance) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    const size_t ch = size_t(decoder.getNbChannels());
    decoder.seek(target);
    const Samples tail = decodeAll(decoder);
    const Samples want(full.begin() + long(target * ch), full.end());
    ASSERT_EQ(tail.size() / ch, want.size() / ch) << "frames after the seek";
    size_t where = 0;
    EXPECT_LE(maxDifference(tail, want, &where), tolerance) << "largest difference at frame " << where / ch;
}

class Seeks : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seeks, SeekThenReadEqualsTheTailOfAFullDecode) {
    const SeekCase& c = GetParam();
    const std::string& out = fixture(c);
    ASSERT_FALSE(out.empty());

    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(out, c.exact), 0);
    ASSERT_EQ(decoder.getFormat(), c.format);
    const int ch = decoder.getNbChannels();
    const Samples full = decodeAll(decoder);
    const size_t frames = full.size() / size_t(ch);
    ASSERT_GT(frames, 20000u);
    // Near the start (inside the first frames), mid-file on and off frame
    // edges, backwards, and inside the last few hundred frames.
    const unsigned targets[] = {1000, 0, 1152 * 20, 1152 * 20 + 577, 13333, 5, unsigned(frames) - 300,
                                unsigned(frames) / 2};
    for (unsigned target : targets) expectSeekMatches(decoder, full, target, c.tolerance);
    // A seek past the end reads nothing; a seek back afterwards still works.
    decoder.seek(unsigned(frames) + 5000);
    EXPECT_TRUE(decodeAll(decoder).empty());
    decoder.seek(2000);
    EXPECT_EQ(decodeAll(decoder).size(), full.size() - 2000u * ch);
}

// Early, middle and last second, each on a fresh open, and seek(0) on a
// fresh open after a read.
TEST_P(Seeks, SeekOnAFreshOpenEqualsTheFullDecode) {
    const SeekCase& c = GetParam();
    const std::string& out = fixture(c);
    ASSERT_FALSE(out.empty());
    const Samples full = decodeFile(out, c.exact);
    AudioDecoder probe;
    ASSERT_EQ(probe.openFile(out, c.exact), 0);
    const double rate = probe.getSamplerate();
    const size_t frames = full.size() / size_t(probe.getNbChannels());
    ASSERT_GT(frames, size_t(2 * rate));

    const unsigned targets[] = {unsigned(0.3 * rate) + 17, unsigned(frames / 2) + 333, unsigned(frames - 0.6 * rate)};
    for (unsigned target : targets) {
        AudioDecoder decoder;
        ASSERT_EQ(decoder.openFile(out, c.exact), 0);
        expectSeekMatches(decoder, full, target, c.tolerance);
    }
    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(out, c.exact), 0);
    std::vector<int16_t> scratch(AudioDecoder::maxReadBytes / 2);
    for (int i = 0; i < 5; ++i) decoder.readData(scratch.data(), AudioDecoder::maxReadBytes);
    expectSeekMatches(decoder, full, 0, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Readers, Seeks, ::testing::ValuesIn(seekCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
