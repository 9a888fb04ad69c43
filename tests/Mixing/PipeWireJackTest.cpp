// Sound streams on a private PipeWire through its JACK library, as `pw-jack`
// runs the program: two outputs on the sink and a line input on the source,
// each a kept stream, through 20 kills and starts of the server. Each loss
// must leave nothing behind: PipeWire's library, unlike jackd's, never frees
// the client of a server that ended, and each such client kept two threads
// and its memory (threads 31 -> 85 over 10 losses with two outputs and an
// input). After the losses the process has the threads it had before, and
// its memory has grown by at most 2 MB more than with three plain clients
// of the library through as many losses (about 9 MB over 20 losses, seen,
// against 9.0-9.1 MB with the streams).
//
// The library is chosen when a process starts, so the test runs its work in
// a child process started with PipeWire's JACK library first on the library
// path.
#include "AudioLayer.h"
#include "JackServer.h"
#include "PipeWireServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int threadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks))
            if (e->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

struct CountingClient : AudioStreamClient {
    std::atomic<long> calls{0};
    void process(const float* const*, int, float* const* out, int outChannels, int frames) override {
        for (int c = 0; c < outChannels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
        calls.fetch_add(1);
    }
};

constexpr int kLosses = 20;

}  // namespace

// The child (see the file comment), in the folder VX_PW_FOLDER.
TEST(PipeWireJackChild, Losses) {
    const char* folder = getenv("VX_PW_FOLDER");
    if (!folder) GTEST_SKIP() << "run by PipeWireJack.TwentyLossesLeaveNoThreadsOrMemoryBehind";
    Dl_info library{};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "jack_port_register")), &library));
    ASSERT_NE(nullptr, strstr(library.dli_fname, "pipewire")) << library.dli_fname;
    // (Held by a pointer: the child ends with _exit, which runs no
    // destructor, and the server and its bus are ended before it.)
    auto owned = std::make_unique<vxtest::PipeWireServer>(folder);
    vxtest::PipeWireServer& server = *owned;
    for (const std::string& e : server.env()) putenv(strdup(e.c_str()));
    ASSERT_TRUE(server.start());
    // What PipeWire's library itself keeps of the clients it opened and
    // lost (0.3.65: a block of about 260 kB allocated with a client's first
    // port, never freed, and more of a client whose server ended), before
    // any stream opens: the same losses with three plain clients, each with
    // two ports and activated, each closed once told of the end.
    auto plainRound = [&](int round) {
        static std::atomic<int> told;
        told = 0;
        std::vector<jack_client_t*> plain;
        for (int i = 0; i < 3; ++i) {
            jack_client_t* c = jack_client_open(("vxplain" + std::to_string(i)).c_str(), JackNoStartServer, nullptr);
            ASSERT_NE(nullptr, c) << "plain round " << round;
            jack_on_info_shutdown(c, [](jack_status_t, const char*, void*) { told.fetch_add(1); }, nullptr);
            jack_port_register(c, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            jack_port_register(c, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            jack_activate(c);
            plain.push_back(c);
        }
        server.kill();
        EXPECT_TRUE(waitFor([&] { return told.load() == 3; }, 5)) << "plain round " << round << ": end not told";
        for (jack_client_t* c : plain) jack_client_close(c);
        ASSERT_TRUE(server.start()) << "plain round " << round;
    };
    plainRound(0);
    const long plainBefore = residentKb();
    for (int round = 1; round <= kLosses && !HasFailure(); ++round) plainRound(round);
    const long libraryKeeps = residentKb() - plainBefore;
    const AudioDeviceId sink = audioDeviceIdFor("JACK Audio Connection Kit", "vxnull");
    const AudioDeviceId line = audioDeviceIdFor("JACK Audio Connection Kit", "vxline");
    CountingClient master, headphones, input;
    std::vector<std::unique_ptr<AudioStream>> streams;
    streams.push_back(openKeptAudioStream(sink, 0, 2, 0, 48000, &master));
    streams.push_back(openKeptAudioStream(sink, 0, 2, 0, 48000, &headphones));
    streams.push_back(openKeptAudioStream(line, 2, 0, 0, 48000, &input));
    auto allPlay = [&] {
        for (auto& s : streams)
            if (s->standingIn()) return false;
        return true;
    };
    auto allLost = [&] {
        for (auto& s : streams)
            if (!s->standingIn()) return false;
        return true;
    };
    ASSERT_TRUE(waitFor(allPlay, 30)) << "the streams never played";
    // A loss and a return before the figures are taken: the first ones load
    // what the library needs once.
    auto cycle = [&](int round) {
        server.kill();
        EXPECT_TRUE(waitFor(allLost, 5)) << "loss " << round << " not seen";
        ASSERT_TRUE(server.start()) << "round " << round;
        const auto startedAt = Clock::now();
        ASSERT_TRUE(waitFor(allPlay, 30)) << "round " << round << ": not back";
        std::printf("loss %d: back %.2f s after the server; %d threads, %ld kB\n", round,
                    std::chrono::duration<double>(Clock::now() - startedAt).count(), threadCount(), residentKb());
    };
    cycle(0);
    // The streams let go are closed on threads of their own: the figures
    // are taken once those have ended.
    auto settled = [&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return threadCount();
    };
    const int threadsBefore = settled();
    const long memoryBefore = residentKb();
    for (int round = 1; round <= kLosses && !HasFailure(); ++round) cycle(round);
    int threadsAfter = settled();
    waitFor([&] { return (threadsAfter = threadCount()) <= threadsBefore; }, 5);
    const long memoryAfter = residentKb();
    std::printf("%d losses: threads %d before, %d after; memory %ld kB before, %ld kB after (%+ld kB); three plain "
                "clients through as many losses: %+ld kB\n",
                kLosses, threadsBefore, threadsAfter, memoryBefore, memoryAfter, memoryAfter - memoryBefore,
                libraryKeeps);
    EXPECT_EQ(threadsBefore, threadsAfter);
    EXPECT_LE(memoryAfter - memoryBefore - libraryKeeps, 2048);
    EXPECT_GT(master.calls.load(), 0);
    EXPECT_GT(input.calls.load(), 0);
    streams.clear();
    owned.reset();
    std::fflush(stdout);
    _exit(HasFailure() ? 1 : 0);
}

TEST(PipeWireJack, TwentyLossesLeaveNoThreadsOrMemoryBehind) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow memory makes the memory figure meaningless,
    // and it reports races inside PipeWire's library (not built with it)
    // unloading its modules.
    GTEST_SKIP() << "memory figures mean nothing under ThreadSanitizer";
#endif
    for (const char* tool : {"pipewire", "wireplumber", "pw-cli", "dbus-daemon", "jack_lsp"})
        ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    vxtest::TempDir dir;
    const std::string log = dir.file("child.txt");
    const char* path = getenv("LD_LIBRARY_PATH");
    const pid_t child = vxtest::spawnLogged(
        {"/proc/self/exe", "--gtest_filter=PipeWireJackChild.Losses"}, log,
        {"VX_PW_FOLDER=" + dir.path(),
         std::string("LD_LIBRARY_PATH=") + vxtest::kPipeWireJackLibraryPath +
             (path && *path ? std::string(":") + path : ""),
         // Freed memory is given back at once (no quarantine), so that the
         // memory figure shows what is kept.
         "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    const std::string out = vxtest::readFile(log);
    const size_t figures = out.find("losses: threads");
    std::printf("%s\n", figures == std::string::npos ? out.c_str() : out.substr(out.rfind('\n', figures) + 1).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}
