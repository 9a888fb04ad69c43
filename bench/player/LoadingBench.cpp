// Loading figures: a 5-minute FLAC track decoded and analysed (spectrum/BPM,
// ReplayGain, waveform with bands) on the loading thread alone, in seconds
// per minute of audio (goal at most 1.0, decode included), with the thread's
// normal pacing and with speed loading; and the time from init to the first
// playable buffer (goal under 50 ms).
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "Player.h"

using namespace playerbench;
using Clock = std::chrono::steady_clock;

namespace {

// Measures how fast a player loads one generated stereo track, which is encoded to FLAC once and
// shared by both benchmarks. Each benchmark starts a load with init, hands over the sample buffer
// with updateBuffer, then polls the player's parameters until the wanted stage is reached. The
// first waits for the whole analysis, the second only for 512 decoded frames. Both report their
// own clock readings as manual time, so the encoding and the buffer allocation stay out of the
// figures.
constexpr int kRate = 44100;
constexpr unsigned kFrames = kRate * 300;

class ProbedPlayer : public Player {
public:
    // Runs before the base class destructor, so the player leaves the loading thread while its
    // Player part is still intact.
    ~ProbedPlayer() override { withdrawFromLoading(); }
    unsigned waveformDone() { return waveformPosition.load(); }
};

// User plus system time of every thread in the process, so the little that the polling thread uses
// is counted too.
double processCpuSeconds() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The path stays empty when the encoder fails; callers must check for that, and the next call
// tries again.
const std::string& flacTrack() {
    static BenchDir dir;
    static std::string path;
    if (path.empty()) {
        playertest::writeWav(dir.file("five.wav"), kRate, 2, playertest::drums(kFrames, 124, kRate));
        if (runTool({"flac", "-s", "-f", "-o", dir.file("five.flac"), dir.file("five.wav")}) == 0)
            path = dir.file("five.flac");
    }
    return path;
}

void BM_LoadAndAnalyse5MinFlac(benchmark::State& state) {
    const std::string& path = flacTrack();
    if (path.empty()) {
        state.SkipWithError("flac could not encode the track");
        return;
    }
    for (auto _ : state) {
        Player::sml_separateLoadingThread = true;
        Player::speedLoading = state.range(0) != 0;
        // Declared before the player so that it outlives it: locals are destroyed in reverse
        // order.
        std::vector<int16_t> buffer(static_cast<size_t>(kFrames) * 2);
        ProbedPlayer p;
        p.setParameter(PLAYERPARAM_SPECTRUM, 1.0);
        p.setParameter(PLAYERPARAM_BANDS_OVERVIEW, 1.0);
        double cpu0 = processCpuSeconds();
        auto t0 = Clock::now();
        double bytes = p.init(path, 13, 0, 0);
        // Two channels of 16-bit samples make 4 bytes a frame: 13,230,000 frames give 52,920,000
        // bytes, exactly the buffer's size. A different length must not reach updateBuffer.
        if (bytes != 4.0 * kFrames) {
            state.SkipWithError("unexpected length");
            return;
        }
        p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
        // ReplayGain and the waveform are waited for separately, and both must be complete. The 2
        // ms sleep limits how finely the end is seen.
        while (p.getParameter(PLAYERPARAM_REPLAYGAIN_DONE) < 0.5 || p.waveformDone() < kFrames)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double cpu = processCpuSeconds() - cpu0;
        state.SetIterationTime(seconds);
        // The track lasts 5 minutes, so a 4 s load gives 0.8.
        state.counters["wall_s_per_min_audio"] = seconds / 5.0;
        state.counters["cpu_s_per_min_audio"] = cpu / 5.0;
        state.counters["bpm"] = p.getBPMParameter(0, 0);
        Player::speedLoading = false;
    }
}
BENCHMARK(BM_LoadAndAnalyse5MinFlac)->ArgName("speedLoading")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// init -> updateBuffer -> 512 frames decoded, with the loading thread idle.
void BM_InitToFirstPlayableBuffer(benchmark::State& state) {
    const std::string& path = flacTrack();
    if (path.empty()) {
        state.SkipWithError("flac could not encode the track");
        return;
    }
    Player::sml_separateLoadingThread = true;
    std::vector<int16_t> buffer(static_cast<size_t>(kFrames) * 2);
    // One player serves all the iterations, so each init after the first replaces a track that is
    // already open.
    Player p;
    double worst = 0, sum = 0;
    int n = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the thread is idle now
        auto t0 = Clock::now();
        double bytes = p.init(path, 13, 0, 0);
        p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
        while (p.getParameter(PLAYERPARAM_LOADED) < 512) std::this_thread::sleep_for(std::chrono::microseconds(50));
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Manual time is given in seconds: 40 ms is passed as 0.04.
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
        sum += ms;
        ++n;
    }
    state.counters["mean_ms"] = sum / n;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_InitToFirstPlayableBuffer)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
