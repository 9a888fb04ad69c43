// The timecode decoder on generated signal: pitch, direction, needle times of
// every type, needle drops, polarity, silence, parameters and getTime.
#include "FinalScratch.h"
#include "TimecodeSignal.h"
#include "TimecodeTables.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <vector>

// Counts every allocation of this test binary (to show that calculate makes none).
static std::atomic<long> gAllocations{0};
void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tcsignal::Generator;

// Runs a generator into a decoder, recording what the decoder reports.
struct Rig {
    Generator gen;
    FinalScratch fs;
    struct Time {
        double atSample;
        double decoded;   // getTime
        double needle;    // generator's needle, ms
    };
    std::vector<double> pitches;   // one per sample pair (the last pitch)
    std::vector<Time> times;
    int newPitches = 0;
    long samples = 0;

    Rig(int type, double rate = 44100.0) : fs(rate) {
        gen.type = type;
        gen.rate = rate;
        fs.setParameter(20, type);
        fs.setParameter(17, 0);
    }
    std::function<void()> onSample;   // called after every sample pair
    void run(double seconds, double speed) {
        const long n = std::lround(seconds * gen.rate);
        for (long i = 0; i < n; ++i) {
            float l, r;
            gen.next(speed, l, r);
            fs.calculate(l, r);
            ++samples;
            if (onSample) onSample();
            if (fs.isNewPitch()) ++newPitches;
            pitches.push_back(fs.getPitch());
            if (fs.isNewTime()) times.push_back({double(samples), fs.getTime(), gen.needleMs()});
        }
    }
    // Mean pitch over the last `ms` milliseconds.
    double meanPitch(double ms) const {
        const size_t n = size_t(ms * gen.rate / 1000.0);
        double s = 0;
        for (size_t i = pitches.size() - n; i < pitches.size(); ++i) s += pitches[i];
        return s / double(n);
    }
};

constexpr double kFrameMs = 16 * 0.38461538461538464;   // one type-4 frame: 16 null passes

// Type-4 frames worked out by hand from the format's bit layout: the frame
// number (code word) and the 16 left bits e(0..15) and 16 right bits
// d(0..15) it is written as, and its time on the record (frame * 80 / 13 ms).
// The sums of e(4..14) of 2, 3 and 4 are the cases where the parity of the
// sum and the parity of the sum's one-bits differ.
struct HandFrame {
    const char* what;
    int word;
    const char* left;    // e(0) .. e(15)
    const char* right;   // d(0) .. d(15)
    double ms;
};
const HandFrame kHandFrames[] = {
    // e(4..14) = 0; d(7) = d(8) = d(13) = 0; 6 ones in all: d(15) = 0
    {"all-zero word", 0, "1110000000000000", "0000000001110000", 0.0},
    // e(4..15) = 12 ones, d(0..6) = 7: d(7) = 19 mod 2 = 1, d(8) = 11 mod 2 = 1,
    // d(13) = 8 mod 2 = 0, all others 27: d(15) = 1
    {"all-one word", 524287, "1110111111111111", "1111111111110001", 41942960.0 / 13},
    // e(13), e(14), e(15) set, d(0..6) = 0100110: d(7) = (3 + 3) mod 2 = 0,
    // d(8) = 2 mod 2 = 0, d(13) = (1 + 3) mod 2 = 0, all others 12: d(15) = 0
    {"e(4..14) sums to 2", 934, "1110000000000111", "0100110001110000", 74720.0 / 13},
    // e(5), e(9), e(12) set, d(0..6) = 1011001: d(7) = (3 + 4) mod 2 = 1,
    // d(8) = 3 mod 2 = 1, d(13) = (0 + 4) mod 2 = 0, all others 15: d(15) = 1
    {"e(4..14) sums to 3", 140377, "1110010001001000", "1011001111110001", 11230160.0 / 13},
    // e(6), e(7), e(10), e(14), e(15) set, d(0..6) = 0000011: d(7) = (5 + 2) mod 2 = 1,
    // d(8) = 4 mod 2 = 0, d(13) = (1 + 2) mod 2 = 1, all others 15: d(15) = 1
    {"e(4..14) sums to 4", 102787, "1110001100100011", "0000011101110101", 8222960.0 / 13},
};

