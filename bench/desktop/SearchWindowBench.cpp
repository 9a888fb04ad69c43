// The browser's search in the real program as a DJ meets it: the release
// program (build/release/vellmix) with its default skin on a private Xvfb at
// 1280x800 and a library of 100,000 songs (VX_SEARCH_WINDOW_SONGS), a
// tag database and empty song files written by this bench with the files'
// own modification times and a filled search index, so the program reads
// nothing again at its start.
//
// Per program start, once the program has settled after its start (at
// least 6 s, and its CPU quiet for a second): its resident memory; then a
// click into the search field and five words of 100 hits and five of
// 10,000 hits typed with xdotool at a quick typist's pace (a key every
// VX_SEARCH_WINDOW_KEY_MS ms, 80 by default), each followed by Return, the
// next word typed over the last one (Ctrl+A); then its resident memory
// again. A search's wait runs from the release of the word's last letter
// (the key the program searches on; seen by this bench as an X event on the
// program's window; the letters before it find more songs, so the list
// changes after it) until the file list's last change on screen, taken from
// screenshots of the list every ~2 ms (XShmGetImage) and confirmed by 1.5 s
// without a change. Searching while typing is on, as the program starts: the
// letters before the last one search too, and each new one stops the search
// before it.
// First: the first word of its kind in a start (each start begins with
// another word); next: the other four. Figures over the starts
// (VX_SEARCH_WINDOW_STARTS, 5 by default): min, median and max of the
// first searches, of each start's median next search, of every next search
// of every start, and of the memory.
// VX_SEARCH_WINDOW_PROGRAM names the program to time instead of the release
// tree's (a copy, with app/ beside it, that another build cannot relink
// under a run). With VX_BENCH_REFERENCE_PROGRAM naming another build of the program, the
// starts alternate between the two in the same run (same library, same
// settings, a fresh copy of the database each start) and both are printed.
// The load average and the memory pressure are printed with every start.
// Goals at 100,000 songs: 100 hits within 50 ms and 10,000 hits within
// 300 ms, first and next; resident memory within 250 MB after the start and
// within 350 MB after the ten searches.
// VX_SEARCH_WINDOW_KEY_MS=0 types each word as fast as xdotool can; with
// VX_SEARCH_WINDOW_LARGE_FIRST=1 a start searches the 10,000-hit words
// before the 100-hit ones. Each start's copy of the database is dropped from
// the page cache before the program starts (a cold start).
// Each search also prints the program's CPU time and page faults from its
// first letter until the list settled, and the summary prints the program's
// own timed log lines (its search's phases, the list's fill, dropped
// searches freed) during the slowest search of each kind.
// VX_SEARCH_WINDOW_KEEP=folder keeps the written library there and uses it
// again in the next run (it is written anew when missing), with the
// program's output of each start (log-N.txt). VX_SEARCH_WINDOW_TRACE=1
// prints each last letter's release and the list's changes after it on the
// monotonic clock (milliseconds), to set beside the program's own times.
#include "BenchRuns.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "XvfbServer.h"
#include "modTools.h"
#include "playlists/SearchLibrary.h"

extern char** environ;

namespace {

// Five words of each kind; no three letters in a row of one occur in any
// other text of the library (the index looks words up by their letters in
// threes), so each reads as much of the index as the others of its kind.
const std::vector<std::string> kWords100 = {"dusktide", "daybreak", "moonrise", "sunfall", "nightjar"};
const std::vector<std::string> kWords10000 = {"zephyr", "quokka", "vortex", "jigsaw", "fjord"};

// Each word less its last letter sits on other tracks too (100 for a
// 100-hit word, 1,000 for a 10,000-hit one), so the letters before the
// last find more songs than the word: the last letter changes the list
// whatever the typing pace, and the wait is that of the word's own search.
std::vector<std::string> shortened(const std::vector<std::string>& words) {
    std::vector<std::string> list;
    for (const std::string& w : words) list.push_back(w.substr(0, w.size() - 1));
    return list;
}

constexpr double kSettleSeconds = 1.5;  // no change of the list for this long: the search has ended
constexpr double kSearchLimitSeconds = 60;

double now() { return benchruns::wallSeconds(); }

int envInt(const char* name, int fallback) {
    const char* text = getenv(name);
    return text && strToInt(text) > 0 ? strToInt(text) : fallback;
}

// The pace between keys (ms): 0 types as fast as xdotool can.
int keyPace() {
    const char* text = getenv("VX_SEARCH_WINDOW_KEY_MS");
    return text && *text && strToInt(text) >= 0 ? strToInt(text) : 80;
}

// Drops a file's pages from the page cache, so that the program reads it
// from the disk as after a reboot (the copy just written is all cached).
void dropFromPageCache(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// ---- the default skin's places (its generator's layout.txt) ----

struct Place {
    int x = 0, y = 0, w = 0, h = 0;
};
Place placed(const std::string& object) {
    std::ifstream in(std::string(VX_APP_DIR) + "/skins/dozezu/layout.txt");
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() == 7 && f[0] == "playlist" && f[1] == "0" && f[2] == object)
            return {strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])};
    }
    std::fprintf(stderr, "no %s in layout.txt\n", object.c_str());
    std::abort();
}

