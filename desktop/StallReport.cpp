// See StallReport.h.
#include "StallReport.h"

#include <cxxabi.h>
#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

constexpr int kMaxFrames = 64;
constexpr int64_t kSecond = 1000000000;

pid_t threadId() { return pid_t(syscall(SYS_gettid)); }

// ---- the stack, taken on the thread itself by a signal ----

// One capture at a time (the watch's thread asks, the signalled thread
// answers); `count` is -1 until the answer is there.
struct Capture {
    std::mutex asking;                // one asker at a time
    std::atomic<pid_t> target{0};     // the thread that is to answer
    std::atomic<int> count{-1};       // frames written, once written
    std::atomic<bool> pending{false}; // a signal sent and not answered yet
    void* frames[kMaxFrames];
};
Capture g_capture;

int stackSignal() { return SIGRTMIN + 6; }

// Where the kernel returns to from the handler (the C library's signal
// trampoline): the stack of the thread itself begins after it.
std::atomic<uintptr_t> g_restorer{0};

void onStackSignal(int, siginfo_t*, void*) {
    const int saved = errno;
    // Only the thread asked answers; a late signal after the asker gave up
    // finds the target cleared.
    if (g_capture.target.load(std::memory_order_acquire) == threadId()) {
        const int n = backtrace(g_capture.frames, kMaxFrames);
        g_capture.count.store(n, std::memory_order_release);
    }
    errno = saved;
}

void installHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // backtrace() loads the unwinder (libgcc_s) at its first call, which
        // allocates: done here, never in the handler.
        void* prime[4];
        backtrace(prime, 4);
        struct sigaction action {};
        action.sa_sigaction = onStackSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(stackSignal(), &action, nullptr);
        struct sigaction installed {};
        if (sigaction(stackSignal(), nullptr, &installed) == 0)
            g_restorer.store(reinterpret_cast<uintptr_t>(installed.sa_restorer));
    });
}

// ---- names for addresses, without the dynamic loader ----

struct Mapping {
    uintptr_t start = 0, end = 0, offset = 0;
    std::string path;
};

std::vector<Mapping> readMappings() {
    std::vector<Mapping> maps;
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line)) {
        Mapping m;
        char perms[8] = {};
        unsigned long start = 0, end = 0, offset = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %*s %*s%n", &start, &end, perms, &offset, &consumed) < 4)
            continue;
        if (perms[2] != 'x') continue; // code only
        m.start = start;
        m.end = end;
        m.offset = offset;
        size_t at = size_t(consumed);
        while (at < line.size() && line[at] == ' ') ++at;
        m.path = line.substr(at);
        maps.push_back(std::move(m));
    }
    return maps;
}

// A file's functions (its full symbol table when it has one, else the
// dynamic one) and its loadable segments.
class FileSymbols {
public:
    explicit FileSymbols(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > off_t(sizeof(Elf64_Ehdr))) {
            void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                read(static_cast<const uint8_t*>(map), size_t(st.st_size));
                munmap(map, size_t(st.st_size));
            }
        }
        close(fd);
    }
    // The function holding the file offset, and the distance into it.
    bool find(uintptr_t fileOffset, std::string* name, uintptr_t* into) const {
        uintptr_t address = 0;
        bool inSegment = false;
        for (const auto& s : segments_)
            if (fileOffset >= s.offset && fileOffset < s.offset + s.size) {
                address = fileOffset - s.offset + s.address;
                inSegment = true;
                break;
            }
        if (!inSegment) return false;
        auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                      [](uintptr_t a, const Function& f) { return a < f.address; });
        if (after == functions_.begin()) return false;
        const Function& f = *(after - 1);
        if (address >= f.address + std::max<uintptr_t>(f.size, 1)) return false;
        *name = f.name;
        *into = address - f.address;
        return true;
    }