// The generator writes each hand-worked frame bit for bit, and the decoder
// playing the record through that frame reads its word and its exact time.
// (Time 0 is the decoder's "no time": the all-zero word is read, but gives
// no position.)
TEST(FinalScratch, Type4HandWorkedFramesDecodeToTheirExactTimes) {
    for (const HandFrame& h : kHandFrames) {
        SCOPED_TRACE(h.what);
        Rig r(VC_VELLMIX);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(r.gen.leftBit(16 * h.word + i), h.left[i] - '0') << "e(" << i << ")";
            ASSERT_EQ(r.gen.rightBit(16 * h.word + i), h.right[i] - '0') << "d(" << i << ")";
        }
        // From a few frames before: the first code read only sets the last
        // time, the next ones are taken.
        r.gen.setNeedleMs((h.word - 4) * kFrameMs);
        bool read = false;
        for (long i = 0; i < long(8 * kFrameMs * 44.1) && !read; ++i) {
            float l, rv;
            r.gen.next(1.0, l, rv);
            const int decodes = int(r.fs.getParameter(15, 0));
            r.fs.calculate(l, rv);
            const bool newTime = r.fs.isNewTime();
            if (r.fs.getCodeA() != h.word || int(r.fs.getParameter(15, 0)) == decodes) continue;
            read = true;
            EXPECT_EQ(newTime, h.word != 0);
            if (h.word != 0) {
                EXPECT_NEAR(r.fs.getVinylTime(), h.ms, 1e-6);
            }
            EXPECT_EQ(r.fs.getParameter(3, 0), h.word);
        }
        EXPECT_TRUE(read);
    }
}

// Type 4 played forward at 44.1, 48 and 96 kHz, at 0.5, 1 and 1.5 times
// normal speed, clean and with 20 dB of noise, for 5 s: at least 95 % of the
// frames passed give an accepted time, each within one frame of the needle;
// the decoded time advances by speed * 5 s within one frame; every 100 ms of
// pitch averages within 0.2 % of the speed; the polarity never flips.
// Backward (speed -1) the times also stay within one frame.
struct PlayFigures {
    double accepted = 0;      // accepted times / frames passed
    double worstMs = 0;       // largest |decoded - needle| at an accepted time
    double meanMs = 0;        // mean of decoded - needle
    double advanceErrMs = 0;  // decoded advance - speed * 5 s
    double worstPitch = 0;    // largest relative error of a 100 ms pitch mean
    bool flipped = false;
};

PlayFigures playType4(double rate, double speed, double snrDb) {
    Rig r(VC_VELLMIX, rate);
    r.gen.snrDb = snrDb;
    r.gen.setNeedleMs(100000);
    r.run(0.3, speed);   // levels and the first code
    r.times.clear();
    r.pitches.clear();
    const double t0 = r.fs.getTime(), needle0 = r.gen.needleMs();
    PlayFigures f;
    r.onSample = [&] { f.flipped = f.flipped || r.fs.isInverted(); };
    r.run(5.0, speed);
    const double played = r.gen.needleMs() - needle0;
    f.accepted = double(r.times.size()) / (std::fabs(played) / kFrameMs);
    double sum = 0;
    for (const auto& t : r.times) {
        f.worstMs = std::max(f.worstMs, std::fabs(t.decoded - t.needle));
        sum += t.decoded - t.needle;
    }
    f.meanMs = r.times.empty() ? 0 : sum / double(r.times.size());
    f.advanceErrMs = (r.fs.getTime() - t0) - speed * 5000.0;
    const size_t window = size_t(0.1 * rate);
    for (size_t w = 0; w + window <= r.pitches.size(); w += window) {
        double s = 0;
        for (size_t i = w; i < w + window; ++i) s += r.pitches[i];
        f.worstPitch = std::max(f.worstPitch, std::fabs(s / double(window) / speed - 1.0));
    }
    return f;
}

TEST(FinalScratch, Type4RatesSpeedsAndNoise) {
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (double speed : {0.5, 1.0, 1.5, -1.0})
            for (double snr : {0.0, 20.0}) {
                SCOPED_TRACE(testing::Message() << "rate " << rate << " speed " << speed << " snr " << snr);
                const PlayFigures f = playType4(rate, speed, snr);
                std::printf("type 4 %5.1f kHz speed %4.1f %s: accepted %.3f, worst %.2f ms, mean %+.2f ms, "
                            "advance %+.2f ms, worst pitch %.4f %%\n",
                            rate / 1000, speed, snr > 0 ? "noise" : "clean", f.accepted, f.worstMs, f.meanMs,
                            f.advanceErrMs, 100 * f.worstPitch);
                EXPECT_GE(f.accepted, 0.95);
                EXPECT_LT(f.worstMs, kFrameMs);
                EXPECT_LT(std::fabs(f.advanceErrMs), kFrameMs);
                EXPECT_LT(f.worstPitch, 0.002);
                EXPECT_FALSE(f.flipped);
            }
}

