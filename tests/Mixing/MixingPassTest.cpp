// The mixing pass of a sound device, driven without any hardware: four real
// decks playing known tones onto the master, cue, rear and fourth buses
// (sums computed here from the tones), the external-mixer outputs, live
// input through the rings, the input and cue hand-overs between devices,
// the recorder layouts, the interleaved writers, the watchdog and the lock
// that the pass only tries.
#include "MixingTestUtil.h"
#include "VellmixTestUtil.h"

#include "EffectGroup.h"
#include "FinalScratch.h"
#include "Sampler.h"
#include "VellmixPlayer.h"
#include "VellmixTypes.h"
#include "VolumeRamp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Counts operator new calls, the C library's allocations and frees (malloc,
// calloc, realloc, free: what C code and libraries call), and the blocking
// locks of mutexes (pthread_mutex_lock, read and write locks; a try is no
// wait) made on a thread while its flag is set.
namespace {
thread_local bool gCountNew = false;
std::atomic<int> gNewCalls{0};
std::atomic<int> gAllocCalls{0};
std::atomic<int> gFreeCalls{0};
std::atomic<int> gLockCalls{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer owns malloc and free: it calls these for every allocation
// and free (realloc is one of each).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                        void (*)(const volatile void*));
namespace {
void countMalloc(const volatile void*, std::size_t) {
    if (gCountNew) ++gAllocCalls;
}
void countFree(const volatile void*) {
    if (gCountNew) ++gFreeCalls;
}
[[maybe_unused]] const int gHooked = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree);
}  // namespace
#else
// The program's own malloc, calloc, realloc and free: this executable's come
// first for every library of the process, and pass on to the C library's.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* malloc(std::size_t size) {
    if (gCountNew) ++gAllocCalls;
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    if (gCountNew) ++gAllocCalls;
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    if (gCountNew) ++gAllocCalls;
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (gCountNew && p) ++gFreeCalls;
    __libc_free(p);
}
}
#endif

#if !defined(__SANITIZE_THREAD__)
// Blocking locks, passed on to the C library's own entry points (the thread
// sanitizer keeps these for itself).
namespace {
// The C library's own entry point (not a sanitizer's, whose forwarding is
// not ready while libraries start), looked up at the first call: libraries
// lock before this file's static objects are made, and the tests' first
// lock comes before any counting.
template <typename F>
F cLibrary(const char* name) {
    static void* const libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<F>(dlsym(libc, name));
}
using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
}  // namespace
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    static const MutexLock lock = cLibrary<MutexLock>("pthread_mutex_lock");
    if (gCountNew) ++gLockCalls;
    return lock(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static const RwLock lock = cLibrary<RwLock>("pthread_rwlock_rdlock");
    if (gCountNew) ++gLockCalls;
    return lock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static const RwLock lock = cLibrary<RwLock>("pthread_rwlock_wrlock");
    if (gCountNew) ++gLockCalls;
    return lock(l);
}
}
constexpr bool kLocksCounted = true;
#else
constexpr bool kLocksCounted = false;
#endif

static void* countedAlloc(std::size_t size) {
    if (gCountNew) ++gNewCalls;
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size) {
    if (void* p = countedAlloc(size)) return p;
    std::abort();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAlloc(size)) return p;
    std::abort();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using mixtest::TestDevice;
using mixtest::TestRecorder;
using mixtest::TonePlayer;
using mixtest::Track;
using vellmixtest::gNow;
using vellmixtest::AppFixture;

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 256;
const double kTones[4] = {220.0, 330.0, 440.0, 550.0};

// Deck volumes per ramp (main, cue, rear, fourth), different for every deck.
const double kGains[4][4] = {
    {0.9, 0.2, 0.15, 0.35},
    {0.7, 0.4, 0.25, 0.45},
    {0.5, 0.6, 0.55, 0.65},
    {0.3, 0.8, 0.75, 0.85},
};

class MixingPassTest : public AppFixture {
protected:

    // Deck d plays a tone of its own pitch through a fresh deck chain whose
    // limiter halves the level (so before and after the chain differ).
    TonePlayer* playTone(int d, double amplitude = 4000.0) {
        VellmixPlayer* deck = app->decks[d];
        TonePlayer* tone = give(d, new TonePlayer(kTones[d], amplitude));
        deck->songLoaded = true;
        delete deck->effects;
        deck->effects = makeChain(0.5);
        delete deck->effects2;
        deck->effects2 = makeChain(0.8);
        setRamps(d, kGains[d]);
        return tone;
    }
    // Deck d plays p (the deck owns it).
    template <class P>
    P* give(int d, P* p) {
        VellmixPlayer* deck = app->decks[d];
        delete deck->memoryPlayer;
        deck->memoryPlayer = deck->player = p;
        return p;
    }
    static EffectGroup* makeChain(double gain) {
        auto* chain = new EffectGroup(kRate);
        chain->setParameter(vxfx::kLimiter, vxfx::kLimiterGain, gain);
        return chain;
    }
    // Sets the deck's four ramps and lets them arrive.
    void setRamps(int d, const double* volumes) {
        float scratchL[8192], scratchR[8192];
        for (int r = 0; r < VellmixPlayer::NB_RAMPS; ++r) {
            VolumeRamp* ramp = app->decks[d]->ramps[r];
            ramp->setVolume(volumes[r]);
            ramp->processSamples(scratchL, scratchR, 8192);
            ASSERT_EQ(ramp->getCurrentVolume(), volumes[r]);
        }
    }
    void replaceMasterChain() {
        delete app->effects;
        app->effects = makeChain(0.7);
    }
};

// What the pass must produce, computed from the tones with chains of the
// same settings as the ones in the decks.
struct Expected {
    std::unique_ptr<EffectGroup> deckChain[4], rearChain[4], masterChain;
    Track master, cue, rear, fourth;
};

// ---------------------------------------------------------------------------