private:
    struct Function {
        uintptr_t address, size;
        std::string name;
    };
    struct Segment {
        uintptr_t offset, size, address;
    };
    void read(const uint8_t* data, size_t size) {
        const auto* header = reinterpret_cast<const Elf64_Ehdr*>(data);
        if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return;
        auto inside = [&](uint64_t at, uint64_t length) { return at <= size && length <= size - at; };
        if (!inside(header->e_phoff, uint64_t(header->e_phnum) * sizeof(Elf64_Phdr)) ||
            !inside(header->e_shoff, uint64_t(header->e_shnum) * sizeof(Elf64_Shdr)))
            return;
        const auto* programs = reinterpret_cast<const Elf64_Phdr*>(data + header->e_phoff);
        for (int i = 0; i < header->e_phnum; ++i)
            if (programs[i].p_type == PT_LOAD)
                segments_.push_back({programs[i].p_offset, programs[i].p_filesz, programs[i].p_vaddr});
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(data + header->e_shoff);
        const Elf64_Shdr* table = nullptr;
        for (int i = 0; i < header->e_shnum; ++i)
            if (sections[i].sh_type == SHT_SYMTAB) table = &sections[i];
        for (int i = 0; i < header->e_shnum && !table; ++i)
            if (sections[i].sh_type == SHT_DYNSYM) table = &sections[i];
        if (!table || table->sh_link >= header->e_shnum || !inside(table->sh_offset, table->sh_size)) return;
        const Elf64_Shdr& strings = sections[table->sh_link];
        if (!inside(strings.sh_offset, strings.sh_size)) return;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(data + table->sh_offset);
        const char* names = reinterpret_cast<const char*>(data + strings.sh_offset);
        const size_t count = table->sh_size / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; ++i) {
            const Elf64_Sym& s = symbols[i];
            if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_value == 0 || s.st_name >= strings.sh_size) continue;
            const char* name = names + s.st_name;
            functions_.push_back({s.st_value, s.st_size, std::string(name, strnlen(name, strings.sh_size - s.st_name))});
        }
        std::sort(functions_.begin(), functions_.end(),
                  [](const Function& a, const Function& b) { return a.address < b.address; });
    }
    std::vector<Function> functions_;
    std::vector<Segment> segments_;
};

std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line per frame: "#n 0x... function+0x.. (file)".
std::string describeFrames(void* const* frames, int count) {
    const std::vector<Mapping> maps = readMappings();
    // Never destroyed: a watch may still report while exit() runs the
    // destructors of statics (an exit() called while the main thread stands).
    static auto* cacheLock = new std::mutex;
    static auto* files = new std::map<std::string, std::unique_ptr<FileSymbols>>;
    std::lock_guard<std::mutex> guard(*cacheLock);
    auto& cache = *files;
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Return addresses point after the call: the call itself is one byte before.
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        const uintptr_t looked = i > 0 ? address - 1 : address;
        std::string where = "?", file = "?";
        for (const Mapping& m : maps) {
            if (looked < m.start || looked >= m.end) continue;
            file = baseName(m.path.empty() ? std::string("?") : m.path);
            if (m.path.empty() || m.path[0] != '/') break;
            auto& symbols = cache[m.path];
            if (!symbols) symbols = std::make_unique<FileSymbols>(m.path);
            std::string name;
            uintptr_t into = 0;
            char offset[32];
            if (symbols->find(looked - m.start + m.offset, &name, &into)) {
                std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(into + (looked != address)));
                where = demangled(name) + offset;
            } else {
                std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(address - m.start + m.offset));
                where = file + offset;
            }
            break;
        }
        char head[48];
        std::snprintf(head, sizeof head, "#%-2d 0x%012lx ", i, static_cast<unsigned long>(address));
        text += head + where + " (" + file + ")\n";
    }
    return text;
}

// ---- the kernel's view of a thread ----

std::string readSmall(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
    return s;
}

// Run and run-queue wait (ns) of a thread so far.
bool schedTimes(pid_t tid, int64_t* ran, int64_t* waited) {
    long long r = 0, w = 0;
    const std::string text = readSmall("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    if (std::sscanf(text.c_str(), "%lld %lld", &r, &w) != 2) return false;
    *ran = r;
    *waited = w;
    return true;
}

const char* stateName(char state) {
    switch (state) {
    case 'R': return "running or waiting for a processor";
    case 'S': return "sleeping";
    case 'D': return "in an uninterruptible wait (disk or kernel)";
    case 'T': return "stopped";
    case 't': return "stopped by a debugger";
    default: return "in state";
    }
}

std::string kernelView(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
    const std::string stat = readSmall(task + "stat");
    const size_t name = stat.rfind(')');
    const char state = name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
    std::string text = std::string(stateName(state)) + " (" + state + ")";
    const std::string wchan = readSmall(task + "wchan");
    if (!wchan.empty() && wchan != "0") text += ", in the kernel at " + wchan;
    const std::string call = readSmall(task + "syscall");
    if (!call.empty() && call != "running") {
        const long number = std::strtol(call.c_str(), nullptr, 10);
        text += ", system call " + std::to_string(number);
    }
    return text;
}

std::string secondsText(int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(ns) / 1e9);
    return text;
}