// ---- the program ----

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The fields of /proc/<pid>/stat, field n (numbered from 1) at n - 1; none
// when the process is gone.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    std::vector<std::string> fields = {"", ""};  // the pid and the name
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Minor page faults of all the process's threads.
long pageFaults(pid_t pid) {
    const std::vector<std::string> f = statFields(pid);
    return f.size() > 9 ? std::atol(f[9].c_str()) : -1;
}

// User + system seconds of all the process's threads.
double processCpu(pid_t pid) {
    const std::vector<std::string> f = statFields(pid);
    if (f.size() <= 14) return -1;
    return (std::atof(f[13].c_str()) + std::atof(f[14].c_str())) / double(sysconf(_SC_CLK_TCK));
}

struct Program {
    std::string label, path;
};

struct Running {
    pid_t pid = -1;
    double started = 0;
    ~Running() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) usleep(20000);
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

// Starts the program with HOME and XDG_DATA_HOME as given, its output to `log`.
bool start(Running& run, const Program& program, const std::string& home, const std::string& data,
           const std::string& display, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_DATA_HOME=", 0) != 0 && v.rfind("DISPLAY=", 0) != 0 &&
            v.rfind("LD_PRELOAD=", 0) != 0)
            env.push_back(v);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + data);
    env.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program.path;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    run.started = now();
    const int failed = posix_spawn(&run.pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) run.pid = -1;
    return !failed;
}

// Runs xdotool with the arguments on the bench's display; true when it succeeded.
bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return benchruns::childCpuSeconds(all) >= 0;
}

// ---- the screen ----

// The program's main window once it is mapped (0 when none came).
Window waitMapped(Display* display, const Running& run, double seconds) {
    const double end = now() + seconds;
    while (now() < end && run.alive()) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify) continue;
            char* title = nullptr;
            const bool ours =
                XFetchName(display, event.xmap.window, &title) && title && std::strcmp(title, "Vellmix") == 0;
            if (title) XFree(title);
            if (ours) return event.xmap.window;
        }
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        poll(&ready, 1, 5);
    }
    return 0;
}

// Screenshots of one region of the screen through shared memory.
class RegionGrab {
public:
    RegionGrab(const std::string& name, const Place& region) : place(region) {
        display = XOpenDisplay(name.c_str());
        if (!display || !XShmQueryExtension(display)) std::abort();
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                ZPixmap, nullptr, &info, unsigned(region.w), unsigned(region.h));
        info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        XShmAttach(display, &info);
        XSync(display, False);
        shmctl(info.shmid, IPC_RMID, nullptr);
    }
    ~RegionGrab() {
        XShmDetach(display, &info);
        XDestroyImage(image);
        shmdt(info.shmaddr);
        XCloseDisplay(display);
    }
    // The region's pixels now.
    std::vector<char> grab() {
        XShmGetImage(display, DefaultRootWindow(display), image, place.x, place.y, AllPlanes);
        return std::vector<char>(image->data, image->data + size_t(image->bytes_per_line) * size_t(image->height));
    }
    bool grabInto(std::vector<char>& pixels) {
        XShmGetImage(display, DefaultRootWindow(display), image, place.x, place.y, AllPlanes);
        const size_t bytes = size_t(image->bytes_per_line) * size_t(image->height);
        const bool changed = pixels.size() != bytes || std::memcmp(pixels.data(), image->data, bytes) != 0;
        if (changed) pixels.assign(image->data, image->data + bytes);
        return changed;
    }

