// Recorder failures in child processes: a recording killed with SIGKILL
// still opens, and a full file system (a small tmpfs in a private mount
// namespace) ends the recording cleanly with header sizes that describe
// what reached the file.
#include "Recorder.h"
#include "RecorderTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs `body` in a child process; its text (empty for success) is the
// child's verdict, printed on failure.
int runChild(const std::function<std::string()>& body) {
    // Text still waiting in a stdio buffer would be copied into the child by fork and could be
    // printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string error = body();
        if (!error.empty())
            std::fprintf(stderr, "child: %s\n", error.c_str());
        // _exit ends the child without running the exit handlers and static destructors it
        // inherited from the test program.
        _exit(error.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RecorderFailure, ARecordingKilledWithSigkillOpensInSox) {
    if (!vxtest::requireTool("sox"))
        return;
    // fork copies just the calling thread. A record thread running now would be missing in the
    // child, along with the release of a lock it might hold.
    ASSERT_FALSE(Recorder::isRecordThreadRunning());
    vxtest::TempDir dir;
    for (const char* name : {"killed.wav", "killed.aiff"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Records in real time until killed; tells when a second is on disk.
            Recorder r(path, 44100, 1.0f, 2);
            bool told = false;
            // 441 frames and a pause of 10 ms make about 44,100 frames a second. The loop has no
            // end, so the recorder is neither finished nor destroyed before the signal comes.
            for (int i = 0;; ++i) {
                for (int k = 0; k < 441; ++k)
                    r.process(static_cast<float>(k * 50), static_cast<float>(-k * 50));
                // One second of 16-bit stereo is 176,400 bytes; 54 covers the longer of the two
                // headers, so the test holds for WAV with its 44 too.
                if (!told && r.getParameter(5) > 44100 * 4 + 54) {
                    told = write(ready[1], "x", 1) == 1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // With the parent's write end closed, the read below returns 0 if the child dies early
        // instead of waiting for good.
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        const vxtest::RunResult info = vxtest::run({"sox", "--i", path});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        // More than 44,100 frames were reported written by then; the header has to account for at
        // least half of them.
        EXPECT_GE(std::stol(rectest::soxInfo("-s", path)), 22050);
        EXPECT_EQ(rectest::soxInfo("-r", path), "44100");
    }
}

TEST(RecorderFailure, AFullFileSystemEndsTheRecordingCleanly) {
    if (!vxtest::requireTool("sox"))
        return;
    ASSERT_FALSE(Recorder::isRecordThreadRunning());
    vxtest::TempDir dir;
    const std::string mountPoint = dir.file("small");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    // The child gets the mounts, since unshare and mount change the process that calls them.
    // Making the tree private first keeps the tmpfs from spreading to the parent's namespace.
    const int code = runChild([&]() -> std::string {
        // A private mount namespace: the tmpfs is gone with the child.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "no private mount namespace";
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=100k") != 0)
            return "cannot mount a tmpfs";
        struct tCase {
            const char* name;
            // Zero marks the formats whose size cannot be worked out from the number of samples,
            // so the size checks are skipped for them.
            int headerBytes;
        };
        for (const tCase c : {tCase{"full.wav", 44}, tCase{"full.aiff", 54}, tCase{"full.flac", 0},
                              tCase{"full.mp3", 0}, tCase{"full.ogg", 0}}) {
            const std::string path = mountPoint + "/" + c.name;
            Recorder r(path, 44100, 1.0f, 2);
            if (r.isFailed())
                return std::string("cannot open ") + c.name;
            const auto in = rectest::noise(200000, 9);   // 800 kB: more than fits
            for (size_t i = 0; i < in.size(); i += 2)
                r.process(in[i], in[i + 1]);
            if (r.finish())
                return std::string("a full disk reported as success: ") + c.name;
            if (!r.hasWriteError())
                return std::string("no write error: ") + c.name;
            if (c.headerBytes > 0) {
                struct stat st;
                if (stat(path.c_str(), &st) != 0)
                    return std::string("the recording is gone: ") + c.name;
                const long samples = std::stol(rectest::soxInfo("-s", path));
                // The header must agree with the bytes that arrived. A WAV filling all 102,400
                // bytes would have to claim 25,589 frames, as 25,589 * 4 + 44 = 102,400.
                if (samples <= 0 || samples * 4 + c.headerBytes != st.st_size)
                    return std::string("sizes do not describe the file: ") + c.name + " " +
                           std::to_string(samples) + " " + std::to_string(st.st_size);
                const auto got = rectest::decode(path);
                if (got.size() != static_cast<size_t>(samples) * 2 ||
                    !std::equal(got.begin(), got.end(), in.begin()))
                    return std::string("the samples that reached the file differ: ") + c.name;
            }
            // Frees the space for the next format, which would otherwise start on a full disk.
            unlink(path.c_str());
        }
        return "";
    });
    EXPECT_EQ(code, 0);
}

} // namespace
