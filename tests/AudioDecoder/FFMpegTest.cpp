// FFmpeg reader: Ogg Vorbis, AAC in .m4a, WMA, Opus, 5.1 AAC (folded to
// stereo), FLAC in Ogg, ALAC, and files whose ending lies about their format,
// compared with `ffmpeg -f s16le`; lengths against ffprobe's durations; the
// first audio stream after a video stream; the libraries songs need; and the
// open failures' codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

extern "C" {
#include <libswscale/swscale.h>
}

#include "DecoderTestSupport.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

struct CodecCase {
    const char* name;
    const char* file;
    std::vector<std::string> options;  // ffmpeg encoding options
    int sourceChannels;
    int rate;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

const CodecCase codecCases[] = {
    {"ogg_vorbis", "v.ogg", {"-c:a", "libvorbis", "-q:a", "4"}, 2, 44100},
    {"aac_m4a", "a.m4a", {"-c:a", "aac", "-b:a", "128k"}, 2, 44100},
    {"wma", "w.wma", {"-c:a", "wmav2", "-b:a", "128k"}, 2, 44100},
    {"opus", "o.opus", {"-c:a", "libopus", "-b:a", "96k"}, 2, 48000},
    {"aac_5_1_folded", "s.m4a", {"-c:a", "aac", "-b:a", "256k"}, 6, 44100},
    {"mono_ogg", "m.ogg", {"-c:a", "libvorbis", "-ac", "1"}, 1, 44100},
    {"flac_in_ogg", "f.oga", {"-c:a", "flac"}, 2, 44100},
    {"alac_m4a", "l.m4a", {"-c:a", "alac"}, 2, 44100},
    {"aac_mono_48k", "n.m4a", {"-c:a", "aac", "-ac", "1"}, 1, 48000},
    // Files whose ending names another format than their bytes.
    {"ogg_named_m4a", "v.m4a", {"-c:a", "libvorbis", "-f", "ogg"}, 2, 44100},
    {"m4a_named_ogg", "a.ogg", {"-c:a", "aac", "-f", "ipod"}, 2, 44100},
    {"mp3_named_ogg", "p.ogg", {"-c:a", "libmp3lame", "-f", "mp3"}, 2, 44100},
    {"opus_named_mp4", "o.mp4", {"-c:a", "libopus", "-f", "ogg"}, 2, 48000},
};

class CodecFiles : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecFiles, MatchFFmpegsOwnOutput) {
    const CodecCase& c = GetParam();
    vxtest::TempDir dir;
    const std::string src = dir.file("src.wav");
    const std::string out = dir.file(c.file);
    ASSERT_TRUE(makeSource(src, c.rate, c.sourceChannels == 1 ? 2 : c.sourceChannels, 2.0));
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", src};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(out);
    ASSERT_TRUE(make(argv));

    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(out), 0);
    EXPECT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_FFMPEG);
    EXPECT_EQ(decoder.getSamplerate(), c.rate);
    const int outChannels = std::min(c.sourceChannels, 2);
    EXPECT_EQ(decoder.getNbChannels(), outChannels);
    const Samples got = decodeAll(decoder);

    const Samples ref = ffmpegS16(out);
    Samples want;
    if (c.sourceChannels <= 2) {
        want = ref;
    } else {
        for (size_t f = 0; f + size_t(c.sourceChannels) <= ref.size(); f += size_t(c.sourceChannels)) {
            for (int ch = 0; ch < 2; ++ch) {
                const double v = std::trunc(ref[f + size_t(ch)] + 0.7 * ref[f + 2]);
                want.push_back(int16_t(std::max(-32768.0, std::min(32767.0, v))));
            }
        }
    }
    ASSERT_GT(want.size(), size_t(c.rate));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
    // The length comes from the container's duration: within a couple of codec
    // frames (priming, padding) of what decodes.
    EXPECT_NEAR(double(decoder.getLength()), double(got.size() / size_t(outChannels)), 4096.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecFiles, ::testing::ValuesIn(codecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A song's length is the container's duration as FFmpeg gives it (whole
// microseconds, as ffprobe prints it) in frames, rounded down, also where the
// song's own header already tells it; 54,440 frames at 44.1 kHz are
// 1,234,467.1 us, one frame short of the stream's own count once rounded.
TEST(FFMpegReader, LengthIsTheContainersDurationAsFFprobeTellsIt) {
    vxtest::TempDir dir;
    const std::string src = dir.file("src.wav");
    ASSERT_TRUE(make({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", src, "synth", "54440s", "sine", "330",
                      "vol", "0.5"}));
    const std::vector<std::vector<std::string>> encodings = {
        {"-c:a", "libvorbis", dir.file("v.ogg")},
        {"-c:a", "libvorbis", "-output_ts_offset", "1.5", dir.file("late.ogg")},
        {"-c:a", "libopus", dir.file("o.opus")},
        {"-c:a", "aac", dir.file("a.m4a")},
        {"-c:a", "aac", "-output_ts_offset", "0.5", dir.file("late.m4a")},
    };
    for (const auto& encoding : encodings) {
        const std::string& out = encoding.back();
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", src};
        argv.insert(argv.end(), encoding.begin(), encoding.end());
        ASSERT_TRUE(make(argv));
        const std::string seconds =
            runOutput({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out});
        AudioDecoder decoder;
        ASSERT_EQ(decoder.openFile(out), 0) << out;
        EXPECT_EQ(decoder.getLength(), int(std::floor(std::stod(seconds) * decoder.getSamplerate()))) << out;
    }
}

TEST(FFMpegReader, DecodesTheFirstAudioStreamAfterAVideoStream) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeSource(dir.file("a.wav"), 44100, 2, 1.0));
    ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=32x32:rate=5", "-i",
                      dir.file("a.wav"), "-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
                      "pcm_s16le", dir.file("v.mkv")}));
    int format = 0;
    const Samples got = decodeFile(dir.file("v.mkv"), false, &format);
    EXPECT_EQ(format, AudioDecoder::FORMAT_FFMPEG);
    EXPECT_EQ(got, ffmpegS16(dir.file("a.wav")));
}