TEST_F(MixingPassTest, FourDecksSumOntoEveryBus) {
    struct Case {
        const char* what;
        bool cuePreFx;
        double hyperdrive;
        bool rear, fourth;       // both channels routed
        bool rearHalf;           // only the rear's left channel routed
    };
    const Case cases[] = {
        {"cue after effects", false, 0.0, true, true, false},
        {"cue before effects", true, 0.0, true, false, false},
        {"cue two seconds ahead, after effects", false, 2000.0, false, true, false},
        {"cue two seconds ahead, before effects", true, 2000.0, true, true, false},
        {"rear with one channel only", false, 0.0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        app->CUEPREFX = c.cuePreFx;
        app->hyperdrive = c.hyperdrive;
        replaceMasterChain();
        TonePlayer* tones[4];
        for (int d = 0; d < 4; ++d) tones[d] = playTone(d);
        TestDevice dev(app, kRate, kFrames);
        dev.mixesInternally = true;
        for (bool& on : dev.deckOnDevice) on = true;
        dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;
        dev.cueChannels[0] = 2, dev.cueChannels[1] = 3;
        if (c.rear) dev.busChannels[1][0] = 4, dev.busChannels[1][1] = 5;
        if (c.rearHalf) dev.busChannels[1][0] = 4;
        if (c.fourth) dev.busChannels[2][0] = 6, dev.busChannels[2][1] = 7;

        Expected e;
        for (int d = 0; d < 4; ++d) {
            e.deckChain[d].reset(makeChain(0.5));
            e.rearChain[d].reset(makeChain(0.8));
        }
        e.masterChain.reset(makeChain(0.7));
        Track gotMaster, gotCue, gotRear, gotFourth;
        for (int pass = 0; pass < 8; ++pass) {
            const double start = tones[0]->pos;
            ASSERT_TRUE(dev.calculateBuffers());
            gotMaster.add(dev.busPair(0), kFrames);
            gotCue.add(dev.cuePair(), kFrames);
            gotRear.add(dev.busPair(1), kFrames);
            gotFourth.add(dev.busPair(2), kFrames);
            for (int s = 0; s < kFrames; ++s) {
                float m[2] = {0, 0}, q[2] = {0, 0}, r[2] = {0, 0}, f[2] = {0, 0};
                for (int d = 0; d < 4; ++d) {
                    const float tl = tones[d]->left(start + s), tr = tones[d]->right(start + s);
                    float pl = tl, pr = tr;
                    e.deckChain[d]->process(&pl, &pr);
                    const float gm = static_cast<float>(kGains[d][0]), gc = static_cast<float>(kGains[d][1]);
                    m[0] += pl * gm, m[1] += pr * gm;
                    if (c.hyperdrive > 0) {
                        // read at the player's position after this pass's frames, 2 s on
                        const double ahead = start + kFrames + kRate / 1000.0 * c.hyperdrive + s;
                        q[0] += tones[d]->left(ahead) * gc, q[1] += tones[d]->right(ahead) * gc;
                    } else if (c.cuePreFx) {
                        q[0] += tl * gc, q[1] += tr * gc;
                    } else {
                        q[0] += pl * gc, q[1] += pr * gc;
                    }
                    if (c.rear) {
                        e.rearChain[d]->process(&pl, &pr);
                        const float gr = static_cast<float>(kGains[d][2]);
                        r[0] += pl * gr, r[1] += pr * gr;
                    }
                    if (c.fourth) {
                        const float gf = static_cast<float>(kGains[d][3]);
                        f[0] += pl * gf, f[1] += pr * gf;
                    }
                }
                e.masterChain->process(&m[0], &m[1]);
                e.master.l.push_back(m[0]), e.master.r.push_back(m[1]);
                e.cue.l.push_back(q[0]), e.cue.r.push_back(q[1]);
                e.rear.l.push_back(r[0]), e.rear.r.push_back(r[1]);
                e.fourth.l.push_back(f[0]), e.fourth.r.push_back(f[1]);
            }
        }
        // The largest left value wanted; at most three failures reported per bus.
        auto same = [](const Track& got, const Track& want, const char* bus) -> double {
            EXPECT_EQ(got.l.size(), want.l.size());
            double peak = 0;
            int bad = 0;
            for (size_t k = 0; k < std::min(got.l.size(), want.l.size()); ++k) {
                if ((std::fabs(got.l[k] - want.l[k]) > 0.05 || std::fabs(got.r[k] - want.r[k]) > 0.05) && bad++ < 3)
                    ADD_FAILURE() << bus << " frame " << k << ": " << got.l[k] << "/" << got.r[k] << " want "
                                  << want.l[k] << "/" << want.r[k];
                peak = std::max(peak, static_cast<double>(std::fabs(want.l[k])));
            }
            return peak;
        };
        EXPECT_GT(same(gotMaster, e.master, "master"), 1000.0);
        EXPECT_GT(same(gotCue, e.cue, "cue"), 1000.0);
        same(gotRear, e.rear, "rear");
        same(gotFourth, e.fourth, "fourth");

        // The harness writes every bus for sox; sox reads the master's level back.
        if (c.hyperdrive == 0 && !c.cuePreFx) {
            ASSERT_TRUE(vxtest::requireTool("sox"));
            const std::string wav = dir.file("master.wav");
            ASSERT_TRUE(mixtest::writeFloatWav(wav, gotMaster, static_cast<int>(kRate)));
            ASSERT_TRUE(mixtest::writeFloatWav(dir.file("cue.wav"), gotCue, static_cast<int>(kRate)));
            ASSERT_TRUE(mixtest::writeFloatWav(dir.file("rear.wav"), gotRear, static_cast<int>(kRate)));
            ASSERT_TRUE(mixtest::writeFloatWav(dir.file("fourth.wav"), gotFourth, static_cast<int>(kRate)));
            const vxtest::RunResult stat = vxtest::run({"sox", wav, "-n", "remix", "1", "stat"});
            ASSERT_EQ(stat.exitCode, 0) << stat.err;
            const size_t at = stat.err.find("Maximum amplitude:");
            ASSERT_NE(at, std::string::npos) << stat.err;
            double peak = 0;
            for (float v : e.master.l) peak = std::max(peak, static_cast<double>(v));
            EXPECT_NEAR(std::stod(stat.err.substr(at + 18)), peak / 32768.0, 1e-4);
        }
    }
}

// A deck without a player, without a direct output and with no song keeps
// its old pair, and that pair reaches no bus.
TEST_F(MixingPassTest, AnEmptyDecksStalePairIsUsedNowhere) {
    TonePlayer* tone = playTone(0);
    VellmixPlayer* empty = app->decks[1];
    setRamps(1, kGains[1]);
    delete empty->effects;
    empty->effects = nullptr;
    TestDevice dev(app, kRate, kFrames);
    dev.mixesInternally = true;
    for (bool& on : dev.deckOnDevice) on = true;
    dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;
    dev.busChannels[1][0] = 2, dev.busChannels[1][1] = 3;
    for (int s = 0; s < kFrames; ++s) dev.deckPair(1)[0][s] = dev.deckPair(1)[1][s] = 12345.0f;
    delete app->effects;
    app->effects = nullptr;
    const double start = tone->pos;
    ASSERT_TRUE(dev.calculateBuffers());
    auto chain = std::unique_ptr<EffectGroup>(makeChain(0.5));
    for (int s = 0; s < kFrames; ++s) {
        EXPECT_EQ(dev.deckPair(1)[0][s], 12345.0f) << "kept";
        float l = tone->left(start + s), r = tone->right(start + s);
        chain->process(&l, &r);
        ASSERT_NEAR(dev.busPair(0)[0][s], l * static_cast<float>(kGains[0][0]), 0.05) << s;
        ASSERT_NEAR(dev.busPair(0)[1][s], r * static_cast<float>(kGains[0][0]), 0.05) << s;
        ASSERT_NEAR(dev.cuePair()[0][s], l * static_cast<float>(kGains[0][1]), 0.05) << s;
    }
    // With a direct output the empty deck's pair is cleared instead.
    dev.deckOutputChannels[1][0] = 4, dev.deckOutputChannels[1][1] = 5;
    ASSERT_TRUE(dev.calculateBuffers());
    for (int s = 0; s < kFrames; ++s) ASSERT_EQ(dev.deckPair(1)[0][s], 0.0f);
}

// External mixer: each deck on its own pair after its main ramp and limiter;
// decks sharing a pair are summed into the lowest of them.
TEST_F(MixingPassTest, ExternalMixerSumsSharedPairsIntoTheLowestDeck) {
    TonePlayer* tones[4];
    for (int d = 0; d < 4; ++d) tones[d] = playTone(d, 2000.0);
    TestDevice dev(app, kRate, kFrames);
    const int pairs[4][2] = {{0, 1}, {0, 1}, {2, 3}, {0, 1}};
    for (int d = 0; d < 4; ++d) {
        dev.deckOnDevice[d] = true;
        dev.deckOutputChannels[d][0] = pairs[d][0];
        dev.deckOutputChannels[d][1] = pairs[d][1];
    }
    dev.prepareRouting();
    for (agc_limiter* l : dev.limiters) ASSERT_NE(l, nullptr) << "made with the routing, not in the pass";
    std::unique_ptr<EffectGroup> chains[4];
    for (auto& ch : chains) ch.reset(makeChain(0.5));
    for (int pass = 0; pass < 4; ++pass) {
        const double start = tones[0]->pos;
        ASSERT_TRUE(dev.calculateBuffers());
        for (int s = 0; s < kFrames; ++s) {
            float post[4][2];
            for (int d = 0; d < 4; ++d) {
                post[d][0] = tones[d]->left(start + s), post[d][1] = tones[d]->right(start + s);
                chains[d]->process(&post[d][0], &post[d][1]);
                post[d][0] *= static_cast<float>(kGains[d][0]), post[d][1] *= static_cast<float>(kGains[d][0]);
            }
            for (int side = 0; side < 2; ++side) {
                ASSERT_NEAR(dev.deckPair(0)[side][s], post[0][side] + post[1][side] + post[3][side], 0.05) << s;
                ASSERT_NEAR(dev.deckPair(2)[side][s], post[2][side], 0.05) << s;
            }
        }
    }
    EXPECT_EQ(dev.getNbRequiredChannels(), 4);

    // Routing set without prepareRouting: the next frame's check makes the limiters.
    TestDevice late(app, kRate, kFrames);
    late.deckOnDevice[1] = true;
    late.deckOutputChannels[1][0] = 6, late.deckOutputChannels[1][1] = 7;
    EXPECT_EQ(late.limiters[1], nullptr);
    late.checkConnection();
    EXPECT_NE(late.limiters[1], nullptr);
    EXPECT_EQ(late.limiters[0], nullptr);
    EXPECT_EQ(late.getNbRequiredChannels(), 8);
}

// Live input handed over 100 frames at a time to a device that needs 128
// per pass: the first underrun sets the latency to one buffer and the deck
// plays silence until that much waits, then the handed frames in order.
TEST_F(MixingPassTest, LiveInputUnderrunWaitsForOneBuffer) {
    TestDevice producer(app, kRate, 100);
    TestDevice consumer(app, kRate, 128);
    producer.inputTargets[0] = &consumer;
    VellmixPlayer* deck = app->decks[0];
    deck->liveInput = true;
    deck->vinylControlInput = 0;
    consumer.deckOnDevice[0] = true;
    float next = 1.0f;   // the value of the next frame produced
    float expectNext = 1.0f;
    std::vector<int> played;  // 1 per consumer pass that played, 0 silence
    for (int pass = 0; pass < 12; ++pass) {
        for (int s = 0; s < 100; ++s) producer.inputPair(0)[0][s] = next, producer.inputPair(0)[1][s] = -next, next += 1;
        ASSERT_TRUE(producer.calculateBuffers());
        ASSERT_TRUE(consumer.calculateBuffers());
        if (pass == 0) {
            EXPECT_EQ(consumer.liveLatency, 128);
            EXPECT_TRUE(consumer.liveWaiting);
        }
        float** pair = consumer.deckPair(0);
        if (pair[0][0] == 0.0f) {
            for (int s = 0; s < 128; ++s) ASSERT_EQ(pair[0][s], 0.0f);
            played.push_back(0);
        } else {
            for (int s = 0; s < 128; ++s, expectNext += 1) {
                ASSERT_EQ(pair[0][s], expectNext) << "pass " << pass << " frame " << s;
                ASSERT_EQ(pair[1][s], -expectNext);
            }
            played.push_back(1);
        }
    }
    // 100 in, 128 out: silence, then play while 128 wait, an underrun every few passes.
    EXPECT_EQ(played[0], 0);
    EXPECT_EQ(played[1], 1) << "200 frames wait after the second block";
    EXPECT_GE(consumer.liveLatency, 128);
    EXPECT_LE(consumer.liveLatency, 4 * 128 - 128);
}

// An input handed from a 44100 device to a 48000 device arrives resampled
// by linear interpolation. The conversion runs on over the blocks: the 480th
// frame of the first block's 479.9 lies after its last frame, so it comes
// with the next block (interpolated from this block's last frame).
TEST_F(MixingPassTest, InputHandOverResamples44100To48000) {
    TestDevice producer(app, 44100.0, 441);
    TestDevice consumer(app, 48000.0, 480);
    producer.inputTargets[2] = &consumer;
    producer.prepareCrossDevice();
    std::vector<float> in(441);
    for (int s = 0; s < 441; ++s) {
        in[s] = static_cast<float>(1000.0 * std::sin(s * 0.05) + s);
        producer.inputPair(2)[0][s] = in[s];
        producer.inputPair(2)[1][s] = -in[s];
    }
    ASSERT_TRUE(producer.calculateBuffers());
    EXPECT_EQ(consumer.inputWrite[2].load(), 479);
    for (int k = 0; k < 479; ++k) {
        const double p = k * 44100.0 / 48000.0;
        const int j = static_cast<int>(p);
        const double f = p - j;
        const double want = in[j] * (1 - f) + in[std::min(j + 1, 440)] * f;
        ASSERT_NEAR(consumer.inputPair(2)[0][k], want, 1e-3) << k;
        ASSERT_NEAR(consumer.inputPair(2)[1][k], -want, 1e-3) << k;
    }
    // A full ring drops the whole block.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(producer.calculateBuffers());
    EXPECT_EQ(consumer.inputWrite[2].load(), 479 + 3 * 480) << "four blocks fit; the fifth would overfill the ring";
    EXPECT_EQ(consumer.droppedInputBlocks, 1) << "counted by the ring's device";
}

// A cue-only device at 48000 fed by a 44100 mixing device: the cue bus goes
// through its ring as it came, and the cue device reads it at its own rate
// by linear interpolation (one position over all buffers): silence until a
// buffer and three of the larger block wait, then the newest of those.
TEST_F(MixingPassTest, CueOnlyDevicePlaysTheResampledCueBus) {
    TonePlayer* tone = playTone(0);
    setRamps(0, std::array<double, 4>{1.0, 1.0, 0.0, 0.0}.data());
    delete app->decks[0]->effects;
    app->decks[0]->effects = nullptr;
    TestDevice mixer(app, 44100.0, 441);
    TestDevice cue(app, 48000.0, 512);
    mixer.mixesInternally = true;
    mixer.deckOnDevice[0] = true;
    mixer.busChannels[0][0] = 0, mixer.busChannels[0][1] = 1;
    mixer.cueOutDevice = &cue;
    cue.cueChannels[0] = 0, cue.cueChannels[1] = 1;
    mixer.prepareCrossDevice();
    const double step = 44100.0 / 48000.0;
    const int chunk = static_cast<int>(std::ceil(512 * step));  // 471 > 441
    EXPECT_EQ(cue.cueRingSize, static_cast<int>(std::ceil(16 * 512 * step)) + 2);
    Track handed;
    Track played;
    int silent = 0;
    for (int pass = 0; pass < 12; ++pass) {
        ASSERT_TRUE(mixer.calculateBuffers());
        handed.add(mixer.cuePair(), 441);
        ASSERT_TRUE(cue.calculateBuffers());
        if (played.l.empty() && cue.cuePair()[0][100] == 0.0f) {
            ++silent;
            continue;
        }
        played.add(cue.cuePair(), 512);
    }
    const int target = static_cast<int>(511 * step) + 2 + 3 * chunk;  // 1884
    EXPECT_EQ(silent, 4) << "441, 882, 1323, 1764 frames wait: less than " << target;
    const size_t first = 5 * 441 - target;  // the newest `target` frames are played
    ASSERT_GE(played.l.size(), 512u);
    EXPECT_EQ(cue.cueRatio.load(), 1.0);
    for (size_t k = 0; k < played.l.size(); ++k) {
        const double p = first + k * step;  // on the handed stream's time line
        const size_t j = static_cast<size_t>(p);
        const double f = p - j;
        ASSERT_LT(j + 1, handed.l.size());
        const double want = handed.l[j] * (1 - f) + handed.l[j + 1] * f;
        ASSERT_NEAR(played.l[k], want, 0.05) << k;
    }
    (void)tone;
}

// A player that keeps the frames a live feed appends.
class FeedPlayer : public Player {
public:
    void callback(void* pointer, int16_t* samples, unsigned int frames, int flag) override {
        frames_.insert(frames_.end(), samples, samples + 2 * frames);
    }
    void setParameter(int id, double value, double value2 = 0.0) override {
        if (id == PLAYERPARAM_SAMPLERATE) rate = value, ++rateSets;
    }
    double getParameter(int id, int index = 0) override { return id == PLAYERPARAM_SAMPLERATE ? rate : 0.0; }
    std::vector<int16_t> frames_;
    double rate = 44100.0;
    int rateSets = 0;
};

// A live feed takes the device's rate and 16-bit frames that saturate
// instead of wrapping around.
TEST_F(MixingPassTest, LiveFeedSaturatesAndTakesTheDeviceRate) {
    FeedPlayer* feed = give(1, new FeedPlayer());
    VellmixPlayer* deck = app->decks[1];
    TestDevice dev(app, kRate, 6);
    dev.liveFeedDecks[3] = deck;
    const float left[6] = {1000.9f, -1000.9f, 32767.0f, 32768.0f, 40000.0f, -40000.0f};
    const int16_t want[6] = {1000, -1000, 32767, 32767, 32767, -32768};
    const int16_t wantRight[6] = {-1000, 1000, -32767, -32768, -32768, 32767};
    for (int s = 0; s < 6; ++s) dev.inputPair(3)[0][s] = left[s], dev.inputPair(3)[1][s] = -left[s];
    ASSERT_TRUE(dev.calculateBuffers());
    EXPECT_EQ(feed->rate, kRate);
    ASSERT_EQ(feed->frames_.size(), 12u);
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(feed->frames_[2 * s], want[s]) << left[s];
        EXPECT_EQ(feed->frames_[2 * s + 1], wantRight[s]) << -left[s];
    }
    ASSERT_TRUE(dev.calculateBuffers());
    EXPECT_EQ(feed->rateSets, 1) << "set only when it differs";
}

