// Two devices at different rates, their passes driven by hand in the order in
// which their buffers come due in time (no real-time waiting): the cue bus of
// a mixing device reaches headphones on a second device through the cue
// ring, and an input of one device reaches a deck playing it live on another.
// For 60 s of sound the receiving device must hear the source without a gap,
// and frame q of what it hears must be the source at q x sourceRate /
// targetRate frames: the fraction of a frame that a block's conversion leaves
// over is carried into the next block, not rounded away.
#include "MixingTestUtil.h"
#include "VellmixTestUtil.h"

#include "Vellmix.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

using mixtest::TestDevice;
using vellmixtest::AppFixture;

namespace {

// The headphones (channels 1/2) on `phones`, the cue bus mixed by `mixer`.
void hearCueOn(TestDevice& mixer, TestDevice& phones) {
    phones.cueChannels[0] = 0, phones.cueChannels[1] = 1;
    mixer.cueOutDevice = &phones;
    mixer.prepareCrossDevice();
}

constexpr double kSeconds = 60.0;
constexpr double kToneHz = 440.0;
constexpr double kAmplitude = 8000.0;  // mixer scale

struct RatePair {
    double sourceRate;
    int sourceFrames;
    double targetRate;
    int targetFrames;
};

std::string name(const ::testing::TestParamInfo<RatePair>& info) {
    char text[64];
    snprintf(text, sizeof text, "From%dAt%dTo%dAt%d", int(info.param.sourceRate), info.param.sourceFrames,
             int(info.param.targetRate), info.param.targetFrames);
    return text;
}

// The source signal at source frame position p (p may be fractional).
double source(double p, double rate) { return kAmplitude * std::sin(2.0 * M_PI * kToneHz * p / rate); }

// What the receiving device heard, block by block, checked as it comes:
// silence only before the sound starts (and, for a live input, while its
// latency settles); every frame heard lies on the source's time line.
struct Listener {
    RatePair rates;
    double tolerance;                 // linear interpolation error of the tone, plus float rounding
    long long heard = 0;              // frames heard since the sound started
    int silentBefore = 0, gaps = 0;   // silent blocks before and after the sound started
    double lastGapSecond = -1.0;
    double worst = 0.0;               // largest difference from the source's time line
    double origin = 0.0;              // the source frame of the first frame heard

