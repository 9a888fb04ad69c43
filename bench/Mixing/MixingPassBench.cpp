// The mixing pass of one sound device: four decks at speed 1.08 with
// keylock, equaliser, echo and limiter, the master chain, two sampler slots
// playing, every deck on the cue bus and a two-channel recorder, 512-frame
// buffers at 48 kHz. Figures: the share of one core the pass takes (CPU time
// of the calling thread / audio time produced) and the worst single pass as
// a share of its 10.7 ms period. Goals: median at most 3% of a core, no
// pass above 15% of its period over five runs. Min, median and max of the
// five runs, the worst of each pass's least time over them (what the pass
// itself costs, without what a busy machine adds), with the load average.
// A trivial reference job of a median pass's size is timed the same way
// after every pass: its worst shows what the machine alone adds.
//
// The second case (Arg 1) switches each deck's spectrum analyser on, as the
// skin's spectrum displays do in the program. The pass's figures are what
// the audio thread spends; where the analyser takes its samples on a thread
// of its own, that thread's work for each pass (the feed drained after the
// pass) is timed apart and printed beside them.
#include "BenchRuns.h"

#include "DeviceRecorder.h"
#include "EffectGroup.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Sampler.h"
#include "Vellmix.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"
#include "VellmixTypes.h"

#include <benchmark/benchmark.h>

#if __has_include("AnalyserFeed.h")
#define VX_SPECTRUM_FEED 1   // the analysers are fed on a thread of their own
#endif

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 512;
constexpr int kPasses = 1875;   // 20 s of audio per run

// Takes the frames without keeping them (a recorder's ring write costs about this).
class SumRecorder : public DeviceRecorder {
public:
    double getParameter(int id) const override { return id == kParamChannels ? 2.0 : 0.0; }
    void process(float l, float r) override { sum += l - r; }
    void processBlock(const float* l, const float* r, int count) override {
        for (int i = 0; i < count; ++i) sum += l[i] - r[i];
    }
    void processInterleaved(const float* frames, int count) override {}
    double sum = 0;
};

struct Setup {
    std::string folder;
    Vellmix* app = nullptr;
    VellmixAudioDevice* device = nullptr;
    std::vector<std::vector<int16_t>> buffers;
    SumRecorder recorder;
};

bool makeSetup(Setup& s, bool spectrum) {
    char pattern[] = "/tmp/vellmix-mixbench-XXXXXX";
    s.folder = mkdtemp(pattern);
    setenv("HOME", s.folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (s.folder + "/data").c_str(), 1);
    makeDirectory(s.folder + "/data");
    const std::string song = s.folder + "/song.wav";
    if (benchruns::childCpuSeconds({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", song, "synth", "60", "sine",
                                    "300-3000", "vol", "0.4"}) < 0) {
        std::printf("sox could not make the song\n");
        return false;
    }
    s.app = new Vellmix();
    s.buffers.resize(4);
    for (int d = 0; d < 4; ++d) {
        VellmixPlayer* deck = s.app->decks[d];
        Player* p = new Player();
        const double bytes = p->init(song, 13, 0, 0);
        if (bytes <= 0) return false;
        s.buffers[d].assign(static_cast<size_t>(bytes / 2), 0);
        p->updateBuffer(s.buffers[d].data(), static_cast<unsigned>(bytes));
        for (int i = 0; i < 1000000 && p->getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5; ++i)
            p->getParameter(PLAYERPARAM_LOAD_NOW);
        p->setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, kRate);
        p->setParameter(PLAYERPARAM_SPEED, 1.08);
        p->setParameter(PLAYERPARAM_KEYLOCK, 1.0);
        p->setParameter(PLAYERPARAM_PLAYING, 1.0);
        deck->memoryPlayer = p;
        deck->player = p;
        deck->songLoaded = true;
        deck->setVolumeCue(1.0);
        deck->effects->setParameter(vxfx::kEcho, 1, 9000);   // echo length in frames
        if (spectrum) deck->effects->setEffectState(1, 1);
    }
    for (int slot = 0; slot < 2; ++slot) {
        s.app->sampler->loadSample(slot, song);
        s.app->sampler->setMainVolume(slot, 0, 0.5);
        s.app->sampler->setSampleParam(slot, PLAYERPARAM_PLAYING, 1.0);
    }
    auto* dev = new VellmixAudioDevice(s.app);
    dev->samplerate = kRate;
    dev->initBuffers(kFrames);
    dev->mixesInternally = true;
    for (bool& on : dev->deckOnDevice) on = true;
    dev->busChannels[0][0] = 0, dev->busChannels[0][1] = 1;
    dev->cueChannels[0] = 2, dev->cueChannels[1] = 3;
    dev->recorder = &s.recorder;
    s.app->devices.push_back(dev);
    s.device = dev;
    return true;
}