// Played at many needle positions with noise, forward and backward, the
// frames whose windows now and then misread a symbol, or that are found a
// few null passes late, never give a time more than a frame off.
TEST(FinalScratch, Type4NoisyPlayAtManyNeedlePositions) {
    for (double speed : {-1.0, -1.5, 1.5})
        for (int p = 0; p < 16; ++p) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << " position " << p);
            Rig r(VC_VELLMIX, 48000);
            r.gen.snrDb = 20;
            r.gen.rng.seed(uint32_t(p));
            r.gen.setNeedleMs(20000 + p * 37777.7);
            r.run(2.0, speed);
            ASSERT_GT(r.times.size(), size_t(300 * std::fabs(speed)));
            for (const auto& t : r.times) ASSERT_NEAR(t.decoded, t.needle, kFrameMs) << "at sample " << t.atSample;
        }
}

// A long set: with the sample counter started where hours or days of input
// have brought it (just before 2^31 and 2^32 samples, and 30 days at
// 192 kHz), a record played across that point still gives times within a
// frame of the needle, on both sides of it, and the pitch of normal speed;
// the counter and the sample of the last decoded frame read back whole.
//
// Only those read-backs can show a 32-bit counter: with one that wraps
// (unsigned, at 2^32) the times and the pitch here came out the same as with
// the 64-bit counter (at most 0.43 ms from the needle around the wrap either
// way). The decoder works on differences of nearby sample times, which
// wrap-around arithmetic keeps exact; its few ordering comparisons only
// choose which peak pairs vote on the direction, and one lost vote at the
// wrap does not change it. A signed 32-bit counter's overflow is undefined
// behaviour, on which the sanitizer build stops.
TEST(FinalScratch, PositionsDecodePastTwoToThe31Samples) {
    const int64_t day = 86400LL;
    const struct {
        int64_t start;   // the counter's value when the record starts
        double rate;
    } cases[] = {{(int64_t(1) << 31) - 2 * 96000, 96000.0},
                 {(int64_t(1) << 32) - 2 * 48000, 48000.0},
                 {30 * day * 192000, 192000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "counter from " << c.start << " at " << c.rate);
        Rig r(VC_VELLMIX, c.rate);
        r.fs.startCounterAt(c.start);
        r.gen.setNeedleMs(100000);
        r.run(0.3, 1.0);
        r.times.clear();
        r.pitches.clear();
        r.run(4.0, 1.0);
        EXPECT_EQ(r.fs.getParameter(6, 0), double(c.start + r.samples));
        const double lastDecoded = r.fs.getParameter(5, 0);
        EXPECT_LE(lastDecoded, double(c.start + r.samples));
        EXPECT_GT(lastDecoded, double(c.start + r.samples) - c.rate * 0.1) << "a frame is decoded every 6 ms";
        // Frames are 80/13 ms: about 650 in 4 s, half of them past 2^31
        // (or 2^32) for the first two cases.
        size_t after = 0;
        const double limit = double(c.start < (int64_t(1) << 31) ? int64_t(1) << 31 : int64_t(1) << 32);
        for (const auto& t : r.times) {
            ASSERT_NEAR(t.decoded, t.needle, kFrameMs) << "at sample " << t.atSample;
            if (double(c.start) + t.atSample > limit) ++after;
        }
        EXPECT_GT(r.times.size(), size_t(0.95 * 4000 / kFrameMs));
        if (c.start < (int64_t(1) << 32)) EXPECT_GT(after, size_t(0.95 * 2000 / kFrameMs));
        EXPECT_NEAR(r.meanPitch(1000), 1.0, 0.002);
    }
}

