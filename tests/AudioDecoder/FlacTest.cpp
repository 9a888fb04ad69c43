// FLAC reader: compared with `flac -d` raw output (16 bit byte for byte,
// 24 bit divided by 256 toward zero, wider streams folded to stereo), and the
// hand-out of blocks larger than the caller's room.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DecoderTestSupport.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

// flac -d to raw signed little-endian samples of the stored width.
std::string flacRaw(const std::string& path) {
    return runOutput({"flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path});
}

// Makes a FLAC file with 4096-frame blocks from a sox source.
bool makeFlac(const vxtest::TempDir& dir, const std::string& name, int channels, int bits, double seconds) {
    const std::string src = dir.file(name + ".src.wav");
    const std::string wide = dir.file(name + ".wav");
    if (!makeSource(src, 44100, channels, seconds)) return false;
    if (!make({"sox", src, "-b", std::to_string(bits), wide})) return false;
    return make({"flac", "-s", "-f", "--blocksize=4096", "-o", dir.file(name), wide});
}

struct FlacCase {
    const char* name;
    int channels;  // of the stream
    int bits;
};

TEST(FlacReader, MatchesTheReferenceDecoder) {
    const FlacCase cases[] = {{"stereo16.flac", 2, 16}, {"mono16.flac", 1, 16}, {"stereo24.flac", 2, 24},
                              {"surround16.flac", 6, 16}, {"surround24.flac", 6, 24}};
    for (const FlacCase& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir;
        ASSERT_TRUE(makeFlac(dir, c.name, c.channels, c.bits, 1.3));
        AudioDecoder decoder;
        ASSERT_EQ(decoder.openFile(dir.file(c.name)), 0);
        ASSERT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_FLAC);
        EXPECT_EQ(decoder.getNbChannels(), std::min(c.channels, 2));
        EXPECT_EQ(decoder.getSamplerate(), 44100.0);
        const Samples got = decodeAll(decoder);

        const std::string raw = flacRaw(dir.file(c.name));
        const size_t bytesPerSample = size_t(c.bits / 8);
        const size_t frames = raw.size() / bytesPerSample / size_t(c.channels);
        EXPECT_EQ(size_t(decoder.getLength()), frames);
        // Stored samples as 16 bit by the reader's rule.
        auto sample = [&](size_t frame, int ch) {
            const size_t at = (frame * size_t(c.channels) + size_t(ch)) * bytesPerSample;
            int32_t v = 0;
            std::memcpy(&v, raw.data() + at, bytesPerSample);
            if (bytesPerSample == 3) v = (v << 8) >> 8;  // sign-extend
            else v = int16_t(v);
            return bytesPerSample == 3 ? v / 256 : v;
        };
        Samples want;
        for (size_t f = 0; f < frames; ++f) {
            if (c.channels <= 2) {
                for (int ch = 0; ch < c.channels; ++ch) want.push_back(int16_t(sample(f, ch)));
            } else {
                const double third = sample(f, 2);
                for (int ch = 0; ch < 2; ++ch) {
                    const double v = std::trunc(sample(f, ch) + 0.7 * third);
                    want.push_back(int16_t(std::max(-32768.0, std::min(32767.0, v))));
                }
            }
        }
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want);
    }
}

TEST(FlacReader, BlocksLargerThanTheRoomAreHandedOutInOrder) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeFlac(dir, "s.flac", 2, 16, 0.5));
    ASSERT_TRUE(makeFlac(dir, "m.flac", 1, 16, 0.5));
    AudioDecoder stereo;
    ASSERT_EQ(stereo.openFile(dir.file("s.flac")), 0);
    int16_t buffer[8192];
    for (int expected : {4608, 4608, 4608, 640 * 4, 4608}) EXPECT_EQ(stereo.readData(buffer, 4608), expected);
    AudioDecoder mono;
    ASSERT_EQ(mono.openFile(dir.file("m.flac")), 0);
    EXPECT_EQ(mono.readData(buffer, 8192), 8192) << "a whole mono block fits";
    EXPECT_EQ(mono.readData(buffer, 100), 100) << "never more than the room";
}

TEST(FlacReader, WidthsWithoutAConversionPlayThroughFFmpeg) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeFlac(dir, "e.flac", 2, 8, 0.5));
    int format = 0;
    const Samples got = decodeFile(dir.file("e.flac"), false, &format);
    EXPECT_EQ(format, AudioDecoder::FORMAT_FFMPEG);
    EXPECT_EQ(got, ffmpegS16(dir.file("e.flac")));
}

}  // namespace
