// Speed of the track analyses over a decoded 5-minute stereo track, in
// seconds of CPU time (this thread) per minute of audio (counter
// s_per_min_audio): fed in blocks of frames as the song analyser feeds them
// (each analysis taking its lock once per block, the spectrum once per
// completed transform); and the tempo detector beside bpm-tools, aubio and
// soundstretch on rendered drum patterns (printed as a table by the
// TempoComparison case).
//
// The waveform + spectrum + ReplayGain pass runs three times; every run,
// the median and the machine load are printed. Goal: median <= 0.15 s per
// minute of audio. Build in an optimised tree; run by hand.
#include "BenchRuns.h"
#include "DrumRender.h"
#include "GainAnalysis.h"
#include "WaveForm.h"
#include "fft.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kMinutes = 5.0;
constexpr int kBlock = 1024;   // frames per block, as the song analyser feeds them

const drums::Stereo& track() {
    static const drums::Stereo s = drums::render(126, kMinutes * 60.0);
    return s;
}

// The passes: bit 0 waveform, bit 1 spectrum with band rows (tempo detector
// off), bit 2 ReplayGain. Returns CPU seconds per minute of audio.
double analysePass(const drums::Stereo& s, int passes) {
    const double start = benchruns::threadCpuSeconds();
    WaveForm w(s.rate, s.frames());
    fft spectrum(s.rate);
    spectrum.setParameter(4, 0);
    spectrum.resetBPM();
    GainAnalysis gain(static_cast<int>(s.rate));
    float bands[16];
    const size_t frames = s.frames();
    for (size_t at = 0; at < frames; at += kBlock) {
        const int n = static_cast<int>(std::min<size_t>(kBlock, frames - at));
        const float* left = &s.left[at];
        const float* right = &s.right[at];
        if (passes & 1) w.processBlock(static_cast<double>(at), left, right, static_cast<unsigned>(n), false);
        if (passes & 2) {
            for (int i = 0; i < n;) {
                int taken = 0;
                const int r = spectrum.addSamples(left + i, n - i, 1, static_cast<long long>(at + i), &taken);
                i += r < 0 ? 1 : taken;
                if (r == 1 && spectrum.getFFT_Data(bands, nullptr, 0, 16) >= 0)
                    w.processSpectrum(static_cast<double>(at + i - 1), bands[0] + bands[1] + bands[2] + bands[3],
                                      bands[4] + bands[5] + bands[6] + bands[7] + bands[8] + bands[9],
                                      bands[10] + bands[11] + bands[12] + bands[13] + bands[14] + bands[15]);
            }
        }
        if (passes & 4) gain.AnalyzeSamples(left, right, static_cast<size_t>(n), 2);
    }
    benchmark::DoNotOptimize(gain.GetTitleGain());
    benchmark::DoNotOptimize(w.getStripeMax());
    return (benchruns::threadCpuSeconds() - start) / kMinutes;
}

// Waveform, spectrum with band rows (tempo detector off) and ReplayGain.
void TrackAnalysis(benchmark::State& state) {
    const auto& s = track();
    std::vector<double> runs;
    for (auto _ : state)
        for (int r = 0; r < benchruns::kRuns; ++r) runs.push_back(analysePass(s, 7));
    const double median = benchruns::median(runs);
    state.counters["s_per_min_audio"] = median;
    std::printf("waveform + spectrum + ReplayGain: CPU s per minute of audio, runs %s, median %.3f "
                "(goal <= 0.15: %s); %s\n",
                benchruns::listRuns(runs).c_str(), median, median <= 0.15 ? "met" : "NOT met",
                benchruns::loadAverage().c_str());
    std::fflush(stdout);
}
BENCHMARK(TrackAnalysis)->Unit(benchmark::kMillisecond)->Iterations(1);

// The three passes alone: 0 waveform, 1 spectrum with band rows, 2 ReplayGain.
void TrackAnalysisPart(benchmark::State& state) {
    const auto& s = track();
    const int part = static_cast<int>(state.range(0));
    std::vector<double> runs;
    for (auto _ : state)
        for (int r = 0; r < benchruns::kRuns; ++r) runs.push_back(analysePass(s, 1 << part));
    state.counters["s_per_min_audio"] = benchruns::median(runs);
}
BENCHMARK(TrackAnalysisPart)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// Feeds the left channel to a spectrum analyser with its tempo detector in
// blocks of frames with their frame numbers, as the song analyser and the
// player's loading step feed it; returns the tempo.
float detectTempo(const std::vector<float>& left, double rate) {
    fft spectrum(rate);
    spectrum.setParameter(3, rate);
    spectrum.resetBPM();
    for (size_t at = 0; at < left.size();) {
        const int n = static_cast<int>(std::min<size_t>(kBlock, left.size() - at));
        int taken = 0;
        spectrum.addSamples(&left[at], n, 1, static_cast<long long>(at), &taken);
        at += static_cast<size_t>(taken);
    }
    return spectrum.getBPM();
}

bool writeFloats(const std::string& path, const std::vector<float>& x, size_t count) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(x.data(), sizeof(float), count, f) == count;
    return std::fclose(f) == 0 && ok;
}

