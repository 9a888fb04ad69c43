// Recorder: every file format read back by the reference tools (ffprobe,
// ffmpeg, sox, xxd, flac, metaflac, vorbiscomment, ogginfo, oggz-validate),
// formats chosen by name, the float-to-16-bit rounding, waiting for sound,
// the rings and the record thread.
#include "Recorder.h"
#include "RecorderTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

using rectest::decode;

namespace {

// Frames fed through processNow are counted straight away, with no finish needed: the WAV test
// reads its 1000 ms right after this. A single value left over at the end is ignored.
void feedNow(Recorder& r, const std::vector<int16_t>& v) {
    for (size_t i = 0; i + 1 < v.size(); i += 2)
        r.processNow(v[i], v[i + 1]);
}

// Through the conversion's ring: every frame arrives, however fast.
void feedRing(Recorder& r, const std::vector<int16_t>& v) {
    for (size_t i = 0; i + 1 < v.size(); i += 2)
        r.process(v[i], v[i + 1]);
}

class RecorderTest : public ::testing::Test {
protected:
    // Runs after the locals of a test are destroyed, so each test must leave no recorder alive,
    // and the record thread has to stop with the last one.
    void TearDown() override {
        EXPECT_EQ(Recorder::countLiveRecorders(), 0);
        EXPECT_FALSE(Recorder::isRecordThreadRunning());
    }
    vxtest::TempDir dir;
};

TEST_F(RecorderTest, WavOf44100FramesHasTheRightSizesAndSamples) {
    if (!vxtest::requireTool("xxd") || !vxtest::requireTool("ffprobe"))
        return;
    const std::string path = dir.file("a.wav");
    const auto in = rectest::noise(44100);
    {
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 44100, path, 2);
        ASSERT_FALSE(r.isFailed());
        feedNow(r, in);
        // Parameter 4 is the recorded time in milliseconds, here 44,100 frames at 44,100 Hz;
        // parameter 3 is the format number.
        EXPECT_DOUBLE_EQ(r.getParameter(4), 1000.0);
        EXPECT_EQ(r.getParameter(3), 1.0);
        EXPECT_TRUE(r.finish());
    }
    // 44,100 frames of 4 bytes, stored low byte first: 0x0002b110 is 176,400. The RIFF size adds
    // the 44 header bytes less the 8 it does not count.
    EXPECT_EQ(rectest::xxdHex(path, 40, 4), "10b10200");   // data 176,400
    EXPECT_EQ(rectest::xxdHex(path, 4, 4), "34b10200");    // RIFF 176,436
    EXPECT_EQ(decode(path), in);
}

