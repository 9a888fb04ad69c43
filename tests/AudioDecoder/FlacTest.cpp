// FLAC reader: compared with `flac -d` raw output (16 bit byte for byte,
// 24 bit divided by 256 toward zero, wider streams folded to stereo), and the
// hand-out of blocks larger than the caller's room.
#include <gtest/gtest.h>

#include <algorithm>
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

// Full-scale sound made by sox straight at each width (so 24-bit files have
// every low byte, and negative samples that 256 does not divide), in blocks
// of 1152 frames, read with a room of 1153 stereo frames: the splits between
// the caller's buffer and the pending frames fall at every offset. An 8-bit
// stream goes to FFmpeg and comes out as the stored value times 256.
TEST(FlacReader, FullScaleSamplesOfEveryWidthMatchTheReferenceDecoder) {
    struct Case {
        int channels, bits;
    };
    const Case cases[] = {{2, 16}, {1, 16}, {2, 24}, {1, 24}, {2, 8}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.channels) + "ch" + std::to_string(c.bits) + ".flac";
        SCOPED_TRACE(name);
        vxtest::TempDir dir;
        std::vector<std::string> synth = {"sox", "-V1", "-n", "-r", "44100", "-c", std::to_string(c.channels), "-b",
                                          std::to_string(c.bits), dir.file("w.wav"), "synth", "1.1", "sine",
                                          "300-5000"};
        if (c.channels == 2) synth.push_back("pinknoise");
        synth.insert(synth.end(), {"gain", "+3"});  // clips: the extremes of the range occur
        ASSERT_TRUE(make(synth));
        ASSERT_TRUE(make({"flac", "-s", "-f", "--blocksize=1152", "-o", dir.file(name), dir.file("w.wav")}));

        const std::string raw = flacRaw(dir.file(name));
        const size_t width = size_t(c.bits / 8);
        Samples want;
        bool extremes[2] = {false, false};
        for (size_t at = 0; at + width <= raw.size(); at += width) {
            int32_t v = 0;
            std::memcpy(&v, raw.data() + at, width);
            v = int32_t(uint32_t(v) << (32 - 8 * width)) >> (32 - 8 * width);  // sign-extend
            const int32_t top = (1 << (8 * width - 1));
            if (v == top - 1) extremes[0] = true;
            if (v == -top) extremes[1] = true;
            want.push_back(int16_t(c.bits == 8 ? v * 256 : c.bits == 24 ? v / 256 : v));
        }
        EXPECT_TRUE(extremes[0] && extremes[1]) << "the fixture reaches both ends of the range";

        AudioDecoder decoder;
        ASSERT_EQ(decoder.openFile(dir.file(name)), 0);
        EXPECT_EQ(decoder.getFormat(), c.bits == 8 ? AudioDecoder::FORMAT_FFMPEG : AudioDecoder::FORMAT_FLAC);
        const Samples got = decodeAll(decoder, 4612);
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

// The library complains once per block it cannot decode: a program's bytes
// under a ".flac" name and a song whose middle was overwritten each give one
// line naming the file, not one per block (FFmpeg, which then tries the
// program's bytes, says in a few lines that it cannot read them).
TEST(FlacReader, ComplaintsAboutOneFileAreOneLine) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeFlac(dir, "song.flac", 2, 16, 3.0));
    std::string song = vxtest::readFile(dir.file("song.flac"));
    for (size_t at = song.size() / 4; at < song.size() * 3 / 4; at += 7) song[at] = char(0xFF);
    ASSERT_TRUE(vxtest::writeFile(dir.file("damaged.flac"), song));
    ASSERT_TRUE(vxtest::writeFile(dir.file("program.flac"), vxtest::readFile("/usr/bin/flac")));
    for (const char* name : {"damaged.flac", "program.flac"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        {
            AudioDecoder decoder;
            if (decoder.openFile(dir.file(name)) == 0) decodeAll(decoder);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        size_t lines = 0;
        for (size_t at = errors.find("FLAC reader: "); at != std::string::npos; at = errors.find("FLAC reader: ", at + 1))
            ++lines;
        EXPECT_LE(lines, 1u) << errors.substr(0, 2000);
        EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 6) << errors.substr(0, 2000);
        if (lines == 1) {
            EXPECT_NE(errors.find(dir.file(name)), std::string::npos);
        }
    }
}

// Bytes of a FLAC file up to its first audio frame: "fLaC" and the metadata
// blocks (each with a 4-byte header whose top bit marks the last one).
size_t flacHeaderSize(const std::string& file) {
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
        const auto byte = [&](size_t i) { return size_t(static_cast<unsigned char>(file[at + i])); };
        last = (byte(0) & 0x80) != 0;
        at += 4 + (byte(1) << 16 | byte(2) << 8 | byte(3));
    }
    return at;
}

// A song whose audio was changed after it was encoded: the frames of the
// same song at half volume under the first encoding's header, whose MD5
// signature belongs to the full-volume audio. `flac -t` calls it a
// mismatch; the reader says so in one line once it has decoded the whole
// stream. A song closed early, or sought in (the library then stops
// summing), proves nothing and gets no line; an intact song gets none.
TEST(FlacReader, AudioThatDoesNotMatchItsSignatureIsReported) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeSource(dir.file("full.wav"), 44100, 2, 2.0));
    ASSERT_TRUE(make({"sox", dir.file("full.wav"), dir.file("half.wav"), "vol", "0.5"}));
    for (const char* name : {"full", "half"})
        ASSERT_TRUE(make({"flac", "-s", "-f", "--blocksize=4096", "-o", dir.file(std::string(name) + ".flac"),
                          dir.file(std::string(name) + ".wav")}));
    const std::string full = vxtest::readFile(dir.file("full.flac"));
    const std::string half = vxtest::readFile(dir.file("half.flac"));
    ASSERT_TRUE(vxtest::writeFile(dir.file("altered.flac"),
                                  full.substr(0, flacHeaderSize(full)) + half.substr(flacHeaderSize(half))));
    const vxtest::RunResult test = vxtest::run({"flac", "-t", dir.file("altered.flac")});
    ASSERT_NE(test.exitCode, 0);
    ASSERT_NE((test.out + test.err).find("MD5 signature mismatch"), std::string::npos) << test.err;

    enum Reading { kWhole, kFirstReads, kAfterSeek };
    const struct {
        const char* name;
        Reading reading;
        bool reported;
    } cases[] = {{"altered.flac", kWhole, true}, {"full.flac", kWhole, false},
                 {"altered.flac", kFirstReads, false}, {"altered.flac", kAfterSeek, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " reading " + std::to_string(int(c.reading)));
        testing::internal::CaptureStderr();
        Samples got;
        {
            AudioDecoder decoder;
            ASSERT_EQ(decoder.openFile(dir.file(c.name)), 0);
            ASSERT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_FLAC);
            if (c.reading == kFirstReads) {
                int16_t buffer[AudioDecoder::maxReadBytes / 2];
                for (int i = 0; i < 3; ++i) ASSERT_GT(decoder.readData(buffer, sizeof buffer), 0);
            } else {
                if (c.reading == kAfterSeek) decoder.seek(1000);
                got = decodeAll(decoder);
            }
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        const bool reported = errors.find("MD5 signature") != std::string::npos;
        EXPECT_EQ(reported, c.reported) << errors;
        if (reported) {
            EXPECT_NE(errors.find("FLAC reader: " + dir.file(c.name) + ": "), std::string::npos) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            // The song still plays: its audio is that of the half-volume song.
            EXPECT_EQ(got, fromBytes(flacRaw(dir.file("half.flac"))));
        }
    }
}

}  // namespace
