// The real program (build/release/vellmix) on a private Xvfb (Mesa llvmpipe),
// measured from outside through /proc over all its threads:
//  - start-up: wall time from the program's start until its first frame is
//    on the screen (the window's pixels read back from the X server, the
//    first that are not black), and the CPU time of the whole process then;
//    goal: CPU <= 1.0 s. A minimal SDL2 + OpenGL program of ours
//    (MinimalWindow.c: a 1280x800 window and one frame) starts alternated
//    with the program, five times each, and is timed the same way. Two
//    sets: every start with an empty shader cache of its own (goal: the
//    program's median within 2x the minimal program's), then with a cache
//    that a start of each, run for some seconds before the set, filled
//    (goal: within 1.5x);
//  - idle, nothing loaded, at a 1280x800 screen (window 1280x800) and a
//    1920x1080 screen (the skin zoomed to the screen's width): the process's
//    CPU over wall time, in % of one core, with the main thread's share and
//    llvmpipe's raster threads apart (goal: process <= 3 %);
//  - two decks playing (two sine songs of the command line, play clicked on
//    both with xdotool): the process's CPU (goal <= 20 %) and the frame
//    tick's wall time, p50, p95 and worst (goal: p95 < 25 ms, worst < 50 ms).
//    Ticks are timed by TickProbe.c, preloaded into the program: the span
//    between two of the frame loop's waits for events;
//  - start-up with a 30 MB settings file against the normal one (goal:
//    within 1.2x, medians of five starts each, alternated).
// Every CPU figure is five runs of 5 s (min, median and max, and the runs). The load
// average and the CPUs the bench may run on (taskset) are printed with
// them: the machine may be shared. With VX_BENCH_REFERENCE_PROGRAM naming
// another build of the program, each figure is taken for both in the same
// run, alternating, and printed side by side. VX_BENCH_PROGRAM names the
// program measured as "new" instead of the build's own (a copy kept apart
// from relinks; the program finds its app/ folder beside itself). The
// programs' caches (Mesa's shader cache) are kept in the bench's scratch
// folder, never in the user's.
#include "BenchRuns.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "XvfbServer.h"

extern char** environ;

namespace {

constexpr double kRunSeconds = 5;
constexpr int kProgramRuns = 5; // idle and playing runs of each program, alternated

// ---- /proc ----

// User + system seconds of a stat line's fields 14 and 15; the name (field 2,
// in parentheses) into *name.
bool readStat(const std::string& path, double* seconds, std::string* name = nullptr) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    if (name) *name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    *seconds = (utime + stime) / double(sysconf(_SC_CLK_TCK));
    return true;
}

double processCpu(pid_t pid) {
    double s = 0;
    return readStat("/proc/" + std::to_string(pid) + "/stat", &s) ? s : -1;
}

// Minor page faults of the whole process so far (stat field 10).
double processFaults(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 10 && rest >> field; ++i)
        if (i == 10) return std::atof(field.c_str());
    return -1;
}

// CPU seconds of each living thread, by thread id, with its name.
struct ThreadCpu {
    std::string name;
    double seconds = 0;
};
std::map<long, ThreadCpu> threadCpu(pid_t pid) {
    std::map<long, ThreadCpu> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            ThreadCpu t;
            if (readStat(folder + "/" + entry->d_name + "/stat", &t.seconds, &t.name))
                threads[std::atol(entry->d_name)] = t;
        }
        closedir(dir);
    }
    return threads;
}

// ---- the program ----

struct Program {
    std::string label; // "new" or "reference"
    std::string path;
};