// A timecode input drives its deck's decoder frame by frame; the live feed
// of the same input is then left alone.
TEST_F(MixingPassTest, TimecodeInputFeedsTheDecoder) {
    VellmixPlayer* deck = app->decks[2];
    deck->vinylControl = new FinalScratch(kRate);   // the deck deletes it
    playTone(2);
    FeedPlayer* feed = give(0, new FeedPlayer());
    VellmixPlayer* other = app->decks[0];
    TestDevice dev(app, kRate, 512);
    dev.timecodeDecks[1] = deck;
    dev.liveFeedDecks[1] = other;
    double phase = 0;
    for (int pass = 0; pass < 20; ++pass) {
        for (int s = 0; s < 512; ++s, phase += 2 * M_PI * 1000.0 / kRate) {
            dev.inputPair(1)[0][s] = static_cast<float>(10000 * std::sin(phase));
            dev.inputPair(1)[1][s] = static_cast<float>(10000 * std::cos(phase));
        }
        ASSERT_TRUE(dev.calculateBuffers());
    }
    EXPECT_GT(deck->vinylControl->getNrOfPeaks(), 0);
    EXPECT_NE(deck->vinylControl->getPitch(), 0.0) << "a 1 kHz carrier gives a pitch";
    EXPECT_TRUE(feed->frames_.empty());
}