void removeSetup(Setup& s) {
    if (s.device) s.device->recorder = nullptr;
    delete s.app;
    benchruns::childCpuSeconds({"rm", "-rf", s.folder});
}

struct Run {
    double coreShare;               // CPU time / audio time
    double worstShare;              // worst pass / period
    std::vector<double> passes;     // each pass / period
    std::vector<double> reference;  // the reference job after each pass / period
    double feedShare = 0;           // the analysers' own thread: CPU time / audio time
};

// The spectrum analysers' work for one pass, on the thread that feeds them.
double drainFeeds(Setup& s) {
#ifdef VX_SPECTRUM_FEED
    const double t0 = benchruns::threadCpuSeconds();
    for (VellmixPlayer* d : s.app->decks) d->effects->drainAnalyserFeed();
    return benchruns::threadCpuSeconds() - t0;
#else
    (void)s;
    return 0;
#endif
}

// The reference job: a fixed chain of multiply-adds over a small array that
// stays in the cache, with no allocation, lock or system call. Timed right
// after each pass the same way, it shows what the machine adds to a job of
// a pass's size: a spike in both is the machine's, a spike in the pass
// alone is the pass's own.
float gReferenceData[4096];
volatile float gReferenceSink;

void referenceJob(int rounds) {
    float acc = 0;
    for (int r = 0; r < rounds; ++r)
        for (float v : gReferenceData) acc = acc * 0.999f + v;
    gReferenceSink = acc;
}

// Rounds of the reference job that take about as long as the median pass.
int referenceRounds(double medianPassSeconds) {
    for (size_t i = 0; i < std::size(gReferenceData); ++i) gReferenceData[i] = static_cast<float>(i % 7) * 0.25f;
    std::vector<double> one;
    for (int i = 0; i < 200; ++i) {
        const double t0 = benchruns::threadCpuSeconds();
        referenceJob(1);
        one.push_back(benchruns::threadCpuSeconds() - t0);
    }
    return std::max(1, static_cast<int>(medianPassSeconds / benchruns::median(one) + 0.5));
}

Run runPasses(Setup& s, int rounds) {
    for (VellmixPlayer* d : s.app->decks) d->player->setParameter(PLAYERPARAM_POSITION, 48000.0);
    for (int slot = 0; slot < 2; ++slot) s.app->sampler->setSampleParam(slot, PLAYERPARAM_POSITION, 48000.0);
    const double period = kFrames / kRate;
    double total = 0, worst = 0, feed = 0;
    std::vector<double> passes(kPasses), reference(kPasses);
    for (int i = 0; i < kPasses; ++i) {
        const double t0 = benchruns::threadCpuSeconds();
        s.device->calculateBuffers();
        const double t1 = benchruns::threadCpuSeconds();
        feed += drainFeeds(s);
        const double t1b = benchruns::threadCpuSeconds();
        if (rounds > 0) referenceJob(rounds);
        const double t2 = benchruns::threadCpuSeconds();
        const double t = t1 - t0;
        total += t;
        worst = std::max(worst, t);
        passes[static_cast<size_t>(i)] = t / period;
        reference[static_cast<size_t>(i)] = (t2 - t1b) / period;
    }
    return {total / (kPasses * period), worst / period, passes, reference, feed / (kPasses * period)};
}

int countAbove(const std::vector<double>& v, double limit) {
    return static_cast<int>(std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; }));
}