// The process's other threads that waited for a processor or ran during
// the stall (since `before`, which is updated), or wait in the kernel
// uninterruptibly now: whom the stalled thread may be waiting for.
std::string otherThreads(pid_t watched, std::map<pid_t, std::pair<int64_t, int64_t>>& before) {
    std::string text;
    std::map<pid_t, std::pair<int64_t, int64_t>> now;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            const pid_t tid = pid_t(std::atol(e->d_name));
            if (tid <= 0 || tid == watched || tid == threadId()) continue;
            int64_t ran = 0, waited = 0;
            if (!schedTimes(tid, &ran, &waited)) continue;
            now[tid] = {ran, waited};
            const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
            const std::string stat = readSmall(task + "stat");
            const size_t name = stat.rfind(')');
            const char state = name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
            const auto old = before.find(tid);
            const int64_t r = old == before.end() ? 0 : ran - old->second.first;
            const int64_t w = old == before.end() ? 0 : waited - old->second.second;
            if (state != 'D' && r < kSecond / 20 && w < kSecond / 20) continue;
            text += "Stall:   thread " + std::to_string(tid) + " \"" + readSmall(task + "comm") + "\" (" + state + ")";
            if (old != before.end()) text += " ran " + secondsText(r) + " s and waited " + secondsText(w) + " s for a processor";
            if (state == 'D') text += ", in the kernel at " + readSmall(task + "wchan");
            text += "\n";
        }
        closedir(dir);
    }
    before.swap(now);
    return text;
}

StallWatch* g_mainWatch = nullptr;

// Set when the process exits: a watch reports no more (the statics it uses
// go then).
std::atomic<bool> g_exiting{false};

} // namespace

StallWatch* mainStallWatch() { return g_mainWatch; }
void setMainStallWatch(StallWatch* watch) { g_mainWatch = watch; }

int64_t StallWatch::nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * kSecond + t.tv_nsec;
}

std::string StallWatch::stackOf(pid_t tid, int waitMs) {
    installHandlerOnce();
    std::lock_guard<std::mutex> guard(g_capture.asking);
    // A signal to the same thread that was not answered the last time is
    // still on its way (the thread is in an uninterruptible wait, or has it
    // blocked): it is waited for again rather than sent twice.
    const bool onItsWay = g_capture.pending.load() && g_capture.count.load(std::memory_order_acquire) < 0 &&
                          g_capture.target.load() == tid;
    if (!onItsWay) {
        g_capture.count.store(-1);
        g_capture.target.store(tid, std::memory_order_release);
        if (syscall(SYS_tgkill, getpid(), tid, stackSignal()) != 0) {
            g_capture.target.store(0);
            return std::string();
        }
        g_capture.pending.store(true);
    }
    int count = -1;
    for (int waited = 0; waited <= waitMs; ++waited) {
        count = g_capture.count.load(std::memory_order_acquire);
        if (count >= 0) break;
        usleep(1000);
    }
    if (count < 0) return std::string();
    g_capture.pending.store(false);
    g_capture.target.store(0);
    // The handler's frames (and a sanitizer's around backtrace) and the
    // signal's return come first: the stack of the thread begins after the
    // trampoline (after the first two frames where it is not found).
    int from = std::min(count, 2);
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uintptr_t>(g_capture.frames[i]) == g_restorer.load()) {
            from = i + 1;
            break;
        }
    return describeFrames(g_capture.frames + from, count - from);
}

