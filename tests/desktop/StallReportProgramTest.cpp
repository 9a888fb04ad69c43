// The stall report: a loop that stops for over a second is told in the log
// with the stack of the thread that stopped, naming where it waits.
//
// In this process: a thread that beats as a frame loop does and then waits
// in a function of this file (a read of a pipe another thread writes once
// it has worked for 4.5 s) is reported after 1 s and again after 2 and 4 s with
// that function in its stack, the working thread named and (as at a start,
// where the first frame waits for the core's thread) its stack given too,
// and once more when it goes on; a loop that beats writes nothing; a thread
// that has the report's signal blocked (or sits in the kernel) is still
// reported, with the kernel's view, and the watch neither hangs nor waits.
//
// The real program: on a private Xvfb another client grabs the X server for
// 3 s (as ImageMagick's import does while it reads the screen): the
// program's main thread waits in the X library for the server's answer, and
// its log says so, with the X library's waiting function and our frame
// loop's functions in the stack.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "StallReport.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;
using Clock = std::chrono::steady_clock;

// Waits on purpose: polls the pipe, then reads its byte (a wait in poll
// takes a signal at once under ThreadSanitizer too, which holds signals back
// from a thread inside read). Its name is what the reports must show.
extern "C" __attribute__((noinline)) void vxWaitsOnThePipeOnPurpose(int fd) {
    pollfd readable{fd, POLLIN, 0};
    while (poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
    char byte = 0;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    asm volatile("" ::: "memory"); // not a tail call: the frame stays
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A loop on a thread of its own that beats every 10 ms for `before`, then
// stalls in `stall` (given the pipe's read end), then beats again for 0.3 s.
struct WatchedLoop {
    WatchedLoop(const std::string& log, double beforeSeconds, std::function<void()> stall,
                const std::atomic<pid_t>* helper = nullptr) {
        thread = std::thread([=, this] {
            StallWatch watch(log);
            // (The phase of a start: the helper's stack is reported too.)
            if (helper) {
                while (helper->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                watch.alsoWhileStarting(helper->load());
            } else {
                watch.phase("testing");
            }
            tid = pid_t(syscall(SYS_gettid));
            const auto until = Clock::now() + std::chrono::duration<double>(beforeSeconds);
            while (Clock::now() < until) {
                watch.beat();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (stall) stall();
            for (int i = 0; i < 30; ++i) {
                watch.beat();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            reports = watch.reports();
        });
    }
    ~WatchedLoop() { join(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
    std::thread thread;
    std::atomic<pid_t> tid{0};
    int reports = 0;
};

TEST(StallReport, AStoppedLoopIsToldWithItsStackAndAHealthyOneIsNot) {
    vxtest::TempDir dir;
    const std::string log = dir.path() + "/support/log_oq.txt"; // the folder is made by the report
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    {
        // 4.5 s stopped, waiting for a thread that works until it writes:
        // reports at 1, 2 and 4 s (later ones when the watch itself is kept
        // from a processor), then the loop goes on.
        std::atomic<pid_t> writer{0};
        WatchedLoop loop(log, 1.0, [&] { vxWaitsOnThePipeOnPurpose(pipeFds[0]); }, &writer);
        std::thread worker([&] {
            pthread_setname_np(pthread_self(), "vx busy writer");
            writer = pid_t(syscall(SYS_gettid));
            const auto until = Clock::now() + std::chrono::milliseconds(1000 + 4500);
            std::atomic<long> spins{0};
            while (Clock::now() < until) spins.fetch_add(1, std::memory_order_relaxed);
            ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
        });
        worker.join();
        loop.join();
        EXPECT_GE(loop.reports, 2);
        EXPECT_LE(loop.reports, 3);
    }
    const std::string text = vxtest::readFile(log);
    const int reports = countOf(text, "Stall: the main thread (starting) has not finished a frame for ");
    EXPECT_GE(reports, 2) << text;
    EXPECT_EQ(countOf(text, "(the same stall)"), reports - 1) << text;
    // Each report holds the waiting function and the poll under it; the
    // kernel's view says it sleeps in a system call (poll is number 7).
    EXPECT_EQ(countOf(text, "vxWaitsOnThePipeOnPurpose+0x"), reports) << text;
    EXPECT_NE(text.find("sleeping (S)"), std::string::npos) << text;
    EXPECT_NE(text.find("system call 7"), std::string::npos) << text;
    EXPECT_NE(text.find("since its last frame it ran 0.0 s"), std::string::npos) << text; // it waited, it did not run
    // The second report names the thread that worked meanwhile, and each
    // gives the stack of the thread a start waits for (its loop here).
    EXPECT_NE(text.find("\"vx busy writer\" (R) ran "), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "\"vx busy writer\" it waits for:"), reports) << text;
    EXPECT_NE(text.find("TestBody()::{lambda"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "Stall: the main thread (starting) went on after "), 1) << text;
    // The whole stall was 4.5 s.
    const size_t after = text.find("went on after ");
    ASSERT_NE(after, std::string::npos);
    const double seconds = std::atof(text.c_str() + after + 14);
    EXPECT_GE(seconds, 4.3) << text;
    EXPECT_LE(seconds, 5.5) << text;

    // 3 s of a loop that beats every 10 ms: nothing.
    const std::string quiet = dir.path() + "/quiet.txt";
    WatchedLoop healthy(quiet, 3.0, nullptr);
    healthy.join();
    EXPECT_EQ(healthy.reports, 0);
    EXPECT_EQ(vxtest::readFile(quiet), "");
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(StallReport, AThreadThatCannotAnswerIsToldByTheKernelsView) {
    vxtest::TempDir dir;
    const std::string log = dir.path() + "/log.txt";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const auto began = Clock::now();
    {
        WatchedLoop loop(log, 0.2, [&] {
            // Every signal blocked: the stack signal waits until the loop
            // goes on (and is then answered for nobody).
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &old);
            vxWaitsOnThePipeOnPurpose(pipeFds[0]);
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 1600));
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
        loop.join();
        EXPECT_EQ(loop.reports, 1);
    }
    // The loop was not held up by the report.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 3.0);
    const std::string text = vxtest::readFile(log);
    EXPECT_EQ(countOf(text, "has not finished a frame for 1."), 1) << text;
    EXPECT_NE(text.find("its stack could not be taken"), std::string::npos) << text;
    EXPECT_NE(text.find("system call 7"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "went on after "), 1) << text;
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Holds the X server for the time given, from a client of its own.
void grabServer(const std::string& display, double seconds) {
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    XGrabServer(x);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    XUngrabServer(x);
    XSync(x, False);
    XCloseDisplay(x);
}

TEST(StallReportProgramTest, AWindowHeldByTheDisplayServerNamesWhereTheMainThreadWaits) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool missing";
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // Mesa and libdbus keep memory to the end
    vxtest::TempDir dir;
    for (const std::string& f : {dir.path() + "/home", dir.path() + "/data"}) makeDirectory(f);
    setenv("HOME", (dir.path() + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
    const std::string log = dir.path() + "/data/Qelm Oru/log_oq.txt";
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    vxtest::ProgramProcess program;
    ASSERT_TRUE(startWithOutput(program, {VELLMIX_PROGRAM}, dir.path() + "/output.txt"));
    ASSERT_FALSE(waitForProgramWindowIds().empty()) << vxtest::readFile(dir.path() + "/output.txt");
    // Running: the frames come (a start slower than a second may have been
    // told already; only what comes after the grab counts).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t before = vxtest::readFile(log).size();
    grabServer(server.display(), 3.0);
    // The report of the frames going on comes at the watch's next look.
    std::string text;
    const auto until = Clock::now() + std::chrono::seconds(20);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        text = vxtest::readFile(log).substr(before);
    } while (text.find("Stall: the main thread (running) went on after") == std::string::npos && Clock::now() < until);
    EXPECT_TRUE(program.running());
    EXPECT_GE(countOf(text, "Stall: the main thread (running) has not finished a frame for "), 1) << text;
    // Its stack: the X library waiting for the server's answer, under our
    // frame loop.
    EXPECT_TRUE(text.find("xcb_wait_for_reply") != std::string::npos || text.find("_XReply") != std::string::npos)
        << text;
    EXPECT_NE(text.find("MainView::singleStep"), std::string::npos) << text;
    EXPECT_NE(text.find("(libxcb.so"), std::string::npos) << text;
    EXPECT_NE(text.find("went on after"), std::string::npos) << text;
    kill(program.pid, SIGTERM);
    EXPECT_EQ(waitForQuit(program), 0);
}

} // namespace