void BM_MixingPassFigure(benchmark::State& state) {
    const bool spectrum = state.range(0) != 0;
    for (auto _ : state) {
        Setup s;
        if (!makeSetup(s, spectrum)) {
            state.SkipWithError("set-up failed");
            removeSetup(s);
            return;
        }
        const Run warm = runPasses(s, 0);
        const int rounds = referenceRounds(benchruns::median(warm.passes) * kFrames / kRate);
        // Every run plays the same passes from the same positions: the
        // least time of each pass over the runs leaves out what other
        // processes on a busy machine added to it.
        std::vector<double> share, worst, least, refMedian, refWorst, leastRef, allPasses, allRef, feedShare;
        for (int r = 0; r < 5; ++r) {
            const Run run = runPasses(s, rounds);
            share.push_back(run.coreShare * 100);
            feedShare.push_back(run.feedShare * 100);
            worst.push_back(run.worstShare * 100);
            refMedian.push_back(benchruns::median(run.reference) * 100);
            refWorst.push_back(benchruns::worst(run.reference) * 100);
            if (least.empty())
                least = run.passes, leastRef = run.reference;
            for (size_t i = 0; i < least.size(); ++i) {
                least[i] = std::min(least[i], run.passes[i]);
                leastRef[i] = std::min(leastRef[i], run.reference[i]);
            }
            allPasses.insert(allPasses.end(), run.passes.begin(), run.passes.end());
            allRef.insert(allRef.end(), run.reference.begin(), run.reference.end());
        }
        const double worstLeast = 100 * benchruns::worst(least);
        const size_t worstLeastPass = static_cast<size_t>(std::max_element(least.begin(), least.end()) - least.begin());
        int playing = 0, keylocked = 0;
        for (VellmixPlayer* d : s.app->decks) {
            playing += d->getParam(PLAYERPARAM_PLAYING) > 0.5;
            keylocked += d->getParam(PLAYERPARAM_KEYLOCK) > 0.01;
        }
        for (int slot = 0; slot < 2; ++slot) playing += s.app->sampler->getSampleParam(slot, PLAYERPARAM_PLAYING) > 0.5;
        removeSetup(s);
        std::printf("Mixing pass, 4 decks x1.08 keylock+EQ+echo+limiter%s, master chain, 2 slots, cue, 2-ch recorder, "
                    "512 frames at 48 kHz, five runs: %% of a core %s (goal median <= 3%%: %s), worst pass %% of its "
                    "10.7 ms period %s (goal max <= 15%%: %s), worst of each pass's least over the runs %.1f%%; "
                    "%d of 6 players playing at the end, %d decks keylocked; %s\n",
                    spectrum ? "+spectrum analyser" : "", benchruns::spread(share, "%.2f").c_str(),
                    benchruns::median(share) <= 3.0 ? "met" : "NOT met",
                    benchruns::spread(worst, "%.1f").c_str(), benchruns::worst(worst) <= 15.0 ? "met" : "NOT met",
                    worstLeast, playing, keylocked, benchruns::loadAverage().c_str());
#ifdef VX_SPECTRUM_FEED
        const char* feeder = "the spectrum feed, drained after each pass";
#else
        const char* feeder = "none: the pass feeds the analysers itself";
#endif
        if (spectrum)
            std::printf("  the spectrum analysers' own thread (%s): %% of a core %s\n", feeder,
                        benchruns::spread(feedShare, "%.2f").c_str());
        std::printf("  reference job timed the same way after each pass (%d rounds): median %% of the period %s, "
                    "worst %s, worst of its least %.1f%%; passes above 15%%: mixing %d, reference %d; above 5%%: "
                    "mixing %d, reference %d (of %zu); the worst least pass is pass %zu\n",
                    rounds, benchruns::spread(refMedian, "%.2f").c_str(), benchruns::spread(refWorst, "%.1f").c_str(),
                    100 * benchruns::worst(leastRef), countAbove(allPasses, 0.15), countAbove(allRef, 0.15),
                    countAbove(allPasses, 0.05), countAbove(allRef, 0.05), allPasses.size(), worstLeastPass);
        state.counters["core_percent"] = benchruns::median(share);
        state.counters["worst_pass_percent"] = benchruns::worst(worst);
    }
}
BENCHMARK(BM_MixingPassFigure)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