struct Running {
    pid_t pid = -1;
    double started = 0; // wall seconds
    ~Running() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(20000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Starts the program with its own HOME and support folder under `folder`,
// the tick probe preloaded, output to folder/log.txt. Its caches (Mesa's
// shader cache among them) go to `cacheFolder`: Mesa keeps its shader cache
// in the home folder of the user's password entry, not in $HOME, unless
// XDG_CACHE_HOME or MESA_SHADER_CACHE_DIR name another folder (both set
// here, so that no start of the bench reads or fills the user's own cache).
bool start(Running& run, const Program& program, const std::string& folder, const std::vector<std::string>& args,
           const std::string& display, const std::string& probeFile, const std::string& playedWav,
           const std::string& cacheFolder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        for (const char* drop : {"HOME=", "XDG_DATA_HOME=", "DISPLAY=", "LD_PRELOAD=", "VX_TICK_PROBE_FILE=",
                                 "VELLMIX_NULL_DEVICE_WAV=", "XDG_CACHE_HOME=", "MESA_SHADER_CACHE_DIR=",
                                 "MESA_GLSL_CACHE_DIR=", "MESA_SHADER_CACHE_DISABLE=", "MESA_GLSL_CACHE_DISABLE="})
            if (v.rfind(drop, 0) == 0) goto skip;
        env.push_back(v);
    skip:;
    }
    mkdir(cacheFolder.c_str(), 0700);
    env.push_back("HOME=" + folder + "/home");
    env.push_back("XDG_DATA_HOME=" + folder + "/data");
    env.push_back("XDG_CACHE_HOME=" + cacheFolder);
    env.push_back("MESA_SHADER_CACHE_DIR=" + cacheFolder);
    env.push_back("DISPLAY=" + display);
    env.push_back(std::string("LD_PRELOAD=") + VX_TICK_PROBE);
    env.push_back("VX_TICK_PROBE_FILE=" + probeFile);
    if (!playedWav.empty()) env.push_back("VELLMIX_NULL_DEVICE_WAV=" + playedWav);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {program.path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = folder + "/log.txt";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    run.started = benchruns::wallSeconds();
    const int failed = posix_spawn(&run.pid, program.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) run.pid = -1;
    return !failed;
}

// A folder with a home and a support folder; `config` (settings text) when given.
std::string prepareFolder(const std::string& root, const std::string& name, const std::string& config) {
    const std::string folder = root + "/" + name;
    for (const std::string& f : {folder, folder + "/home", folder + "/data", folder + "/data/Qelm Oru"})
        mkdir(f.c_str(), 0700);
    if (!config.empty()) std::ofstream(folder + "/data/Qelm Oru/config.xml") << config;
    return folder;
}

// Watches the X server for the program's window ("Vellmix") being mapped.
struct WindowWatch {
    Display* display = nullptr;
    explicit WindowWatch(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        if (display) {
            XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
            XSync(display, False);
        }
    }
    ~WindowWatch() {
        if (display) XCloseDisplay(display);
    }
    // The window once mapped (0 when none came within `seconds` or the
    // program ended); its top-left corner on the screen into x, y.
    Window waitMapped(pid_t pid, double seconds, int* x, int* y) {
        const double end = benchruns::wallSeconds() + seconds;
        while (benchruns::wallSeconds() < end) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != MapNotify) continue;
                char* title = nullptr;
                const bool ours = XFetchName(display, event.xmap.window, &title) && title &&
                                  std::strcmp(title, "Vellmix") == 0;
                if (title) XFree(title);
                if (!ours) continue;
                Window child;
                XTranslateCoordinates(display, event.xmap.window, DefaultRootWindow(display), 0, 0, x, y, &child);
                return event.xmap.window;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) return 0;
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 5);
        }
        return 0;
    }
    // Waits until the window shows a frame on the screen: reads rows of its
    // pixels back from the X server (kRows rows spread over its height, each
    // the whole width) every 2 ms until a pixel of them is not black. The
    // same for every program: a window mapped before its first frame, or
    // whose frame was put into it while it was not mapped (the server keeps
    // no pixels of an unmapped window), shows black until a frame comes.
    // The wall time of the first non-black read into *at; false when none
    // came within `seconds` or the program ended.
    bool waitFirstFrame(Window window, pid_t pid, double seconds, double* at) {
        constexpr int kRows = 9;
        const double end = benchruns::wallSeconds() + seconds;
        XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        bool seen = false;
        while (!seen && benchruns::wallSeconds() < end) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable)
                for (int k = 1; k <= kRows && !seen; ++k) {
                    XImage* row = XGetImage(display, window, 0, a.height * k / (kRows + 1), unsigned(a.width), 1,
                                            AllPlanes, ZPixmap);
                    if (!row) continue;
                    for (int x = 0; x < row->width && !seen; ++x)
                        seen = (XGetPixel(row, x, 0) & 0xFFFFFF) != 0;
                    XDestroyImage(row);
                }
            if (seen) {
                *at = benchruns::wallSeconds();
                break;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            usleep(2000);
        }
        XSync(display, False);
        XSetErrorHandler(before);
        return seen;
    }
};