// The master recorder's layouts; with an external mixer only two channels record.
TEST_F(MixingPassTest, RecorderLayouts) {
    struct Case {
        int channels;
        bool externalMixer;
        int stereo, interleaved;   // frames expected per pass through each entry
    };
    const Case cases[] = {
        {2, false, kFrames, 0}, {4, false, 0, kFrames}, {6, false, 0, kFrames}, {5, false, 0, 0},
        {2, true, kFrames, 0},  {4, true, 0, 0},        {6, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, external " << c.externalMixer);
        TestDevice dev(app, kRate, kFrames);
        for (int d = 0; d < 4; ++d) playTone(d);
        delete app->effects;
        app->effects = nullptr;
        dev.mixesInternally = true;
        for (bool& on : dev.deckOnDevice) on = true;
        dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;
        dev.busChannels[1][0] = 2, dev.busChannels[1][1] = 3;
        dev.busChannels[2][0] = 4, dev.busChannels[2][1] = 5;
        app->USEEXTERNALMIXER = c.externalMixer;
        TestRecorder rec(c.channels);
        dev.recorder = &rec;
        ASSERT_TRUE(dev.calculateBuffers());
        EXPECT_EQ(rec.stereoFrames, c.stereo);
        EXPECT_EQ(rec.interleavedFrames, c.interleaved);
        const int width = c.stereo ? 2 : c.channels;
        for (int s = 0; s < rec.stereoFrames + rec.interleavedFrames; ++s) {
            const float* v = rec.values.data() + s * width;
            for (int ch = 0; ch < width; ++ch) ASSERT_EQ(v[ch], dev.busPair(ch / 2)[ch % 2][s]) << s << " channel " << ch;
        }
    }
}

// An input recorder takes its input's frames as they arrive.
TEST_F(MixingPassTest, InputRecorderTakesItsInput) {
    TestDevice dev(app, kRate, 64);
    EXPECT_EQ(dev.getNbRequiredChannels(), 0) << "nothing routed";
    TestRecorder rec(2);
    dev.recorder = &rec;
    dev.recordInput = 1;
    for (int s = 0; s < 64; ++s) dev.inputPair(1)[0][s] = s, dev.inputPair(1)[1][s] = -s;
    ASSERT_TRUE(dev.calculateBuffers());
    ASSERT_EQ(rec.stereoFrames, 64);
    EXPECT_EQ(rec.values[2 * 63], 63.0f);
    EXPECT_EQ(rec.values[2 * 63 + 1], -63.0f);
}

// The interleaved writers for every format, overwrite and accumulate,
// saturating integer formats.
TEST_F(MixingPassTest, InterleavedWritersSaturate) {
    struct Case {
        int bits;
        bool isFloat;
        float value;
        double written;     // the value found in the channel after writing
        double accumulated; // after adding the same value to `written`
    };
    const Case cases[] = {
        {16, false, 1000.7f, 1000, 2000},
        {16, false, -1000.7f, -1000, -2000},
        {16, false, 40000.0f, 32767, 32767},
        {16, false, -40000.0f, -32768, -32768},
        {16, false, 20000.0f, 20000, 32767},
        {24, false, 1000.5f, 256128, 256128},        // accumulate writes nothing at 24 bits
        {24, false, 40000.0f, 8388607, 8388607},
        {24, false, -40000.0f, -8388608, -8388608},
        {32, false, 1000.5f, 32784384, 65568768},
        {32, false, 70000.0f, 2147483647, 2147483647},
        {32, false, -70000.0f, -2147483648.0, -2147483648.0},
        {32, true, 16384.0f, 0.5, 1.0},
        {32, true, 40000.0f, 40000.0 / 32768, 80000.0 / 32768},
    };
    auto read = [](const Case& c, const std::vector<uint8_t>& buf, int index) -> double {
        if (c.isFloat) return reinterpret_cast<const float*>(buf.data())[index];
        if (c.bits == 16) return reinterpret_cast<const int16_t*>(buf.data())[index];
        if (c.bits == 32) return reinterpret_cast<const int32_t*>(buf.data())[index];
        const uint8_t* b = buf.data() + 3 * index;
        int32_t t = b[0] | (b[1] << 8) | (b[2] << 16);
        if (t & 0x800000) t -= 0x1000000;
        return t;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.isFloat ? " float " : " int ") << c.value);
        TestDevice dev(app, kRate, 4);
        dev.channelCount = 6;
        dev.sampleBits = c.bits;
        dev.sampleFloat = c.isFloat;
        float l[3] = {c.value, c.value, c.value}, r[3] = {-c.value, -c.value, -c.value};
        float* pair[2] = {l, r};
        std::vector<uint8_t> buf(3 * 6 * 4, 0);
        dev.fillOutputFromBuffer(buf.data(), 3, pair, 4, 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(read(c, buf, k * 6 + 4), c.written) << k;
            EXPECT_EQ(read(c, buf, k * 6 + 0), 0.0) << "other channels untouched";
        }
        dev.fillOutputFromBufferAccumulate(buf.data(), 3, pair, 4, 1);
        EXPECT_EQ(read(c, buf, 2 * 6 + 4), c.accumulated);
        const std::vector<uint8_t> before = buf;
        dev.fillOutputFromBuffer(buf.data(), 3, pair, 6, 1);
        dev.fillOutputFromBuffer(buf.data(), 3, pair, -1, 1);
        EXPECT_EQ(buf, before) << "a channel outside the frame writes nothing";
    }
    TestDevice odd(app, kRate, 4);
    odd.channelCount = 2;
    odd.sampleBits = 8;
    float v[1] = {100.0f};
    float* pair[2] = {v, v};
    int16_t out[2] = {7, 7};
    odd.fillOutputFromBuffer(out, 1, pair, 0, 1);
    EXPECT_EQ(out[0], 7) << "an unknown format writes nothing";
}

