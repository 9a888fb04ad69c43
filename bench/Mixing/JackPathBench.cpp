// The path of one period between a JACK server and the mixing pass, three
// ways, on a private real-time `jackd -d dummy` (48 kHz, 256 frames):
//  - old: the pass runs inside libjack's process callback (the callback the
//    program had before: cancellation held off around the pass, a count of
//    callbacks inside);
//  - new: the sound layer's JACK stream, whose callback hands the period to
//    a thread of ours and waits for its block within the period;
//  - bridge: a model of a bridge process, the only one that loads libjack:
//    its callback hands the period through shared memory to a thread of the
//    program's process and waits for the block within the period.
// The pass: the input copied to the output and a fixed amount of work (an
// empty pass, and one of 0.3 ms of CPU, about what the program's mixing pass
// takes with four busy decks).
//
// Figures, over five alternated runs of 6 s each:
//  - latency: a probe process feeds the stream's input with the number of
//    each period and reads the stream's output in the same period; the
//    periods the output lags behind (0: none), and the periods that came
//    back silent (late);
//  - CPU per period: the CPU time of the program's process (all threads;
//    for the bridge also the bridge process) divided by the periods played;
//    and the server's DSP load as JACK reports it. Beside it, what the
//    hand-over alone costs on this machine without JACK (a thread woken
//    every period runs the pass, or hands it over and waits): on a virtual
//    machine a wake-up of a sleeping thread costs far more than on a bare
//    one, and the new path and the bridge make two more per period.
// Run: flock /tmp/vx-bench.lock taskset -c 4,5 bench_jack_path (jackd on PATH).
#include "AudioLayer.h"
#include "BenchRuns.h"
#include "PeriodHandOver.h"

#include <benchmark/benchmark.h>

#include <jack/jack.h>
#include <jack/thread.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr double kRunSeconds = 6.0;
constexpr int kRuns = 5;

// ---- the pass ----

struct BenchPass : AudioStreamClient {
    double workSeconds = 0;
    void process(const float* const* in, int inChannels, float* const* out, int outChannels, int frames) override {
        const double t0 = benchruns::threadCpuSeconds();
        for (int c = 0; c < outChannels; ++c)
            for (int f = 0; f < frames; ++f) out[c][f] = c < inChannels ? in[c][f] : 0.0f;
        while (workSeconds > 0 && benchruns::threadCpuSeconds() - t0 < workSeconds) {
        }
    }
};

// ---- the probe: its own process, two clients ----

struct ProbeCounts {
    std::atomic<long> periods{0}, lag0{0}, lag1{0}, lagMore{0}, silent{0}, xruns{0};
    std::atomic<double> loadSum{0};
    std::atomic<bool> quit{false};
};

struct Probe {
    jack_client_t* source = nullptr;
    jack_client_t* check = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    ProbeCounts* counts = nullptr;
};

float periodNumber(jack_client_t* client) { return float(jack_last_frame_time(client) / kPeriod % 1000000 + 1); }

int probeSource(jack_nframes_t frames, void* arg) {
    auto* p = static_cast<Probe*>(arg);
    float* out = static_cast<float*>(jack_port_get_buffer(p->out, frames));
    const float number = periodNumber(p->source);
    for (jack_nframes_t f = 0; f < frames; ++f) out[f] = number;
    return 0;
}

int probeCheck(jack_nframes_t frames, void* arg) {
    auto* p = static_cast<Probe*>(arg);
    const float* in = static_cast<const float*>(jack_port_get_buffer(p->in, frames));
    const float seen = in[frames - 1];
    ProbeCounts& c = *p->counts;
    c.periods.fetch_add(1, std::memory_order_relaxed);
    if (seen == 0) {
        c.silent.fetch_add(1, std::memory_order_relaxed);
    } else {
        const long lag = long(periodNumber(p->check) - seen);
        (lag == 0 ? c.lag0 : lag == 1 ? c.lag1 : c.lagMore).fetch_add(1, std::memory_order_relaxed);
    }
    double sum = c.loadSum.load(std::memory_order_relaxed);
    c.loadSum.store(sum + jack_cpu_load(p->check), std::memory_order_relaxed);
    return 0;
}

