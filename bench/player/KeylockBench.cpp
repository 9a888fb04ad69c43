// Keylock figures.
//
// One stream against soundstretch, like for like: the same 60 s WAV played
// at tempo 1.08 with keylock from its start to its end by one player,
// rendered in 512-frame buffers through the block entry as the mixing pass
// asks for them (CPU time of this thread), and `soundstretch in out
// -tempo=+8` on the same file (its process's user + system CPU time, less
// that of a run on the first half second of the file: its start-up). The two
// alternate, five rounds; min, median and max of each and of the ratio.
// Goal: median ratio <= 1.0.
//
// Four players at speed 1.08 with keylock on, 44.1 kHz stereo, in 512-frame
// buffers: the share of one core (goal at most 5 % for all four) and the
// worst single buffer (goal under 25 % of its 11.6 ms period), splice plans
// included. The same four players without keylock give the cost of the
// plain read.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "BenchRuns.h"
#include "Player.h"

using namespace playerbench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 44100;
constexpr unsigned kSourceFrames = kRate * 60;
constexpr int kBufferFrames = 512;

// Loads a WAV completely into a player (inline loading, no thread).
void loadFully(Player& p, const std::string& path, std::vector<int16_t>& buffer) {
    double bytes = p.init(path, 13, 0, 0);
    buffer.assign(static_cast<size_t>(bytes / 2), 0);
    p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
    while (p.getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5) p.getParameter(PLAYERPARAM_LOAD_NOW);
}

// Puts the four players at their start positions, speed 1.08, keylock on,
// playing, and renders nBuffers buffers; the wall time of every buffer goes
// to times, the worst thread CPU time of a buffer is returned.
double renderRun(Player (&players)[4], double keylock, int nBuffers, std::vector<double>& times) {
    std::vector<float> left(kBufferFrames), right(kBufferFrames);
    for (int i = 0; i < 4; ++i) {
        Player& p = players[i];
        p.setParameter(PLAYERPARAM_KEYLOCK, 0.0);
        p.setParameter(PLAYERPARAM_PLAYING, 0.0);
        p.processBlock(left.data(), right.data(), 60);
        p.setParameter(PLAYERPARAM_POSITION, 44100.0 * 7 * i);
        p.setParameter(PLAYERPARAM_SPEED, 1.08);
        p.setParameter(PLAYERPARAM_KEYLOCK, keylock);
        p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    }
    times.assign(static_cast<size_t>(nBuffers), 0.0);
    double worstCpu = 0;
    for (int b = 0; b < nBuffers; ++b) {
        auto t0 = Clock::now();
        double c0 = benchruns::threadCpuSeconds();
        for (Player& p : players) p.processBlock(left.data(), right.data(), kBufferFrames);
        times[static_cast<size_t>(b)] = std::chrono::duration<double>(Clock::now() - t0).count();
        worstCpu = std::max(worstCpu, benchruns::threadCpuSeconds() - c0);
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
    for (int i = 0; i < 4; ++i) loadFully(players[i], dir.file("drums.wav"), buffers[i]);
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
}
void BM_FourKeylockedPlayers(benchmark::State& state) { renderFourPlayers(state, 1.0); }
void BM_FourPlayersWithoutKeylock(benchmark::State& state) { renderFourPlayers(state, 0.0); }
BENCHMARK(BM_FourPlayersWithoutKeylock)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourKeylockedPlayers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU seconds of one player rendering the whole file at tempo 1.08 with
// keylock, from its start until play stops at its end.
double renderStream(Player& p) {
    std::vector<float> left(kBufferFrames), right(kBufferFrames);
    p.setParameter(PLAYERPARAM_PLAYING, 0.0);
    p.processBlock(left.data(), right.data(), 60);
    p.setParameter(PLAYERPARAM_KEYLOCK, 0.0);
    p.setParameter(PLAYERPARAM_POSITION, 0.0);
    p.setParameter(PLAYERPARAM_SPEED, 1.08);
    p.setParameter(PLAYERPARAM_KEYLOCK, 1.0);
    p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    const double c0 = benchruns::threadCpuSeconds();
    while (p.getParameter(PLAYERPARAM_PLAYING) > 0.5) {
        p.processBlock(left.data(), right.data(), kBufferFrames);
        benchmark::DoNotOptimize(left.data());
    }
    return benchruns::threadCpuSeconds() - c0;
}

void BM_KeylockStreamAgainstSoundstretch(benchmark::State& state) {
    BenchDir dir;
    const auto pcm = playertest::drums(kSourceFrames, 124, kRate);
    const std::string whole = dir.file("drums.wav"), start = dir.file("start.wav");
    playertest::writeWav(whole, kRate, 2, pcm);
    playertest::writeWav(start, kRate, 2, std::vector<int16_t>(pcm.begin(), pcm.begin() + kRate));   // 0.5 s
    Player::sml_separateLoadingThread = false;
    std::vector<int16_t> buffer;
    Player p;
    loadFully(p, whole, buffer);
    auto soundstretch = [&](const std::string& in) {
        return benchruns::childCpuSeconds({"soundstretch", in, dir.file("out.wav"), "-tempo=+8"});
    };
    benchruns::AgainstPeer figures;
    for (auto _ : state)
        figures = benchruns::againstPeer(
            5, [&] { return renderStream(p); }, [&] { return soundstretch(whole); }, [&] { return soundstretch(start); });
    if (!figures.ok) {
        state.SkipWithError("soundstretch did not run");
        return;
    }
    std::printf("keylock, one stream of 60 s at tempo 1.08: %s\n", figures.line("soundstretch", 1.0).c_str());
    std::fflush(stdout);
    state.counters["ratio_to_soundstretch"] = benchruns::median(figures.ratio);
}
BENCHMARK(BM_KeylockStreamAgainstSoundstretch)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