// ---- figures ----

std::string cpuList() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string list;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

// Busy share (%) of each CPU of this process's affinity over `seconds`,
// from /proc/stat: how idle the cores were that the run uses.
std::string coresBusy(double seconds) {
    auto read = [] {
        std::map<int, std::pair<double, double>> cores; // busy, total
        std::ifstream in("/proc/stat");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("cpu", 0) != 0 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
            std::istringstream s(line.substr(3));
            int id;
            double v[8] = {};
            s >> id;
            for (double& x : v) s >> x;
            const double idle = v[3] + v[4];
            double total = 0;
            for (double x : v) total += x;
            cores[id] = {total - idle, total};
        }
        return cores;
    };
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    const auto a = read();
    usleep(useconds_t(seconds * 1e6));
    const auto b = read();
    std::string text;
    for (const auto& [id, v] : b) {
        if (!CPU_ISSET(id, &set) || !a.count(id)) continue;
        const double total = v.second - a.at(id).second;
        char part[32];
        std::snprintf(part, sizeof part, "%scpu%d %.0f%%", text.empty() ? "" : ", ", id,
                      total > 0 ? 100.0 * (v.first - a.at(id).first) / total : 0.0);
        text += part;
    }
    return text;
}

struct CpuShares {
    double process = 0, main = 0, raster = 0, other = 0; // % of one core
    std::string top;                                      // the busiest other threads
};

// Shares of one core over `seconds` of the running program.
CpuShares measureShares(pid_t pid, double seconds) {
    const auto t0 = threadCpu(pid);
    const double p0 = processCpu(pid), w0 = benchruns::wallSeconds();
    usleep(useconds_t(seconds * 1e6));
    const auto t1 = threadCpu(pid);
    const double p1 = processCpu(pid), wall = benchruns::wallSeconds() - w0;
    CpuShares s;
    s.process = 100.0 * (p1 - p0) / wall;
    std::map<std::string, double> others;
    for (const auto& [tid, t] : t1) {
        const auto before = t0.find(tid);
        const double used = 100.0 * (t.seconds - (before != t0.end() ? before->second.seconds : 0)) / wall;
        if (tid == pid)
            s.main += used;
        else if (t.name.rfind("llvmpipe", 0) == 0)
            s.raster += used;
        else {
            s.other += used;
            others[t.name] += used;
        }
    }
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& [name, used] : others)
        if (used >= 0.5) sorted.push_back({used, name});
    std::sort(sorted.rbegin(), sorted.rend());
    for (size_t i = 0; i < sorted.size() && i < 4; ++i) {
        char part[64];
        std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", sorted[i].second.c_str(), sorted[i].first);
        s.top += part;
    }
    return s;
}

