// Decoding speed of AudioDecoder against the libraries' own command-line
// decoders: for a 5-minute stereo 44.1 kHz file of each format, the CPU time
// of a whole decode through AudioDecoder and the CPU time of the reference
// tool on the same file, measured in the same run. Prints both and their
// ratio (the goal is at most 1.1). Run by hand: bench_decoder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "AudioDecoder.h"

extern char** environ;

namespace {

constexpr int songSeconds = 300;

// Runs argv (looked up on PATH) with stdin and stdout on /dev/null; returns
// the child's CPU time in seconds, or -1 when it failed.
double childCpuSeconds(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Song {
    const char* format;
    const char* file;
    std::vector<std::string> make;       // from "SRC" into "OUT"
    std::vector<std::string> reference;  // decodes "OUT" to nowhere
};

const Song songs[] = {
    {"wav", "song.wav", {}, {"ffmpeg", "-v", "error", "-i", "OUT", "-f", "null", "-"}},
    {"aiff", "song.aiff", {"sox", "SRC", "OUT"}, {"ffmpeg", "-v", "error", "-i", "OUT", "-f", "null", "-"}},
    {"flac", "song.flac", {"flac", "-s", "-f", "-o", "OUT", "SRC"}, {"flac", "-s", "-d", "-c", "OUT"}},
    {"mp3", "song.mp3", {"lame", "--quiet", "-b", "192", "SRC", "OUT"}, {"mpg123", "-q", "-t", "OUT"}},
    {"ogg", "song.ogg", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "libvorbis", "OUT"},
     {"ffmpeg", "-v", "error", "-i", "OUT", "-f", "null", "-"}},
    {"m4a", "song.m4a", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "aac", "-b:a", "192k", "OUT"},
     {"ffmpeg", "-v", "error", "-i", "OUT", "-f", "null", "-"}},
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

std::vector<std::string> substitute(std::vector<std::string> argv, const std::string& src, const std::string& out) {
    for (std::string& a : argv) {
        if (a == "SRC") a = src;
        if (a == "OUT") a = out;
    }
    return argv;
}

// Makes the 5-minute source once and each format's file on first use.
std::string songFile(const Song& song) {
    const std::string src = folder() + "/song.wav";
    if (!std::filesystem::exists(src)) {
        childCpuSeconds({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth",
                         std::to_string(songSeconds), "sine", "100-8000", "pinknoise", "gain", "-4"});
    }
    const std::string out = folder() + "/" + song.file;
    if (!song.make.empty() && !std::filesystem::exists(out)) childCpuSeconds(substitute(song.make, src, out));
    return out;
}

void decodeSong(benchmark::State& state, const Song& song) {
    const std::string path = songFile(song);
    const double reference = childCpuSeconds(substitute(song.reference, path, path));
    std::vector<int16_t> buffer(AudioDecoder::maxReadBytes / 2);
    double ours = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        AudioDecoder decoder;
        if (decoder.openFile(path) != 0) {
            state.SkipWithError("cannot open the song");
            return;
        }
        frames = 0;
        int got;
        while ((got = decoder.readData(buffer.data(), AudioDecoder::maxReadBytes)) > 0) {
            frames += got / (2 * decoder.getNbChannels());
        }
        ours = threadCpuSeconds() - start;
    }
    state.counters["ours_cpu_s"] = ours;
    state.counters["reference_cpu_s"] = reference;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
    state.counters["frames"] = double(frames);
    std::printf("%-5s AudioDecoder %.3f s CPU, reference %.3f s CPU, ratio %.2f (goal <= 1.10)\n", song.format,
                ours, reference, reference > 0 ? ours / reference : 0.0);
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
