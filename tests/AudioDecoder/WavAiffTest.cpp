// WAV and AIFF readers: real files made by sox and ffmpeg compared with
// ffmpeg's own 16-bit output, float files with value x 32767 truncated, and
// hand-made headers for the conversion and chunk-walk rules.
#include <gtest/gtest.h>

#include <cmath>

#include "DecoderTestSupport.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

// One row per generated file. The rows named wav carry reader number 4 and the aiff and aifc rows
// 5, and the name also becomes the test's suffix, so it must be unique and hold only letters,
// digits and underscores.
struct PcmCase {
    const char* name;
    const char* file;                // fixture name (its ending picks the reader)
    std::vector<std::string> tool;   // how to make it from "SRC" into "OUT"
    int format;                      // reader expected
    bool isFloat;                    // compare with the float rule instead of ffmpeg's s16
};

const PcmCase pcmCases[] = {
    {"wav_u8_stereo", "u8.wav", {"sox", "SRC", "-b", "8", "-e", "unsigned-integer", "OUT"}, 4, false},
    {"wav_s16_mono", "s16m.wav", {"sox", "SRC", "-c", "1", "OUT"}, 4, false},
    {"wav_s16_stereo", "s16.wav", {"sox", "SRC", "OUT"}, 4, false},
    {"wav_s24_stereo", "s24.wav", {"sox", "SRC", "-b", "24", "-t", "wavpcm", "OUT"}, 4, false},
    {"wav_s32_mono", "s32m.wav", {"sox", "SRC", "-c", "1", "-b", "32", "-t", "wavpcm", "OUT"}, 4, false},
    {"wav_s32_stereo", "s32.wav", {"sox", "SRC", "-b", "32", "-t", "wavpcm", "OUT"}, 4, false},
    {"wav_f32_stereo", "f32.wav", {"sox", "SRC", "-b", "32", "-e", "floating-point", "OUT"}, 4, true},
    {"wav_f32_mono", "f32m.wav", {"sox", "SRC", "-c", "1", "-b", "32", "-e", "floating-point", "OUT"}, 4, true},
    {"wav_f64_stereo", "f64.wav", {"sox", "SRC", "-b", "64", "-e", "floating-point", "OUT"}, 4, true},
    {"aiff_s8_stereo", "s8.aiff", {"sox", "SRC", "-b", "8", "OUT"}, 5, false},
    {"aiff_s16_mono", "s16m.aif", {"sox", "SRC", "-c", "1", "-t", "aiff", "OUT"}, 5, false},
    {"aiff_s16_stereo", "s16.aiff", {"sox", "SRC", "OUT"}, 5, false},
    {"aiff_s24_stereo", "s24.aiff", {"sox", "SRC", "-b", "24", "OUT"}, 5, false},
    {"aiff_s32_stereo", "s32.aiff", {"sox", "SRC", "-b", "32", "OUT"}, 5, false},
    {"aifc_sowt_stereo", "sowt.aif", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "pcm_s16le", "-f", "aiff", "OUT"}, 5, false},
    {"aifc_sowt_mono", "sowtm.aif", {"ffmpeg", "-v", "error", "-i", "SRC", "-ac", "1", "-c:a", "pcm_s16le", "-f", "aiff", "OUT"}, 5, false},
    {"aifc_fl32_stereo", "fl32.aif", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "pcm_f32be", "-f", "aiff", "OUT"}, 5, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PcmCase.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }

class PcmFiles : public ::testing::TestWithParam<PcmCase> {};

// Makes the file with the row's tool, decodes it, then decodes the same file with ffmpeg and
// demands equal samples. The reference is taken from the finished file, not from the source, so
// losses in the conversion to 8 bits affect both sides alike.
TEST_P(PcmFiles, DecodeLikeTheReferenceDecoder) {
    const PcmCase& c = GetParam();
    vxtest::TempDir dir;
    const std::string out = dir.file(c.file);
    ASSERT_TRUE(makeFromSource(c.tool, dir.file("src.wav"), out, 1.5));

    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(out), 0);
    EXPECT_EQ(decoder.getFormat(), c.format);
    EXPECT_EQ(decoder.getSamplerate(), 44100.0);
    const Samples got = decodeAll(decoder);
    const int ch = decoder.getNbChannels();
    ASSERT_GT(ch, 0);
    // getLength counts frames while got holds interleaved samples: 66150 stereo frames are 132300
    // samples.
    EXPECT_EQ(static_cast<size_t>(decoder.getLength()) * ch, got.size());

    Samples want;
    if (c.isFloat) {
        for (float f : ffmpegF32(out)) {
            // The product is formed in double, where it is exact, and trunc cuts toward zero: -0.5
            // gives -16383.5 and then -16383, where rounding down would give -16384.
            const double v = std::trunc(double(f) * 32767.0);
            // Clamping has to come before the cast, because converting a double outside the range
            // of int16_t is undefined.
            want.push_back(int16_t(std::max(-32768.0, std::min(32767.0, v))));
        }
    } else {
        want = ffmpegS16(out);
    }
    // A wrong length stops the test here with the two counts, before the contents are compared.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmFiles, ::testing::ValuesIn(pcmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Decodes hand-made bytes saved under `name`.
