// Background song analyser against real peers: metaflac's ReplayGain, sox's
// peak, flac's frame count and the tempo detector fed the same audio; plus
// prompt closing while the thread runs or when it never started.
#include "AudioDecoder.h"
#include "BeatFixture.h"
#include "FModAnalyser.h"
#include "TestSupport.h"
#include "WaveForm.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using vxtest::makeBeat;
using vxtest::referenceTempo;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Waits until the analysis thread has ended (at most `limit` seconds).
bool waitForEnd(FModAnalyser& a, double limit = 120.0) {
    // Polls every 5 ms instead of joining, so a thread that hangs gives false after `limit` and
    // the caller's ASSERT_TRUE fails rather than blocking the whole run.
    const auto t0 = Clock::now();
    while (a.isRunning()) {
        if (secondsSince(t0) > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// sox prints its `stat` report on stderr, hence `r.err`. The peak is the larger magnitude of the
// two extremes: a maximum of 0.80 and a minimum of -0.90 give 0.90.
double soxPeak(const std::string& path) {
    vxtest::RunResult r = vxtest::run({"sox", path, "-n", "stat"});
    auto field = [&](const std::string& key) {
        // Finds the label, then the first colon after it; atof skips the blanks before the number.
        // A missing label gives NAN instead of a plausible 0.
        size_t at = r.err.find(key);
        return at == std::string::npos ? NAN : std::atof(r.err.c_str() + r.err.find(':', at) + 1);
    };
    return std::max(std::fabs(field("Maximum amplitude")), std::fabs(field("Minimum amplitude")));
}

// Changes the file: metaflac writes the tags into `flac` itself, so call it only once the analyser
// has finished reading. atof stops at the unit, so a tag ending in "=-6.50 dB" gives -6.5. Without
// a tag the NAN makes EXPECT_NEAR fail.
double metaflacGain(const vxtest::TempDir& dir, const std::string& flac) {
    vxtest::runOk({"metaflac", "--add-replay-gain", flac});
    vxtest::RunResult r = vxtest::run({"metaflac", "--show-tag=REPLAYGAIN_TRACK_GAIN", flac});
    size_t eq = r.out.find('=');
    return eq == std::string::npos ? NAN : std::atof(r.out.c_str() + eq + 1);
}

// metaflac counts a stereo pair as one sample, so the number is already in frames and needs no
// division by the channels. Output that isn't a number gives 0.
long long flacFrames(const std::string& flac) {
    vxtest::RunResult r = vxtest::run({"metaflac", "--show-total-samples", flac});
    return std::atoll(r.out.c_str());
}

TEST(SongAnalyser, ResultsEqualThePeersOnAStereoFlac) {
    for (const char* tool : {"sox", "flac", "metaflac"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::TempDir dir;
    const std::string wav = makeBeat(dir, "song.wav", 40, 2);
    const std::string flac = dir.file("song.flac");
    ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", "-o", flac, wav}));

    FModAnalyser a;
    a.setParameter(12, 10);     // ignored: at most 10 is refused
    a.setParameter(12, 400);
    ASSERT_EQ(a.init(flac), 0);
    ASSERT_TRUE(waitForEnd(a));

    const long long frames = flacFrames(flac);
    // 40 s at 44100 Hz are 1764000 frames, with 10 allowed for rounding. It also stops the test if
    // metaflac printed no number, before 0 could be compared with 0.
    ASSERT_GT(frames, 40 * 44100 - 10);
    EXPECT_EQ(a.getParameter(5), frames);
    EXPECT_EQ(a.getParameter(6), frames) << "progress reaches exactly 1";
    EXPECT_EQ(a.getParameter(7), 44100.0);

    // Parameter 4 is on the 16-bit scale, so dividing by 32768 brings it to sox's range of 0 to 1;
    // the tolerance is one 16-bit step. Measuring the WAV is fair because FLAC is lossless.
    EXPECT_NEAR(a.getParameter(4) / 32768.0, soxPeak(wav), 1.0 / 32768.0);

    const double gain = a.getParameter(3);
    EXPECT_NEAR(gain, metaflacGain(dir, flac), 0.01);
    EXPECT_EQ(a.getParameter(3), gain) << "the title gain is cached";

    // Exact equality is meant here, as both sides get the same audio. The check against 120 is
    // still needed, since two detectors that both found nothing would also agree.
    auto [tempo, confidence] = referenceTempo(flac);
    EXPECT_EQ(a.getParameter(1), tempo);
    EXPECT_EQ(a.getParameter(2), confidence);
    EXPECT_NEAR(tempo, 120.0, 1.0) << "the beat is found at all";

    EXPECT_EQ(a.getParameter(12), 400.0);
    EXPECT_GT(a.getParameter(11), 0.0);
    double top = 0.0;
    for (int i = 0; i < 300; ++i) {
        double v = a.getParameter(9, i);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
        top = std::max(top, v);
    }
    EXPECT_GT(top, 0.5) << "normalised by the overview maximum (which may lie in stripes 300 to 399)";
    EXPECT_EQ(a.getParameter(9, 300), 0.0) << "stripes from 300 up read 0";
    EXPECT_EQ(a.getParameter(9, -1), 0.0);
    // Starting at -1 shows whether the call wrote `low` at all: an untouched value fails the check
    // below.
    float low = -1, mid = -1, high = -1;
    ASSERT_NE(a.getWaveForm(), nullptr);
    a.getWaveForm()->getCoarseFrequencyStripe(100, &low, &mid, &high);
    EXPECT_GE(low, 0.0f);

    a.close();
    EXPECT_EQ(a.getParameter(12), 0.0) << "no waveform after close";
    EXPECT_EQ(a.getParameter(5), frames) << "results stay readable until the next file";
}

// The background worker reads the title gain as soon as the progress
// (frames done / length) reaches 1: by then the end of the file must have been
// seen and the gain be final. A WAV announces its length exactly, so the last
// block of data brings frames done to the length one step before the end.
TEST(SongAnalyser, ProgressReachesOneOnlyWithTheFinalGain) {
    ASSERT_TRUE(vxtest::requireTool("sox"));
    vxtest::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "4", "pinknoise",
                               "vol", "0.3"}));
    double finalGain = 0.0;
    {
        FModAnalyser a;
        ASSERT_EQ(a.init(wav), 0);
        ASSERT_TRUE(waitForEnd(a));
        finalGain = a.getParameter(3);
        // An unfinished analysis reads 0, so only a gain other than 0 lets the rounds below tell a
        // reading taken too early from the final one.
        ASSERT_NE(finalGain, 0.0);
    }
    // Whether a reading comes too early depends on thread timing, so one good round proves little.
    for (int round = 0; round < 10; ++round) {
        FModAnalyser a;
        ASSERT_EQ(a.init(wav), 0);
        const auto t0 = Clock::now();
        double done = 0.0, length = 1.0;
        // Polls without sleeping, so that the gain is read as soon as possible after the ratio
        // reaches 1; a pause would hide a gain that arrives slightly late.
        do {
            done = a.getParameter(6);
            length = a.getParameter(5);
            ASSERT_LT(secondsSince(t0), 60.0) << "the progress never reached 1";
        } while (done / length < 1.0);
        EXPECT_EQ(a.getParameter(3), finalGain) << "round " << round;
    }
}

TEST(SongAnalyser, MonoFileTakesItsOneChannelForBoth) {
    ASSERT_TRUE(vxtest::requireTool("sox"));
    vxtest::TempDir dir;
    const std::string wav = makeBeat(dir, "mono.wav", 12, 1);
    FModAnalyser a;
    ASSERT_EQ(a.init(wav), 0);
    ASSERT_TRUE(waitForEnd(a));
    // `soxi -s` prints the number of samples per channel, which is what parameter 5 counts in
    // frames.
    vxtest::RunResult r = vxtest::run({"soxi", "-s", wav});
    EXPECT_EQ(a.getParameter(5), std::atof(r.out.c_str()));
    EXPECT_NEAR(a.getParameter(4) / 32768.0, soxPeak(wav), 1.0 / 32768.0);
    auto [tempo, confidence] = referenceTempo(wav);
    EXPECT_EQ(a.getParameter(1), tempo);
    EXPECT_EQ(a.getParameter(2), confidence);
}

TEST(SongAnalyser, ClosingReturnsPromptlyWhetherTheThreadRunsOrNeverStarted) {
    ASSERT_TRUE(vxtest::requireTool("sox"));
    vxtest::TempDir dir;
    const std::string wav = dir.file("long.wav");
    // Ten minutes are 26460000 frames, long enough for the analysis to be still at work when the
    // checks below close it.
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "600", "pinknoise"}));

    {
        FModAnalyser a;
        ASSERT_EQ(a.init(wav), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Had the analysis already ended, the timing of close() below would prove nothing.
        ASSERT_TRUE(a.isRunning());
        const auto t0 = Clock::now();
        a.close();
        EXPECT_LT(secondsSince(t0), 10.0);
        EXPECT_FALSE(a.isRunning());
        EXPECT_LT(a.getParameter(6), 600.0 * 44100) << "stopped before the end";
        EXPECT_EQ(a.getParameter(3), 0.0) << "an unfinished analysis gives no title gain";
    }
    {
        // Taken outside the inner block so that the time includes the destructor, which has to
        // stop the running thread itself.
        const auto t0 = Clock::now();
        {
            FModAnalyser a;
            ASSERT_EQ(a.init(wav), 0);
        }   // destroyed while running
        EXPECT_LT(secondsSince(t0), 10.0);
    }
    {
        FModAnalyser a;
        EXPECT_EQ(a.init(""), -1);
        // With no file the length reads 1, not 0, so a progress of done / length never divides by
        // zero.
        EXPECT_EQ(a.getParameter(5), 1.0);
        EXPECT_LT(a.init(dir.file("missing.flac")), 0);
        // Called directly on the test's own thread: with no file open it has to report failure.
        EXPECT_EQ(a.process(), -1);
        const auto t0 = Clock::now();
        a.close();
        // The second call finds everything already closed and must be harmless too.
        a.close();
        EXPECT_LT(secondsSince(t0), 10.0);
        // Parameter 5 is left out because it reads 1 without a file. The index 0 matters to the
        // stripes of parameter 9.
        for (int id : {1, 2, 3, 9, 11, 12})
            EXPECT_EQ(a.getParameter(id, 0), 0.0) << id;
    }
}

} // namespace
