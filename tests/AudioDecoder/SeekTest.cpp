// Seeks of every reader: seek(N) and reading on equals the tail of a full
// decode from frame N; exactly for WAV, AIFF, FLAC and MP3, and for the
// FFmpeg formats whose time stamps are sample-exact (Ogg Vorbis, AAC in MP4,
// Opus).
#include <gtest/gtest.h>

#include "DecoderTestSupport.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

struct SeekCase {
    const char* name;
    const char* file;
    std::vector<std::string> tool;  // makes OUT from SRC
    int format;
    int tolerance = 0;  // largest sample difference allowed after the seek
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

const SeekCase seekCases[] = {
    {"wav", "s.wav", {"sox", "SRC", "-b", "24", "-t", "wavpcm", "OUT"}, 4},
    {"aiff", "s.aiff", {"sox", "SRC", "OUT"}, 5},
    {"flac", "s.flac", {"flac", "-s", "-f", "-o", "OUT", "SRC"}, 6},
    {"mp3_cbr", "s.mp3", {"lame", "--quiet", "-b", "128", "SRC", "OUT"}, 0},
    {"mp3_vbr_22k", "v.mp3", {"lame", "--quiet", "-V", "4", "--resample", "22.05", "SRC", "OUT"}, 0},
    {"ogg_vorbis", "s.ogg", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "libvorbis", "OUT"}, 11},
    // Noise substitution makes an AAC decoder's output random in places, so
    // the byte comparison needs it off; positions are checked either way.
    {"aac_m4a", "s.m4a", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "aac", "-aac_pns", "0", "OUT"}, 11},
    // Opus's decoder state converges after a seek to within a bit or two of
    // a decode from the start; a misplaced seek would differ by thousands.
    {"opus", "s.opus", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "libopus", "OUT"}, 11, 4},
};

class Seeks : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seeks, SeekThenReadEqualsTheTailOfAFullDecode) {
    const SeekCase& c = GetParam();
    vxtest::TempDir dir;
    const std::string out = dir.file(c.file);
    ASSERT_TRUE(makeFromSource(c.tool, dir.file("src.wav"), out, 3.0));

    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(out, true), 0);
    ASSERT_EQ(decoder.getFormat(), c.format);
    const int ch = decoder.getNbChannels();
    const Samples full = decodeAll(decoder);
    const size_t frames = full.size() / size_t(ch);
    ASSERT_GT(frames, 40000u);
    // Near the start (inside the first frames), mid-file on and off frame
    // edges, backwards, and inside the last few hundred frames.
    const unsigned targets[] = {1000, 0, 1152 * 20, 1152 * 20 + 577, 33333, 5, unsigned(frames) - 300,
                                unsigned(frames) / 2};
    for (unsigned target : targets) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        decoder.seek(target);
        const Samples tail = decodeAll(decoder);
        const Samples want(full.begin() + long(target) * ch, full.end());
        ASSERT_EQ(tail.size(), want.size());
        size_t where = 0;
        EXPECT_LE(maxDifference(tail, want, &where), c.tolerance) << "largest difference at sample " << where;
    }
    // A seek past the end reads nothing; a seek back afterwards still works.
    decoder.seek(unsigned(frames) + 5000);
    EXPECT_TRUE(decodeAll(decoder).empty());
    decoder.seek(2000);
    EXPECT_EQ(decodeAll(decoder).size(), full.size() - 2000u * ch);
}

INSTANTIATE_TEST_SUITE_P(Readers, Seeks, ::testing::ValuesIn(seekCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
