// Helpers shared by the benchmarks that state a goal: CPU time of the
// calling thread and of a child process, the median and the worst of
// repeated runs, and the machine's load average (the machine may be shared,
// so every figure is printed beside the load it was taken under).
//
// CPU time, not wall time: a busy machine delays a run without making it do
// more work. Child processes are started with posix_spawnp and an argv array.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace benchruns {

constexpr int kRuns = 3;   // every figure with a goal is taken this many times

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// All threads of this process, user + system.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs argv (looked up on PATH) with standard input from /dev/null (from
// inputFile when given) and standard output (to outputFile when given) and
// error to /dev/null; returns the child's user + system CPU seconds, or -1
// when it could not start or failed.
inline double childCpuSeconds(const std::vector<std::string>& args, const std::string& outputFile = "",
                              const std::string& inputFile = "") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY, 0);
    if (outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// "load 5.21 6.03 4.10" (1, 5 and 15 minutes), or "load unknown".
inline std::string loadAverage() {
    double l[3];
    if (getloadavg(l, 3) != 3) return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

// "0.812 0.790 0.845": each run's figure, in the order taken.
inline std::string listRuns(const std::vector<double>& v, const char* format = "%.3f") {
    std::string s;
    for (double x : v) {
        char text[32];
        std::snprintf(text, sizeof text, format, x);
        if (!s.empty()) s += ' ';
        s += text;
    }
    return s;
}

inline double least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// "min 0.790, median 0.812, max 0.845".
inline std::string spread(const std::vector<double>& v, const char* format = "%.3f") {
    std::string f = std::string("min ") + format + ", median " + format + ", max " + format;
    char text[96];
    std::snprintf(text, sizeof text, f.c_str(), least(v), median(v), worst(v));
    return text;
}

// Our CPU seconds against a peer tool's, in alternating rounds: each round
// takes ours, then the peer's run on the whole input less its run on a short
// one (its start-up). ok is false when a peer run failed.
struct AgainstPeer {
    std::vector<double> ours, theirs, ratio;
    bool ok = true;
    // "ours CPU s min .., median .., max ..; <peer> CPU s ... (start-up off);
    // ratio ... (goal median <= <goal>: met); load ..."
    std::string line(const char* peer, double goal) const {
        const double m = median(ratio);
        char text[512];
        std::snprintf(text, sizeof text, "ours CPU s %s; %s CPU s %s (start-up off); ratio %s (goal median <= %.2f: %s); %s",
                      spread(ours).c_str(), peer, spread(theirs).c_str(), spread(ratio, "%.2f").c_str(), goal,
                      m <= goal ? "met" : "NOT met", loadAverage().c_str());
        return text;
    }
};

template <typename Ours, typename Whole, typename StartUp>
AgainstPeer againstPeer(int rounds, Ours&& ours, Whole&& peerWhole, StartUp&& peerStartUp) {
    AgainstPeer a;
    for (int round = 0; round < rounds && a.ok; ++round) {
        a.ours.push_back(ours());
        const double whole = peerWhole(), startUp = peerStartUp();
        a.ok = whole >= 0 && startUp >= 0;
        a.theirs.push_back(whole - startUp);
        a.ratio.push_back(a.ours.back() / a.theirs.back());
    }
    return a;
}

// Seconds of a steady clock (wall time).
inline double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A new folder under /tmp named after `tag`, removed with its contents.
struct ScratchFolder {
    std::string path;
    explicit ScratchFolder(const std::string& tag) {
        std::string name = "/tmp/vx_bench_" + tag + "_XXXXXX";
        if (!mkdtemp(name.data())) std::abort();
        path = name;
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace benchruns