Samples decodeBytes(const std::vector<uint8_t>& bytes, const char* name, AudioDecoder& decoder) {
    vxtest::TempDir dir;
    const std::string path = dir.file(name);
    // EXPECT is needed here, since the ASSERT macros return without a value and this function
    // returns Samples.
    EXPECT_TRUE(vxtest::writeBytes(path, bytes));
    // A failed open yields an empty result, which callers notice because they expect samples. The
    // decoder belongs to the caller, who can still ask it for format and length afterwards.
    if (decoder.openFile(path) != 0) return {};
    return decodeAll(decoder);
}

TEST(PcmConversion, SampleValuesFollowTheStoredWidthAndOrder) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* name;
        Samples want;
    };
    // Integers keep their top 16 bits: 0x123456 becomes 0x1234, and 0xABCD0102 becomes 0xABCD,
    // which is -21555 as int16_t. Unsigned 8-bit values first lose their offset of 0x80, so 0xFF
    // becomes 0x7F and then 0x7F00, and 0x00 becomes -32768.
    const Case cases[] = {
        {"8-bit WAV is unsigned", wavFile(1, 1, 8000, 8, {0x80, 0xFF, 0x00}), "a.wav", {0, 0x7F00, -32768}},
        {"8-bit AIFF is signed", aiffFile(1, 8000, 8, {0x00, 0x7F, 0x80}), "a.aif", {0, 0x7F00, -32768}},
        {"24-bit WAV little-endian", wavFile(1, 1, 8000, 24, {0x56, 0x34, 0x12}), "a.wav", {0x1234}},
        {"24-bit AIFF big-endian", aiffFile(1, 8000, 24, {0x12, 0x34, 0x56}), "a.aiff", {0x1234}},
        {"24-bit AIFC sowt", aiffFile(1, 8000, 24, {0x56, 0x34, 0x12}, "sowt"), "a.aif", {0x1234}},
        {"32-bit AIFF upper half", aiffFile(1, 8000, 32, {0xAB, 0xCD, 0x01, 0x02}), "a.aif", {int16_t(0xABCD)}},
        {"float beyond full scale clips",
         wavFile(3, 2, 8000, 32, {0, 0, 0xC0, 0x3F, 0, 0, 0xC0, 0xBF}),  // 1.5, -1.5
         "f.wav", {32767, -32768}},
        {"float NaN reads as silence", wavFile(3, 1, 8000, 32, {0, 0, 0xC0, 0x7F}), "n.wav", {0}},
    };
    for (const Case& c : cases) {
        AudioDecoder decoder;
        EXPECT_EQ(decodeBytes(c.file, c.name, decoder), c.want) << c.what;
    }
}

// 16-bit stereo frames whose left sample is the frame number.
std::vector<uint8_t> numberedFrames(int frames) {
    ByteWriter w;
    // The right sample is the negated number, stored as its low 16 bits, so swapped channels or a
    // shift by one sample show up. Frame numbers must stay at or below 32767 to read back
    // unchanged.
    for (int i = 0; i < frames; ++i) w.le16(uint32_t(i)).le16(uint32_t(-i));
    return w.bytes;
}

TEST(PcmChunks, ChunkWalkFindsTheSamples) {
    const std::vector<uint8_t> data = numberedFrames(3000);
    // An odd-sized chunk with its pad byte before the samples.
    ByteWriter odd;
    odd.text("RIFF").le32(0).text("WAVE");
    odd.text("fmt ").le32(16).le16(1).le16(2).le32(44100).le32(44100 * 4).le16(4).le16(16);
    // The stored size 3 leaves out the pad byte. A walk that skipped only three bytes would look
    // for the next header one byte too early.
    odd.text("junk").le32(3).raw({1, 2, 3}).zeros(1);
    odd.text("data").le32(uint32_t(data.size())).raw(data);
    // A "LIST" chunk of size 0: found again by the 128-byte search.
    ByteWriter list;
    list.text("RIFF").le32(0).text("WAVE");
    list.text("fmt ").le32(16).le16(1).le16(2).le32(44100).le32(44100 * 4).le16(4).le16(16);
    // The size says 0 but 40 bytes follow, so stepping by the size lands in zeros instead of on a
    // chunk header.
    list.text("LIST").le32(0).zeros(40);
    list.text("data").le32(uint32_t(data.size())).raw(data);
    // Samples followed by another chunk, which is not sound.
    ByteWriter tail;
    // Taken as sound, the 8 header bytes and 8 content bytes would add four frames and give a
    // length of 3004.
    tail.raw(wavFile(1, 2, 44100, 16, data)).text("LIST").le32(8).raw({9, 9, 9, 9, 9, 9, 9, 9});
    // A data size past the end of the file (a stream that was cut).
    ByteWriter cut;
    cut.text("RIFF").le32(0).text("WAVE");
    cut.text("fmt ").le32(16).le16(1).le16(2).le32(44100).le32(44100 * 4).le16(4).le16(16);
    // 12002 bytes really follow the header. At 4 bytes per frame that is 3000 whole frames, and
    // the 2 bytes left over must be dropped.
    cut.text("data").le32(0xFFFFFFFF).raw(data).raw({7, 7});  // and half a frame

    for (const auto* file : {&odd.bytes, &list.bytes, &tail.bytes, &cut.bytes}) {
        AudioDecoder decoder;
        const Samples got = decodeBytes(*file, "c.wav", decoder);
        ASSERT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_WAV);
        EXPECT_EQ(decoder.getLength(), 3000);
        ASSERT_EQ(got.size(), 6000u);
        // The left sample of the last frame proves both that the start was not shifted and that
        // nothing is lost at the end.
        EXPECT_EQ(got[2 * 2999], 2999);
    }
}

