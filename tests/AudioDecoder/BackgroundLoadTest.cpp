// FFmpeg's background load against the process's end: a process that ends
// at any moment of the load ends cleanly. Each row is a fresh process
// (vx_ffmpeg_load_child) that has GLib's type system started, as the program
// has, starts the load and ends at one moment of it: during its first
// wait, in the middle of opening FFmpeg's codec library (which pulls GLib
// in again), while opening its format library (which holds libsrt) and the
// last one; ended as the main window ends it or by exit() alone. A
// library opened while exit() runs the libraries' destructors restarts GLib
// (it aborts: "cannot register existing fundamental type") and a loading
// thread alive at the end loses libsrt's data for it (a leak report under
// the sanitizer, exit code 23). Every row runs several times, all at once,
// so the moments spread over the load.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct Row {
    const char* library;  // ends once this is mapped ("-": before any)
    const char* delayUs;
};

TEST(FFmpegBackgroundLoad, AProcessEndingAtAnyMomentOfTheLoadEndsCleanly) {
    const Row rows[] = {
        {"-", "0"},
        {"libavcodec.so", "0"}, {"libavcodec.so", "20000"}, {"libavcodec.so", "80000"},
        {"libavformat.so", "0"}, {"libavfilter.so", "0"},
    };
    constexpr int kRounds = 2;
    struct Child {
        std::string what;
        pid_t pid;
    };
    std::vector<Child> children;
    for (int round = 0; round < kRounds; ++round)
        for (const Row& row : rows)
            for (const char* end : {"stop", "exit"}) {
                const char* argv[] = {VX_LOAD_CHILD, row.library, end, row.delayUs, nullptr};
                pid_t pid = 0;
                ASSERT_EQ(posix_spawn(&pid, VX_LOAD_CHILD, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
                children.push_back({std::string(row.library) + " +" + row.delayUs + " us, " + end, pid});
            }
    for (const Child& child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "ended at " << child.what << ": "
            << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status)));
    }
}

// The load opens FFmpeg's libraries at the thread's usual priority and
// lowers it only for the warm-up after them. An opening holds the dynamic
// loader's lock, which every other thread's dlopen and thread start waits
// for: lowered there (nice 10), the loading thread on busy cores sat inside
// dlopen for seconds and the window stood still behind it. Each child looks
// at the thread's nice value while the libraries are still being opened; a
// look that came too late to tell is tried again in another child.
TEST(FFmpegBackgroundLoad, TheLibrariesAreOpenedAtTheUsualPriority) {
    int told = 0;
    for (int attempt = 0; attempt < 5 && told == 0; ++attempt) {
        const char* argv[] = {VX_LOAD_CHILD, "nice", nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, VX_LOAD_CHILD, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        const int code = WEXITSTATUS(status);
        ASSERT_NE(code, 5) << "the loading thread's priority was lowered while it opened FFmpeg's libraries";
        ASSERT_TRUE(code == 0 || code == 6) << "exit code " << code;
        told += code == 0;
    }
    EXPECT_EQ(told, 1) << "every look came after the libraries were opened";
}

} // namespace