private:
    Place place;
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
};

// The key presses and releases the X server hands the program's window,
// with the time this bench received each (its own connection and thread).
class KeyWatch {
public:
    KeyWatch(const std::string& name, Window window) {
        display = XOpenDisplay(name.c_str());
        if (!display) std::abort();
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XSync(display, False);
        thread = std::thread([this] { watch(); });
    }
    ~KeyWatch() {
        stop = true;
        thread.join();
        XCloseDisplay(display);
    }
    struct Key {
        double at;
        bool press;
        unsigned keycode;
    };
    std::vector<Key> since(double from) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Key> list;
        for (const Key& k : keys)
            if (k.at >= from) list.push_back(k);
        return list;
    }
    unsigned keycodeOf(const char* keysym) { return XKeysymToKeycode(display, XStringToKeysym(keysym)); }

private:
    void watch() {
        while (!stop) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 20);
            std::lock_guard<std::mutex> guard(lock);
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress || event.type == KeyRelease)
                    keys.push_back({now(), event.type == KeyPress, event.xkey.keycode});
            }
        }
    }
    Display* display = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<Key> keys;
};

// ---- one search ----

struct Search {
    std::string word;
    double waitMs = -1;     // the last letter's release to the list's last change
    double firstChangeMs = -1;  // ... to the list's first change after it
    int changes = 0;        // changes of the list after the last letter
    double cpuMs = 0;       // the program's CPU from the first letter to the end
    long faults = 0;        // the program's page faults meanwhile
    bool differs = false;   // the list ends unlike it was before the word
    double begin = 0, lastLetter = -1, end = 0;  // monotonic seconds: typing began, last letter, list settled
    std::vector<std::string> log;  // the program's timed log lines meanwhile
};

// Types the word over the search field's text with Return after it and
// watches the list until it has not changed for kSettleSeconds.
Search searchFor(const std::string& word, bool over, RegionGrab& list, KeyWatch& keys, pid_t pid, int keyMs,
                 unsigned returnKey) {
    Search s;
    s.word = word;
    std::vector<char> before = list.grab(), pixels = before;
    std::vector<double> changes;
    std::atomic<bool> typed{false};
    const double begin = now();
    const double cpu0 = processCpu(pid);
    const long faults0 = pageFaults(pid);
    std::thread typist([&] {
        const std::string delay = std::to_string(keyMs);
        bool ok = !over || xdotool({"key", "--delay", delay, "ctrl+a"});
        ok = ok && xdotool({"type", "--delay", delay, word});
        ok = ok && xdotool({"key", "--delay", delay, "Return"});
        if (!ok) std::fprintf(stderr, "xdotool failed\n");
        typed = true;
    });
    double last = now();
    while (true) {
        const double t = now();
        if (list.grabInto(pixels)) {
            changes.push_back(t);
            last = t;
        }
        if (typed && t - last > kSettleSeconds) break;
        if (t - begin > kSearchLimitSeconds) {
            std::fprintf(stderr, "%s: the list did not settle within %.0f s\n", word.c_str(), kSearchLimitSeconds);
            break;
        }
        usleep(1500);
    }
    typist.join();
    s.begin = begin;
    s.end = last;
    s.cpuMs = (processCpu(pid) - cpu0) * 1000.0;
    s.faults = pageFaults(pid) - faults0;
    // The last letter's release: the last release before Return's press.
    double lastLetter = -1;
    for (const KeyWatch::Key& k : keys.since(begin)) {
        if (k.press && k.keycode == returnKey) break;
        if (!k.press && k.keycode != returnKey) lastLetter = k.at;
    }
    if (lastLetter < 0) {
        std::fprintf(stderr, "%s: no key release seen on the program's window\n", word.c_str());
        return s;
    }
    s.lastLetter = lastLetter;
    for (double c : changes)
        if (c >= lastLetter) {
            if (s.changes++ == 0) s.firstChangeMs = (c - lastLetter) * 1000.0;
            s.waitMs = (c - lastLetter) * 1000.0;
        }
    if (getenv("VX_SEARCH_WINDOW_TRACE")) {
        std::fprintf(stderr, "BENCH %s last letter released %.1f; changes:", word.c_str(), lastLetter * 1000.0);
        for (double c : changes)
            if (c >= lastLetter) std::fprintf(stderr, " %.1f", c * 1000.0);
        std::fprintf(stderr, "\n");
    }
    if (s.changes == 0) std::fprintf(stderr, "%s: the list did not change after the last letter\n", word.c_str());
    s.differs = pixels != before;
    if (const char* dump = getenv("VX_SEARCH_WINDOW_DUMP")) {
        std::ofstream(std::string(dump) + "/" + word + ".before.raw").write(before.data(), std::streamsize(before.size()));
        std::ofstream(std::string(dump) + "/" + word + ".after.raw").write(pixels.data(), std::streamsize(pixels.size()));
        benchruns::childCpuSeconds({"import", "-window", "root", std::string(dump) + "/" + word + ".png"});
    }
    return s;
}