// The search after a broken chunk looks at byte positions 0 to 123 behind
// its header: "data" at 123 (its size already past the 128 bytes) is found,
// at 124 it is not.
TEST(PcmChunks, ResyncFindsDataUpToPosition123) {
    const std::vector<uint8_t> data = numberedFrames(500);
    // With a gap of 123 the name fills bytes 123 to 126, and its size field runs from 127 to 130.
    for (const auto& [gap, opens] : {std::pair{0u, true}, std::pair{123u, true}, std::pair{124u, false}}) {
        SCOPED_TRACE("data at " + std::to_string(gap));
        ByteWriter w;
        w.text("RIFF").le32(0).text("WAVE");
        w.text("fmt ").le32(16).le16(1).le16(2).le32(44100).le32(44100 * 4).le16(4).le16(16);
        w.text("LIST").le32(0).zeros(gap);
        w.text("data").le32(uint32_t(data.size())).raw(data);
        vxtest::TempDir dir;
        ASSERT_TRUE(vxtest::writeBytes(dir.file("r.wav"), w.bytes));
        AudioDecoder decoder;
        // Asks the WAV reader directly, so the result does not depend on how openFile picks a
        // reader.
        ASSERT_EQ(decoder.openFileWav(dir.file("r.wav")) == 0, opens);
        if (!opens) continue;
        EXPECT_EQ(decoder.getLength(), 500);
        const Samples got = decodeAll(decoder);
        ASSERT_EQ(got.size(), 1000u);
        EXPECT_EQ(got[2 * 499], 499);
    }
}

TEST(PcmChunks, SeekLandsOnTheFrame) {
    const std::vector<uint8_t> data = numberedFrames(5000);
    // The frames are little-endian, so the AIFF variant needs the "sowt" type; plain AIFF samples
    // are big-endian.
    for (const auto& [bytes, name] : {std::pair{wavFile(1, 2, 44100, 16, data), "s.wav"},
                                      std::pair{aiffFile(2, 44100, 16, data, "sowt"), "s.aif"}}) {
        vxtest::TempDir dir;
        ASSERT_TRUE(vxtest::writeBytes(dir.file(name), bytes));
        AudioDecoder decoder;
        ASSERT_EQ(decoder.openFile(dir.file(name)), 0);
        // Covers a jump forward, a return to the start, the last frame, where a single frame is
        // left to read, and a jump back from there.
        for (unsigned target : {1000u, 0u, 4999u, 2500u}) {
            decoder.seek(target);
            int16_t frame[4608];
            ASSERT_GT(decoder.readData(frame, sizeof frame), 0);
            EXPECT_EQ(frame[0], int16_t(target)) << name;
        }
        // Frames run from 0 to 4999, so 5000 is the first position without sound.
        decoder.seek(5000);
        int16_t frame[4608];
        EXPECT_EQ(decoder.readData(frame, sizeof frame), 0) << "seek to the end reads nothing";
    }
}

TEST(PcmChunks, ReadsStayWithinTheRoomAndTheDocumentedBlock) {
    const std::vector<uint8_t> data = numberedFrames(3000);
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::writeBytes(dir.file("r.wav"), wavFile(1, 2, 44100, 16, data)));
    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(dir.file("r.wav")), 0);
    int16_t buffer[8192];
    // Room and result are both in bytes: the buffer offers 16384, yet one read gives 1024 frames
    // of 4 bytes.
    EXPECT_EQ(decoder.readData(buffer, sizeof buffer), 4096) << "1024 frames per read";
    // Ten bytes hold two whole frames; the remaining two bytes stay unused rather than receiving
    // half a frame.
    EXPECT_EQ(decoder.readData(buffer, 10), 8) << "whole frames within the room";
}

}  // namespace