// A needle dropped elsewhere on the record is found within 50 ms.
TEST(FinalScratch, NeedleDropFoundWithin50ms) {
    for (double speed : {1.0, 0.5, -1.0}) {
        SCOPED_TRACE(testing::Message() << "speed " << speed);
        Rig r(VC_VELLMIX);
        r.gen.snrDb = 20;
        r.gen.setNeedleMs(10000);
        r.run(0.3, speed);
        r.times.clear();
        r.gen.setNeedleMs(250000);
        const long dropAt = r.samples;
        r.run(0.1, speed);
        bool found = false;
        for (const auto& t : r.times)
            if (std::fabs(t.decoded - t.needle) < 6.2) {
                EXPECT_LT((t.atSample - double(dropAt)) / 44.1, 50.0);
                found = true;
                break;
            }
        EXPECT_TRUE(found);
    }
}

// Swapped channels read as the record turning the other way.
TEST(FinalScratch, SwappedChannelsReverseTheDirection) {
    for (int type : {VC_VELLMIX, VC_MSPINKY, VC_SERATO}) {
        Rig r(type);
        r.gen.swapChannels = true;
        r.run(0.3, 1.0);
        EXPECT_EQ(r.fs.getDirection(), -1) << "type " << type;
        EXPECT_NEAR(r.meanPitch(50), -1.0, 0.01) << "type " << type;
        EXPECT_TRUE(r.times.empty());
    }
}

// Inverted polarity: the searches see inverted syncs (type 4) or the maxima
// carrying the data (type 2); the decoder flips its polarity after 150 or
// 1500 counts and then reads times.
TEST(FinalScratch, InvertedPolarityFlipsAfterItsCount) {
    for (int type : {VC_VELLMIX, VC_SERATO}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        TimecodeTables::resetForTests();
        Rig r(type);
        r.gen.invert = true;
        r.gen.setNeedleMs(60000);
        const double np = 60000 / r.gen.msPerNullPass();
        if (type == VC_SERATO)
            TimecodeTables::setTable(VC_SERATO, tcsignal::buildTable(r.gen, int(np / 2) - 3000, int(np / 2) + 3000, 44, 3900));
        // The counter climbs to the limit and the flip resets it.
        const int limit = type == VC_SERATO ? 1500 : 150;
        int maxCounter = 0, beforeFlip = 0;
        const long n = long(1.5 * 44100);
        long flippedAt = -1;
        for (long i = 0; i < n; ++i) {
            float lv, rv;
            r.gen.next(1.0, lv, rv);
            const int before = r.fs.getPolarityCounter();
            r.fs.calculate(lv, rv);
            if (flippedAt < 0) maxCounter = std::max(maxCounter, r.fs.getPolarityCounter());
            if (flippedAt < 0 && r.fs.isInverted()) {
                flippedAt = i;
                beforeFlip = before;
                EXPECT_LT(r.fs.getPolarityCounter(), 10);
            }
            if (r.fs.isNewTime()) r.times.push_back({double(i), r.fs.getTime(), r.gen.needleMs()});
        }
        ASSERT_GE(flippedAt, 0);
        EXPECT_LE(maxCounter, limit);
        EXPECT_GT(beforeFlip, limit - 40);
        ASSERT_FALSE(r.times.empty());
        EXPECT_GT(r.times.front().atSample, double(flippedAt));
        EXPECT_NEAR(r.times.back().decoded, r.times.back().needle, 6.2);
        TimecodeTables::resetForTests();
    }
}

// Silence commits no peak: no flag, the pitch stays.
TEST(FinalScratch, SilenceRaisesNoFlag) {
    FinalScratch fs(44100);
    fs.setParameter(20, 4);
    for (int i = 0; i < 3 * 44100; ++i) fs.calculate(i % 7 == 0 ? 100.0f : 0.0f, 0.0f);
    EXPECT_FALSE(fs.isNewPitch());
    EXPECT_FALSE(fs.isNewTime());
    EXPECT_FALSE(fs.isNewCertainPitch());
    EXPECT_EQ(fs.getPitch(), 0.0);
    EXPECT_EQ(fs.getParameter(8, 0), 0.0);
}

// A 1 kHz tone with equal peaks at 44.1 kHz reads as pitch 1 for type 2.
TEST(FinalScratch, OneKilohertzToneSettlesNearPitchOneForType2) {
    Rig r(VC_SERATO);
    r.gen.constantTone = true;
    r.run(0.5, 1.0);
    EXPECT_NEAR(r.meanPitch(100), 1.0, 0.002);
    EXPECT_GT(r.newPitches, 1000);
    EXPECT_TRUE(r.times.empty());
}