// ---- one program start ----

struct StartResult {
    double startRssMb = 0, afterRssMb = 0, settleSeconds = 0;
    std::vector<Search> hundred, tenThousand;  // in the order typed: the first, then the next
    std::string load;
};

// Waits until the program has run `atLeast` seconds and its CPU stayed
// below 5 % of a core for a second; the seconds since its start.
double settle(const Running& run, double atLeast) {
    double cpu = processCpu(run.pid), t = now();
    while (run.alive() && now() - run.started < 120) {
        usleep(250000);
        const double c = processCpu(run.pid), n = now();
        if (n - t >= 1.0) {
            if ((c - cpu) / (n - t) < 0.05 && n - run.started >= atLeast) break;
            cpu = c;
            t = n;
        }
    }
    return now() - run.started;
}

// The machine's memory pressure (the share of the last 10 and 60 s in
// which some task waited for memory): a start beside another program that
// takes the machine's memory has its database's pages dropped from the
// system's cache and its searches read them again.
std::string memoryPressure() {
    std::ifstream in("/proc/pressure/memory");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("some ", 0) == 0) {
            const std::vector<std::string> f = strsplit(line, " ");
            if (f.size() >= 3) return "memory pressure " + f[1] + " " + f[2];
        }
    return "memory pressure unknown";
}

// The program's log lines that end with a time on the monotonic clock
// (" at <ms>": its searches' phases, the file list's fill, a dropped
// search's freeing) go to the search during whose typing and wait they
// ended, with that time as ms after the last letter's release.
void attachLog(const std::string& path, StartResult& r) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.rfind(" at ");
        if (at == std::string::npos) continue;
        char* after = nullptr;
        const double ms = std::strtod(line.c_str() + at + 4, &after);
        if (after == line.c_str() + at + 4) continue;
        for (auto* list : {&r.hundred, &r.tenThousand})
            for (Search& x : *list)
                if (x.lastLetter > 0 && ms >= x.begin * 1000.0 && ms <= x.end * 1000.0 + 1.0) {
                    char mark[32];
                    std::snprintf(mark, sizeof mark, "%+8.1f ms  ", ms - x.lastLetter * 1000.0);
                    x.log.push_back(mark + line);
                }
    }
}