    explicit Listener(const RatePair& r) : rates(r) {
        const double w = 2.0 * M_PI * kToneHz / std::min(r.sourceRate, r.targetRate);
        tolerance = kAmplitude * w * w / 8.0 + 2.0;
    }
    void block(const float* left, int n, double second) {
        bool silent = true;
        for (int k = 0; k < n && silent; ++k) silent = left[k] == 0.0f;
        if (silent) {
            if (heard == 0) ++silentBefore;
            else ++gaps, lastGapSecond = second;
            return;
        }
        const double step = rates.sourceRate / rates.targetRate;
        for (int k = 0; k < n; ++k, ++heard)
            worst = std::max(worst, std::fabs(left[k] - source(origin + double(heard) * step, rates.sourceRate)));
    }
};

class RateMismatchTest : public AppFixture, public ::testing::WithParamInterface<RatePair> {
protected:
    // Runs `produce` and `consume` in the order their buffers come due.
    template <class Produce, class Consume>
    void run(Produce produce, Consume consume) {
        const RatePair r = GetParam();
        long long p = 0, c = 0;
        for (;;) {
            const double tp = double(p) * r.sourceFrames / r.sourceRate;
            const double tc = double(c) * r.targetFrames / r.targetRate;
            if (tc >= kSeconds) break;
            if (tp <= tc) produce(p++);
            else consume(tc), ++c;
        }
    }
    // Source block `b` of the tone.
    void fill(long long b, float* left, float* right) {
        const RatePair r = GetParam();
        for (int k = 0; k < r.sourceFrames; ++k)
            left[k] = right[k] = float(source(double(b * r.sourceFrames + k), r.sourceRate));
    }
};

// Headphones on a second device: the mixing device hands each cue buffer to
// it (fillCueOutBuffer at the end of its pass), the headphones' pass takes a
// buffer from the ring.
TEST_P(RateMismatchTest, TheCueRingPlaysWithoutAGapAndKeepsTheSourcesTime) {
    const RatePair r = GetParam();
    TestDevice mixer(app, r.sourceRate, r.sourceFrames), phones(app, r.targetRate, r.targetFrames);
    phones.cueChannels[0] = 0, phones.cueChannels[1] = 1;
    mixer.cueOutDevice = &phones;
    mixer.prepareCrossDevice();  // sizes the ring, as the audio set-up does
    std::vector<float> left(size_t(r.sourceFrames)), right(size_t(r.sourceFrames));
    float* pair[2] = {left.data(), right.data()};
    Listener listener(r);
    long long latency = 0, passes = 0;  // frames waiting after each pass, summed
    run(
        [&](long long b) {
            fill(b, left.data(), right.data());
            phones.fillCueOutBuffer(pair, r.sourceFrames, r.sourceRate);
        },
        [&](double second) {
            ASSERT_TRUE(phones.calculateBuffers());
            if (listener.heard == 0)  // the first buffer played began this many frames before the position now
                listener.origin = double(phones.cueTaken.load()) - std::floor(r.targetFrames * r.sourceRate / r.targetRate);
            listener.block(phones.cuePair()[0], r.targetFrames, second);
            if (listener.heard > 0) latency += phones.cueLatencyFrames, ++passes;
        });
    EXPECT_EQ(phones.droppedCueBlocks, 0);
    const double block = std::max(r.sourceFrames / r.sourceRate, r.targetFrames / r.targetRate);
    EXPECT_LE(listener.silentBefore * r.targetFrames / r.targetRate, 4 * block + r.targetFrames / r.targetRate)
        << "the ring waits for a buffer and two blocks only";
    EXPECT_EQ(listener.gaps, 0) << "the last at " << listener.lastGapSecond << " s";
    EXPECT_EQ(phones.cueUnderruns, 0);
    EXPECT_EQ(phones.cueRatio.load(), 1.0) << "two exact clocks: no correction";
    EXPECT_LT(listener.worst, listener.tolerance) << "a frame off the source's time line";
    EXPECT_GT(listener.heard, (kSeconds - 0.2) * r.targetRate);
    printf("cue: %lld frames heard, worst %.3f (tolerance %.3f); frames waiting after a pass %.0f on average (%.2f ms)\n",
           listener.heard, listener.worst, listener.tolerance, double(latency) / double(passes),
           1000.0 * double(latency) / double(passes) / r.targetRate);
}

// The mixing device at 48 kHz, the headphones' device at 44.1 kHz, passes
// of 10 ms; the mixing device's blocks of the tone come as their time comes.
class CueRingHoldUpTest : public AppFixture {
protected:
    const RatePair r{48000.0, 480, 44100.0, 441};
    std::unique_ptr<TestDevice> mixer, headphones;  // (made once the fixture's application is)
    std::vector<float> left = std::vector<float>(size_t(r.sourceFrames)), right = left;
    long long produced = 0;  // blocks the mixing device handed over

