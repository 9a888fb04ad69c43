// The stall report: when the main thread has not finished a frame for over
// a second (at the start, while playing or at the quit), a watching thread
// of ours writes where the main thread stands into the program's log, so a
// window that stands still names its cause.
//
// How the stack is taken: the watch sends the main thread a signal of its
// own (a real-time one, tgkill); the handler, on the main thread, only calls
// backtrace() into a fixed buffer and sets an atomic (no allocation, no
// lock: the unwinder was primed when the watch started, and it finds the
// code's tables without the loader's lock). The watch turns the addresses
// into names itself, from /proc/self/maps and the symbol tables of the
// files (not dladdr, which takes the dynamic loader's lock a stalled main
// thread may hold). Beside it the kernel's view of the thread: its state,
// the kernel function it sleeps in, its system call, and how it spent the
// stall (ran, waited for a processor, slept), from /proc. A thread blocked
// in a system call such as poll returns from it with EINTR once per report;
// the libraries we call go on after that as after any signal.
//
// The report lines start with "Stall: "; each report is written whole with
// one write() to the log file opened for appending, beside the core's own
// lines (no lock of the core's is taken: the stalled thread may hold it).
// A stall is told after 1 s, again at 2, 4, 8 ... s with the stack then,
// and once more when the frames go on.
//
// Cost on a healthy frame loop: one clock read and one relaxed atomic store
// per frame; the watch wakes once a second.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StallWatch {
public:
    // Watches the calling thread; reports go to the file `logPath`
    // (appended; the file and its folder are made when missing).
    explicit StallWatch(std::string logPath, double limitSeconds = 1.0);
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // The watched thread finished a frame (or some other step of its loop).
    void beat() { lastBeat_.store(nowNs(), std::memory_order_relaxed); }
    // What the watched thread is doing, named in reports ("starting",
    // "running", "quitting"): a text that lives as long as the watch.
    void phase(const char* what) { phase_.store(what, std::memory_order_relaxed); }
    // A thread of the process (its id; 0: none) whose stack reports give
    // too while the phase is "starting": the one the start's first frame
    // waits for.
    void alsoWhileStarting(pid_t tid) { alsoWhileStarting_.store(tid); }
    // Reports written so far.
    int reports() const { return reports_.load(); }

    // The stack of the thread `tid` of this process as text, one frame a
    // line (what a report holds); empty when the thread did not answer the
    // signal within `waitMs`.
    static std::string stackOf(pid_t tid, int waitMs = 200);

    static int64_t nowNs();

private:
    void run();
    void report(int64_t stalledNs, bool first);
    void append(const std::string& text);

    std::string logPath_;
    int64_t limitNs_;
    pid_t tid_;
    std::atomic<int64_t> lastBeat_;
    std::atomic<const char*> phase_{"starting"};
    std::atomic<pid_t> alsoWhileStarting_{0};
    std::atomic<int> reports_{0};
    // The watched thread's run and wait times (ns) when the watch last saw it beat.
    int64_t ranAtBeat_ = 0, waitedAtBeat_ = 0;
    // The other threads' run and wait times at the last report of a stall.
    std::map<pid_t, std::pair<int64_t, int64_t>> otherThreads_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// The program's watch of its main thread (null when none runs).
StallWatch* mainStallWatch();
void setMainStallWatch(StallWatch* watch);