StartResult runStart(const Program& program, int startNumber, int turn, const std::string& display,
                     const std::string& home, const std::string& scratch, const std::string& pristineDb) {
    StartResult r;
    // A support folder of its own with a fresh copy of the database.
    const std::string data = scratch + "/data-" + std::to_string(startNumber);
    const std::string support = data + "/Qelm Oru";
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(support);
    std::filesystem::copy_file(pristineDb, support + "/tagcache.db");
    sync();
    dropFromPageCache(support + "/tagcache.db");

    Display* watch = XOpenDisplay(display.c_str());
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    // The program's output, kept beside a kept library.
    const std::string logFolder = getenv("VX_SEARCH_WINDOW_KEEP") ? std::string(getenv("VX_SEARCH_WINDOW_KEEP")) : scratch;
    Running run;
    if (!start(run, program, home, data, display, logFolder + "/log-" + std::to_string(startNumber) + ".txt")) {
        std::fprintf(stderr, "%s did not start\n", program.path.c_str());
        std::abort();
    }
    const Window window = waitMapped(watch, run, 120);
    XCloseDisplay(watch);
    if (!window) {
        std::fprintf(stderr, "%s: no window\n", program.label.c_str());
        std::abort();
    }
    r.settleSeconds = settle(run, 6.0);
    r.startRssMb = residentKb(run.pid) / 1024.0;

    const Place field = placed("search"), files = placed("files");
    xdotool({"windowfocus", "--sync", std::to_string(window)});
    xdotool({"mousemove", "--sync", std::to_string(field.x + field.w / 2), std::to_string(field.y + field.h / 2),
             "click", "1"});
    RegionGrab list(display, files);
    KeyWatch keys(display, window);
    const unsigned returnKey = keys.keycodeOf("Return");
    const int keyMs = keyPace();
    bool over = false;
    // VX_SEARCH_WINDOW_LARGE_FIRST=1: the 10,000-hit words come first, so
    // that the first of them is the start's first search (a cold one).
    const bool largeFirst = getenv("VX_SEARCH_WINDOW_LARGE_FIRST") != nullptr;
    std::vector<const std::vector<std::string>*> kinds = {&kWords100, &kWords10000};
    if (largeFirst) std::swap(kinds[0], kinds[1]);
    for (const auto* kind : kinds) {
        std::vector<Search>& out = kind == &kWords100 ? r.hundred : r.tenThousand;
        for (size_t i = 0; i < kind->size(); ++i) {
            out.push_back(searchFor((*kind)[(size_t(turn) + i) % kind->size()], over, list, keys,
                                    run.pid, keyMs, returnKey));
            over = true;
        }
    }
    r.afterRssMb = residentKb(run.pid) / 1024.0;
    r.load = benchruns::loadAverage() + "; " + memoryPressure();
    run.stop();
    attachLog(logFolder + "/log-" + std::to_string(startNumber) + ".txt", r);
    std::filesystem::remove_all(data);
    return r;
}

// ---- the library ----

// Writes the library (or finds it in `keep`): HOME with Music/, and the
// database with its search index filled. The database's path.
std::string library(const std::string& folder, int songs) {
    const std::string home = folder + "/home", db = folder + "/tagcache.db";
    const std::string done = folder + "/written-3-" + std::to_string(songs);  // 3: with frames_file_order
    if (FileExist(done)) return db;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(home);
    const double t0 = now();
    benchlibrary::writeSearchLibrary(db, home + "/Music/", songs,
                                     {{kWords100, 100, "TPE1", ""},
                                      {kWords10000, 10000, "COMM", "A comment that says a little about the track "},
                                      {shortened(kWords100), 100, "TIT3", "", 1},
                                      {shortened(kWords10000), 1000, "TCOM", "", 1}});
    {
        SQLDatabase database(db);
        if (!TagCache::updateSearchIndex(&database)) std::abort();
    }
    std::printf("library of %d songs written and indexed in %.1f s\n", songs, now() - t0);
    std::ofstream(done) << "\n";
    return db;
}

std::string figures(const std::vector<double>& v, const char* unit) {
    return benchruns::spread(v, "%.1f") + " " + unit + " (runs " + benchruns::listRuns(v, "%.1f") + ")";
}

