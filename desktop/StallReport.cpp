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
    // The parts needed are read with pread, not mapped: a mapping given
    // back could be where the dynamic loader maps a library next, and
    // ThreadSanitizer took that library's first use for a race with it.
    explicit FileSymbols(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (fstat(fd, &st) == 0) read(fd, uint64_t(st.st_size));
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
    // `count` items of T at `at` of the file, or nothing when they lie
    // outside it.
    template <typename T>
    static std::vector<T> part(int fd, uint64_t size, uint64_t at, uint64_t count) {
        if (count == 0 || at > size || count > (size - at) / sizeof(T)) return {};
        std::vector<T> items(count);
        const size_t bytes = size_t(count) * sizeof(T);
        if (pread(fd, items.data(), bytes, off_t(at)) != ssize_t(bytes)) return {};
        return items;
    }
    void read(int fd, uint64_t size) {
        const std::vector<Elf64_Ehdr> header = part<Elf64_Ehdr>(fd, size, 0, 1);
        if (header.empty() || std::memcmp(header[0].e_ident, ELFMAG, SELFMAG) != 0 ||
            header[0].e_ident[EI_CLASS] != ELFCLASS64)
            return;
        for (const Elf64_Phdr& program : part<Elf64_Phdr>(fd, size, header[0].e_phoff, header[0].e_phnum))
            if (program.p_type == PT_LOAD) segments_.push_back({program.p_offset, program.p_filesz, program.p_vaddr});
        const std::vector<Elf64_Shdr> sections = part<Elf64_Shdr>(fd, size, header[0].e_shoff, header[0].e_shnum);
        const Elf64_Shdr* table = nullptr;
        for (const Elf64_Shdr& section : sections)
            if (section.sh_type == SHT_SYMTAB) table = &section;
        for (const Elf64_Shdr& section : sections)
            if (!table && section.sh_type == SHT_DYNSYM) table = &section;
        if (!table || table->sh_link >= sections.size()) return;
        const Elf64_Shdr& strings = sections[table->sh_link];
        const std::vector<Elf64_Sym> symbols =
            part<Elf64_Sym>(fd, size, table->sh_offset, table->sh_size / sizeof(Elf64_Sym));
        const std::vector<char> names = part<char>(fd, size, strings.sh_offset, strings.sh_size);
        for (const Elf64_Sym& symbol : symbols) {
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 || symbol.st_name >= names.size())
                continue;
            const char* name = names.data() + symbol.st_name;
            functions_.push_back(
                {symbol.st_value, symbol.st_size, std::string(name, strnlen(name, names.size() - symbol.st_name))});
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