TEST(FinalScratch, ParametersAndConstants) {
    FinalScratch fs(44100);
    EXPECT_EQ(fs.getParameter(20, 0), 0);
    // The time offset reads 0, while getTime subtracts the stored 2000 ms.
    EXPECT_EQ(fs.getParameter(17, 0), 0);
    fs.setParameter(20, 4);
    EXPECT_DOUBLE_EQ(fs.getTime(), -2000.0);
    fs.setParameter(17, 250);
    EXPECT_EQ(fs.getParameter(17, 0), 0);
    EXPECT_DOUBLE_EQ(fs.getTime(), -250.0);
    fs.setParameter(20, 0);
    EXPECT_EQ(fs.getParameter(11, 0), 7);
    EXPECT_EQ(fs.getParameter(21, 0), 350);
    EXPECT_EQ(fs.getParameter(22, 0), 4000);
    EXPECT_EQ(fs.getParameter(2, 0), 1);
    EXPECT_EQ(fs.getParameter(99, 0), 0);
    fs.setParameter(20, 7);
    EXPECT_EQ(fs.getParameter(20, 0), 2);
    EXPECT_DOUBLE_EQ(fs.getNullPassTimeSamples(), 22.05);
    fs.setParameter(14, 1.2);
    EXPECT_EQ(fs.getVCMode(), 1);
    fs.setParameter(14, 0.2);
    EXPECT_EQ(fs.getVCMode(), 0);
    fs.setParameter(14, 1.7);
    EXPECT_EQ(fs.getParameter(14, 0), 2);
    // Per type: samples per null pass, record length.
    const double samples[8] = {18.375, 21, 22.05, 18.375, 16.96153846153846, 17.143875, 11.025, 22.05};
    const int length[8] = {885000, 710000, 883000, 999999, 999999, 999999, 948000, 883000};
    for (int t = 0; t < 8; ++t) {
        fs.setParameter(20, t);
        EXPECT_DOUBLE_EQ(fs.getNullPassTimeSamples(), samples[t]) << t;
        EXPECT_EQ(fs.getMaxLengthMs(), length[t]) << t;
    }
    // The rate scales the interval; rates of 4000 or less are ignored.
    fs.setParameter(20, 4);
    fs.setSampleRate(3000);
    EXPECT_DOUBLE_EQ(fs.getNullPassTimeSamples(), 16.96153846153846);
    fs.setSampleRate(88200);
    EXPECT_DOUBLE_EQ(fs.getNullPassTimeSamples(), 2 * 16.96153846153846);
}

TEST(FinalScratch, NewPitchFlagReadsOnceThroughParameter9) {
    Rig r(VC_VELLMIX);
    for (int i = 0; i < 44100 && !r.fs.isNewPitch_NonDestructive(); ++i) {
        float l, rv;
        r.gen.next(1.0, l, rv);
        r.fs.calculate(l, rv);
    }
    EXPECT_EQ(r.fs.getParameter(9, 0), 1.0);
    EXPECT_EQ(r.fs.getParameter(9, 0), 0.0);
}

// Table types with tables of our own: every decoded time is a table time
// and lies at the needle (forward) or a fixed distance from it (backward,
// where the codes are read at other places of the history).
TEST(FinalScratch, TableTypesYieldTheTablesTimes) {
    struct Case {
        int type;
        double shift;       // null passes between the code's place and the needle
        double offsetMs;    // the type's time offset
        double forwardMs, backwardMs;   // allowed distance from the needle
        bool backward;
    } cases[] = {
        {VC_FINALSCRATCH, 0, 20000, 1.0, 3.0, true},
        {VC_VIRTUALDJ, 0, 0, 1.0, 0, false},   // forward only
        {VC_SERATO, 44, 3900, 1.0, 35.0, true},
        {VC_TRAKTOR, 8, 3900, 1.0, 8.0, true},
    };
    for (const Case& c : cases) {
        for (double speed : {1.0, -1.0}) {
            if (speed < 0 && !c.backward) continue;
            SCOPED_TRACE(testing::Message() << "type " << c.type << " speed " << speed);
            TimecodeTables::resetForTests();
            Rig r(c.type);
            r.gen.snrDb = 30;
            r.gen.setNeedleMs(60000);
            const int np = int(60000 / r.gen.msPerNullPass());
            const int per = c.type == 0 ? 16 : c.type == 2 ? 2 : 1;
            const auto table = tcsignal::buildTable(r.gen, np / per - 3000 / per, np / per + 3000 / per, c.shift, c.offsetMs);
            TimecodeTables::setTable(c.type, table);
            std::set<int> times;
            for (const auto& e : table) times.insert(e.time);
            r.run(0.4, speed);
            ASSERT_GT(r.times.size(), 10u);
            EXPECT_EQ(times.count(int(std::lround(r.fs.getVinylTime() * 48))), 1u);
            for (size_t i = 1; i < r.times.size(); ++i)
                ASSERT_NEAR(r.times[i].decoded, r.times[i].needle, speed > 0 ? c.forwardMs : c.backwardMs);
            EXPECT_NEAR(r.meanPitch(100), speed, 0.002);
        }
    }
    TimecodeTables::resetForTests();
}