void BM_SearchWindow(benchmark::State& state) {
    for (auto _ : state) {
        const int songs = envInt("VX_SEARCH_WINDOW_SONGS", 100000) / 10000 * 10000;
        benchruns::ScratchFolder scratch("searchwindow");
        const char* keep = getenv("VX_SEARCH_WINDOW_KEEP");
        const std::string folder = keep ? std::string(keep) : scratch.path + "/library";
        const std::string db = library(folder, songs);
        const std::string home = folder + "/home";

        const char* program = getenv("VX_SEARCH_WINDOW_PROGRAM");
        std::vector<Program> programs = {{"new", program ? program : VELLMIX_PROGRAM}};
        if (const char* reference = getenv("VX_BENCH_REFERENCE_PROGRAM")) programs.push_back({"reference", reference});
        vxtest::XvfbServer server("1280x800x24");
        if (!server.running()) std::abort();
        server.useDisplay();  // for xdotool
        const int starts = envInt("VX_SEARCH_WINDOW_STARTS", 5);
        std::vector<std::vector<StartResult>> results(programs.size());
        for (int s = 0; s < starts * int(programs.size()); ++s) {
            const size_t p = size_t(s) % programs.size();
            results[p].push_back(runStart(programs[p], s, s / int(programs.size()), server.display(), home, scratch.path, db));
            const StartResult& r = results[p].back();
            std::printf("%-9s start %d: settled after %.1f s, RSS %.0f MB; 100 hits:", programs[p].label.c_str(),
                        s / int(programs.size()), r.settleSeconds, r.startRssMb);
            for (const auto* list : {&r.hundred, &r.tenThousand}) {
                if (list == &r.tenThousand) std::printf("; 10,000 hits:");
                for (const Search& x : *list)
                    std::printf(" %s %.0f ms (first change %.0f, %d changes, CPU %.0f ms, %ld page faults%s)",
                                x.word.c_str(), x.waitMs, x.firstChangeMs, x.changes, x.cpuMs, x.faults,
                                x.differs ? "" : ", LIST UNCHANGED");
            }
            std::printf("; RSS after %.0f MB; %s\n", r.afterRssMb, r.load.c_str());
            std::fflush(stdout);
        }
        std::printf("\nsearch in the real window at %d songs, the last letter's release to the list's last change "
                    "(ms), over %d starts each, a key every %d ms, %s first:\n",
                    songs, starts, keyPace(), getenv("VX_SEARCH_WINDOW_LARGE_FIRST") ? "10,000-hit words" : "100-hit words");
        for (size_t p = 0; p < programs.size(); ++p) {
            std::vector<double> first100, next100, first10000, next10000, rssStart, rssAfter;
            std::vector<double> every100, every10000;  // every next search of every start
            // A search whose wait could not be taken (no change of the list
            // seen after its last letter) is left out and counted.
            int unmeasured = 0;
            auto add = [&](std::vector<double>& to, double ms) {
                if (ms >= 0) to.push_back(ms);
                else ++unmeasured;
            };
            for (const StartResult& r : results[p]) {
                auto nexts = [&](const std::vector<Search>& list, std::vector<double>& every) {
                    std::vector<double> v;
                    for (size_t i = 1; i < list.size(); ++i) add(v, list[i].waitMs);
                    every.insert(every.end(), v.begin(), v.end());
                    return v.empty() ? -1.0 : benchruns::median(v);
                };
                add(first100, r.hundred[0].waitMs);
                add(next100, nexts(r.hundred, every100));
                add(first10000, r.tenThousand[0].waitMs);
                add(next10000, nexts(r.tenThousand, every10000));
                rssStart.push_back(r.startRssMb);
                rssAfter.push_back(r.afterRssMb);
            }
            std::printf("%-9s (%s)\n", programs[p].label.c_str(), programs[p].path.c_str());
            std::printf("  100 hits, first:            %s (goal <= 50)\n", figures(first100, "ms").c_str());
            std::printf("  100 hits, next (median):    %s (goal <= 50)\n", figures(next100, "ms").c_str());
            std::printf("  100 hits, every next:       %s (goal <= 50)\n",
                        benchruns::spread(every100, "%.1f").c_str());
            std::printf("  10,000 hits, first:         %s (goal <= 300)\n", figures(first10000, "ms").c_str());
            std::printf("  10,000 hits, next (median): %s (goal <= 300)\n", figures(next10000, "ms").c_str());
            std::printf("  10,000 hits, every next:    %s (goal <= 300)\n",
                        benchruns::spread(every10000, "%.1f").c_str());
            std::printf("  resident memory after the start:     %s (goal <= 250)\n", figures(rssStart, "MB").c_str());
            std::printf("  resident memory after ten searches: %s (goal <= 350)\n", figures(rssAfter, "MB").c_str());
            if (unmeasured) std::printf("  searches left out (no change of the list seen after the last letter): %d\n", unmeasured);
            // Where the slowest search of each kind spent its time, from the
            // program's own log (times after the last letter's release).
            for (const bool large : {false, true}) {
                const Search* slowest = nullptr;
                int in = 0;
                for (size_t n = 0; n < results[p].size(); ++n)
                    for (const Search& x : large ? results[p][n].tenThousand : results[p][n].hundred)
                        if (!slowest || x.waitMs > slowest->waitMs) {
                            slowest = &x;
                            in = int(n);
                        }
                if (!slowest) continue;
                std::printf("  slowest %s search: \"%s\" in start %d, %.1f ms (first change %.1f); the program's log "
                            "meanwhile:\n",
                            large ? "10,000-hit" : "100-hit", slowest->word.c_str(), in, slowest->waitMs,
                            slowest->firstChangeMs);
                for (const std::string& line : slowest->log) std::printf("    %s\n", line.c_str());
            }
        }
        std::printf("%s\n", benchruns::loadAverage().c_str());
        std::fflush(stdout);
    }
}
BENCHMARK(BM_SearchWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