std::vector<double> readSpans(const std::string& file, double from, double to) {
    std::vector<double> ms;
    std::ifstream in(file, std::ios::binary);
    double span[2];
    while (in.read(reinterpret_cast<char*>(span), sizeof span))
        if (span[0] >= from && span[0] + span[1] <= to) ms.push_back(1000.0 * span[1]);
    return ms;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// Sum of squares of the last `frames` stereo float frames of the null
// device's WAV (written as it plays), as an RMS.
double tailRms(const std::string& wav, long frames) {
    std::ifstream in(wav, std::ios::binary | std::ios::ate);
    const long size = long(in.tellg());
    if (size < 44 + frames * 8) return 0;
    in.seekg(size - frames * 8);
    std::vector<float> v(size_t(frames) * 2);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    double sum = 0;
    for (float f : v) sum += double(f) * f;
    return std::sqrt(sum / double(v.size()));
}

// The default skin's place of an object (its generator's layout.txt).
bool placeOf(const std::string& window, const std::string& player, const std::string& object, int* x, int* y,
             int* w, int* h) {
    std::ifstream in(std::string(VX_APP_DIR) + "/skins/dozezu/layout.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) f.push_back(field);
        if (f.size() == 7 && f[0] == window && f[1] == player && f[2] == object) {
            *x = std::atoi(f[3].c_str());
            *y = std::atoi(f[4].c_str());
            *w = std::atoi(f[5].c_str());
            *h = std::atoi(f[6].c_str());
            return true;
        }
    }
    return false;
}

bool run(const std::vector<std::string>& args) { return benchruns::childCpuSeconds(args) >= 0; }

// The programs of this run: ours, and the reference when one is named.
std::vector<Program> programs() {
    const char* chosen = std::getenv("VX_BENCH_PROGRAM");
    std::vector<Program> list = {{"new", chosen && *chosen ? chosen : VELLMIX_PROGRAM}};
    if (const char* reference = std::getenv("VX_BENCH_REFERENCE_PROGRAM"); reference && *reference)
        list.push_back({"reference", reference});
    return list;
}

std::string load() { return benchruns::loadAverage() + ", CPUs " + cpuList(); }

// ---- the benchmarks ----

// Figures of one start, from the program's start until its first frame is on
// the screen.
struct StartFigures {
    double loadCpu = -1, loadWall = -1;   // at the first call into SDL: the libraries loaded (s)
    double mappedCpu = 0, mappedWall = 0; // at the window's map (s)
    double shownCpu = 0, shownWall = 0;   // the first frame on the screen, read back from the X server (s)
    double shownFaults = -1;              // minor page faults then
};

// Starts the program in `folder` with its caches in `cacheFolder` and waits
// until its window shows its first frame; the program is stopped before
// this returns, `linger` seconds after the frame. False (with *error) when
// it did not get there.
bool startUntilShown(const Program& program, const std::string& folder, const std::string& cacheFolder,
                     const std::string& display, StartFigures* figures, std::string* error, double linger = 0) {
    WindowWatch watch(display);
    Running running;
    if (!watch.display || !start(running, program, folder, {}, display, folder + "/ticks", "", cacheFolder)) {
        *error = "cannot start the program";
        return false;
    }
    int x = 0, y = 0;
    const Window window = watch.waitMapped(running.pid, 60, &x, &y);
    if (!window) {
        *error = "no window";
        return false;
    }
    figures->mappedCpu = processCpu(running.pid);
    figures->mappedWall = benchruns::wallSeconds() - running.started;
    double shownAt = 0;
    if (!watch.waitFirstFrame(window, running.pid, 30, &shownAt)) {
        *error = "no frame on the screen";
        return false;
    }
    figures->shownCpu = processCpu(running.pid);
    figures->shownFaults = processFaults(running.pid);
    figures->shownWall = shownAt - running.started;
    {
        std::ifstream in(folder + "/ticks.start", std::ios::binary);
        double start[2];
        if (in.read(reinterpret_cast<char*>(start), sizeof start)) {
            figures->loadCpu = start[1];
            figures->loadWall = start[0] - running.started;
        }
    }
    if (linger > 0) usleep(useconds_t(linger * 1e6));
    running.stop();
    return true;
}

// Min, median and max of a list.
std::string spread(const std::vector<double>& v, const char* format) {
    if (v.empty()) return "-";
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    char text[96];
    const std::string f = std::string(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof text, f.c_str(), *low, benchruns::median(v), *high);
    return text;
}

// Start-up until the first frame is on the screen, the program against the
// minimal SDL2 + OpenGL program (and the reference program when one is
// named), five starts each, alternated. Two sets: each start with an empty
// shader cache of its own (a DJ's first start, and the first after the
// graphics driver changed: the software renderer compiles every shader the
// first frame draws with), then each program with a shader cache that one
// start of it before the set filled (every later start). Both programs'
// clocks stop at the same event, the first non-black frame of the window
// read back from the X server. Goals: empty cache within 2x the minimal
// program's median, filled cache within 1.5x.
void BM_ProgramStartup(benchmark::State& state) {
    for (auto _ : state) {
        benchruns::ScratchFolder scratch("startup");
        vxtest::XvfbServer server("1280x800x24");
        if (!server.running()) return state.SkipWithError("no Xvfb");
        std::vector<Program> started = programs();
        started.push_back({"minimal", VX_MINIMAL_WINDOW});
        for (const bool empty : {true, false}) {
            const char* set = empty ? "empty shader cache" : "filled shader cache";
            const std::string loadBefore = load();
            std::string error;
            StartFigures figures;
            // The filled caches: a start of each program before the set, which
            // runs for some seconds (Mesa writes its cache on threads of the
            // lowest priority, some time after it compiled; the frames after
            // the first add what they need) and quits as a DJ quits.
            if (!empty)
                for (const Program& program : started) {
                    const std::string folder = prepareFolder(scratch.path, "fill-" + program.label, std::string());
                    if (!startUntilShown(program, folder, scratch.path + "/cache-" + program.label, server.display(),
                                         &figures, &error, 4))
                        return state.SkipWithError((program.label + ": " + error).c_str());
                }
            std::map<std::string, std::vector<double>> cpu, wall, mappedWall, loadCpu, faults;
            for (int r = 0; r < 5; ++r)
                for (const Program& program : started) {
                    const std::string name = program.label + (empty ? "-empty" : "-filled") + std::to_string(r);
                    const std::string folder = prepareFolder(scratch.path, name, std::string());
                    const std::string cache = empty ? folder + "/cache" : scratch.path + "/cache-" + program.label;
                    if (!startUntilShown(program, folder, cache, server.display(), &figures, &error))
                        return state.SkipWithError((program.label + ": " + error).c_str());
                    cpu[program.label].push_back(figures.shownCpu);
                    wall[program.label].push_back(figures.shownWall);
                    mappedWall[program.label].push_back(figures.mappedWall);
                    if (figures.loadCpu >= 0) loadCpu[program.label].push_back(figures.loadCpu);
                    if (figures.shownFaults >= 0) faults[program.label].push_back(figures.shownFaults);
                }
            for (const Program& program : started)
                std::printf("Start-up, %s, to the first frame on the screen, %-9s: wall %s s (min / median / max; "
                            "runs %s), CPU %s s; window mapped at %s s; CPU before main's first SDL call %s ms; minor "
                            "page faults %s\n",
                            set, program.label.c_str(), spread(wall[program.label], "%.3f").c_str(),
                            benchruns::listRuns(wall[program.label], "%.3f").c_str(),
                            spread(cpu[program.label], "%.3f").c_str(), spread(mappedWall[program.label], "%.3f").c_str(),
                            spread([&] {
                                std::vector<double> ms;
                                for (double s : loadCpu[program.label]) ms.push_back(1000 * s);
                                return ms;
                            }(), "%.0f").c_str(),
                            spread(faults[program.label], "%.0f").c_str());
            const double goal = empty ? 2.0 : 1.5;
            for (const Program& program : programs()) {
                // Each start against the minimal program's start of the same round.
                std::vector<double> rounds;
                for (size_t r = 0; r < wall[program.label].size() && r < wall["minimal"].size(); ++r)
                    rounds.push_back(wall[program.label][r] / wall["minimal"][r]);
                const double ratio = benchruns::median(wall[program.label]) / benchruns::median(wall["minimal"]);
                std::printf("Start-up, %s, %-9s against the minimal SDL2 + OpenGL program: %.2fx (medians of the wall "
                            "time; goal <= %.1fx: %s), round by round %s x; CPU %.2fx (%s at the start, %s at the "
                            "end)\n",
                            set, program.label.c_str(), ratio, goal, ratio <= goal ? "met" : "NOT met",
                            spread(rounds, "%.2f").c_str(),
                            benchruns::median(cpu[program.label]) / benchruns::median(cpu["minimal"]),
                            loadBefore.c_str(), load().c_str());
            }
            std::fflush(stdout);
        }
    }
}
BENCHMARK(BM_ProgramStartup)->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up with a large settings file against the normal start: the
// settings file the program wrote at a quit (the normal start), and the
// same file grown to about VX_LARGE_SETTINGS_MB (30 by default) MB by an
// element the program does not know, placed first, so that every setting
// lies behind it (a file that grew by hand or by another program; the first
// check after the start writes the file without it). Each start gets a fresh
// support folder with its file, all written and flushed to the disk before
// the first timed start (the system's write-back of 30 MB must not fall into
// one side's starts). The two kinds alternate in pairs, VX_LARGE_SETTINGS_RUNS
// (5) pairs, the order turned round at every pair (normal, large; large,
// normal; ...), so that a load that grows or falls over the run weighs on
// both sides alike. Wall and CPU time until the first frame is on the screen, min,
// median and max, and each start's figures in order. The two starts of a
// pair are seconds apart, so a load that stretches a few starts stretches
// both of a pair, while on a shared machine one side's median can take a
// loaded stretch the other's missed (single starts varied 0.5x to 2.8x of
// each other at loads of 15 to 35). Goal: the median of the pairs' wall
// ratios within 1.2x, printed with their min and max, the ratio of the two
// medians and the CPU ratios beside it (a large file's real cost shows in
// the CPU as well), and the load average at the run's start and end.
void BM_StartupWithLargeSettings(benchmark::State& state) {
    for (auto _ : state) {
        const char* mbText = std::getenv("VX_LARGE_SETTINGS_MB");
        const char* runsText = std::getenv("VX_LARGE_SETTINGS_RUNS");
        const size_t megabytes = mbText && std::atoi(mbText) > 0 ? size_t(std::atoi(mbText)) : 30;
        const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 9;
        benchruns::ScratchFolder scratch("largesettings");
        vxtest::XvfbServer server("1280x800x24");
        if (!server.running()) return state.SkipWithError("no Xvfb");
        const Program program = programs().front();
        // The settings file a start and a quit leave.
        const std::string seed = prepareFolder(scratch.path, "seed", std::string());
        // One shader cache for every start, filled by this first one.
        const std::string cache = scratch.path + "/cache";
        StartFigures figures;
        std::string error;
        if (!startUntilShown(program, seed, cache, server.display(), &figures, &error))
            return state.SkipWithError(error.c_str());
        std::ifstream in(seed + "/data/Qelm Oru/config.xml");
        std::stringstream read;
        read << in.rdbuf();
        const std::string normal = read.str();
        if (normal.rfind("<VELLMIXCONFIG>\n", 0) != 0) return state.SkipWithError("no settings file after the quit");
        // Lines of an element the program does not know.
        std::string grown = "<VELLMIXCONFIG>\n<NOTES>\n";
        grown.reserve(megabytes << 20);
        for (int i = 0; grown.size() < (megabytes << 20); ++i)
            grown += "<ITEM><PATH>/home/dj/Music/Album " + std::to_string(i / 12) + "/Track " + std::to_string(i % 12) +
                     ".mp3</PATH><PLAYED>" + std::to_string(i % 97) + "</PLAYED></ITEM>\n";
        grown += "</NOTES>\n" + normal.substr(16);
        // Every start's folder, in the order of the starts.
        std::vector<std::pair<std::string, std::string>> starts;  // kind, folder
        for (int r = 0; r < runs; ++r)
            for (int k = 0; k < 2; ++k) {
                const bool large = (k == 0) == (r % 2 == 1);
                const std::string kind = large ? "large" : "normal";
                starts.emplace_back(kind, prepareFolder(scratch.path, kind + std::to_string(r), large ? grown : normal));
            }
        ::sync();
        std::map<std::string, std::vector<double>> wall, cpu;
        std::vector<double> pairRatios, pairCpuRatios;
        std::string order;
        const std::string loadBefore = load();
        for (size_t i = 0; i < starts.size(); ++i) {
            const auto& [kind, folder] = starts[i];
            if (!startUntilShown(program, folder, cache, server.display(), &figures, &error))
                return state.SkipWithError((kind + ": " + error).c_str());
            wall[kind].push_back(figures.shownWall);
            cpu[kind].push_back(figures.shownCpu);
            char line[96];
            std::snprintf(line, sizeof line, "%s%s %.2f s (CPU %.2f)", i ? ", " : "", kind.c_str(), figures.shownWall,
                          figures.shownCpu);
            order += line;
            if (i % 2 == 1) {
                pairRatios.push_back(wall["large"].back() / wall["normal"].back());
                pairCpuRatios.push_back(cpu["large"].back() / cpu["normal"].back());
            }
        }
        for (const auto& start : starts) std::filesystem::remove_all(start.second);
        auto range = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char text[96];
            std::snprintf(text, sizeof text, "min %.2f, median %.2f, max %.2f s", v.front(), benchruns::median(v),
                          v.back());
            return std::string(text);
        };
        std::printf("Starts in order: %s\n", order.c_str());
        for (const char* kind : {"normal", "large"})
            std::printf("Start-up to the first frame on the screen, %-6s settings file (%.1f MB): wall %s (runs %s); CPU %s\n", kind,
                        double((std::string(kind) == "large" ? grown : normal).size()) / (1 << 20),
                        range(wall[kind]).c_str(), benchruns::listRuns(wall[kind], "%.2f").c_str(),
                        range(cpu[kind]).c_str());
        const double ratio = benchruns::median(pairRatios);
        auto spreadOf = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char text[64];
            std::snprintf(text, sizeof text, "min %.2f, max %.2f", v.front(), v.back());
            return std::string(text);
        };
        std::printf("Large against normal, %zu pairs: wall ratio median %.2fx (goal <= 1.20x: %s; %s; pairs %s); "
                    "CPU ratio median %.2fx (%s; pairs %s); ratio of the medians: wall %.2fx, CPU %.2fx (%s at the "
                    "start; %s at the end)\n",
                    pairRatios.size(), ratio, ratio <= 1.2 ? "met" : "NOT met", spreadOf(pairRatios).c_str(),
                    benchruns::listRuns(pairRatios, "%.2f").c_str(), benchruns::median(pairCpuRatios),
                    spreadOf(pairCpuRatios).c_str(), benchruns::listRuns(pairCpuRatios, "%.2f").c_str(),
                    benchruns::median(wall["large"]) / benchruns::median(wall["normal"]),
                    benchruns::median(cpu["large"]) / benchruns::median(cpu["normal"]), loadBefore.c_str(),
                    load().c_str());
    }
}
BENCHMARK(BM_StartupWithLargeSettings)->Iterations(1)->Unit(benchmark::kMillisecond);