StallWatch::StallWatch(std::string logPath, double limitSeconds)
    : logPath_(std::move(logPath)), limitNs_(int64_t(limitSeconds * 1e9)), tid_(threadId()), lastBeat_(nowNs()) {
    installHandlerOnce();
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { g_exiting.store(true); }); });
    schedTimes(tid_, &ranAtBeat_, &waitedAtBeat_);
    // Signals of the process's own (the stack signal among them) are taken
    // by the watched threads only; the watch's thread blocks them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "Stall watch");
            run();
        });
    } catch (const std::system_error&) {
        // No thread to be had: no reports.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

StallWatch::~StallWatch() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void StallWatch::run() {
    std::unique_lock<std::mutex> held(lock_);
    int64_t seen = lastBeat_.load(std::memory_order_relaxed);
    int64_t nextReport = limitNs_; // stall length of the next report
    int64_t reportedStall = -1;    // beat of the stall last reported
    for (;;) {
        const int64_t last = lastBeat_.load(std::memory_order_relaxed);
        const int64_t now = nowNs();
        if (last != seen) {
            // Beats again: a reported stall has ended.
            if (reportedStall >= 0) {
                held.unlock();
                append("Stall: the main thread (" + std::string(phase_.load()) + ") went on after " +
                       secondsText(last - reportedStall) + " s\n");
                held.lock();
                reportedStall = -1;
            }
            seen = last;
            nextReport = limitNs_;
            schedTimes(tid_, &ranAtBeat_, &waitedAtBeat_);
        }
        if (stop_) break;
        if (now - last >= nextReport && !g_exiting.load()) {
            held.unlock();
            report(now - last, reportedStall < 0);
            held.lock();
            reportedStall = last;
            // The next at twice the stall told (a watch kept from a
            // processor tells late, once).
            while (nextReport <= now - last) nextReport *= 2;
            continue;
        }
        // Once a second while the beats come; during a reported stall every
        // 0.1 s, to tell its end with its length.
        int64_t wait = last + nextReport - now + kSecond / 100;
        if (reportedStall >= 0) wait = std::min(wait, kSecond / 10);
        wake_.wait_for(held, std::chrono::nanoseconds(wait));
    }
}

void StallWatch::report(int64_t stalledNs, bool first) {
    std::string text = "Stall: the main thread (" + std::string(phase_.load()) + ") has not finished a frame for " +
                       secondsText(stalledNs) + " s" + (first ? "" : " (the same stall)") + "; it is " + kernelView(tid_);
    int64_t ran = 0, waited = 0;
    if (schedTimes(tid_, &ran, &waited)) {
        const int64_t r = ran - ranAtBeat_, w = waited - waitedAtBeat_;
        text += "; since its last frame it ran " + secondsText(r) + " s, waited " + secondsText(w) +
                " s for a processor and slept " + secondsText(std::max<int64_t>(stalledNs - r - w, 0)) + " s";
    }
    text += "\n";
    const std::string stack = stackOf(tid_);
    if (stack.empty()) {
        text += "Stall:   (its stack could not be taken: it did not answer the signal)\n";
    } else {
        std::istringstream lines(stack);
        for (std::string line; std::getline(lines, line);) text += "Stall:   " + line + "\n";
    }
    // At the start the first frame waits for another thread: its stack too.
    const pid_t also = alsoWhileStarting_.load();
    if (also > 0 && std::string(phase_.load()) == "starting")
        if (const std::string stack = stackOf(also); !stack.empty()) {
            text += "Stall:   the thread " + std::to_string(also) + " \"" +
                    readSmall("/proc/self/task/" + std::to_string(also) + "/comm") + "\" it waits for:\n";
            std::istringstream lines(stack);
            for (std::string line; std::getline(lines, line);) text += "Stall:   " + line + "\n";
        }
    // Whom it may wait for: the threads that ran or waited for a
    // processor meanwhile (since the last report of this stall; at the
    // first, those in an uninterruptible wait).
    if (first) otherThreads_.clear();
    text += otherThreads(tid_, otherThreads_);
    // The kernel's own stack of the thread, where it may be read (root).
    const std::string kernel = readSmall("/proc/self/task/" + std::to_string(tid_) + "/stack");
    if (!kernel.empty()) {
        std::istringstream lines(kernel);
        for (std::string line; std::getline(lines, line);) text += "Stall:   kernel " + line + "\n";
    }
    append(text);
    reports_.fetch_add(1);
}

void StallWatch::append(const std::string& text) {
    if (logPath_.empty()) return;
    int fd = open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        // A first start: the support folder is made by the core, which may
        // not have come so far.
        const std::string folder = logPath_.substr(0, logPath_.rfind('/'));
        for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
            mkdir(folder.substr(0, at).c_str(), 0755);
            if (at == std::string::npos) break;
        }
        fd = open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += size_t(n);
    }
    close(fd);
}