// The watchdog with a test clock: -1 never called back, 0 healthy, -2 on
// request, -3 after a silence of more than five seconds.
TEST_F(MixingPassTest, Watchdog) {
    TestDevice dev(app, kRate, 64);
    EXPECT_EQ(dev.checkConnection(), -1) << "not connected";
    dev.connect();
    EXPECT_EQ(dev.checkConnection(), -1) << "never called back";
    gNow = 1000;
    dev.noteCallback(512);
    EXPECT_EQ(dev.checkConnection(), 0);
    dev.reconnectRequested = true;
    EXPECT_EQ(dev.checkConnection(), -2);
    EXPECT_EQ(dev.disconnects, 1);
    EXPECT_EQ(dev.connects, 2);
    EXPECT_FALSE(dev.reconnectRequested);
    gNow = 5900;
    EXPECT_EQ(dev.checkConnection(), 0) << "4.9 s of silence";
    gNow = 6100;
    dev.windowSamples = 0;
    EXPECT_EQ(dev.checkConnection(), -3);
    EXPECT_EQ(dev.timeouts, 1);
    EXPECT_EQ(dev.reconnects, 1);
    EXPECT_EQ(dev.connects, 3);
    EXPECT_EQ(dev.checkConnection(), 0) << "the reopened device gets another period";
    // Silence with many samples in the window (a device that just ran) is not a timeout.
    gNow = 20000;
    dev.windowSamples = 50000;
    EXPECT_EQ(dev.checkConnection(), 0);
}

// The pass only tries the device lock. A pass that found it held still
// hands the headphones a block, of silence, so that they stay in step with
// the master; the cue hand-over itself takes no lock of the cue device.
TEST_F(MixingPassTest, HeldLockGivesSilenceAndIsCounted) {
    playTone(0);
    TestDevice dev(app, kRate, kFrames);
    TestDevice cue(app, kRate, kFrames);
    dev.mixesInternally = true;
    dev.deckOnDevice[0] = true;
    dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;
    dev.cueOutDevice = &cue;
    cue.cueChannels[0] = 0, cue.cueChannels[1] = 1;
    dev.prepareCrossDevice();
    ASSERT_TRUE(dev.calculateBuffers());
    EXPECT_NE(dev.busPair(0)[0][100], 0.0f);
    EXPECT_EQ(cue.cueRingFill(), kFrames);
    std::atomic<bool> held{false}, release{false};
    auto hold = [&](VellmixAudioDevice& device) {
        return std::thread([&] {
            device.enterCS();
            held = true;
            while (!release) std::this_thread::yield();
            device.leaveCS();
        });
    };
    std::thread main = hold(dev);
    while (!held) std::this_thread::yield();
    EXPECT_FALSE(dev.calculateBuffers());
    EXPECT_EQ(dev.skippedPasses, 1);
    for (int b = 0; b < 3; ++b)
        for (int s = 0; s < kFrames; ++s) ASSERT_EQ(dev.busPair(b)[0][s], 0.0f);
    for (int s = 0; s < kFrames; ++s) ASSERT_EQ(dev.deckPair(0)[0][s], 0.0f);
    EXPECT_EQ(cue.cueRingFill(), 2 * kFrames) << "a silent block for the skipped pass";
    release = true;
    main.join();
    // The cue device's lock held (its pass runs): the mixing pass hands its block all the same.
    held = release = false;
    main = hold(cue);
    while (!held) std::this_thread::yield();
    ASSERT_TRUE(dev.calculateBuffers());
    release = true;
    main.join();
    EXPECT_EQ(cue.cueRingFill(), 3 * kFrames);
    EXPECT_EQ(cue.droppedCueBlocks, 0);
}

// Passes on their own thread while the main thread swaps players, songs and
// routing under the devices lock: every pass either mixes or is counted as
// skipped (built with VX_TSAN=ON this is the data-race check).
TEST_F(MixingPassTest, PassesRaceMainThreadSwapsUnderTheDevicesLock) {
    for (int d = 0; d < 4; ++d) playTone(d);
    auto* spare = new TonePlayer(660.0, 3000.0);
    auto* dev = new TestDevice(app, kRate, 128);   // the application deletes it
    dev->mixesInternally = true;
    for (bool& on : dev->deckOnDevice) on = true;
    dev->busChannels[0][0] = 0, dev->busChannels[0][1] = 1;
    dev->busChannels[1][0] = 2, dev->busChannels[1][1] = 3;
    TestRecorder rec(2);
    dev->recorder = &rec;
    app->devices.push_back(dev);
    constexpr int kPasses = 3000;
    std::atomic<bool> done{false};
    int mixed = 0;
    std::thread audio([&] {
        for (int i = 0; i < kPasses; ++i)
            if (dev->calculateBuffers()) ++mixed;
        done = true;
    });
    VellmixPlayer* deck = app->decks[1];
    Player* original = deck->player;
    int swaps = 0;
    while (!done) {
        app->enterAudioDevicesCS();
        deck->player = deck->player == original ? static_cast<Player*>(spare) : original;
        deck->songLoaded = !deck->songLoaded;
        dev->busChannels[1][0] = dev->busChannels[1][0] < 0 ? 2 : -1;
        app->leaveAudioDevicesCS();
        ++swaps;
        std::this_thread::yield();
    }
    audio.join();
    app->enterAudioDevicesCS();
    deck->player = original;
    dev->recorder = nullptr;
    app->leaveAudioDevicesCS();
    delete spare;
    EXPECT_EQ(mixed + dev->skippedPasses, kPasses);
    EXPECT_EQ(rec.stereoFrames, mixed * 128) << "the recorder hears exactly the passes that mixed";
    EXPECT_GT(swaps, 0);
}

