// Speed of the track analyses over a decoded 5-minute stereo track, fed
// frame by frame as the player's loading pass feeds them, in seconds of
// work per minute of audio (counter s_per_min_audio); and the tempo
// detector beside bpm-tools, aubio and soundstretch on rendered drum
// patterns (printed as a table by the TempoComparison case).
//
// Build with VX_BENCH=ON in an optimised tree; run by hand.
#include "DrumRender.h"
#include "GainAnalysis.h"
#include "WaveForm.h"
#include "fft.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kMinutes = 5.0;

const drums::Stereo& track() {
    static const drums::Stereo s = drums::render(126, kMinutes * 60.0);
    return s;
}

double secondsPerMinute(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count() / kMinutes;
}

// Waveform, spectrum with band rows (tempo detector off) and ReplayGain.
void TrackAnalysis(benchmark::State& state) {
    const auto& s = track();
    double perMinute = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        WaveForm w(s.rate, s.frames());
        fft spectrum(s.rate);
        spectrum.setParameter(4, 0);
        spectrum.resetBPM();
        GainAnalysis gain(static_cast<int>(s.rate));
        float bands[16];
        for (size_t f = 0; f < s.frames(); ++f) {
            const float l = s.left[f], r = s.right[f];
            w.process(f, l, r, false);
            if (spectrum.addSample(l, 1, static_cast<long long>(f)) > 0 &&
                spectrum.getFFT_Data(bands, nullptr, 0, 16) >= 0)
                w.processSpectrum(f, bands[0] + bands[1] + bands[2] + bands[3],
                                  bands[4] + bands[5] + bands[6] + bands[7] + bands[8] + bands[9],
                                  bands[10] + bands[11] + bands[12] + bands[13] + bands[14] + bands[15]);
            gain.AnalyzeSamples(&l, &r, 1, 2);
        }
        benchmark::DoNotOptimize(gain.GetTitleGain());
        perMinute = secondsPerMinute(std::chrono::steady_clock::now() - t0);
    }
    state.counters["s_per_min_audio"] = perMinute;
}
BENCHMARK(TrackAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3);

// The three passes alone: 0 waveform, 1 spectrum with band rows, 2 ReplayGain.
void TrackAnalysisPart(benchmark::State& state) {
    const auto& s = track();
    const int part = static_cast<int>(state.range(0));
    double perMinute = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        WaveForm w(s.rate, s.frames());
        fft spectrum(s.rate);
        spectrum.setParameter(4, 0);
        GainAnalysis gain(static_cast<int>(s.rate));
        float bands[16];
        for (size_t f = 0; f < s.frames(); ++f) {
            const float l = s.left[f], r = s.right[f];
            if (part == 0)
                w.process(f, l, r, false);
            else if (part == 1) {
                if (spectrum.addSample(l, 1, static_cast<long long>(f)) > 0 &&
                    spectrum.getFFT_Data(bands, nullptr, 0, 16) >= 0)
                    w.processSpectrum(f, bands[0], bands[4], bands[10]);
            } else
                gain.AnalyzeSamples(&l, &r, 1, 2);
        }
        benchmark::DoNotOptimize(gain.GetTitleGain());
        perMinute = secondsPerMinute(std::chrono::steady_clock::now() - t0);
    }
    state.counters["s_per_min_audio"] = perMinute;
}
BENCHMARK(TrackAnalysisPart)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The spectrum analyser with its tempo detector, fed the left channel with
// the frame number, as the player feeds it.
void TempoDetection(benchmark::State& state) {
    const auto& s = track();
    double perMinute = 0;
    float tempo = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fft spectrum(s.rate);
        spectrum.setParameter(3, s.rate);
        spectrum.resetBPM();
        for (size_t f = 0; f < s.frames(); ++f) spectrum.addSample(s.left[f], 1, static_cast<long long>(f));
        tempo = spectrum.getBPM();
        perMinute = secondsPerMinute(std::chrono::steady_clock::now() - t0);
    }
    state.counters["s_per_min_audio"] = perMinute;
    state.counters["bpm"] = tempo;
}
BENCHMARK(TempoDetection)->Unit(benchmark::kMillisecond)->Iterations(3);

// Runs argv with standard input and output redirected to files; returns
// what it wrote, or an empty string when it could not run.
std::string runTool(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);   // soundstretch reports on standard error
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return "";
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool writeWav(const std::string& path, const drums::Stereo& s) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(s.frames() * 4);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(static_cast<uint32_t>(s.rate));
    u32(static_cast<uint32_t>(s.rate * 4));
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (size_t i = 0; i < s.frames(); ++i) {
        u16(static_cast<uint16_t>(static_cast<int16_t>(s.left[i])));
        u16(static_cast<uint16_t>(static_cast<int16_t>(s.right[i])));
    }
    return static_cast<bool>(f);
}

// Last number in a tool's output that precedes "bpm" or stands alone.
double lastNumber(const std::string& text) {
    double v = 0;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double x = std::strtod(word.c_str(), &end);
        if (end != word.c_str()) v = x;
    }
    return v;
}

void TempoComparison(benchmark::State& state) {
    char dirTemplate[] = "/tmp/vx_bench_tempo_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string d = dir;
    for (auto _ : state) {
        std::printf("\n%-8s %10s %6s %10s %10s %12s\n", "truth", "vellmix", "conf", "bpm-tools", "aubio", "soundstretch");
        for (double bpm : {85.0, 98.0, 112.0, 120.0, 126.0, 128.0, 135.0, 140.0, 150.0}) {
            const auto s = drums::render(bpm, 30);
            fft spectrum(s.rate);
            spectrum.setParameter(3, s.rate);
            spectrum.resetBPM();
            for (size_t f = 0; f < s.frames(); ++f) spectrum.addSample(s.left[f], 1, static_cast<long long>(f));
            const std::string wav = d + "/drums.wav", f32 = d + "/drums.f32", out = d + "/out.txt";
            writeWav(wav, s);
            runTool({"sox", wav, "-t", "raw", "-r", "44100", "-e", "float", "-c", "1", f32}, "", out);
            const double bpmTools = lastNumber(runTool({"bpm"}, f32, out));
            const double aubio = lastNumber(runTool({"aubio", "tempo", wav}, "", out));
            const std::string st = runTool({"soundstretch", wav, "-bpm"}, "", out);
            const auto at = st.find("Detected BPM rate");
            const double stretch = at == std::string::npos ? 0 : lastNumber(st.substr(at));
            std::printf("%-8.1f %10.3f %6d %10.3f %10.3f %12.3f\n", bpm, spectrum.getBPM(), spectrum.getNrOfBeats(),
                        bpmTools, aubio, stretch);
        }
        std::fflush(stdout);
    }
    for (const char* f : {"/drums.wav", "/drums.f32", "/out.txt"}) std::remove((d + f).c_str());
    rmdir(dir);
}
BENCHMARK(TempoComparison)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