int probeXrun(void* arg) {
    static_cast<Probe*>(arg)->counts->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The probe process: runs until told to quit.
void runProbe(ProbeCounts* counts) {
    Probe p;
    p.counts = counts;
    p.source = jack_client_open("vxprobe_src", JackNoStartServer, nullptr);
    p.check = jack_client_open("vxprobe_chk", JackNoStartServer, nullptr);
    if (!p.source || !p.check) _exit(2);
    p.out = jack_port_register(p.source, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    p.in = jack_port_register(p.check, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(p.source, probeSource, &p);
    jack_set_process_callback(p.check, probeCheck, &p);
    jack_set_xrun_callback(p.check, probeXrun, &p);
    if (jack_activate(p.source) || jack_activate(p.check)) _exit(3);
    while (!counts->quit.load()) usleep(20000);
    jack_client_close(p.check);
    jack_client_close(p.source);
    _exit(0);
}

// ---- the old path: the pass on libjack's thread ----

struct OldCallbacks {
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    AudioStreamClient* user = nullptr;
    std::atomic<int> inside{0};
};

int oldProcess(jack_nframes_t frames, void* arg) {
    int before = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before);
    auto* cb = static_cast<OldCallbacks*>(arg);
    cb->inside.fetch_add(1);
    const float* in[1] = {static_cast<const float*>(jack_port_get_buffer(cb->in, frames))};
    float* out[1] = {static_cast<float*>(jack_port_get_buffer(cb->out, frames))};
    cb->user->process(in, 1, out, 1, int(frames));
    cb->inside.fetch_sub(1);
    pthread_setcancelstate(before, nullptr);
    return 0;
}

// ---- the bridge model: shared memory between two processes ----

struct BridgeShared {
    alignas(64) std::atomic<uint32_t> posted{0};
    alignas(64) std::atomic<uint32_t> done{0};
    std::atomic<int> frames{0};
    std::atomic<bool> quit{false}, ready{false};
    float in[8192], out[8192];
};

void sharedWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* deadline) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET, expected, deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}
void sharedWake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

struct BridgeClient {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    BridgeShared* shared = nullptr;
};

int bridgeProcess(jack_nframes_t frames, void* arg) {
    auto* b = static_cast<BridgeClient*>(arg);
    BridgeShared& s = *b->shared;
    const float* in = static_cast<const float*>(jack_port_get_buffer(b->in, frames));
    float* out = static_cast<float*>(jack_port_get_buffer(b->out, frames));
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long waitNs = long(double(frames) / kRate * 0.9e9);
    deadline.tv_nsec += waitNs;
    if (deadline.tv_nsec >= 1000000000L) deadline.tv_nsec -= 1000000000L, ++deadline.tv_sec;
    const uint32_t posted = s.posted.load(std::memory_order_relaxed);
    auto waitDone = [&](uint32_t block) {
        for (;;) {
            const uint32_t d = s.done.load(std::memory_order_acquire);
            if (d == block) return true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return false;
            sharedWait(&s.done, d, &deadline);
        }
    };
    bool ok = s.done.load(std::memory_order_acquire) == posted || waitDone(posted);
    if (ok) {
        std::memcpy(s.in, in, sizeof(float) * frames);
        s.frames.store(int(frames), std::memory_order_relaxed);
        s.posted.store(posted + 1, std::memory_order_release);
        sharedWake(&s.posted);
        ok = waitDone(posted + 1);
    }
    if (ok) std::memcpy(out, s.out, sizeof(float) * frames);
    else std::memset(out, 0, sizeof(float) * frames);
    return 0;
}

