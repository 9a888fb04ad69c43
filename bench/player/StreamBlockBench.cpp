// Streaming players' block processing, as the mixing pass asks for it.
//
// Four streaming players, each on a ring of 10 s of a 60-s song (so the
// loading thread releases and refills the ring while they play), at speed
// 1.08, the loading thread running as in the program. Every 512-frame buffer
// renders each deck's block, then the headphones' read head 500 ms ahead of
// it in runs of 256 frames (the cue bus' look-ahead). Buffers are paced at
// four times real time, so that the loading thread keeps the rings ahead as
// it does in a set. Figures: the audio thread's CPU time per second of audio
// for the four (the share of one core) and the thread CPU time of the buffer
// at the 99th percentile and of the worst, over five runs: min, median, max;
// and the decks' blocks that started outside their window (a starved ring,
// which renders silence: it must be 0 for the figures to mean playback).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "BenchRuns.h"
#include "FModPlayer.h"
#include "TrackLoading.h"

using namespace playerbench;

namespace {

constexpr int kRate = 44100;
constexpr unsigned kSourceFrames = kRate * 60;
constexpr int kRingFrames = kRate * 10;
constexpr int kBufferFrames = 512;
constexpr int kHeadRun = 256;
constexpr double kSpeed = 1.08;
constexpr double kAheadMs = 500.0;
constexpr int kStreams = 4;
constexpr int kRuns = 5;
constexpr double kPace = 4.0;   // buffers at this many times real time

struct Run {
    double coreShare = 0;      // CPU s per s of audio, all four
    double worstBufferMs = 0;  // thread CPU time of the dearest buffer
    double p99BufferMs = 0;    // ... and of the buffer at the 99th percentile
    int starved = 0;           // deck blocks that began outside the window
};

// Opens the song anew in every player, waits until the loading thread holds
// the first seconds, then renders 40 s of song time.
Run renderRun(std::vector<std::unique_ptr<FModPlayer>>& players, std::vector<std::vector<int16_t>>& rings,
              const std::string& song) {
    for (size_t i = 0; i < players.size(); ++i) {
        players[i]->init(rings[i].data(), kRingFrames, 13, song, 0, 0);
        players[i]->setParameter(PLAYERPARAM_SPEED, kSpeed);
        players[i]->setParameter(PLAYERPARAM_PLAYING, 1.0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto& p : players)
        while (p->getWindowEnd() < kRingFrames / 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int buffers = static_cast<int>(40.0 * kRate / kSpeed / kBufferFrames);
    std::vector<float> left(kBufferFrames), right(kBufferFrames);
    float head[2][kHeadRun];
    Run run;
    std::vector<double> bufferMs;
    bufferMs.reserve(static_cast<size_t>(buffers));
    const auto period = std::chrono::duration<double>(kBufferFrames / (kPace * kRate));
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = benchruns::threadCpuSeconds();
    for (int b = 0; b < buffers; ++b) {
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * b));
        const double b0 = benchruns::threadCpuSeconds();
        for (auto& p : players) {
            const double at = p->getParameter(PLAYERPARAM_POSITION);
            if (at < p->getWindowStart() || at >= p->getWindowEnd()) ++run.starved;
            p->processBlock(left.data(), right.data(), kBufferFrames);
            tPlayPointer& pointer = p->playPointer;
            pointer.speed = -1000.0;
            pointer.position = p->getParameter(PLAYERPARAM_POSITION) + kRate / 1000.0 * kAheadMs * kSpeed;
            for (int at = 0; at < kBufferFrames; at += kHeadRun)
                p->processFromPlayPointerBlock(&pointer, head[0], head[1], kHeadRun);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(&head[0][0]);
        }
        bufferMs.push_back((benchruns::threadCpuSeconds() - b0) * 1000.0);
    }
    run.coreShare = (benchruns::threadCpuSeconds() - c0) / (double(buffers) * kBufferFrames / kRate);
    std::sort(bufferMs.begin(), bufferMs.end());
    run.worstBufferMs = bufferMs.back();
    run.p99BufferMs = bufferMs[bufferMs.size() * 99 / 100];
    return run;
}

void BM_FourStreamsWithHeadphoneReadHead(benchmark::State& state) {
    BenchDir dir;
    const std::string song = dir.file("drums.wav");
    playertest::writeWav(song, kRate, 2, playertest::drums(kSourceFrames, 124, kRate));
    Player::sml_separateLoadingThread = true;
    trackLoading_Start();
    std::vector<std::vector<int16_t>> rings(kStreams, std::vector<int16_t>(2 * kRingFrames));
    std::vector<std::unique_ptr<FModPlayer>> players;
    for (int i = 0; i < kStreams; ++i) players.push_back(std::make_unique<FModPlayer>());
    std::vector<double> shares, worst, p99;
    int starved = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            const Run run = renderRun(players, rings, song);
            shares.push_back(100.0 * run.coreShare);
            worst.push_back(run.worstBufferMs);
            p99.push_back(run.p99BufferMs);
            starved += run.starved;
        }
    }
    std::printf("four streams at %.2f with the headphones' read head: core share %% %s; buffer CPU ms at the 99th "
                "percentile %s, worst %s; blocks begun outside the window %d; %s\n",
                kSpeed, benchruns::spread(shares, "%.2f").c_str(), benchruns::spread(p99, "%.3f").c_str(),
                benchruns::spread(worst, "%.3f").c_str(), starved, benchruns::loadAverage().c_str());
    std::fflush(stdout);
    state.counters["core_share_pct_median"] = benchruns::median(shares);
    state.counters["worst_buffer_cpu_ms_median"] = benchruns::median(worst);
    players.clear();
    trackLoading_Stop();
    Player::sml_separateLoadingThread = false;
}
BENCHMARK(BM_FourStreamsWithHeadphoneReadHead)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