    void SetUp() override {
        AppFixture::SetUp();
        mixer = std::make_unique<TestDevice>(app, r.sourceRate, r.sourceFrames);
        headphones = std::make_unique<TestDevice>(app, r.targetRate, r.targetFrames);
        hearCueOn(*mixer, *headphones);
    }
    void TearDown() override {
        headphones.reset();
        mixer.reset();
        AppFixture::TearDown();
    }
    // The mixing device's blocks up to `second`.
    void produceUntil(double second) {
        float* pair[2] = {left.data(), right.data()};
        for (; double(produced) * r.sourceFrames / r.sourceRate <= second; ++produced) {
            for (int k = 0; k < r.sourceFrames; ++k)
                left[size_t(k)] = right[size_t(k)] = float(source(double(produced * r.sourceFrames + k), r.sourceRate));
            headphones->fillCueOutBuffer(pair, r.sourceFrames, r.sourceRate);
        }
    }
    // One headphones' pass, heard by `listener`. (The ring counts the frames
    // it kept: the blocks dropped while it was full are frames of the source
    // it never held.)
    void pass(Listener& listener, double second) {
        ASSERT_TRUE(headphones->calculateBuffers());
        if (listener.heard == 0)
            listener.origin = double(headphones->cueTaken.load() + headphones->droppedCueBlocks * r.sourceFrames) -
                              std::floor(r.targetFrames * r.sourceRate / r.targetRate);
        listener.block(headphones->cuePair()[0], r.targetFrames, second);
    }
};

// The headphones' pass held up for three of its buffers now and then (its
// thread waited for a processor) while the mixing device goes on: the blocks
// that came meanwhile wait in the ring, and the late passes, run back to
// back, take them: nothing is lost, nothing is played twice, no gap.
TEST_F(CueRingHoldUpTest, APassHeldUpCatchesUpWithoutAGap) {
    Listener listener(r);
    constexpr int kHold = 3, kHoldUps = 30;
    for (long long c = 0; c < 100 * kHoldUps; ++c) {
        // Passes 50..52 of every hundred run at the time of pass 53.
        const long long late = c % 100 >= 50 && c % 100 < 50 + kHold ? 50 + kHold - c % 100 : 0;
        const double tc = double(c + late) * r.targetFrames / r.targetRate;
        produceUntil(tc);
        ASSERT_NO_FATAL_FAILURE(pass(listener, tc));
    }
    EXPECT_LE(listener.silentBefore, 4);
    EXPECT_EQ(listener.gaps, 0) << "the last at " << listener.lastGapSecond << " s";
    EXPECT_EQ(headphones->droppedCueBlocks, 0);
    EXPECT_LT(listener.worst, listener.tolerance) << "a frame off the source's time line";
}

// The mixing device's pass now and then 25 ms late (two and a half of its
// periods: its thread kept from a processor on busy cores), which its own
// device's buffer of three periods takes, and so must the headphones: their
// ring runs never dry, and no buffer is silent once they played.
TEST_F(CueRingHoldUpTest, AMixingPassAsLateAsItsOwnBufferAllowsLeavesNoGap) {
    Listener listener(r);
    for (long long c = 0; c < 3000; ++c) {
        const double tc = double(c) * r.targetFrames / r.targetRate;
        // Passes 50..54 of every hundred find the blocks of the last 25 ms
        // not made yet; they come at once after.
        produceUntil(c % 100 >= 50 && c % 100 < 55 ? tc - 0.025 : tc);
        ASSERT_NO_FATAL_FAILURE(pass(listener, tc));
    }
    EXPECT_EQ(listener.gaps, 0) << "the last at " << listener.lastGapSecond << " s";
    EXPECT_EQ(headphones->cueUnderruns, 0);
    EXPECT_LT(listener.worst, listener.tolerance) << "a frame off the source's time line";
}

// The headphones' device stopped for a second, longer than the ring holds
// (its sound server paused, its stream held), while the mixing device goes
// on: once it plays again it refills from the blocks to come (what the full
// ring held is old) and plays on as far behind the master as before the
// stop, every frame on the source's time line from there, and the drift
// correction stays off (two exact clocks). Played on from the oldest frames
// the full ring held, the headphones stayed the whole ring behind, and the
// correction pulled them back at half a percent off pitch.
TEST_F(CueRingHoldUpTest, AStopLongerThanTheRingPlaysOnFromTheNewestFramesAtTheUsualLag) {
    constexpr long long kStopAt = 1000, kStopped = 100, kPasses = 4000;
    Listener before(r), after(r);
    long long lagBefore = 0, lagBeforePasses = 0, lagAfterMost = 0;
    double ratioMost = 1.0;
    for (long long c = 0; c < kPasses; ++c) {
        const double tc = double(c) * r.targetFrames / r.targetRate;
        produceUntil(tc);
        if (c >= kStopAt && c < kStopAt + kStopped) continue;  // its stream stopped: no pass
        ASSERT_NO_FATAL_FAILURE(pass(c < kStopAt ? before : after, tc));
        if (c >= kStopAt / 2 && c < kStopAt) lagBefore += headphones->cueLatencyFrames, ++lagBeforePasses;
        if (c >= kStopAt + kStopped) {
            lagAfterMost = std::max<long long>(lagAfterMost, headphones->cueLatencyFrames);
            ratioMost = std::max(ratioMost, std::fabs(headphones->cueRatio.load() - 1.0) + 1.0);
        }
    }
    ASSERT_GT(headphones->droppedCueBlocks, 0) << "the ring ran full during the stop";
    EXPECT_LE(after.silentBefore, 5) << "a refill's wait (a buffer and three blocks) only";
    EXPECT_EQ(after.gaps, 0) << "the last at " << after.lastGapSecond << " s";
    EXPECT_LT(after.worst, after.tolerance) << "a frame off the source's time line after the stop";
    const double usual = double(lagBefore) / double(lagBeforePasses);
    EXPECT_LE(double(lagAfterMost), usual + r.targetFrames) << "as far behind the master as before the stop (frames)";
    EXPECT_EQ(ratioMost, 1.0) << "no drift correction on two exact clocks";
}

// Headphones on a second device in the set-ups a DJ plays in, as a marked
// stream: every source frame carries its own number (two ramps, half a
// period apart, so that one of them is away from its wrap at every frame),
// and every frame the headphones play must be the frame after the one
// before it, at the rates' ratio: a repeated, swapped, lost or silent
// buffer shows. The two passes come in the order the case gives:
//  - two clients of one JACK server: one period each per cycle, in a random
//    order cycle by cycle; each frame must come through exactly as it was
//    handed over;
//  - the same with one of the mixing device's passes a period late every
//    500 cycles (its block comes after the headphones' next pass);
//  - two sound cards whose clocks differ by 0.05 % either way (five to ten
//    times what sound cards' crystals differ by): the ratio must follow the
//    drift (the fill never runs dry nor over).
struct OrderCase {
    const char* name;
    double consumerClock;  // the headphones' card's speed against the mixing device's
    bool randomOrder;
    int lateEvery;         // cycles; 0 never
    double rate;           // of both devices
    int frames;            // of both devices' buffers
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
class CueOrderTest : public AppFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CueOrderTest, EveryFrameIsPlayedOnceAndInOrder) {
    const OrderCase c = GetParam();
    TestDevice mixer(app, c.rate, c.frames), phones(app, c.rate, c.frames);
    hearCueOn(mixer, phones);
    constexpr double kWrap = 1000.0;
    auto mark = [&](long long frame, int side) { return float(1.0 + std::fmod(double(frame) + side * kWrap / 2, kWrap)); };
    std::vector<float> left(size_t(c.frames)), right(size_t(c.frames));
    float* pair[2] = {left.data(), right.data()};
    long long produced = 0;
    auto produce = [&] {
        for (int k = 0; k < c.frames; ++k)
            left[size_t(k)] = mark(produced + k, 0), right[size_t(k)] = mark(produced + k, 1);
        phones.fillCueOutBuffer(pair, c.frames, c.rate);
        produced += c.frames;
    };
    std::mt19937 order(128);
    long long heard = 0, wrong = 0, silentAfter = 0;
    int mostWaiting = 0;  // frames waiting in the ring after a pass, at most
    float before[2] = {0.0f, 0.0f};
    double smallest = 2.0, largest = 0.0;  // of the steps between frames heard
    auto consume = [&] {
        ASSERT_TRUE(phones.calculateBuffers());
        float** cue = phones.cuePair();
        mostWaiting = std::max(mostWaiting, int(phones.cueLatencyFrames));
        if (cue[0][0] == 0.0f) {
            if (heard > 0) ++silentAfter;
            return;
        }
        for (int k = 0; k < c.frames; ++k, ++heard) {
            const float now[2] = {cue[0][k], cue[1][k]};
            if (heard > 0) {
                // The ramp away from its wrap (both frames within its middle).
                const int side = now[0] > 100 && now[0] < kWrap - 100 && before[0] > 100 && before[0] < kWrap - 100 ? 0 : 1;
                const double step = double(now[side]) - double(before[side]);
                smallest = std::min(smallest, step), largest = std::max(largest, step);
                if (c.consumerClock == 1.0 ? step != 1.0 : std::fabs(step - 1.0) > 0.006) ++wrong;
            }
            before[0] = now[0], before[1] = now[1];
        }
    };
    const double seconds = 120.0;
    const double period = c.frames / c.rate, consumerPeriod = period / c.consumerClock;
    long long cycle = 0, taken = 0;
    bool lateBlock = false;
    while (taken * consumerPeriod < seconds) {
        if (c.consumerClock == 1.0) {
            // One cycle of one server: both passes, in either order.
            const bool late = c.lateEvery > 0 && cycle % c.lateEvery == c.lateEvery / 2;
            const bool producerFirst = c.randomOrder ? (order() & 1) : true;
            if (producerFirst && !late) produce();
            consume();
            ++taken;
            if (lateBlock) produce(), lateBlock = false;  // the late block, after the next headphones' pass
            if (!producerFirst && !late) produce();
            if (late) lateBlock = true;
            ++cycle;
        } else if (double(cycle) * period <= double(taken) * consumerPeriod) {
            produce(), ++cycle;
        } else {
            consume(), ++taken;
        }
    }
    printf("%s: %lld frames heard, steps %.6f to %.6f, %d underruns, ratio now %.6f, %d frames waiting (at most %d)\n",
           c.name, heard, smallest, largest, int(phones.cueUnderruns), phones.cueRatio.load(),
           int(phones.cueLatencyFrames), mostWaiting);
    EXPECT_GT(heard, (seconds - 1.0) * c.rate);
    EXPECT_EQ(wrong, 0) << "frames not the one after the frame before";
    EXPECT_EQ(silentAfter, 0) << "silent buffers once the headphones played";
    EXPECT_EQ(phones.cueUnderruns, 0);
    EXPECT_EQ(phones.droppedCueBlocks, 0);
    EXPECT_LE(mostWaiting, 5 * c.frames) << "the headphones fell behind the master";
}

// Periods the stream skipped (the JACK stream was still busy with an earlier
// pass when they were due, and they are never run): a headphones' device
// that lost three passes passes over their frames, and a mixing device that
// lost three hands three blocks of silence, so that the headphones stay as
// far behind the master as before, with no refill and no steering.
class CuePeriodsLostTest : public AppFixture {};
TEST_F(CuePeriodsLostTest, TheHeadphonesStayAsFarBehindTheMaster) {
    constexpr int kFrames = 512;
    TestDevice mixer(app, 48000.0, kFrames), phones(app, 48000.0, kFrames);
    hearCueOn(mixer, phones);
    std::vector<float> left(kFrames), right(kFrames);
    float* pair[2] = {left.data(), right.data()};
    long long cycle = 0;
    std::vector<long long> behind;  // per played buffer: the cycle's first frame less the frame played first
    auto produce = [&] {
        for (int k = 0; k < kFrames; ++k) left[size_t(k)] = right[size_t(k)] = float(1 + (cycle * kFrames + k) % 100000);
        phones.fillCueOutBuffer(pair, kFrames, 48000.0);
    };
    auto consume = [&] {
        ASSERT_TRUE(phones.calculateBuffers());
        const float first = phones.cuePair()[0][0];
        if (first != 0.0f) behind.push_back(((cycle * kFrames + 1 - (long long)first) % 100000 + 100000) % 100000);
    };
    for (; cycle < 3000; ++cycle) {
        if (cycle >= 1000 && cycle < 1003) {
            produce();  // the headphones' stream skips three periods
            if (cycle == 1002) phones.periodsLost(3);
            continue;
        }
        if (cycle >= 2000 && cycle < 2003) {  // the master's stream skips three
            if (cycle == 2000) mixer.periodsLost(3);
            consume();
            continue;
        }
        produce();
        consume();
    }
    ASSERT_GT(behind.size(), 2900u);
    const long long first = behind.front();
    long long moved = 0;
    for (long long b : behind) moved += b != first;
    EXPECT_EQ(moved, 0) << "buffers played at another distance behind the master (of " << behind.size() << ")";
    EXPECT_EQ(phones.cueUnderruns, 0);
    EXPECT_EQ(phones.cueRatio.load(), 1.0);
    printf("the headphones played %lld frames behind the master in every buffer\n", first);
}

// Two clients of one JACK server, each pass told the server's frame time of
// its cycle, in a random order cycle by cycle: the headphones play the
// block made two cycles before their own, every frame as it came (ratio
// exactly 1, no drift correction on one clock), and nothing lost on either
// side, told or not, breaks the sound more than the loss itself:
//  - the server runs a cycle without the headphones' client;
//  - it runs a cycle without the mixing device's client (whose next block
//    goes on with the sound: the headphones play it at once);
//  - it calls the headphones' client late for a cycle, after that cycle
//    ended (the call reads the next cycle's frame time, and its sound is
//    never heard), then again in the cycle it is in;
//  - the mixing device hands the silent blocks of lost periods it was told
//    of, which carry no cycle;
//  - the server restarts: the frame time starts again from another value.
class CueOneClockTest : public AppFixture {};
TEST_F(CueOneClockTest, TheHeadphonesPlayTheBlockOfTwoCyclesBeforeAndNothingLostMovesThem) {
    constexpr int kFrames = 512;
    TestDevice mixer(app, 48000.0, kFrames), phones(app, 48000.0, kFrames);
    hearCueOn(mixer, phones);
    std::vector<float> left(kFrames), right(kFrames);
    float* pair[2] = {left.data(), right.data()};
    std::mt19937 order(128);
    uint32_t frameTime = 4294000000u;  // (it wraps on the way)
    long long cycle = 0, sound = 0;    // the cue's frames so far (a cycle the master skipped has none)
    std::map<long long, long long> madeIn;  // a block's first frame -> the cycle it was made in
    struct Heard {
        long long cycle, first, last;  // the frames heard; -1: silence
    };
    std::vector<Heard> heard;
    long long torn = 0;  // buffers whose frames do not follow one another
    auto produce = [&] {
        madeIn[sound + 1] = cycle;
        for (int k = 0; k < kFrames; ++k) left[size_t(k)] = right[size_t(k)] = float(++sound);
        phones.fillCueOutBuffer(pair, kFrames, 48000.0, true, frameTime);
    };
    auto consume = [&] {
        phones.cycleFrame(frameTime);
        ASSERT_TRUE(phones.calculateBuffers());
        const float* got = phones.cuePair()[0];
        if (got[0] == 0.0f) {
            heard.push_back({cycle, -1, -1});
            return;
        }
        for (int k = 1; k < kFrames; ++k) torn += got[k] != got[k - 1] + 1.0f;
        heard.push_back({cycle, (long long)got[0], (long long)got[kFrames - 1]});
    };
    const long long kHeadphonesSkip = 1000, kMasterSkips = 2000, kLateCall = 3000, kToldLost = 3500, kRestart = 4000;
    for (; cycle < 5000; ++cycle, frameTime += kFrames) {
        if (cycle == kRestart) frameTime = 77u * kFrames + 5u;  // another server: another grid
        const bool first = order() & 1;
        if (cycle == kToldLost) mixer.periodsLost(2);
        if (cycle != kMasterSkips && first) produce();
        if (cycle == kLateCall) {
            consume();  // the call for the cycle before, never heard
            heard.pop_back();
        }
        if (cycle != kHeadphonesSkip && cycle != kLateCall - 1) consume();
        if (cycle != kMasterSkips && !first) produce();
    }
    // Each buffer goes on from the one before and is two cycles behind,
    // but: after the headphones' own lost cycle one block is passed over;
    // after the master's lost cycle its next block goes on at once, one
    // cycle behind, until the headphones' next lost cycle puts the lag back
    // without a jump; at the restart anything until blocks of the new
    // server are two cycles old.
    long long off = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        const Heard& h = heard[i];
        if (h.cycle < 10 || (h.cycle >= kRestart && h.cycle <= kRestart + 2)) continue;
        const long long lag = h.first > 0 && madeIn.count(h.first) ? h.cycle - madeIn[h.first] : -1;
        const long long dueLag = h.cycle >= kMasterSkips + 2 && h.cycle < kLateCall ? 1 : 2;
        const long long dueFirst = heard[i - 1].last + 1 + (h.cycle == kHeadphonesSkip + 1 ? kFrames : 0);
        if ((lag != dueLag || h.first != dueFirst) && ++off <= 5)
            ADD_FAILURE() << "cycle " << h.cycle << ": " << lag << " cycles behind, frame " << h.first << " after "
                          << heard[i - 1].last;
    }
    EXPECT_EQ(off, 0);
    EXPECT_EQ(torn, 0) << "frames in a buffer that do not follow one another";
    EXPECT_EQ(phones.cueRatio.load(), 1.0) << "a drift correction on one clock";
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, CueOrderTest,
    ::testing::Values(OrderCase{"OneServerRandomOrder", 1.0, true, 0, 48000.0, 512},
                      OrderCase{"OneServerRandomOrderSmallPeriods", 1.0, true, 0, 44100.0, 64},
                      OrderCase{"OneServerALatePeriod", 1.0, true, 500, 48000.0, 512},
                      OrderCase{"HeadphonesCardFaster", 1.0005, false, 0, 48000.0, 1024},
                      OrderCase{"HeadphonesCardSlower", 0.9995, false, 0, 48000.0, 1024},
                      OrderCase{"HeadphonesCardFasterSmallBuffers", 1.0005, false, 0, 44100.0, 256},
                      OrderCase{"HeadphonesCardSlowerSmallBuffers", 0.9995, false, 0, 44100.0, 256}),
    [](const auto& info) { return std::string(info.param.name); });

