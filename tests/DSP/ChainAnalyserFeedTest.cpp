// The effect chain's spectrum analyser and tempo detector take their samples
// through the spectrum feed, away from the audio thread, and give exactly
// what an analyser fed inside the callback gives: a drum pattern that changes
// tempo half way (with silence, a NaN and a loud burst) goes through a chain
// in 512-frame buffers, and after every buffer its band snapshot with its
// time, the tempo, the confidence, the beat counter and the tick equal those
// of an analyser fed the same mono samples directly; at the end so do every
// list's tempo and count. In the second case a thread of its own plays the
// audio thread, a buffer every 11.6 ms as a sound card asks for them, while
// the feed's worker takes the samples at its own pace.
#include "AnalyserFeed.h"
#include "DrumRender.h"
#include "EffectGroup.h"
#include "bpm_detection.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kBuffer = 512;

// The analyser as the callback used to feed it: (left + right) x 0.5.
void feedDirectly(fft& a, const float* l, const float* r, int n) {
    std::vector<float> mono(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) mono[static_cast<size_t>(i)] = (l[i] + r[i]) * 0.5f;
    for (int i = 0; i < n;) {
        int taken = 0;
        ASSERT_GE(a.addSamples(mono.data() + i, n - i, 1, -1, &taken), 0);
        i += taken;
    }
}

struct State {
    double time;
    float bands[48];
    float bpm;
    int beats;
    double counter, tick;
};

State latest(fft& a) {
    State s{};
    s.time = a.getFFT_Data(s.bands, s.bands + 16, 0, 48);
    s.bpm = a.getBPM();
    s.beats = a.getNrOfBeats();
    s.counter = a.getBPMDetection()->getParameter(2, 0);
    s.tick = a.getBPMDetection()->getParameter(3, 0);
    return s;
}

void expectSameEnd(fft& chain, fft& direct) {
    bpm_detection* c = chain.getBPMDetection();
    bpm_detection* d = direct.getBPMDetection();
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(c->getParameter(0, i), d->getParameter(0, i)) << "list " << i;
        EXPECT_EQ(c->getParameter(1, i), d->getParameter(1, i)) << "list " << i;
    }
    EXPECT_EQ(c->getBeatTime(), d->getBeatTime());
    EXPECT_EQ(c->getStripes().getBPM(), d->getStripes().getBPM());
    EXPECT_EQ(chain.getBPM(), direct.getBPM());
    EXPECT_EQ(chain.getNrOfBeats(), direct.getNrOfBeats());
}

} // namespace

TEST(ChainSpectrum, TheFeedGivesTheAnalyserEverySampleInOrder) {
    const double rate = 48000;
    drums::Stereo s = drums::render(118, 70, rate, 131, 35);
    const size_t r = static_cast<size_t>(rate);
    for (size_t i = 20 * r; i < 22 * r; ++i) s.left[i] = s.right[i] = 0.0f;
    s.left[23 * r] = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 40 * r; i < 40 * r + r / 10; ++i) s.left[i] *= 3.0f, s.right[i] *= 3.0f;

    EffectGroup chain(rate);
    chain.setEffectState(1, 1);
    fft direct(rate);
    std::vector<float> l, rr;
    size_t blocks = 0;
    for (size_t at = 0; at < s.frames(); at += kBuffer) {
        const int n = static_cast<int>(std::min<size_t>(kBuffer, s.frames() - at));
        feedDirectly(direct, &s.left[at], &s.right[at], n);
        l.assign(s.left.begin() + at, s.left.begin() + at + n);   // the chain works in place
        rr.assign(s.right.begin() + at, s.right.begin() + at + n);
        chain.processBlock(l.data(), rr.data(), n);
        chain.drainAnalyserFeed();
        const State a = latest(*chain.getFFTObject()), b = latest(direct);
        ASSERT_EQ(a.time, b.time) << "buffer " << blocks;
        ASSERT_EQ(0, std::memcmp(a.bands, b.bands, sizeof a.bands)) << "buffer " << blocks;
        ASSERT_EQ(a.bpm, b.bpm) << "buffer " << blocks;
        ASSERT_EQ(a.beats, b.beats) << "buffer " << blocks;
        ASSERT_EQ(a.counter, b.counter) << "buffer " << blocks;
        ASSERT_EQ(a.tick, b.tick) << "buffer " << blocks;
        ++blocks;
    }
    EXPECT_GT(chain.getFFTObject()->getNrOfBeats(), 40);   // the pattern was found
    expectSameEnd(*chain.getFFTObject(), direct);
}

TEST(ChainSpectrum, AnAudioThreadAndTheWorkerGiveTheSameResult) {
    const double rate = 44100;
    const drums::Stereo s = drums::render(126, 3, rate);
    EffectGroup chain(rate);
    chain.setEffectState(1, 1);
    std::thread audio([&] {
        std::vector<float> l(kBuffer), r(kBuffer);
        auto due = std::chrono::steady_clock::now();
        for (size_t at = 0; at + kBuffer <= s.frames(); at += kBuffer) {
            std::copy_n(s.left.begin() + at, kBuffer, l.begin());
            std::copy_n(s.right.begin() + at, kBuffer, r.begin());
            chain.processBlock(l.data(), r.data(), kBuffer);
            due += std::chrono::microseconds(static_cast<long long>(kBuffer * 1e6 / rate));
            std::this_thread::sleep_until(due);
        }
    });
    fft direct(rate);
    for (size_t at = 0; at + kBuffer <= s.frames(); at += kBuffer)
        feedDirectly(direct, &s.left[at], &s.right[at], kBuffer);
    audio.join();
    chain.drainAnalyserFeed();
    EXPECT_GT(direct.getBPMDetection()->getParameter(1, 1), 0);   // onsets were found
    expectSameEnd(*chain.getFFTObject(), direct);
    float a[48], b[48];
    EXPECT_EQ(chain.getFFTObject()->getFFT_Data(a, a + 16, 0, 48), direct.getFFT_Data(b, b + 16, 0, 48));
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

// The audio thread's first pass through a new feed's ring takes no page
// faults: the ring's pages are mapped when the feed is made (a fault every
// 1024 samples, 128 in all, on the audio thread before).
TEST(ChainSpectrum, TheFirstPassThroughTheRingTakesNoPageFaults) {
    fft analyser(44100.0);
    // One push of the whole ring: the address sanitizer's stack for
    // use-after-return gives each call a frame of its own, in fresh pages.
    std::vector<float> left(AnalyserFeed::kCapacity, 100.0f), right(AnalyserFeed::kCapacity, -50.0f);
    AnalyserFeed feed(&analyser);
    auto faults = [] {
        rusage use{};
        getrusage(RUSAGE_THREAD, &use);
        return use.ru_minflt + use.ru_majflt;
    };
    const long before = faults();
    feed.push(left.data(), right.data(), AnalyserFeed::kCapacity);
    const long taken = faults() - before;
    EXPECT_LT(taken, AnalyserFeed::kCapacity / 1024 / 8) << "page faults while the ring filled once";
}