// The bridge process (this program started again with VX_JACK_BRIDGE naming
// the shared memory): its JACK client, until told to quit.
void runBridge(BridgeShared* shared) {
    BridgeClient b;
    b.shared = shared;
    b.client = jack_client_open("vxbridge", JackNoStartServer, nullptr);
    if (!b.client) _exit(2);
    b.in = jack_port_register(b.client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    b.out = jack_port_register(b.client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(b.client, bridgeProcess, &b);
    if (jack_activate(b.client)) _exit(3);
    shared->ready.store(true);
    while (!shared->quit.load()) usleep(20000);
    jack_deactivate(b.client);
    jack_client_close(b.client);
    _exit(0);
}

BridgeShared* mapBridge(const char* name, bool make) {
    const int fd = shm_open(name, O_RDWR | (make ? O_CREAT | O_EXCL : 0), 0600);
    if (fd < 0) return nullptr;
    if (make && ftruncate(fd, sizeof(BridgeShared)) != 0) return nullptr;
    void* p = mmap(nullptr, sizeof(BridgeShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    return make ? new (p) BridgeShared : static_cast<BridgeShared*>(p);
}

// Started as the bridge: nothing of the benchmark runs.
const bool gBridge = [] {
    if (const char* name = getenv("VX_JACK_BRIDGE")) {
        if (BridgeShared* shared = mapBridge(name, false)) runBridge(shared);
        _exit(4);
    }
    return false;
}();

// The program's side of the bridge: a thread that runs the pass.
void bridgeThread(BridgeShared* s, AudioStreamClient* user) {
    uint32_t taken = s->done.load();
    while (!s->quit.load()) {
        const uint32_t posted = s->posted.load(std::memory_order_acquire);
        if (posted == taken) {
            timespec deadline{};
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_nsec += 50000000;
            if (deadline.tv_nsec >= 1000000000L) deadline.tv_nsec -= 1000000000L, ++deadline.tv_sec;
            sharedWait(&s->posted, posted, &deadline);
            continue;
        }
        const float* in[1] = {s->in};
        float* out[1] = {s->out};
        user->process(in, 1, out, 1, s->frames.load(std::memory_order_relaxed));
        taken = posted;
        s->done.store(posted, std::memory_order_release);
        sharedWake(&s->done);
    }
}

// ---- runs ----

double processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 13) return 0;
    return double(std::stol(fields[11]) + std::stol(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

struct RunFigures {
    double lagShare0 = 0, lagShare1 = 0, lagShareMore = 0, silentShare = 0;
    double cpuMicrosPerPeriod = 0, serverMicrosPerPeriod = 0, dspLoad = 0;
    long periods = 0, xruns = 0;
};

struct Bench {
    pid_t jackd = -1, probe = -1;
    std::string server;
    ProbeCounts* counts = nullptr;
    jack_client_t* control = nullptr;  // for links; never activated

    bool start() {
        server = "vxbench" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        jackd = fork();
        if (jackd == 0) {
            const std::string rate = std::to_string(kRate), period = std::to_string(kPeriod);
            execlp("jackd", "jackd", "-R", "-n", server.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p",
                   period.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        counts = static_cast<ProbeCounts*>(
            mmap(nullptr, sizeof(ProbeCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (counts) ProbeCounts;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        probe = fork();
        if (probe == 0) runProbe(counts);
        control = jack_client_open("vxbench-ctl", JackNoStartServer, nullptr);
        for (int i = 0; i < 100 && !control; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            control = jack_client_open("vxbench-ctl", JackNoStartServer, nullptr);
        }
        return control != nullptr;
    }
    void stop() {
        if (control) jack_client_close(control);
        if (counts) counts->quit.store(true);
        if (probe > 0) waitpid(probe, nullptr, 0);
        if (jackd > 0) {
            kill(jackd, SIGTERM);
            waitpid(jackd, nullptr, 0);
        }
    }
    void link(const std::string& from, const std::string& to) {
        for (int i = 0; i < 50 && jack_connect(control, from.c_str(), to.c_str()) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Links the probe around `client`'s ports and measures a run.
    RunFigures measure(const std::string& client, pid_t other) {
        link("vxprobe_src:out", client + ":in_1");
        link(client + ":out_1", "vxprobe_chk:in");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // links taken, first periods past
        counts->periods = 0, counts->lag0 = 0, counts->lag1 = 0, counts->lagMore = 0, counts->silent = 0;
        counts->xruns = 0;
        counts->loadSum = 0;
        const double cpu0 = benchruns::processCpuSeconds() + (other > 0 ? processCpu(other) : 0);
        const double server0 = processCpu(jackd);
        std::this_thread::sleep_for(std::chrono::duration<double>(kRunSeconds));
        const double cpu1 = benchruns::processCpuSeconds() + (other > 0 ? processCpu(other) : 0);
        const double server1 = processCpu(jackd);
        RunFigures f;
        f.periods = counts->periods.load();
        f.xruns = counts->xruns.load();
        const double n = double(std::max(1L, f.periods));
        f.lagShare0 = counts->lag0 / n;
        f.lagShare1 = counts->lag1 / n;
        f.lagShareMore = counts->lagMore / n;
        f.silentShare = counts->silent / n;
        f.cpuMicrosPerPeriod = (cpu1 - cpu0) / n * 1e6;
        f.serverMicrosPerPeriod = (server1 - server0) / n * 1e6;
        f.dspLoad = counts->loadSum.load() / n;
        jack_disconnect(control, "vxprobe_src:out", (client + ":in_1").c_str());
        jack_disconnect(control, (client + ":out_1").c_str(), "vxprobe_chk:in");
        return f;
    }
};

RunFigures runOld(Bench& b, BenchPass& pass) {
    OldCallbacks cb;
    cb.user = &pass;
    jack_client_t* c = jack_client_open("vxold", JackNoStartServer, nullptr);
    cb.in = jack_port_register(c, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    cb.out = jack_port_register(c, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(c, oldProcess, &cb);
    jack_activate(c);
    const RunFigures f = b.measure(jack_get_client_name(c), -1);
    jack_deactivate(c);
    jack_client_close(c);
    return f;
}

RunFigures runNew(Bench& b, BenchPass& pass) {
    std::string error;
    std::unique_ptr<AudioStream> stream =
        openAudioStream(audioDeviceIdFor("JACK Audio Connection Kit", "system"), 1, 1, 0, &pass, &error);
    if (!stream || !stream->start()) {
        std::printf("the stream did not open: %s\n", error.c_str());
        return {};
    }
    const RunFigures f = b.measure(stream->clientName(), -1);
    stream.reset();
    return f;
}

RunFigures runBridge(Bench& b, BenchPass& pass) {
    const std::string name = "/vxbridge-" + std::to_string(getpid());
    shm_unlink(name.c_str());
    BridgeShared* shared = mapBridge(name.c_str(), true);
    if (!shared) return {};
    const std::string env = "VX_JACK_BRIDGE=" + name, self = "/proc/self/exe";
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    pid_t bridge = -1;
    if (posix_spawn(&bridge, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {};
    std::thread program([&] {
        // As real-time as the bridge's JACK thread.
        sched_param param{};
        param.sched_priority = std::max(1, jack_client_real_time_priority(b.control));
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        bridgeThread(shared, &pass);
    });
    for (int i = 0; i < 500 && !shared->ready.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const RunFigures f = b.measure("vxbridge", bridge);
    shared->quit.store(true);
    sharedWake(&shared->posted);
    program.join();
    waitpid(bridge, nullptr, 0);
    munmap(shared, sizeof(BridgeShared));
    shm_unlink(name.c_str());
    return f;
}

void report(const char* name, const std::vector<RunFigures>& runs, const std::vector<double>& ratio) {
    std::vector<double> lag0, lag1, silent, cpu, server, dsp;
    long periods = 0, xruns = 0;
    for (const RunFigures& f : runs) {
        xruns += f.xruns;
        lag0.push_back(100 * f.lagShare0);
        lag1.push_back(100 * (f.lagShare1 + f.lagShareMore));
        silent.push_back(100 * f.silentShare);
        cpu.push_back(f.cpuMicrosPerPeriod);
        server.push_back(f.serverMicrosPerPeriod);
        dsp.push_back(f.dspLoad);
        periods += f.periods;
    }
    std::printf("  %-6s %ld periods, %ld xruns: no lag %s %%, lag 1+ periods %s %%, silent (late) %s %%; CPU per period "
                "us %s%s%s; server us per period %s; DSP load %% %s\n",
                name, periods, xruns, benchruns::spread(lag0, "%.2f").c_str(), benchruns::spread(lag1, "%.2f").c_str(),
                benchruns::spread(silent, "%.3f").c_str(), benchruns::spread(cpu, "%.1f").c_str(),
                ratio.empty() ? "" : "; ratio to old ", ratio.empty() ? "" : benchruns::spread(ratio, "%.2f").c_str(),
                benchruns::spread(server, "%.1f").c_str(), benchruns::spread(dsp, "%.2f").c_str());
}

// What the hand-over alone costs on this machine, without JACK: a thread
// woken at every period's start (as libjack's is) runs the pass itself, or
// hands it to a PeriodHandOver's thread (whose block plays a period later).
// CPU microseconds per period of the whole process, both ways, 500 periods
// each.
void handOverCost(AudioStreamClient& pass, double* direct, double* handedOver) {
    PeriodHandOver handOver(1, 1, kPeriod);
    handOver.start(&pass, 0);
    std::vector<float> inBuffer(kPeriod, 0.5f), outBuffer(kPeriod);
    const float* in[1] = {inBuffer.data()};
    float* out[1] = {outBuffer.data()};
    constexpr int kPeriods = 500;
    for (int way = 0; way < 2; ++way) {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const double cpu0 = benchruns::processCpuSeconds();
        for (int i = 0; i < kPeriods; ++i) {
            next.tv_nsec += long(1e9 * kPeriod / kRate);
            if (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            if (way == 0) pass.process(in, 1, out, 1, kPeriod);
            else handOver.exchange(in, out, kPeriod);
        }
        (way == 0 ? *direct : *handedOver) = (benchruns::processCpuSeconds() - cpu0) / kPeriods * 1e6;
    }
}

void BM_JackPath(benchmark::State& state) {
    const double work = double(state.range(0)) / 1e6;
    for (auto _ : state) {
        Bench b;
        if (!b.start()) {
            b.stop();
            state.SkipWithError("jackd did not start");
            return;
        }
        BenchPass pass;
        pass.workSeconds = work;
        std::vector<RunFigures> old, now, bridge;
        std::vector<double> nowRatio, bridgeRatio;
        const std::string loadBefore = benchruns::loadAverage();
        for (int r = 0; r < kRuns; ++r) {
            old.push_back(runOld(b, pass));
            now.push_back(runNew(b, pass));
            bridge.push_back(runBridge(b, pass));
            nowRatio.push_back(now.back().cpuMicrosPerPeriod / old.back().cpuMicrosPerPeriod);
            bridgeRatio.push_back(bridge.back().cpuMicrosPerPeriod / old.back().cpuMicrosPerPeriod);
        }
        b.stop();
        std::printf("JACK period path, %d frames at %d Hz (%.2f ms), a pass of %.1f ms CPU, %d alternated runs of "
                    "%.0f s (%s .. %s):\n",
                    kPeriod, kRate, 1000.0 * kPeriod / kRate, work * 1e3, kRuns, kRunSeconds, loadBefore.c_str(),
                    benchruns::loadAverage().c_str());
        double direct = 0, handedOver = 0;
        handOverCost(pass, &direct, &handedOver);
        std::printf("  without JACK, a thread woken every period: the pass run there %.1f us, handed over %.1f us of "
                    "CPU per period (the hand-over: %+.1f us)\n",
                    direct, handedOver, handedOver - direct);
        report("old", old, {});
        report("new", now, nowRatio);
        report("bridge", bridge, bridgeRatio);
        state.counters["new_cpu_ratio"] = benchruns::median(nowRatio);
        state.counters["bridge_cpu_ratio"] = benchruns::median(bridgeRatio);
    }
}
BENCHMARK(BM_JackPath)->Arg(0)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