// Nothing in the passes allocates, frees or waits on a lock (the device lock
// is only tried): four decks with chains, cue, rear and
// recorder on a mixing device that hands its cue to a device at another
// rate, an input handed over with resampling, and an external-mixer device.
TEST_F(MixingPassTest, ThePassAllocatesNothing) {
    for (int d = 0; d < 4; ++d) playTone(d);
    TestDevice mixer(app, 44100.0, 441), cue(app, 48000.0, 512), external(app, 48000.0, 512);
    mixer.mixesInternally = true;
    mixer.busChannels[0][0] = 0, mixer.busChannels[0][1] = 1;
    mixer.busChannels[1][0] = 2, mixer.busChannels[1][1] = 3;
    mixer.cueOutDevice = &cue;
    mixer.inputTargets[1] = &cue;
    TestRecorder rec(4);
    rec.values.reserve(4 * 441 * 10);
    mixer.recorder = &rec;
    cue.cueChannels[0] = 0, cue.cueChannels[1] = 1;
    for (int d = 0; d < 4; ++d) {
        (d < 2 ? mixer : external).deckOnDevice[d] = true;
        if (d >= 2) external.deckOutputChannels[d][0] = 0, external.deckOutputChannels[d][1] = 1;
    }
    external.prepareRouting();
    mixer.prepareCrossDevice();
    gNewCalls = gAllocCalls = gFreeCalls = gLockCalls = 0;
    gCountNew = true;
    {
        // Called directly and through volatile pointers: the optimiser may
        // leave out an allocation whose pointer goes nowhere, not these calls.
        void* volatile probe = ::operator new(sizeof(int));
        ::operator delete(probe);
        void* (*volatile allocate)(std::size_t) = std::malloc;
        void* (*volatile grow)(void*, std::size_t) = std::realloc;
        void (*volatile release)(void*) = std::free;
        release(grow(allocate(16), 4096));
        std::mutex m;
        std::recursive_mutex r;
        m.lock();
        m.unlock();
        r.lock();
        r.unlock();
    }
    gCountNew = false;
    ASSERT_EQ(gNewCalls.exchange(0), 1) << "the counter counts";
    ASSERT_GE(gAllocCalls.exchange(0), 3) << "operator new's, malloc's and realloc's blocks";
    ASSERT_GE(gFreeCalls.exchange(0), 2) << "operator delete's and free's blocks";
    if (kLocksCounted) ASSERT_EQ(gLockCalls.exchange(0), 2) << "std::mutex and std::recursive_mutex";
    gCountNew = true;
    for (int pass = 0; pass < 8; ++pass) {
        mixer.calculateBuffers();
        cue.calculateBuffers();
        external.calculateBuffers();
    }
    gCountNew = false;
    EXPECT_EQ(gNewCalls.load(), 0);
    EXPECT_EQ(gAllocCalls.load(), 0) << "malloc, calloc or realloc in a pass";
    EXPECT_EQ(gFreeCalls.load(), 0) << "free in a pass";
    EXPECT_EQ(gLockCalls.load(), 0) << "a pass waited on a lock";
    EXPECT_EQ(cue.droppedCueBlocks, 0);
    EXPECT_EQ(cue.droppedInputBlocks, 4) << "nothing reads input 1 there: four blocks of 480 fill its 2048-frame ring";
    EXPECT_EQ(rec.interleavedFrames, 8 * 441);
}

// A cue ring found too small is grown by the main thread, not by the pass,
// and while the feeding device's lock is held too (neither side runs).
TEST_F(MixingPassTest, CueRingGrowsOnTheMainThread) {
    TestDevice mixer(app, 44100.0, 512);
    TestDevice cue(app, 48000.0, 256);
    mixer.cueOutDevice = &cue;
    cue.cueChannels[0] = 0, cue.cueChannels[1] = 1;
    std::vector<float> l(512, 1.0f), r(512, 1.0f);
    float* pair[2] = {l.data(), r.data()};
    cue.fillCueOutBuffer(pair, 512, 44100.0);
    EXPECT_EQ(cue.cueRingSize, 0);
    EXPECT_EQ(cue.droppedCueBlocks, 1);
    cue.checkConnection();
    EXPECT_EQ(cue.cueRingSize, 0) << "the cue device alone does not replace the ring its feeder writes";
    mixer.checkConnection();
    EXPECT_EQ(cue.cueRingSize, 16 * 512 + 2);
    cue.fillCueOutBuffer(pair, 512, 44100.0);
    cue.fillCueOutBuffer(pair, 512, 44100.0);
    EXPECT_EQ(cue.cueRingFill(), 2 * 512) << "kept across blocks, as they came";
    EXPECT_EQ(cue.droppedCueBlocks, 1);
}

// A deck player whose every block takes 0.6 of the pass's period more: on
// the processor (working) or asleep (as a pass waits for a processor on a
// busy machine).
class SlowTonePlayer : public TonePlayer {
public:
    SlowTonePlayer(double ms, bool working) : TonePlayer(440.0, 4000.0), ms(ms), working(working) {}
    void processBlock(float* l, float* r, int frames) override {
        TonePlayer::processBlock(l, r, frames);
        if (!working) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
            return;
        }
        const double until = cpuMs() + ms;
        while (cpuMs() < until) {
        }
    }

private:
    static double cpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
    }
    double ms;
    bool working;
};

