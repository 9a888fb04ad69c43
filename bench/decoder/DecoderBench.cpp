// Decoding speed of AudioDecoder against the libraries' own command-line
// decoders, like with like: both sides run as whole processes on the same
// 5-minute stereo 44.1 kHz file (ours is vx_decode_file, built beside this
// program). Start-up is printed apart: ours is the process's CPU time minus
// the decoding it measures itself from opening the file to the end, and of
// it, the opening of FFmpeg's libraries (which the program does in the
// background after its start) is printed on its own; the reference's is its
// CPU time on a half-second file of the same format. The runs alternate
// ours / reference, five times; printed are the medians of the CPU times
// (user + system) and two ratios: whole processes,
// and decoding alone (start-up taken off both sides), which is the figure
// the goals apply to.
//
// Goals (decoding alone): FLAC <= 1.0 x `flac -d`, MP3 <= 1.0 x
// `mpg123 -s`, Ogg Vorbis <= 0.6 x `oggdec`; the other formats are printed
// against ffmpeg without a goal. Run by hand: bench_decoder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRuns.h"

namespace {

constexpr int songSeconds = 300;
constexpr const char* startupSeconds = "0.5";

struct Song {
    const char* format;
    const char* file;
    std::vector<std::string> make;       // from "SRC" into "OUT"
    std::vector<std::string> reference;  // decodes "OUT" to standard output (/dev/null)
    double goal;                         // largest ratio of decoding alone; 0: none
};

const Song songs[] = {
    {"wav", "song.wav", {}, {"ffmpeg", "-v", "error", "-i", "OUT", "-f", "null", "-"}, 0},
    {"aiff", "song.aiff", {"sox", "SRC", "OUT"}, {"ffmpeg", "-v", "error", "-i", "OUT", "-f", "null", "-"}, 0},
    {"flac", "song.flac", {"flac", "-s", "-f", "-o", "OUT", "SRC"}, {"flac", "-d", "-s", "-c", "OUT"}, 1.0},
    {"mp3", "song.mp3", {"lame", "--quiet", "-b", "192", "SRC", "OUT"}, {"mpg123", "-q", "-s", "OUT"}, 1.0},
    {"ogg", "song.ogg", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "libvorbis", "OUT"},
     {"oggdec", "-Q", "-o", "-", "OUT"}, 0.6},
    {"m4a", "song.m4a", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "aac", "-b:a", "192k", "OUT"},
     {"ffmpeg", "-v", "error", "-i", "OUT", "-f", "null", "-"}, 0},
};

std::string folder();

std::string folder() {
    static const std::string path = [] {
        char pattern[] = "/tmp/bench_decoder_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) return std::string("/tmp");
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return std::string(made);
    }();
    return path;
}

// Our decoding program, next to this one.
std::string ourDecoder() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vx_decode_file").string();
}

std::vector<std::string> substitute(std::vector<std::string> argv, const std::string& src, const std::string& out) {
    for (std::string& a : argv) {
        if (a == "SRC") a = src;
        if (a == "OUT") a = out;
    }
    return argv;
}

// The song (5 minutes) or the start-up file (half a second) of a format,
// made on first use from one WAV source of that length.
std::string songFile(const Song& song, bool shortOne) {
    const std::string dir = folder() + (shortOne ? "/short" : "/long");
    std::filesystem::create_directories(dir);
    const std::string src = dir + "/song.wav";
    if (!std::filesystem::exists(src)) {
        const std::string seconds = shortOne ? startupSeconds : std::to_string(songSeconds);
        benchruns::childCpuSeconds({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", seconds,
                                    "sine", "100-8000", "pinknoise", "gain", "-4"});
    }
    const std::string out = dir + "/" + song.file;
    if (!song.make.empty() && !std::filesystem::exists(out))
        benchruns::childCpuSeconds(substitute(song.make, src, out));
    return out;
}

// The report's decoding seconds, and its library-opening seconds into *libraries.
double readNumber(const std::string& path, double* libraries) {
    double v = -1;
    *libraries = -1;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%lf %lf", &v, libraries) != 2) v = -1;
        std::fclose(f);
    }
    return v;
}

void decodeSong(benchmark::State& state, const Song& song) {
    const std::string path = songFile(song, false), shortPath = songFile(song, true);
    const std::string ours = ourDecoder(), report = folder() + "/decoding.txt";
    std::vector<double> oursWhole, oursDecoding, oursLibraries, refWhole, refStart, ratio;
    bool failed = false;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {  // five runs, alternated with the reference
            oursWhole.push_back(benchruns::childCpuSeconds({ours, path}, report));
            double libraries = -1;
            oursDecoding.push_back(readNumber(report, &libraries));
            oursLibraries.push_back(libraries);
            refWhole.push_back(benchruns::childCpuSeconds(substitute(song.reference, path, path)));
            refStart.push_back(benchruns::childCpuSeconds(substitute(song.reference, shortPath, shortPath)));
            failed = failed || oursWhole.back() < 0 || oursDecoding.back() < 0 || refWhole.back() < 0 ||
                     refStart.back() < 0;
            const double refDecoding = refWhole.back() - refStart.back();
            ratio.push_back(refDecoding > 0 ? oursDecoding.back() / refDecoding : 0);
        }
    }
    if (failed) {
        state.SkipWithError("a decoder failed or is missing");
        return;
    }
    const double ow = benchruns::median(oursWhole), od = benchruns::median(oursDecoding);
    const double rw = benchruns::median(refWhole), rs = benchruns::median(refStart);
    std::vector<double> oursStart;
    for (size_t i = 0; i < oursWhole.size(); ++i) oursStart.push_back(oursWhole[i] - oursDecoding[i]);
    const double os = benchruns::median(oursStart);
    const double net = benchruns::median(ratio);
    state.counters["ours_cpu_s"] = ow;
    state.counters["ours_decoding_s"] = od;
    state.counters["reference_cpu_s"] = rw;
    state.counters["ours_startup_s"] = os;
    state.counters["reference_startup_s"] = rs;
    state.counters["ratio_whole"] = rw > 0 ? ow / rw : 0;
    state.counters["ratio_decoding"] = net;
    std::printf("%-5s vs %s: whole process ours %.3f s, reference %.3f s (ratio %.2f); start-up ours %.3f s "
                "(of it FFmpeg's libraries %.3f s), reference %.3f s; decoding alone ours %.3f s, reference %.3f s, "
                "ratio %.2f (runs %s)",
                song.format, song.reference[0].c_str(), ow, rw, rw > 0 ? ow / rw : 0.0, os,
                benchruns::median(oursLibraries), rs, od, rw - rs, net, benchruns::listRuns(ratio, "%.2f").c_str());
    if (song.goal > 0) std::printf(", goal <= %.1f: %s", song.goal, net <= song.goal ? "met" : "NOT met");
    std::printf("; %s\n", benchruns::loadAverage().c_str());
    std::fflush(stdout);
}

const int registered = [] {
    for (const Song& song : songs) {
        benchmark::RegisterBenchmark((std::string("decode_5min/") + song.format).c_str(),
                                     [&song](benchmark::State& state) { decodeSong(state, song); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
