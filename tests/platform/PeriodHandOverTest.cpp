// The hand-over of periods between a sound server's thread and the
// stream's own thread (platform/PeriodHandOver.*), driven here as the server
// drives it: a callback every period that hands its block over and waits
// for it. A pass that takes longer than its period makes the next periods
// late; the periods that came while it still ran are never run, and the
// user is told how many before its next block (a headphones' device passes
// over their frames), and so are cycles the server ran without the stream,
// read from the server's frame time of each call; the stop's line in the log
// counts them.
#include "PeriodHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Writes the number of its block into every output frame; one block (the
// `slow`-th) sleeps `stall` first.
struct User : AudioStreamClient {
    void process(const float* const*, int, float* const* out, int outChannels, int frames) override {
        const int block = ++blocks;
        if (block == slow) std::this_thread::sleep_for(stall);
        for (int c = 0; c < outChannels; ++c)
            for (int k = 0; k < frames; ++k) out[c][k] = float(block);
    }
    void periodsLost(int periods) override {
        if (lost == 0) firstToldBefore = blocks.load() + 1;
        lost += periods;
    }
    std::atomic<int> blocks{0}, lost{0}, firstToldBefore{0};
    int slow = 0;
    std::chrono::milliseconds stall{0};
};

TEST(PeriodHandOverTest, PeriodsThatCameWhileThePassStillRanAreToldAsLost) {
    constexpr int kFrames = 64;
    constexpr double kPeriod = 0.005;  // s: the callbacks' pace
    PeriodHandOver handOver(0, 2, kFrames);
    User user;
    user.slow = 20;
    user.stall = std::chrono::milliseconds(32);  // 6.4 periods
    ASSERT_TRUE(handOver.start(&user, 0));
    std::vector<float> left(kFrames), right(kFrames);
    float* out[2] = {left.data(), right.data()};
    int played = 0, silent = 0;
    // The server's frame time: before period 60 it ran two cycles without
    // the stream; period 80 began after its own cycle had ended and sees
    // the next one's frame time, and the server calls again in that cycle
    // (period 81): no cycle without the stream. At period 90 the server
    // starts again under the same client, with a frame time from long
    // before: no cycles without the stream either.
    uint32_t frameTime = 4000000000u;  // (it wraps on the way)
    auto call = [&](int period, double wait) {
        frameTime += period == 60 ? 3 * kFrames : period == 80 ? 2 * kFrames : period == 81 ? 0 : kFrames;
        if (period == 90) frameTime = 4096;
        handOver.cycle(frameTime, kFrames, 0, kFrames / kPeriod);
        return handOver.exchange(nullptr, out, kFrames, wait);
    };
    auto next = std::chrono::steady_clock::now();
    for (int period = 0; period < 100; ++period) {
        next += std::chrono::microseconds(int(kPeriod * 1e6));
        std::this_thread::sleep_until(next);
        // The callback waits at most half a period, as the JACK stream does.
        if (call(period, kPeriod / 2)) ++played;
        else ++silent;
    }
    // Three more periods, each waited for as long as it takes, so that the
    // last lost periods are told before a block too.
    for (int period = 100; period < 103; ++period) ASSERT_TRUE(call(period, 1.0));
    handOver.stop();
    // Block 20 ran late (silence for its own period), and the periods that
    // came while it ran were not handed over at all.
    EXPECT_EQ(played + silent, 100);
    EXPECT_EQ(user.blocks.load(), 103 - int(handOver.lateBehind()));
    EXPECT_GE(handOver.lateBehind(), 4u) << "a 6.4-period stall";
    EXPECT_EQ(handOver.latePeriods(), handOver.lateBehind() + handOver.lateOwn());
    EXPECT_EQ(handOver.skippedPeriods(), 2u) << "a call in a cycle already called makes up for the one before";
    EXPECT_EQ(handOver.catchUpCalls(), 1u);
    EXPECT_EQ(unsigned(user.lost.load()), handOver.lateBehind() + 2) << "each period never run is told";
    // (On a loaded machine a period may also come late before the stall.)
    EXPECT_LE(user.firstToldBefore.load(), 21) << "told before the first block after the stall";
    EXPECT_GT(user.firstToldBefore.load(), 1);
}

}  // namespace
