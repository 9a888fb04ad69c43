// The hand-over of periods between a sound server's thread and the
// stream's own thread (platform/PeriodHandOver.*), driven here as the server
// drives it: a callback every period that plays the block made from the call
// before and hands its own over, never waiting. A pass that takes longer
// than its period makes the next periods late (silence, nothing handed
// over); the periods that came while it still ran are never run, and the
// user is told how many before its next block (a headphones' device passes
// over their frames), and so are cycles the server ran without the stream,
// read from the server's frame time of each call; the stop's line in the log
// counts them.
#include "PeriodHandOver.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // (Called on the stream's thread, as process is.)
    void periodsLost(int periods) override {
        toldBefore.push_back(blocks.load() + 1);
        lost += periods;
    }
    std::atomic<int> blocks{0}, lost{0};
    std::vector<int> toldBefore;  // the block each telling came before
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
    auto call = [&](int period) {
        frameTime += period == 60 ? 3 * kFrames : period == 80 ? 2 * kFrames : period == 81 ? 0 : kFrames;
        if (period == 90) frameTime = 4096;
        handOver.cycle(frameTime, kFrames, 0, kFrames / kPeriod);
        left[0] = right[0] = -1.0f;
        return handOver.exchange(nullptr, out, kFrames);
    };
    // Each block played is the one after the block played before (none
    // twice, none passed over: late periods are silence), on both channels.
    int lastPlayed = 0, outOfOrder = 0, lateCalls = 0, handed = 0;
    auto check = [&](bool ok) {
        if (ok) {
            ++handed;
            outOfOrder += left[0] != float(lastPlayed + 1) || right[kFrames - 1] != left[0];
            lastPlayed = int(left[0]);
        } else if (left[0] != 0.0f || right[kFrames - 1] != 0.0f) {
            ++outOfOrder;
        } else if (handed > 0) {
            ++lateCalls;
        } else {
            ++handed;  // the first call: nothing made yet, its own block handed over
        }
        return ok;
    };
    auto next = std::chrono::steady_clock::now();
    for (int period = 0; period < 100; ++period) {
        next += std::chrono::microseconds(int(kPeriod * 1e6));
        std::this_thread::sleep_until(next);
        check(call(period)) ? ++played : ++silent;
    }
    // Three more blocks played, each call after the thread had time to make
    // the block before, so that the last lost periods are told before a
    // block too.
    for (int period = 100, tries = 0; period < 103 && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (check(call(period))) ++period;
    }
    handOver.stop();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(played + silent, 100);
    // Block 20 ran late: the calls during its 6.4 periods came back at once
    // with silence and handed nothing over; it played after them.
    EXPECT_GE(handOver.lateBehind(), 4u) << "a 6.4-period stall";
    EXPECT_EQ(unsigned(lateCalls), handOver.lateBehind());
    EXPECT_EQ(handOver.latePeriods(), handOver.lateBehind());
    EXPECT_EQ(lastPlayed, handed - 1) << "every block handed over played, but the last";
    // (The thread may end before it made the block handed over last.)
    EXPECT_GE(user.blocks.load(), handed - 1);
    EXPECT_LE(user.blocks.load(), handed);
    EXPECT_EQ(handOver.skippedPeriods(), 2u) << "a call in a cycle already called makes up for the one before";
    EXPECT_EQ(handOver.catchUpCalls(), 1u);
    EXPECT_EQ(unsigned(user.lost.load()), handOver.lateBehind() + 2) << "each period never run is told";
    // The stall's late periods are told before the first block after it (on
    // a loaded machine periods may also come late elsewhere, even before the
    // first block, and are told before the block after them).
    EXPECT_NE(std::find(user.toldBefore.begin(), user.toldBefore.end(), 21), user.toldBefore.end())
        << "the stall's periods told before the first block after it";
}

}  // namespace