// One run: the program started fresh with `args`, settled, then measured
// for kRunSeconds; with `playBoth`, play is clicked on both decks first.
// False (with *error set) when the program could not be started or driven.
struct RunFigures {
    CpuShares shares;
    std::vector<double> ticks; // ms
    std::string window;        // its size
};
bool oneRun(const Program& program, const std::string& folder, const std::string& cacheFolder,
            const std::string& display, const std::vector<std::string>& args, bool playBoth, RunFigures* figures,
            std::string* error) {
    WindowWatch watch(display);
    Running running;
    const std::string played = folder + "/played.wav", ticks = folder + "/ticks";
    unlink(played.c_str());
    unlink(ticks.c_str());
    if (!watch.display || !start(running, program, folder, args, display, ticks, played, cacheFolder)) {
        *error = "cannot start the program";
        return false;
    }
    int x = 0, y = 0;
    const Window window = watch.waitMapped(running.pid, 60, &x, &y);
    if (!window) {
        *error = "no window";
        return false;
    }
    usleep(3000000); // the first frames, the window's final size, the songs loaded
    XWindowAttributes a;
    XGetWindowAttributes(watch.display, window, &a);
    figures->window = std::to_string(a.width) + "x" + std::to_string(a.height);
    if (playBoth) {
        for (const char* deck : {"0", "1"}) {
            int px, py, pw, ph;
            if (!placeOf("player", deck, "play", &px, &py, &pw, &ph)) {
                *error = "no layout";
                return false;
            }
            run({"xdotool", "mousemove", "--sync", std::to_string(x + px + pw / 2), std::to_string(y + py + ph / 2)});
            run({"xdotool", "click", "1"});
        }
        // The pointer off the buttons, over nothing that lights up.
        run({"xdotool", "mousemove", "--sync", std::to_string(x + a.width / 2), std::to_string(y + a.height - 4)});
    }
    usleep(1500000);
    if (playBoth) {
        const double rms = tailRms(played, 22050);
        if (rms < 0.1) {
            *error = "the first deck does not play (RMS " + std::to_string(rms) + ")";
            return false;
        }
    }
    const double from = benchruns::wallSeconds();
    figures->shares = measureShares(running.pid, kRunSeconds);
    figures->ticks = readSpans(ticks, from, benchruns::wallSeconds());
    running.stop();
    return true;
}

