// Recording speed: five minutes of stereo 44.1 kHz music-like PCM pushed
// through the conversion's ring and drained by the record thread into each
// file format, as CPU seconds of the whole process (the drain runs on the
// record thread) and wall seconds, three runs each, medians printed.
//
// MP3 against `ffmpeg -c:a libmp3lame -b:a 192k` on the same PCM, which
// makes the same bytes: our recording (CPU of this process, all threads)
// and ffmpeg's whole process (user + system, less that of a run on the first
// half second of the same PCM: its start-up) alternate, nine rounds (a
// loaded machine moves single rounds by 5-10 %); min, median and max of
// each and of the ratio. Goal: median ratio <= 1.0.
// Run by hand: bench_recorder.
#include <benchmark/benchmark.h>

#include "BenchRuns.h"
#include "Recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 300;

std::vector<int16_t> music(int frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    uint32_t seed = 1;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        seed = seed * 1664525u + 1013904223u;
        const double n = static_cast<int16_t>(seed >> 16) / 16.0;
        v[2 * i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1375 * t) + n);
        v[2 * i + 1] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 330 * t + 1) + n);
    }
    return v;
}

void writeRaw(const std::string& path, const std::vector<int16_t>& v, size_t frames) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(v.data(), 4, frames, f);
    std::fclose(f);
}

// CPU seconds of this process while five minutes go through a recorder.
double record(const std::string& path, const std::vector<int16_t>& pcm) {
    std::filesystem::remove(path);
    const double c0 = benchruns::processCpuSeconds();
    {
        Recorder r(path, kRate, -1.0f, 2);   // MP3 at 192 kbit/s, Ogg Vorbis at 0.5
        // In blocks of 1024 frames, as the song conversion hands them over.
        const int frames = static_cast<int>(pcm.size() / 2);
        for (int i = 0; i < frames; i += 1024)
            r.processFrames(pcm.data() + 2 * static_cast<size_t>(i), std::min(1024, frames - i));
    }
    return benchruns::processCpuSeconds() - c0;
}

void BM_RecordFiveMinutes(benchmark::State& state) {
    const benchruns::ScratchFolder scratch("recorder");
    const std::string dir = scratch.path;
    const auto pcm = music(kRate * kSeconds);
    for (auto _ : state) {
        for (const char* ext : {".wav", ".aiff", ".flac", ".ogg"}) {
            std::vector<double> cpu, wall;
            for (int run = 0; run < benchruns::kRuns; ++run) {
                const auto w0 = std::chrono::steady_clock::now();
                cpu.push_back(record(dir + "/out" + ext, pcm));
                wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
            }
            std::printf("%-5s 5 min stereo: cpu %.3f s (runs %s), wall %.3f s\n", ext + 1, benchruns::median(cpu),
                        benchruns::listRuns(cpu).c_str(), benchruns::median(wall));
        }
    }
}
BENCHMARK(BM_RecordFiveMinutes)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Mp3AgainstFfmpeg(benchmark::State& state) {
    const benchruns::ScratchFolder scratch("recorder_mp3");
    const std::string dir = scratch.path;
    const auto pcm = music(kRate * kSeconds);
    for (auto _ : state) {
        // MP3 and the reference on the same PCM, alternating.
        const std::string raw = dir + "/in.raw", rawShort = dir + "/short.raw";
        writeRaw(raw, pcm, pcm.size() / 2);
        writeRaw(rawShort, pcm, kRate / 2);
        auto ffmpeg = [&](const std::string& in) {
            return benchruns::childCpuSeconds({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2",
                                               "-i", in, "-c:a", "libmp3lame", "-b:a", "192k", dir + "/ref.mp3"});
        };
        const benchruns::AgainstPeer figures = benchruns::againstPeer(
            9, [&] { return record(dir + "/out.mp3", pcm); }, [&] { return ffmpeg(raw); }, [&] { return ffmpeg(rawShort); });
        if (!figures.ok) {
            state.SkipWithError("ffmpeg did not run");
            return;
        }
        std::printf("mp3 5 min stereo 192k: %s\n", figures.line("ffmpeg libmp3lame", 1.0).c_str());
        state.counters["mp3_ratio"] = benchruns::median(figures.ratio);
    }
}
BENCHMARK(BM_Mp3AgainstFfmpeg)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
