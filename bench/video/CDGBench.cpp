// CD+G player figure: a rewind to 4:00 followed by one drawing call, which
// catches up with the 72000 packets up to there and draws the picture into a
// 600 x 432 offscreen GL context (goal: under 10 ms). The graphics streams
// are heavy ones: every packet a graphics instruction, mostly tiles and XOR
// tiles, with colour loads every 2000 packets and a memory preset (a clear
// of the screen) either with them or only at the start, where every packet
// up to 4:00 must be drawn.
#include "BenchFiles.h"
#include "BenchRuns.h"
#include "CDGPlayer.h"
#include "GLContext.h"
#include "Picture.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kRingFrames = 1 << 19;
constexpr double kSeconds = 250;  // 4:10 of sound and graphics

struct KaraokeFiles {
    playerbench::BenchDir dir;
    bool ok = false;
    KaraokeFiles() {
        ok = playerbench::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=f=440:r=44100:d=" + std::to_string(int(kSeconds)), "-ac", "2", "-c:a",
                                   "libmp3lame", "-b:a", "96k", dir.file("cleared.mp3")}) == 0;
        ok = ok && playerbench::runTool({"cp", dir.file("cleared.mp3"), dir.file("uncleared.mp3")}) == 0;
        writeGraphics(dir.file("cleared.cdg"), true);
        writeGraphics(dir.file("uncleared.cdg"), false);
    }
    static void writeGraphics(const std::string& path, bool clears) {
        std::mt19937 rng(4);
        std::vector<uint8_t> bytes;
        const int packets = int(kSeconds * 300);
        for (int k = 0; k < packets; ++k) {
            uint8_t p[24] = {};
            p[0] = 9;
            for (int i = 4; i < 20; ++i) p[i] = uint8_t(rng());
            if (k % 2000 == 0 && (clears || k == 0)) {
                p[1] = 1, p[5] = 0;  // memory preset
            } else if (k % 2000 < 3) {
                p[1] = uint8_t(29 + k % 2000);  // colour loads 30, 31
            } else {
                p[1] = rng() % 3 ? 6 : 38;
                p[6] = uint8_t(rng() % 18), p[7] = uint8_t(rng() % 50);
            }
            bytes.insert(bytes.end(), p, p + 24);
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
};

void BM_RewindTo4MinutesThenDraw(benchmark::State& state) {
    static KaraokeFiles files;
    GLContext gl;
    if (!files.ok || !gl.create(600, 432) || !gl.makeCurrent()) {
        state.SkipWithError("no sound file or no offscreen GL context");
        return;
    }
    CPicture frame;
    frame.create(600, 432);
    frame.textureContext = gl.handle();
    Player::sml_separateLoadingThread = false;
    std::vector<int16_t> ring(size_t(kRingFrames) * 2);
    CDGPlayer player;
    const bool clears = state.range(0) != 0;
    if (player.init(ring.data(), kRingFrames, 13, files.dir.file(clears ? "cleared.cdg" : "uncleared.cdg"), 0, 0) < 0) {
        state.SkipWithError("the karaoke track does not open");
        return;
    }
    player.draw(&frame, 0, 0, 600, 432, 1.0f, nullptr, 0.0f);  // the texture made once
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = benchruns::threadCpuSeconds();
        player.setNextPosition(240.0 * 44100);
        player.draw(&frame, 0, 0, 600, 432, 1.0f, nullptr, 0.0f);
        glFinish();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back((benchruns::threadCpuSeconds() - cpu0) * 1000.0);
    }
    std::vector<double> interpretOnly;
    for (int i = 0; i < 20; ++i) {
        const double cpu0 = benchruns::threadCpuSeconds();
        player.setNextPosition(240.0 * 44100);
        player.interpretToPlayPosition();
        interpretOnly.push_back((benchruns::threadCpuSeconds() - cpu0) * 1000.0);
    }
    state.counters["interpret_cpu_ms"] = benchruns::median(interpretOnly);
    state.counters["bytes_read"] = double(player.getReadPosition());
    state.counters["median_ms"] = benchruns::median(wall);
    state.counters["worst_ms"] = benchruns::worst(wall);
    state.counters["median_cpu_ms"] = benchruns::median(cpu);
    std::printf("rewind to 4:00 + one drawing, %s: median %.2f ms, worst %.2f ms (goal < 10 ms); runs %s; load %s\n",
                clears ? "screen cleared every 2000 packets" : "never cleared", benchruns::median(wall),
                benchruns::worst(wall), benchruns::listRuns(wall, "%.2f").c_str(),
                benchruns::loadAverage().c_str());
}
BENCHMARK(BM_RewindTo4MinutesThenDraw)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