// Each pass's timing: its wall time and its thread's processor time against
// the period, so that a pass that waited is told from a pass that worked.
// Passes of 1024 frames (21 ms): a virtual machine whose host does not tell
// the guest of stolen time counts a stall of the virtual processor during
// the pass's own short work as the thread's processor time, and such stalls
// of a few milliseconds happen on a busy host.
TEST_F(MixingPassTest, PassTimingTellsWorkFromWaiting) {
    constexpr int kPassFrames = 1024;
    const double periodMs = kPassFrames / kRate * 1000.0;
    constexpr int kPasses = 6;
    const int half = CallbackTiming::bucket(0.5), quarter = CallbackTiming::bucket(0.25);
    for (const bool working : {true, false}) {
        SCOPED_TRACE(working ? "working" : "waiting");
        TearDown();
        SetUp();
        give(0, new SlowTonePlayer(0.6 * periodMs, working));
        app->decks[0]->songLoaded = true;
        TestDevice dev(app, kRate, kPassFrames);
        dev.mixesInternally = true;
        dev.deckOnDevice[0] = true;
        dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;
        for (int pass = 0; pass < kPasses; ++pass) ASSERT_TRUE(dev.calculateBuffers());
        const CallbackTiming::Figures f = dev.callbackTiming.figures();
        EXPECT_EQ(f.passes, kPasses);
        EXPECT_NEAR(f.periodMs, periodMs, 1e-9);
        long long wallLong = 0, workLong = 0, workShort = 0;
        for (int b = 0; b < CallbackTiming::kBuckets; ++b) {
            wallLong += b >= half ? f.wall[b] : 0;
            workLong += b >= half ? f.work[b] : 0;
            workShort += b < quarter ? f.work[b] : 0;
        }
        EXPECT_EQ(wallLong, kPasses) << "every pass took 0.6 of its period or more";
        if (working)
            EXPECT_EQ(workLong, kPasses) << "and worked that long";
        else // one pass may hold a stall of the virtual processor (see above)
            EXPECT_GE(workShort, kPasses - 1) << "but worked less than a quarter of it";
        const std::string line = dev.callbackTiming.describe("device");
        EXPECT_NE(line.find("device: 6 passes of 21.33 ms"), std::string::npos) << line;
        // Each kept pass says where its time went: the slow player's time in
        // its deck's step, and the steps add up to the pass.
        // A step's time is wall time: on a loaded machine any step of one
        // pass may also hold a stretch its thread waited for a processor
        // (37 ms in a full parallel run), so each other step is compared with
        // the deck's step at its shortest over the passes; time put in the
        // wrong step would be there in every pass.
        ASSERT_EQ(dev.callbackTiming.longPasses(), kPasses);
        std::vector<double> shortest(CallbackTiming::kSteps, 1e9);
        for (int i = 0; i < kPasses; ++i) {
            const CallbackTiming::LongPass p = dev.callbackTiming.longPass(i);
            double sum = 0;
            for (float step : p.steps) sum += step;
            EXPECT_NEAR(sum, p.wall, 1e-6) << i;
            EXPECT_GE(p.steps[CallbackTiming::kDeck1] * 1000.0, 0.6 * periodMs - 0.01) << i;
            for (int step = 0; step < CallbackTiming::kSteps; ++step)
                shortest[step] = std::min(shortest[step], double(p.steps[step]));
        }
        for (int step = 0; step < CallbackTiming::kSteps; ++step)
            if (step != CallbackTiming::kDeck1) EXPECT_LT(shortest[step], shortest[CallbackTiming::kDeck1]) << step;
        const std::regex entry(R"( \d+\.\d{6}/\d+\.\d{3}/\d+\.\d{3} \[([a-z0-9]+ \d+\.\d{3} )*deck1 \d+\.\d{3})"
                               R"(( [a-z0-9]+ \d+\.\d{3})* faults \d+ switches \d+ waits \d+ cpu \d+(>\d+)?\])");
        EXPECT_EQ(std::distance(std::sregex_iterator(line.begin(), line.end(), entry), std::sregex_iterator()),
                  kPasses)
            << line;
    }
}

// Passes over half the period are kept one by one with their start on the
// monotonic clock, without allocating or locking, up to the array's bound;
// the rest are counted. A pass of one frame at 10^9 frames/s (a period of
// 1 ns) is always over half its period, one of a second's frames never is.
TEST(CallbackTimingTest, KeepsLongPassesUpToItsBoundWithoutAllocating) {
    CallbackTiming timing;
    constexpr int kOver = CallbackTiming::kKeptLong + 3;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const double before = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    gNewCalls = gAllocCalls = gFreeCalls = gLockCalls = 0;
    gCountNew = true;
    constexpr auto kDeck3 = CallbackTiming::Step(CallbackTiming::kDeck1 + 2);
    for (int pass = 0; pass < kOver; ++pass) {
        const CallbackTiming::Stamp begun = timing.start();
        timing.step(kDeck3);
        timing.step(CallbackTiming::kMix);
        timing.note(begun, 1, 1e9);
        timing.note(timing.start(), 48000, 48000.0);
    }
    gCountNew = false;
    EXPECT_EQ(gNewCalls.load(), 0);
    EXPECT_EQ(gAllocCalls.load(), 0);
    EXPECT_EQ(gFreeCalls.load(), 0);
    EXPECT_EQ(gLockCalls.load(), 0);
    clock_gettime(CLOCK_MONOTONIC, &t);
    const double after = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    EXPECT_EQ(timing.figures().passes, 2 * kOver);
    ASSERT_EQ(timing.longPasses(), kOver);
    double last = before;
    for (int i = 0; i < CallbackTiming::kKeptLong; ++i) {
        const CallbackTiming::LongPass p = timing.longPass(i);
        ASSERT_GE(p.start, last) << i;
        ASSERT_LE(p.start + p.wall, after) << i;
        ASSERT_GT(p.wall, 0.0) << i;
        ASSERT_LE(p.work, p.wall) << i;
        // Each pass's own steps, not what the passes before marked: only the
        // marked steps and the rest after them, adding up to the pass.
        double sum = 0;
        for (int step = 0; step < CallbackTiming::kSteps; ++step) {
            sum += p.steps[step];
            if (step != CallbackTiming::kLock && step != kDeck3 && step != CallbackTiming::kMix &&
                step != CallbackTiming::kRest) {
                ASSERT_EQ(p.steps[step], 0.0f) << i << " " << CallbackTiming::stepName(step);
            }
        }
        ASSERT_NEAR(sum, p.wall, 1e-6) << i;
        last = p.start + p.wall;
    }
    const std::string line = timing.describe("device");
    EXPECT_NE(line.find("; passes over half the period: " + std::to_string(kOver) +
                        " (monotonic start s/wall ms/processor ms [step ms ...]): "),
              std::string::npos)
        << line.substr(0, 600);
    const std::string tail = " and 3 more not kept";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    char first[96];
    const CallbackTiming::LongPass p0 = timing.longPass(0);
    std::snprintf(first, sizeof first, ": %.6f/%.3f/%.3f [", p0.start, p0.wall * 1000, p0.work * 1000);
    EXPECT_NE(line.find(first), std::string::npos) << first;
    size_t entries = 0;
    for (size_t at = line.find("]): "); (at = line.find('/', at + 1)) != std::string::npos;) ++entries;
    EXPECT_EQ(entries, 2u * CallbackTiming::kKeptLong) << "two slashes an entry";
}

// A kept pass counts what happened to its thread within it: one that
// writes 64 fresh pages shows them in its entry; one that sleeps gave its
// processor up (a wait); one that only computes, after a sleep between the
// passes, shows neither faults nor waits of its own.
TEST(CallbackTimingTest, AKeptPassCountsItsFaultsAndWaits) {
    constexpr int kPages = 64;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    CallbackTiming timing;
    timing.note(timing.start(), 1, 1e9);   // the thread's first pass
    void* fresh = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(fresh, MAP_FAILED);
    CallbackTiming::Stamp begun = timing.start();
    for (int i = 0; i < kPages; ++i) static_cast<volatile char*>(fresh)[size_t(i) * page] = 1;
    timing.step(CallbackTiming::Step(CallbackTiming::kDeck1 + 1));
    timing.note(begun, 1, 1e9);
    begun = timing.start();
    usleep(2000);
    timing.note(begun, 1, 1e9);
    usleep(2000);   // between passes: no pass's own
    begun = timing.start();
    for (volatile int i = 0; i < 100000; i = i + 1) {
    }
    timing.note(begun, 1, 1e9);
    munmap(fresh, kPages * page);
    ASSERT_EQ(timing.longPasses(), 4);
    EXPECT_GE(timing.longPass(1).faults, kPages);
    EXPECT_LT(timing.longPass(2).faults, kPages / 8);
    EXPECT_GE(timing.longPass(2).waits, 1);
    EXPECT_EQ(timing.longPass(3).waits, 0);
    EXPECT_LT(timing.longPass(3).faults, kPages / 8);
    EXPECT_GE(timing.longPass(3).cpuStart, 0);
    EXPECT_GE(timing.longPass(3).cpuEnd, 0);
    const std::string line = timing.describe("device");
    EXPECT_NE(line.find(" faults " + std::to_string(timing.longPass(1).faults) + " switches "), std::string::npos)
        << line;
    const CallbackTiming::LongPass p = timing.longPass(2);
    const std::string counts = " switches " + std::to_string(p.switches) + " waits " + std::to_string(p.waits) + " cpu " +
                               std::to_string(p.cpuStart);
    EXPECT_NE(line.find(counts), std::string::npos) << line;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pre-listen on sampler slot 7
// ---------------------------------------------------------------------------

class PreListenTest : public MixingPassTest {
protected:
    void SetUp() override {
        MixingPassTest::SetUp();
        Player::sml_separateLoadingThread = false;
        ASSERT_TRUE(vxtest::requireTool("sox"));
        for (const char* name : {"a.wav", "b.wav"})
            ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", dir.file(name), "synth",
                                       "20", "sine", "440", "vol", "0.5"}));
    }
    void TearDown() override {
        MixingPassTest::TearDown();
        Player::sml_separateLoadingThread = true;
    }
    double param(int id) { return app->sampler->getSampleParam(Vellmix::kPreviewSlot, id); }
    Sampler* sampler() { return app->sampler; }
    static constexpr int kSlot = Vellmix::kPreviewSlot;
};