// Tempo detection of the 5-minute track against bpm-tools' `bpm`, as whole
// processes on the same file: mono 32-bit floats on standard input, the
// format bpm reads. Ours is vx_tempo_file (TempoFile.cpp), which hands the
// samples to the spectrum analyser and its tempo detector as the player's
// loading step does. Each side's figure is its process's CPU time (user +
// system, from wait4): start-up, reading the 53 MB and the detection, with
// nothing taken off either side. (Taking bpm's run on half a second off its
// figure as its "start-up" took off its tempo scan, which costs as much
// on half a second as on five minutes: some 0.07 s of its 0.33 s.)
// Ten rounds, alternated, the one that goes first changing every round;
// each round's ratio, min / median / max of each. Goal: median ratio <= 0.9.
// Beside it, the figure this bench printed before: our detection alone in
// this process (thread CPU time over the samples in memory) against bpm's
// whole run less its run on the first half second; and each process on an
// empty input (its start-up, and for bpm its tempo scan, which runs on any
// input), which tells the two figures apart.
void TempoDetection(benchmark::State& state) {
    constexpr int kRounds = 10;
    const auto& s = track();
    benchruns::ScratchFolder dir("tempo");
    std::vector<float> scaled(s.left.size());
    for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = s.left[i] / 32768.0f;
    const std::string whole = dir.path + "/whole.f32", start = dir.path + "/start.f32", empty = dir.path + "/empty.f32";
    if (!writeFloats(whole, scaled, scaled.size()) || !writeFloats(start, scaled, static_cast<size_t>(s.rate / 2)) ||
        !writeFloats(empty, scaled, 0)) {
        state.SkipWithError("cannot write the samples");
        return;
    }
    const std::string ourOut = dir.path + "/ours.txt", theirOut = dir.path + "/theirs.txt",
                      startOut = dir.path + "/start.txt";
    const std::vector<std::string> oursArgs = {VX_TEMPO_FILE, std::to_string(s.rate)};
    std::vector<double> ours, theirs, ratio, inProcess, earlierRatio, ourEmpty, theirEmpty;
    float tempo = 0;
    for (auto _ : state)
        for (int round = 0; round < kRounds; ++round) {
            double mine = -1, peer = -1;
            if (round % 2 == 0) {
                mine = benchruns::childCpuSeconds(oursArgs, ourOut, whole);
                peer = benchruns::childCpuSeconds({"bpm"}, theirOut, whole);
            } else {
                peer = benchruns::childCpuSeconds({"bpm"}, theirOut, whole);
                mine = benchruns::childCpuSeconds(oursArgs, ourOut, whole);
            }
            if (mine < 0 || peer < 0) {
                state.SkipWithError(mine < 0 ? "vx_tempo_file did not run" : "bpm (bpm-tools) did not run");
                return;
            }
            ours.push_back(mine);
            theirs.push_back(peer);
            ratio.push_back(mine / peer);
            const double c0 = benchruns::threadCpuSeconds();
            tempo = detectTempo(s.left, s.rate);
            inProcess.push_back(benchruns::threadCpuSeconds() - c0);
            const double peerStart = benchruns::childCpuSeconds({"bpm"}, startOut, start);
            earlierRatio.push_back(inProcess.back() / (peer - peerStart));
            ourEmpty.push_back(benchruns::childCpuSeconds(oursArgs, startOut, empty));
            theirEmpty.push_back(benchruns::childCpuSeconds({"bpm"}, startOut, empty));
        }
    std::string ourTempo, theirTempo;   // what each process said of the whole track
    std::ifstream(ourOut) >> ourTempo;
    std::ifstream(theirOut) >> theirTempo;
    const double m = benchruns::median(ratio);
    std::printf("tempo detection of 5 minutes at 126 BPM, whole processes on the same file (ours %s BPM, bpm-tools "
                "%s BPM), %d alternated rounds: ours CPU s %s; bpm-tools CPU s %s; ratio %s (rounds %s; goal median "
                "<= 0.90: %s); the earlier figure: our detection alone in this process CPU s %s (%.3f BPM) against bpm's "
                "whole run less its half-second run, ratio %s; on an empty input: ours CPU s %s, bpm-tools CPU s %s; "
                "%s\n",
                ourTempo.c_str(), theirTempo.c_str(), kRounds, benchruns::spread(ours).c_str(),
                benchruns::spread(theirs).c_str(), benchruns::spread(ratio, "%.2f").c_str(),
                benchruns::listRuns(ratio, "%.2f").c_str(), m <= 0.9 ? "met" : "NOT met",
                benchruns::spread(inProcess).c_str(), tempo, benchruns::spread(earlierRatio, "%.2f").c_str(),
                benchruns::spread(ourEmpty).c_str(), benchruns::spread(theirEmpty).c_str(),
                benchruns::loadAverage().c_str());
    std::fflush(stdout);
    state.counters["ratio_to_bpm_tools"] = m;
    state.counters["bpm"] = tempo;
}
BENCHMARK(TempoDetection)->Unit(benchmark::kMillisecond)->Iterations(1);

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
            for (size_t at = 0; at < s.frames();) {
                int taken = 0;
                spectrum.addSamples(&s.left[at], static_cast<int>(std::min<size_t>(kBlock, s.frames() - at)), 1,
                                    static_cast<long long>(at), &taken);
                at += static_cast<size_t>(taken);
            }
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