TEST_F(RecorderTest, SixChannelWavHasBlockAlign12AndEveryChannelInOrder) {
    if (!vxtest::requireTool("ffprobe"))
        return;
    const std::string path = dir.file("six.wav");
    std::vector<float> frames;
    std::vector<int16_t> want;
    {
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 48000, path, 6);
        ASSERT_FALSE(r.isFailed());
        for (int i = 0; i < 4800; ++i) {
            float f[6];
            for (int c = 0; c < 6; ++c) {
                // Whole numbers from -10000 to 9999, so the conversion to 16 bits neither rounds
                // nor limits. The offset of 1000 per channel makes swapped channels show.
                f[c] = static_cast<float>((i * 37 + c * 1000) % 20000 - 10000);
                want.push_back(static_cast<int16_t>(f[c]));
            }
            r.processInterleaved(f, 1);
        }
    }
    EXPECT_EQ(rectest::xxdHex(path, 32, 2), "0c00");        // block align 12
    EXPECT_EQ(rectest::xxdHex(path, 28, 4), "00ca0800");    // byte rate 576,000
    // ffprobe prints the fields in its own order, the sample rate first, whatever order they are
    // asked in.
    const vxtest::RunResult probe =
        vxtest::run({"ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.out, "48000,6\n");
    const vxtest::RunResult pcm = vxtest::run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
    std::vector<int16_t> got(pcm.out.size() / 2);
    std::memcpy(got.data(), pcm.out.data(), got.size() * 2);
    EXPECT_EQ(got, want);
}

TEST_F(RecorderTest, AiffHeaderAndSamplesReadBackBySox) {
    if (!vxtest::requireTool("sox") || !vxtest::requireTool("xxd"))
        return;
    const std::string path = dir.file("a.aiff");
    const int n = 12345;
    const auto in = rectest::noise(n, 3);
    {
        Recorder r(Recorder::FORMAT_AIFF, 1.0f, 44100, path, 2);
        ASSERT_FALSE(r.isFailed());
        // No finish here: the destructor at the end of the block has to complete the file and its
        // header.
        feedRing(r, in);
    }
    // AIFF stores the rate as an 80-bit float, high byte first: 400e is the exponent 15 plus the
    // bias 16383, and ac44 at the top of the mantissa is 44,100.
    EXPECT_EQ(rectest::xxdHex(path, 28, 10), "400eac44000000000000");
    // 54 header bytes less the 8 that the size leaves out give the 46; the sound chunk further
    // down counts 8 bytes of its own fields with the samples.
    EXPECT_EQ(rectest::xxdHex(path, 4, 4), "0000c112");    // 4n + 46 = 49,426
    EXPECT_EQ(rectest::xxdHex(path, 22, 4), "00003039");   // n
    EXPECT_EQ(rectest::xxdHex(path, 42, 4), "0000c0ec");   // 4n + 8
    EXPECT_EQ(rectest::soxInfo("-s", path), std::to_string(n));
    EXPECT_EQ(rectest::soxInfo("-r", path), "44100");
    EXPECT_EQ(decode(path), in);
}

TEST_F(RecorderTest, FlacReadsBackExactlyAndFlacAndMetaflacAgree) {
    if (!vxtest::requireTool("flac") || !vxtest::requireTool("metaflac"))
        return;
    const std::string path = dir.file("a.flac");
    const int n = 100000;
    const auto in = rectest::noise(n, 11);
    {
        Recorder r(Recorder::FORMAT_FLAC, 1.0f, 48000, path, 2);
        ASSERT_FALSE(r.isFailed());
        feedRing(r, in);
        EXPECT_TRUE(r.finish());
    }
    // -t decodes the file and compares it with the MD5 sum in its header.
    EXPECT_TRUE(vxtest::runOk({"flac", "-t", "-s", path}));
    const vxtest::RunResult meta = vxtest::run(
        {"metaflac", "--show-total-samples", "--show-sample-rate", "--show-channels", "--show-bps", path});
    EXPECT_EQ(meta.out, std::to_string(n) + "\n48000\n2\n16\n");
    EXPECT_EQ(decode(path), in);
}

TEST_F(RecorderTest, OggCarriesItsCommentAndSerialAndKeepsThePartialLastBlock) {
    for (const char* tool : {"vorbiscomment", "ogginfo", "oggz-validate", "oggdec"})
        if (!vxtest::requireTool(tool))
            return;
    const std::string path = dir.file("a.ogg");
    const int n = 40 * 1024 + 700;   // the last 700 frames wait in the encoder's block
    const auto in = rectest::tones(n);
    {
        // By name with quality -1: Ogg Vorbis at quality 0.5 (nominal 160 kbit/s).
        Recorder r(path, 44100, -1.0f, 2);
        ASSERT_EQ(r.getParameter(3), 3.0);
        // The recorder is destroyed without finish, so its destructor must also encode the 700
        // frames that fill no block of 1024.
        feedRing(r, in);
    }
    EXPECT_NE(vxtest::run({"vorbiscomment", "-l", path}).out.find("ENCODER=Vellmix"), std::string::npos);
    const vxtest::RunResult info = vxtest::run({"ogginfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.out;
    EXPECT_NE(info.out.find("serial: 000003e7"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Nominal bitrate: 160.000000 kb/s"), std::string::npos) << info.out;
    EXPECT_TRUE(vxtest::runOk({"oggz-validate", path}));
    const std::string raw = dir.file("a.raw");
    // Raw 16-bit signed output, low byte first, has no header, so its size is the frame count
    // times 4: 41,660 frames make 166,640 bytes.
    ASSERT_TRUE(vxtest::runOk({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", raw, path}));
    const auto bytes = vxtest::readBytes(raw);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(n) * 4) << "every frame, the last 700 too";
    std::vector<int16_t> got(bytes.size() / 2);
    std::memcpy(got.data(), bytes.data(), got.size() * 2);
    // Vorbis is lossy, so the samples are judged by signal-to-noise ratio and not for equality.
    EXPECT_GT(rectest::snrDb(in, got, 0), 20.0);
}

TEST_F(RecorderTest, Mp3Is192kbitAndAStopMidFrameIsPaddedWithSilence) {
    if (!vxtest::requireTool("ffprobe"))
        return;
    const std::string path = dir.file("a.mp3");
    const int n = 44100 * 3 + 500;   // not a whole number of codec frames
    const auto in = rectest::tones(n);
    {
        // By name with quality 0: MP3 at 192 kbit/s.
        Recorder r(path, 44100, 0.0f, 2);
        ASSERT_EQ(r.getParameter(3), 2.0);
        feedRing(r, in);
        EXPECT_TRUE(r.finish());
        const double frames = r.getParameter(4) * 44100 / 1000.0;
        // MP3 frames hold 1152 samples per channel: 132,800 frames round up to 116 * 1152 =
        // 133,632. The time is read after finish because the last codec frame is filled up there.
        EXPECT_NEAR(frames, (n + 1151) / 1152 * 1152, 0.01) << "padding counts as recorded";
    }
    const vxtest::RunResult probe = vxtest::run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,bit_rate,sample_rate,channels", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.out, "mp3,44100,2,192000\n");
    const auto got = decode(path);
    EXPECT_GE(got.size(), in.size());
    EXPECT_GT(rectest::snrDb(in, got, 3000), 15.0);
}

// The MP3 file holds exactly the frames that ffmpeg's libmp3lame encoder
// makes of the same PCM at 192 kbit/s (without the tag and the Xing frame
// ffmpeg adds), fed through the conversion's ring and through the audio
// callback's float ring alike (frame by frame and in the mixing pass's
// blocks); the length is no whole number of codec frames.
TEST_F(RecorderTest, Mp3BytesEqualFfmpegLibmp3lameOnTheSamePcm) {
    if (!vxtest::requireTool("ffmpeg"))
        return;
    const int n = 44100 * 4 + 777;
    auto pcm = rectest::tones(n);
    const auto hiss = rectest::noise(n);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(pcm[i] + hiss[i] / 64);
    const std::string raw = dir.file("in.raw"), reference = dir.file("ref.mp3");
    {
        FILE* f = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(pcm.data(), 2, pcm.size(), f), pcm.size());
        // Buffered bytes may fail to reach the disk as late as fclose, and ffmpeg needs the
        // complete file.
        ASSERT_EQ(std::fclose(f), 0);
    }
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", raw, "-c:a",
                               "libmp3lame", "-b:a", "192k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3",
                               reference}));
    const std::string expected = vxtest::readFile(reference);
    // At 192 kbit/s a second takes 24,000 bytes, so four seconds make about 96,000. The bound
    // stops a cut-off reference from being compared.
    ASSERT_GT(expected.size(), 90000u);
    std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The floats are whole numbers, so rounding returns exactly the 16-bit values they came
        // from, and all four feeds can match one reference.
        left[static_cast<size_t>(i)] = pcm[2 * static_cast<size_t>(i)];
        right[static_cast<size_t>(i)] = pcm[2 * static_cast<size_t>(i) + 1];
    }
    enum Feed { kShorts, kShortBlocks, kFloats, kFloatBlocks };
    const char* names[] = {"shorts", "short blocks", "floats", "float blocks"};
    for (Feed feed : {kShorts, kShortBlocks, kFloats, kFloatBlocks}) {
        const std::string path = dir.file(std::to_string(feed) + ".mp3");
        {
            // Four seconds fit in the audio ring: nothing is dropped.
            Recorder r(path, 44100, 192.0f, 2);
            for (int i = 0; i < n; i += 512) {
                // 177,177 frames are 346 blocks of 512 and a last one of 25.
                const int count = std::min(512, n - i);
                // The element type picks the ring: 16-bit values take the conversion's ring, which
                // waits when full, and floats the audio ring, which drops.
                if (feed == kShorts)
                    for (int k = i; k < i + count; ++k) r.process(pcm[2 * k], pcm[2 * k + 1]);
                else if (feed == kShortBlocks)
                    r.processFrames(&pcm[2 * static_cast<size_t>(i)], count);
                else if (feed == kFloats)
                    for (int k = i; k < i + count; ++k) r.process(left[k], right[k]);
                else
                    r.processBlock(&left[i], &right[i], count);
            }
            EXPECT_TRUE(r.finish());
            EXPECT_EQ(r.getDroppedFrames(), 0u);
        }
        // Compared inside EXPECT_TRUE so that a failure does not print about 96 kB of binary data.
        EXPECT_TRUE(vxtest::readFile(path) == expected) << names[feed];
    }
}

// Formats chosen by the name's ending (any letter case) with their qualities.
TEST_F(RecorderTest, NamesChooseTheFormat) {
    // Format 0 means none was recognised. The dot counts: `wav` alone has no ending and fails, as
    // .txt does.
    const struct {
        const char* name;
        float quality;
        int format;
    } cases[] = {
        {"a.WAVE", 5.0f, 1}, {"b.Wav", 1.0f, 1}, {"c.mp3", 0.0f, 2},  {"d.ogg", -1.0f, 3},
        {"e.AIF", 1.0f, 9},  {"f.aiff", 1.0f, 9}, {"g.flac", 1.0f, 10}, {"h.txt", 1.0f, 0}, {"wav", 1.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r(dir.file(c.name), 44100, c.quality, 2);
        EXPECT_EQ(r.getParameter(3), c.format);
        EXPECT_EQ(r.isFailed(), c.format == 0);
        // Checked while the recorder is alive: a new target exists from the moment it opens, and a
        // failed one creates no file.
        EXPECT_EQ(std::filesystem::exists(dir.file(c.name)), c.format != 0);
    }
    // The format is given by number here. 5 is none of the formats, and the .wav in the name does
    // not help.
    Recorder five(5, 1.0f, 44100, dir.file("x.wav"), 2);
    EXPECT_TRUE(five.isFailed());
    EXPECT_EQ(five.getParameter(3), 0.0);
    // The other parameters.
    Recorder r(Recorder::FORMAT_WAV, 1.0f, 32000, dir.file("p.wav"), 2);
    EXPECT_EQ(r.getParameter(2), 32000.0);
    EXPECT_EQ(r.getParameter(6), 2.0);
    EXPECT_EQ(r.getParameter(99), 0.0);
    r.processNow(-200, 100);
    EXPECT_EQ(r.getParameter(7), 100.0) << "a negative sample never raises the peak";
}

TEST_F(RecorderTest, FloatsAreRoundedAndLimitedAsDocumented) {
    const std::string path = dir.file("round.wav");
    // Exact halves go towards zero, 0.5 to 0 and 1.5 to 1, while 0.6 goes to 1 and -0.6 to -1. The
    // limits are symmetric: -40000 becomes -32767, not -32768.
    const float in[] = {0.6f, 0.5f, -0.6f, 40000.0f, -40000.0f, 32767.4f, -0.4f, 1.5f};
    const int16_t want[] = {1, 0, -1, 32767, -32767, 32767, 0, 1};
    {
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 44100, path, 2);
        for (size_t i = 0; i < std::size(in); i += 2)
            r.process(in[i], in[i + 1]);
    }
    EXPECT_EQ(decode(path), std::vector<int16_t>(std::begin(want), std::end(want)));
}

TEST_F(RecorderTest, WaitForSoundKeepsTheFirstFrameWithOneNonZeroValue) {
    const std::string path = dir.file("wait.wav");
    {
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 44100, path, 2);
        // Parameter 8 turns waiting on, and the recorder clears it when the first frame with sound
        // arrives.
        r.setParameter(8, 1.0);
        EXPECT_EQ(r.getParameter(8), 1.0);
        for (int i = 0; i < 1000; ++i)
            r.process(0.0f, 0.0f);
        r.process(0.0f, 5.0f);
        // Silence after the start is kept; just the 1000 silent frames before the first sound are
        // dropped.
        r.process(0.0f, 0.0f);
        r.process(7.0f, -7.0f);
        // Works through the ring now, so that the cleared parameter can be read while the recorder
        // is still open.
        r.processBuffer();
        EXPECT_EQ(r.getParameter(8), 0.0);
    }
    EXPECT_EQ(decode(path), (std::vector<int16_t>{0, 5, 0, 0, 7, -7}));
}

TEST_F(RecorderTest, AnExistingTargetIsReplacedOnlyWhenTheRecordingCompletes) {
    const std::string path = dir.file("1.wav");
    ASSERT_TRUE(vxtest::writeFile(path, "old"));
    const auto in = rectest::noise(70000, 5);
    {
        std::unique_ptr<SampleRecorder> r(Recorder::createSampleRecorder(1, 1.0f, 48000, path, 2));
        // feedNow takes a Recorder, so this cast relies on the factory having made one.
        feedNow(static_cast<Recorder&>(*r), in);
        EXPECT_EQ(vxtest::readFile(path), "old") << "replaced only when finished";
        EXPECT_TRUE(r->finish());
    }
    // Just one entry: whatever held the recording until then is gone from the folder.
    EXPECT_EQ(vxtest::folderEntries(dir.path()).size(), 1u);
    EXPECT_EQ(decode(path), in);
    // A folder that does not exist: nothing is written, finish says so.
    std::unique_ptr<SampleRecorder> missing(Recorder::createSampleRecorder(1, 1.0f, 44100, dir.file("no/2.wav"), 2));
    // Feeding a recorder that could not open is allowed and has no effect; the failure shows in
    // finish.
    missing->processNow(1, 2);
    EXPECT_FALSE(missing->finish());
    EXPECT_EQ(vxtest::folderEntries(dir.path()).size(), 1u);
}

// The audio producer never waits: a full ring drops frames and counts them.
// The conversion's producer waits instead, so all of its frames arrive.
TEST_F(RecorderTest, AFullAudioRingDropsAndCountsWhileTheConversionWaits) {
    const int pushed = 4000000;   // eight times what the float ring holds, faster than any drain
    {
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 44100, dir.file("drop.wav"), 2);
        for (int i = 0; i < pushed; ++i)
            r.process(1.0f, -1.0f);
        r.finish();
        EXPECT_GT(r.getDroppedFrames(), 0u);
        // At 44,100 Hz a millisecond is 44.1 frames. Recorded and dropped frames add up to those
        // pushed, but not before finish has emptied the ring.
        EXPECT_NEAR(r.getParameter(4) * 44.1 + r.getDroppedFrames(), pushed, 0.5);
    }
    {
        // The same in the mixing pass's blocks: what does not fit is counted.
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 44100, dir.file("dropBlocks.wav"), 2);
        const std::vector<float> left(512, 1.0f), right(512, -1.0f);
        for (int i = 0; i < pushed; i += 512)
            r.processBlock(left.data(), right.data(), 512);
        r.finish();
        EXPECT_GT(r.getDroppedFrames(), 0u);
        // The last block is pushed whole: 4,000,000 frames round up to 7,813 blocks of 512, or
        // 4,000,256.
        EXPECT_NEAR(r.getParameter(4) * 44.1 + r.getDroppedFrames(), (pushed + 511) / 512 * 512, 0.5);
    }
    {
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 44100, dir.file("wait.wav"), 2);
        // The casts choose the 16-bit overload, whose caller waits for room in the ring.
        for (int i = 0; i < pushed / 2; ++i)
            r.process(int16_t(1), int16_t(-1));
        r.finish();
        EXPECT_EQ(r.getDroppedFrames(), 0u);
        EXPECT_NEAR(r.getParameter(4) * 44.1, pushed / 2, 0.5);
    }
}