// Type 2 on a record's second side: table times from 57,600,000 on move the
// side counter up; getTime takes 57,600,000 off, then 3900 and parameter 17.
TEST(FinalScratch, Type2SideCounterAndSecondSideTimes) {
    for (bool sideB : {true, false}) {
        SCOPED_TRACE(sideB ? "side B" : "side A");
        TimecodeTables::resetForTests();
        Rig r(VC_SERATO);
        r.fs.setParameter(17, 250);
        r.gen.setNeedleMs(30000);
        const int np = int(30000 / r.gen.msPerNullPass());
        TimecodeTables::setTable(VC_SERATO, tcsignal::buildTable(r.gen, np / 2 - 1000, np / 2 + 1000, 44, 3900,
                                                                 sideB ? FinalScratch::kSideB : 0));
        r.run(0.5, 1.0);
        ASSERT_GT(r.times.size(), 20u);
        EXPECT_EQ(r.fs.getSideCounter(), sideB ? 10 : -10);
        EXPECT_EQ(r.fs.getMaxLengthMs(), sideB ? 883000 : 600000);
        const double T = r.fs.getVinylTime() * 48;
        EXPECT_EQ(T >= FinalScratch::kSideB, sideB);
        const double expect = (T - (sideB ? FinalScratch::kSideB : 0)) / 48 + r.fs.getNrOfPeaks() * 0.5 - 250 - 3900;
        EXPECT_DOUBLE_EQ(r.fs.getTime(), expect);
        EXPECT_NEAR(r.fs.getTime(), r.gen.needleMs() - 250, 1.0);
    }
    TimecodeTables::resetForTests();
}

// A decoded type-2 time of exactly 57,600,048 reads as 1 ms, less 3900 and
// parameter 17 (plus the null passes counted since the code).
TEST(FinalScratch, Type2TimeOnTheSecondSideStartsAtZero) {
    auto firstTime = [](double sideBase, double& T, double& got, int& peaks) {
        TimecodeTables::resetForTests();
        Rig r(VC_SERATO);
        r.fs.setParameter(17, 250);
        r.gen.setNeedleMs(30000);
        const int np = int(30000 / r.gen.msPerNullPass());
        TimecodeTables::setTable(VC_SERATO, tcsignal::buildTable(r.gen, np / 2 - 1000, np / 2 + 1000, 44, 3900, sideBase));
        for (int i = 0; i < 44100; ++i) {
            float l, rv;
            r.gen.next(1.0, l, rv);
            r.fs.calculate(l, rv);
            if (r.fs.isNewTime()) {
                T = r.fs.getVinylTime() * 48;
                got = r.fs.getTime();
                peaks = r.fs.getNrOfPeaks();
                return true;
            }
        }
        return false;
    };
    double T = 0, got = 0;
    int peaks = 0;
    ASSERT_TRUE(firstTime(FinalScratch::kSideB, T, got, peaks));
    // The same signal with the table moved so that this first code reads 57,600,048.
    ASSERT_TRUE(firstTime(FinalScratch::kSideB + 57600048.0 - T, T, got, peaks));
    ASSERT_EQ(T, 57600048.0);
    EXPECT_DOUBLE_EQ(got - peaks * 0.5, 1.0 - 3900 - 250);
    TimecodeTables::resetForTests();
}