// Runs each program kRuns times, alternating, and prints the figures.
void measureRuns(benchmark::State& state, const std::string& what, const std::string& screen,
                 const std::string& config, bool playing) {
    benchruns::ScratchFolder scratch("program");
    std::vector<std::string> args;
    if (playing) {
        for (const char* tone : {"440", "660"}) {
            args.push_back(scratch.path + "/" + tone + ".wav");
            if (!run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", args.back(), "synth", "120", "sine", tone,
                      "vol", "0.5"}))
                return state.SkipWithError("sox failed");
        }
    }
    vxtest::XvfbServer server(screen);
    if (!server.running()) return state.SkipWithError("no Xvfb");
    server.useDisplay(); // for xdotool
    std::map<std::string, std::vector<RunFigures>> runs;
    for (int r = 0; r < kProgramRuns; ++r)
        for (const Program& program : programs()) {
            const std::string folder = prepareFolder(scratch.path, program.label + std::to_string(r), config);
            RunFigures figures;
            std::string error;
            // One shader cache for each program's runs: filled by its first.
            if (!oneRun(program, folder, scratch.path + "/cache-" + program.label, server.display(), args, playing,
                        &figures, &error))
                return state.SkipWithError((program.label + ": " + error).c_str());
            runs[program.label].push_back(figures);
        }
    for (const Program& program : programs()) {
        const std::vector<RunFigures>& f = runs[program.label];
        std::vector<double> process, main, raster, other, ticks;
        for (const RunFigures& r : f) {
            process.push_back(r.shares.process);
            main.push_back(r.shares.main);
            raster.push_back(r.shares.raster);
            other.push_back(r.shares.other);
            ticks.insert(ticks.end(), r.ticks.begin(), r.ticks.end());
        }
        std::printf("%s, screen %s, window %s, %-9s: process %s %% of one core (min / median / max; runs %s; goal "
                    "<= %s %%), main thread %.1f %%, llvmpipe threads %.1f %%, other threads %.1f %% (%s)",
                    what.c_str(), screen.c_str(), f.back().window.c_str(), program.label.c_str(),
                    spread(process, "%.1f").c_str(), benchruns::listRuns(process, "%.1f").c_str(), playing ? "20" : "3",
                    benchruns::median(main), benchruns::median(raster), benchruns::median(other),
                    f.back().shares.top.c_str());
        if (playing)
            std::printf("; frame tick %.2f ms p50, %.2f ms p95, %.2f ms worst over %zu ticks (%.1f a second; goal "
                        "p95 < 25, worst < 50)",
                        percentile(ticks, 0.5), percentile(ticks, 0.95), percentile(ticks, 1.0), ticks.size(),
                        double(ticks.size()) / (kRunSeconds * benchruns::kRuns));
        std::printf(" (%s)\n", load().c_str());
    }
}

void BM_ProgramIdle(benchmark::State& state) {
    for (auto _ : state) {
        measureRuns(state, "Idle", "1280x800x24", std::string(), false);
        // The skin zoomed to the screen's width (the "fit the width" size).
        measureRuns(state, "Idle", "1920x1080x24", "<VELLMIXCONFIG><SKINRESIZE>-2</SKINRESIZE></VELLMIXCONFIG>\n",
                    false);
    }
}
BENCHMARK(BM_ProgramIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProgramTwoDecksPlaying(benchmark::State& state) {
    for (auto _ : state) {
        measureRuns(state, "Two decks playing", "1280x800x24", std::string(), true);
        std::printf("Busy share of the CPUs of this run, just after it: %s\n", coresBusy(1.0).c_str());
    }
}
BENCHMARK(BM_ProgramTwoDecksPlaying)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