// The conversion's blocks go round the ring several times, split where the
// ring ends: the file holds every frame in order.
TEST_F(RecorderTest, TheConversionsBlocksArriveWholeAndInOrderRoundTheRing) {
    const int frames = 1300000;   // about 2.7 times what the ring holds
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    // The product wraps at 16 bits. As 7919 is odd, the pattern runs through 65,536 different
    // values before it repeats, so a misplaced block shows.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(i * 7919u);
    const std::string path = dir.file("blocks.wav");
    {
        Recorder r(Recorder::FORMAT_WAV, 1.0f, 44100, path, 2);
        for (int i = 0; i < frames; i += 777)
            r.processFrames(&pcm[2 * static_cast<size_t>(i)], std::min(777, frames - i));
        EXPECT_TRUE(r.finish());
    }
    const std::string bytes = vxtest::readFile(path);
    // Has to hold before the comparison, which would otherwise read past the end of a short file.
    ASSERT_EQ(bytes.size(), 44 + 2 * pcm.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 44, pcm.data(), 2 * pcm.size()), 0);
}

TEST_F(RecorderTest, TheRecordThreadDrainsAndFollowsTheLiveRecorders) {
    auto a = std::make_unique<Recorder>(Recorder::FORMAT_WAV, 1.0f, 44100, dir.file("a.wav"), 2);
    auto b = std::make_unique<Recorder>(Recorder::FORMAT_WAV, 1.0f, 44100, dir.file("b.wav"), 2);
    EXPECT_TRUE(Recorder::isRecordThreadRunning());
    for (int i = 0; i < 4410; ++i)
        b->process(100.0f, 100.0f);
    // The thread drains within its period and pushes the bytes out (the
    // size is published after the frames are counted).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to ten seconds instead of trusting one pause; 4410 frames of 4 bytes and the 44
    // header bytes make 17,684.
    while (b->getParameter(5) < 44.0 + 4410 * 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(b->getParameter(5), 44.0 + 4410 * 4);
    EXPECT_DOUBLE_EQ(b->getParameter(4), 100.0);
    a.reset();
    EXPECT_TRUE(Recorder::isRecordThreadRunning()) << "restarted for the recorder left";
    EXPECT_EQ(Recorder::countLiveRecorders(), 1);
    b.reset();
    EXPECT_FALSE(Recorder::isRecordThreadRunning());
}

TEST_F(RecorderTest, AnEleventhLiveRecorderOpensFailed) {
    std::vector<std::unique_ptr<Recorder>> live;
    for (int i = 0; i < Recorder::kMaxRecorders; ++i) {
        live.push_back(std::make_unique<Recorder>(Recorder::FORMAT_WAV, 1.0f, 44100,
                                                  dir.file(std::to_string(i) + ".wav"), 2));
        EXPECT_FALSE(live.back()->isFailed());
    }
    {
        Recorder extra(Recorder::FORMAT_WAV, 1.0f, 44100, dir.file("extra.wav"), 2);
        EXPECT_TRUE(extra.isFailed());
        EXPECT_EQ(extra.getParameter(3), 0.0);
        extra.process(1.0f, 1.0f);
        // The 16-bit feed waits on a full ring, but with a recorder that failed to open it must
        // return, or the test would hang.
        extra.process(int16_t(1), int16_t(1));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("extra.wav")));
    // The slot is freed by the destructor, so ending one recorder is enough for a new one to open.
    live.pop_back();
    Recorder again(Recorder::FORMAT_WAV, 1.0f, 44100, dir.file("again.wav"), 2);
    EXPECT_FALSE(again.isFailed()) << "a freed slot is taken again";
    live.clear();
}

} // namespace