TEST_F(PreListenTest, ASecondStartStopsAndARestartPlaysOnWithoutReloading) {
    const std::string a = dir.file("a.wav");
    app->previewTrackStart(a);
    Player* loaded = sampler()->getPlayer(kSlot);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(sampler()->getSampleData(kSlot).sourceName, a);
    EXPECT_GT(param(PLAYERPARAM_PLAYING), 0.5);
    EXPECT_EQ(sampler()->getMainVolume(kSlot), 0.0) << "headphones only";
    EXPECT_EQ(sampler()->getCueVolume(kSlot), 1.0);
    {
        TestDevice dev(app, kRate, kFrames);
        dev.mixesInternally = true;
        dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;
        dev.cueChannels[0] = 2, dev.cueChannels[1] = 3;
        double master = 0, cue = 0;
        for (int pass = 0; pass < 40; ++pass) {
            ASSERT_TRUE(dev.calculateBuffers());
            for (int s = 0; s < kFrames; ++s) {
                master = std::max(master, static_cast<double>(std::fabs(dev.busPair(0)[0][s])));
                cue = std::max(cue, static_cast<double>(std::fabs(dev.cuePair()[0][s])));
            }
        }
        EXPECT_EQ(master, 0.0);
        EXPECT_GT(cue, 1000.0) << "heard on the headphones";
    }
    const double played = param(PLAYERPARAM_POSITION);
    EXPECT_GT(played, 0.0);

    app->previewTrackStart(a);
    EXPECT_LT(param(PLAYERPARAM_PLAYING), 0.5) << "the file already playing stops";

    sampler()->setSampleParam(kSlot, PLAYERPARAM_POSITION, 48000 * 7);
    const double stood = param(PLAYERPARAM_POSITION);
    app->previewTrackStart(a);
    EXPECT_GT(param(PLAYERPARAM_PLAYING), 0.5);
    EXPECT_EQ(sampler()->getPlayer(kSlot), loaded);
    EXPECT_NEAR(param(PLAYERPARAM_POSITION), stood, 1.0) << "no reload: it plays on from where it stands";

    app->previewTrackStart(dir.file("b.wav"));
    EXPECT_EQ(sampler()->getSampleData(kSlot).sourceName, dir.file("b.wav"));
    EXPECT_GT(param(PLAYERPARAM_PLAYING), 0.5);
    EXPECT_NEAR(param(PLAYERPARAM_POSITION), 0.0, 1.0) << "another file starts from its beginning";
    app->previewTrackStop();
    EXPECT_LT(param(PLAYERPARAM_PLAYING), 0.5);
}

TEST_F(PreListenTest, Seeks) {
    app->previewTrackSeek(5.0);  // nothing loaded: nothing happens
    app->previewTrackStart(dir.file("a.wav"));
    const double rate = param(PLAYERPARAM_SAMPLERATE);
    const double length = param(PLAYERPARAM_LENGTH);
    ASSERT_EQ(rate, 48000.0);
    ASSERT_NEAR(length, 20 * 48000.0, 1.0);
    struct Case {
        const char* what;
        double from, seconds, to;   // positions in seconds
    };
    const Case cases[] = {
        {"forward", 2.0, 1.0, 3.0},
        {"past the end lands as far before the end", 15.0, 10.0, 10.0},
        {"back before the start lands at 0", 3.0, -10.0, 0.0},
        {"back", 12.0, -2.5, 9.5},
    };
    for (const Case& c : cases) {
        sampler()->setSampleParam(kSlot, PLAYERPARAM_POSITION, c.from * rate);
        app->previewTrackSeek(c.seconds);
        EXPECT_NEAR(param(PLAYERPARAM_POSITION), c.to * rate, 1.0) << c.what;
    }
}

// With an external mixer the file plays on the highest idle deck's output,
// and through the pass it reaches that deck's pair only.
TEST_F(PreListenTest, ExternalMixerPlaysOnTheHighestIdleDeckWithAnOutput) {
    app->USEEXTERNALMIXER = true;
    const int outputs[4][2] = {{0, 1}, {-1, -1}, {2, 3}, {4, 5}};
    std::memcpy(app->OUTPUTCHANNELS, outputs, sizeof outputs);
    TestDevice dev(app, kRate, kFrames);
    for (int d = 0; d < 4; ++d) {
        dev.deckOnDevice[d] = outputs[d][0] >= 0;
        dev.deckOutputChannels[d][0] = outputs[d][0];
        dev.deckOutputChannels[d][1] = outputs[d][1];
    }
    dev.prepareRouting();
    app->previewTrackStart(dir.file("a.wav"));
    EXPECT_EQ(sampler()->getOutputChannel(kSlot), 3);
    EXPECT_EQ(sampler()->getMainVolume(kSlot), 1.0);
    EXPECT_EQ(sampler()->getCueVolume(kSlot), 0.0);
    double level[4] = {};
    for (int pass = 0; pass < 40; ++pass) {
        ASSERT_TRUE(dev.calculateBuffers());
        for (int d = 0; d < 4; ++d)
            for (int s = 0; s < kFrames; ++s) level[d] = std::max(level[d], static_cast<double>(std::fabs(dev.deckPair(d)[0][s])));
    }
    EXPECT_GT(level[3], 1000.0) << "heard on deck 3's output";
    EXPECT_EQ(level[0], 0.0);
    EXPECT_EQ(level[2], 0.0);

    // Deck 3 plays: the next start (a new file) goes to deck 2.
    playTone(3);
    app->previewTrackStart(dir.file("b.wav"));
    EXPECT_EQ(sampler()->getOutputChannel(kSlot), 2);
    // Every deck with an output plays: nothing is heard.
    playTone(0);
    playTone(2);
    app->previewTrackStart(dir.file("a.wav"));
    EXPECT_GT(param(PLAYERPARAM_PLAYING), 0.5);
    for (int r = 0; r < Sampler::kRamps; ++r) EXPECT_EQ(sampler()->getRampVolume(kSlot, r), 0.0) << "ramp " << r;
}