// Songs need FFmpeg's demuxing, decoding and resampling libraries alone: its
// scaling and filter libraries (and the many libraries of their own they
// pull in) are opened by the first call of one of theirs. In a fresh
// process: an Ogg and an M4A song decode with neither mapped, and a scaler
// asked for afterwards maps both.
TEST(FFMpegReader, SongsOpenWithoutTheVideoLibraries) {
    vxtest::TempDir dir;
    const std::string src = dir.file("src.wav"), ogg = dir.file("v.ogg"), m4a = dir.file("a.m4a");
    ASSERT_TRUE(makeSource(src, 44100, 2, 1.0));
    ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-i", src, "-c:a", "libvorbis", ogg}));
    ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-i", src, "-c:a", "aac", m4a}));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto mapped = [](const char* name) {
                std::ifstream maps("/proc/self/maps");
                std::string line;
                while (std::getline(maps, line))
                    if (line.find(name) != std::string::npos) return true;
                return false;
            };
            const bool songs = !decodeFile(ogg).empty() && !decodeFile(m4a).empty();
            const bool videoAtFirst = mapped("libswscale.so") || mapped("libavfilter.so");
            SwsContext* scaler = sws_getContext(16, 16, AV_PIX_FMT_RGB24, 16, 16, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                                nullptr, nullptr, nullptr);
            const bool videoThen = scaler && mapped("libswscale.so") && mapped("libavfilter.so");
            sws_freeContext(scaler);
            std::fprintf(stderr, "songs decoded %d, video libraries mapped at first %d, after the scaler %d\n",
                         int(songs), int(videoAtFirst), int(videoThen));
            std::exit(songs && !videoAtFirst && videoThen ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FFMpegReader, OpenFailuresGiveTheirCodes) {
    vxtest::TempDir dir;
    ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=32x32:rate=5", "-c:v",
                      "mpeg4", dir.file("silent.mp4")}));
    ASSERT_TRUE(vxtest::writeFile(dir.file("noise.xyz"), std::string(3000, '\x5a')));
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {dir.file("silent.mp4"), AudioDecoder::FFMPEG_ERR_NO_AUDIO},
        {dir.file("missing.ogg"), AudioDecoder::FFMPEG_ERR_OPEN},
        {dir.file("noise.xyz"), AudioDecoder::FFMPEG_ERR_OPEN},
        // Paths are files only: no network, no other protocols.
        {"http://127.0.0.1:9/stream.ogg", AudioDecoder::FFMPEG_ERR_OPEN},
        {"concat:" + dir.file("silent.mp4") + "|" + dir.file("silent.mp4"), AudioDecoder::FFMPEG_ERR_OPEN},
    };
    for (const Case& c : cases) {
        AudioDecoder decoder;
        EXPECT_EQ(decoder.openFile(c.path), c.code) << c.path;
        EXPECT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_NONE);
        int16_t buffer[16];
        EXPECT_EQ(decoder.readData(buffer, sizeof buffer), -1);
    }
}

}  // namespace