// The Serato CD type decodes as type 2 with the CD table.
TEST(FinalScratch, SeratoCDUsesItsOwnTable) {
    TimecodeTables::resetForTests();
    Rig r(VC_SERATO);
    r.fs.setParameter(20, VC_SERATO_CD);
    r.gen.setNeedleMs(20000);
    const int np = int(20000 / r.gen.msPerNullPass());
    TimecodeTables::setTable(VC_SERATO_CD, tcsignal::buildTable(r.gen, np / 2 - 1000, np / 2 + 1000, 44, 3900));
    r.run(0.3, 1.0);
    ASSERT_FALSE(r.times.empty());
    EXPECT_NEAR(r.times.back().decoded, r.times.back().needle, 1.0);
    TimecodeTables::resetForTests();
}

// calculate allocates nothing, for every type, with codes being found.
TEST(FinalScratch, CalculateAllocatesNothing) {
    TimecodeTables::resetForTests();
    for (int type : {0, 1, 2, 3, 4, 5, 6}) {
        Generator g;
        g.type = type;
        g.snrDb = 30;
        FinalScratch fs(48000);
        fs.setParameter(20, type);
        std::vector<std::pair<float, float>> signal(48000);
        for (auto& [l, r] : signal) g.next(type == 1 ? 1.0 : -1.0, l, r);
        ASSERT_GT(gAllocations.load(), 0);   // the counter sees the allocations above
        const long before = gAllocations;
        for (const auto& [l, r] : signal) fs.calculate(l, r);
        EXPECT_EQ(gAllocations - before, 0) << "type " << type;
    }
}

// The bit record goes to the support folder, not the current folder.
TEST(FinalScratch, RecordWritesIntoTheSupportFolder) {
    vxtest::TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    {
        Rig r(VC_SERATO);
        ASSERT_TRUE(r.fs.setRecord(true));
        EXPECT_EQ(FinalScratch::recordPath(), dir.path() + "/" + kProductFolderName + "/vinylcontrol/ts_code");
        r.run(0.2, 1.0);
        r.fs.setRecord(false);
    }
    const std::string text = vxtest::readFile(dir.path() + "/" + kProductFolderName + "/vinylcontrol/ts_code");
    EXPECT_GT(text.size(), 29u);
    EXPECT_EQ(text.find_first_not_of("01 \n0123456789"), std::string::npos);
    EXPECT_FALSE(FileExist("ts_code"));
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

// The other pitch methods (parameter 27) measure the same record.
TEST(FinalScratch, PitchMethodsZeroAndOne) {
    for (int method : {0, 1}) {
        Rig r(VC_VELLMIX);
        r.fs.setParameter(27, method);
        r.gen.snrDb = 30;
        r.run(0.5, 1.2);
        EXPECT_NEAR(r.meanPitch(100), 1.2, 0.005) << "method " << method;
    }
}

// Capture (23), beyond-the-end (28) and clear (18).
TEST(FinalScratch, CaptureEndOfRecordAndClear) {
    Rig r(VC_VELLMIX);
    r.gen.setNeedleMs(1000200);   // beyond the 999999 ms of the type
    r.run(0.3, 1.0);
    EXPECT_EQ(r.fs.getParameter(28, 0), 1.0);
    r.fs.setParameter(23, 1);
    std::vector<float> fed;
    for (int i = 0; i < 1500; ++i) {
        float l, rv;
        r.gen.next(1.0, l, rv);
        fed.push_back(l);
        fed.push_back(rv);
        r.fs.calculate(l, rv);
    }
    for (int i : {0, 1, 500, 2045}) EXPECT_EQ(r.fs.getParameter(23, i), double(int(fed[size_t(i)]))) << i;
    EXPECT_EQ(r.fs.getParameter(23, 2047), 0.0);   // the capture stops before passing 2047
    EXPECT_EQ(r.fs.getParameter(23, 5000), 0.0);
    for (int i = 0; i < 2000; ++i) r.fs.calculate(0, 0);   // more than 10 null passes without a peak
    EXPECT_EQ(r.fs.getParameter(28, 0), 0.0);
    r.fs.setParameter(18, 1);
    r.fs.calculate(0, 0);
    EXPECT_EQ(r.fs.getVinylTime(), 0.0);
    EXPECT_EQ(r.fs.getNrOfPeaks(), 0);
}

// Types 3 and 5 give speed and direction only.
TEST(FinalScratch, SpeedOnlyTypes) {
    for (int type : {VC_MSPINKY, VC_MV}) {
        Rig r(type);
        r.run(0.4, -0.8);
        EXPECT_NEAR(r.meanPitch(100), -0.8, 0.002) << type;
        EXPECT_TRUE(r.times.empty()) << type;
    }
}

} // namespace
