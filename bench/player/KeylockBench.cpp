// Keylock figures: four players at speed 1.08 with keylock on, 44.1 kHz
// stereo, rendered in 512-frame buffers as the audio callback would: the
// share of one core (goal at most 5 % for all four) and the worst single
// buffer (goal under 25 % of its 11.6 ms period), splice plans included.
// The same four players without keylock give the cost of the plain read.
// For comparison: soundstretch's CPU time per second of audio at tempo +8 %
// on the same source.
#include <time.h>

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "Player.h"

using namespace playerbench;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of the calling thread: unlike the wall clock it leaves out the
// time other processes held the core (this machine may be busy).
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

constexpr int kRate = 44100;
constexpr unsigned kSourceFrames = kRate * 60;
constexpr int kBufferFrames = 512;

// Puts the four players at their start positions, speed 1.08, keylock on,
// playing, and renders nBuffers buffers; the wall time of every buffer goes
// to times, the worst thread CPU time of a buffer is returned.
double renderRun(Player (&players)[4], double keylock, int nBuffers, std::vector<double>& times) {
    for (int i = 0; i < 4; ++i) {
        Player& p = players[i];
        p.setParameter(PLAYERPARAM_KEYLOCK, 0.0);
        p.setParameter(PLAYERPARAM_PLAYING, 0.0);
        float l, r;
        for (int f = 0; f < 60; ++f) p.process(&l, &r);
        p.setParameter(PLAYERPARAM_POSITION, 44100.0 * 7 * i);
        p.setParameter(PLAYERPARAM_SPEED, 1.08);
        p.setParameter(PLAYERPARAM_KEYLOCK, keylock);
        p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    }
    std::vector<float> left(kBufferFrames), right(kBufferFrames);
    times.assign(static_cast<size_t>(nBuffers), 0.0);
    double worstCpu = 0;
    for (int b = 0; b < nBuffers; ++b) {
        auto t0 = Clock::now();
        double c0 = threadCpuSeconds();
        for (Player& p : players)
            for (int i = 0; i < kBufferFrames; ++i) p.process(&left[i], &right[i]);
        times[static_cast<size_t>(b)] = std::chrono::duration<double>(Clock::now() - t0).count();
        worstCpu = std::max(worstCpu, threadCpuSeconds() - c0);
        benchmark::DoNotOptimize(left.data());
    }
    return worstCpu;
}

void renderFourPlayers(benchmark::State& state, double keylock) {
    BenchDir dir;
    playertest::writeWav(dir.file("drums.wav"), kRate, 2, playertest::drums(kSourceFrames, 124, kRate));
    Player::sml_separateLoadingThread = false;
    std::vector<int16_t> buffers[4];
    Player players[4];
    for (int i = 0; i < 4; ++i) {
        double bytes = players[i].init(dir.file("drums.wav"), 13, 0, 0);
        buffers[i].assign(static_cast<size_t>(bytes / 2), 0);
        players[i].updateBuffer(buffers[i].data(), static_cast<unsigned>(bytes));
        while (players[i].getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5) players[i].getParameter(PLAYERPARAM_LOAD_NOW);
    }
    // Stay inside the song: the last player starts 21 s in.
    const int nBuffers = static_cast<int>((kSourceFrames - 44100.0 * 21) / 1.08 / kBufferFrames) - 50;
    const double audio = double(nBuffers) * kBufferFrames / kRate;
    const double period = double(kBufferFrames) / kRate;
    for (auto _ : state) {
        // The rendering is deterministic, so the same buffer does the same
        // work in every run: the least time of a buffer over five runs leaves
        // out the time other processes took the core.
        std::vector<double> times, least;
        double worstCpu = 0, total = 0, worstRaw = 0;
        for (int run = 0; run < 5; ++run) {
            worstCpu = std::max(worstCpu, renderRun(players, keylock, nBuffers, times));
            if (run == 0) {
                least = times;
                for (double t : times) {
                    total += t;
                    worstRaw = std::max(worstRaw, t);
                }
            } else {
                for (size_t b = 0; b < times.size(); ++b) least[b] = std::min(least[b], times[b]);
            }
        }
        double worst = *std::max_element(least.begin(), least.end());
        state.SetIterationTime(total);
        state.counters["core_share_pct_all4"] = 100.0 * total / audio;
        state.counters["cpu_s_per_s_audio_per_player"] = total / audio / 4.0;
        state.counters["worst_buffer_ms"] = worst * 1000.0;
        state.counters["worst_buffer_pct_period"] = 100.0 * worst / period;
        state.counters["worst_buffer_single_run_ms"] = worstRaw * 1000.0;
        state.counters["worst_buffer_thread_cpu_ms"] = worstCpu * 1000.0;
    }
    if (keylock == 0.0) return;
    double cpu = 0;
    if (runTool({"soundstretch", dir.file("drums.wav"), dir.file("stretched.wav"), "-tempo=+8"}, &cpu) == 0)
        state.counters["soundstretch_cpu_s_per_s_audio"] = cpu / (double(kSourceFrames) / kRate);
}
void BM_FourKeylockedPlayers(benchmark::State& state) { renderFourPlayers(state, 1.0); }
void BM_FourPlayersWithoutKeylock(benchmark::State& state) { renderFourPlayers(state, 0.0); }
BENCHMARK(BM_FourPlayersWithoutKeylock)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourKeylockedPlayers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