// A live input on the source device played by deck 0 on the target device:
// the source's pass converts each input block and hands it over
// (fillInputBuffer), the target's pass plays the deck from its input ring.
TEST_P(RateMismatchTest, ALiveInputOnAnotherDevicePlaysWithoutAGapOnceItsLatencySettles) {
    const RatePair r = GetParam();
    TestDevice input(app, r.sourceRate, r.sourceFrames), decks(app, r.targetRate, r.targetFrames);
    input.inputTargets[0] = &decks;
    input.prepareCrossDevice();
    decks.deckOnDevice[0] = true;
    VellmixPlayer* deck = app->decks[0];
    deck->liveInput = true;
    deck->vinylControlInput = 0;
    Listener listener(r);
    double settled = 0.0;  // the time of the last live underrun
    run(
        [&](long long b) {
            fill(b, input.inputPair(0)[0], input.inputPair(0)[1]);  // the hardware block, as the platform writes it
            ASSERT_TRUE(input.calculateBuffers());
        },
        [&](double second) {
            const int gapsBefore = listener.gaps;
            ASSERT_TRUE(decks.calculateBuffers());
            listener.block(decks.deckPair(0)[0], r.targetFrames, second);
            if (listener.gaps != gapsBefore) settled = second;
        });
    deck->liveInput = false;
    EXPECT_EQ(input.droppedInputBlocks, 0);
    // A live input starts empty and raises its latency by a sixteenth of a
    // buffer at each underrun: a few short gaps at the start, then none.
    EXPECT_LT(settled, 2.0) << listener.gaps << " gaps, the last at " << settled << " s";
    EXPECT_LT(listener.worst, listener.tolerance) << "a frame off the source's time line";
    EXPECT_GT(listener.heard, (kSeconds - 2.5) * r.targetRate);
    printf("live: %d gaps (the last at %.2f s), latency %d frames, worst %.3f (tolerance %.3f)\n", listener.gaps,
           settled, decks.liveLatency, listener.worst, listener.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RateMismatchTest,
                         ::testing::Values(RatePair{48000.0, 256, 44100.0, 256}, RatePair{48000.0, 512, 44100.0, 512},
                                           RatePair{44100.0, 512, 96000.0, 512},
                                           RatePair{96000.0, 512, 44100.0, 441}),
                         name);

}  // namespace
