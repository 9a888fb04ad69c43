// JACK streams closed while their callback runs, round after round, on a
// private `jackd -d dummy`. libjack cancels a client's process thread at
// whatever instruction it is when the client is deactivated or closed; code
// of ours cancelled in the middle of the mixing pass left the device's lock
// held (every later pass silent, the main thread blocked at its next lock),
// a count of calls inside raised for good (closing and quitting waited for
// ever), or unwound into std::terminate.
//
// Each round opens a stream of the sound layer (the real JACK callback),
// starts it and closes it once it has called back twice, at whatever point
// of the period that is; every fourth round closes it while a pass stalls
// (30 ms, as on a loaded machine). The pass is a model of the program's: it
// takes the device's lock by trying, as the device's pass does, counts
// itself inside, as the kept stream's relay does, and works for about 60 %
// of the 0.67 ms period, so that most closes meet it at work. After each
// close the lock must be free and the count back at 0.
//
// The rounds run in a child process, watched by the test: a child that
// ends by a signal is a crash, one that makes no progress for 30 s is a
// hang (killed, and the rounds go on in a new child). VX_CANCEL_ROUNDS sets
// the number of rounds (300 by default).
#include "AudioLayer.h"
#include "JackServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kPeriod = 32;

// The model of the mixing pass (see the file comment). A pass asked to
// stall works for kStall instead, as a pass does on a loaded machine: the
// close then comes while it works.
constexpr auto kWork = std::chrono::microseconds(kPeriod * 1000000LL / kRate * 6 / 10);
constexpr auto kStall = std::chrono::milliseconds(30);

struct PassModel : AudioStreamClient {
    std::mutex deviceLock;
    std::atomic<int> inside{0};
    std::atomic<long> calls{0};
    std::atomic<bool> stall{false}, stalling{false};
    void process(const float* const*, int, float* const* out, int outChannels, int frames) override {
        inside.fetch_add(1);
        if (deviceLock.try_lock()) {
            const bool stalls = stall.load();
            stalling.store(stalls);
            const auto until = Clock::now() + (stalls ? std::chrono::duration_cast<Clock::duration>(kStall) : kWork);
            float phase = 0;
            while (Clock::now() < until) phase += 0.001f;
            for (int c = 0; c < outChannels; ++c)
                for (int f = 0; f < frames; ++f) out[c][f] = phase * 0.0f;
            stalling.store(false);
            deviceLock.unlock();
        }
        calls.fetch_add(1);
        inside.fetch_sub(1);
    }
};

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// What the children reported, round by round.
struct Tally {
    int rounds = 0, insideAtClose = 0, held = 0, countLeft = 0, notOpened = 0, notCalled = 0, crashes = 0, hangs = 0, failedChildren = 0;
    std::vector<std::string> notes;
};

// What a child printed (a crash's report), from its first error on.
std::string lastLines(const std::string& file) {
    const std::string all = vxtest::readFile(file);
    const size_t error = all.find("ERROR");
    const std::string from = error == std::string::npos ? all : all.substr(error);
    return from.size() > 1500 ? from.substr(0, 1500) : from;
}

// Reads a child's report lines ("ok", "held", "left", "open", "quiet").
void readReport(const std::string& file, Tally& tally, int* roundsDone) {
    std::ifstream in(file);
    std::string word;
    while (in >> word) {
        ++*roundsDone;
        if (word == "in") ++tally.insideAtClose;
        if (word == "held") ++tally.held;
        else if (word == "left") ++tally.countLeft;
        else if (word == "open") ++tally.notOpened;
        else if (word == "quiet") ++tally.notCalled;
    }
}

}  // namespace

// The child: `VX_CANCEL_ROUNDS_HERE` rounds on the server
// `VX_CANCEL_SERVER`, one word per round to the file `VX_CANCEL_REPORT`.
TEST(JackCancelChild, Rounds) {
    const char* server = getenv("VX_CANCEL_SERVER");
    if (!server) GTEST_SKIP() << "run by JackCancelStress.ClientsClosedDuringTheirCallbackLeaveNothingHeld";
    const int rounds = atoi(getenv("VX_CANCEL_ROUNDS_HERE"));
    FILE* report = fopen(getenv("VX_CANCEL_REPORT"), "w");
    ASSERT_NE(nullptr, report);
    setenv("JACK_DEFAULT_SERVER", server, 1);
    const AudioDeviceId system = audioDeviceIdFor("JACK Audio Connection Kit", "system");
    // A stream that stays open, as another output of the program would: the
    // rounds' openings read the device list through its client rather than
    // a listing client of their own each (which takes longer than a round).
    PassModel resident;
    std::string residentError;
    std::unique_ptr<AudioStream> other = openAudioStream(system, 0, 2, 0, &resident, &residentError);
    ASSERT_TRUE(other && other->start()) << residentError;
    for (int round = 0; round < rounds; ++round) {
        auto* user = new PassModel;
        std::string error;
        std::unique_ptr<AudioStream> stream = openAudioStream(system, 0, 2, 0, user, &error);
        const char* word = "ok";
        if (!stream || !stream->start()) {
            word = "open";
        } else if (!waitFor([&] { return user->calls.load() >= 2; }, 5) ||
                   (round % 4 == 3 && !(user->stall.store(true), waitFor([&] { return user->stalling.load(); }, 5)))) {
            word = "quiet";
            stream.reset();
        } else {
            if (user->inside.load() > 0) word = "in";  // (ok, and the pass ran as the close began)
            stream.reset();  // deactivated and closed while the pass works
            if (!user->deviceLock.try_lock()) word = "held";
            else user->deviceLock.unlock();
            if (user->inside.load() != 0) word = "left";
        }
        std::fprintf(report, "%s\n", word);
        std::fflush(report);
        if (std::string(word) != "held" && std::string(word) != "left") delete user;
        // (A user left with its lock held is never destroyed.)
    }
    _exit(0);
}

TEST(JackCancelStress, ClientsClosedDuringTheirCallbackLeaveNothingHeld) {
    const char* asked = getenv("VX_CANCEL_ROUNDS");
    const int rounds = asked && atoi(asked) > 0 ? atoi(asked) : 300;
    vxtest::JackServer server(vxtest::jackServerName("cancel"), kRate, kPeriod);
    ASSERT_TRUE(server.running());
    vxtest::TempDir dir;
    Tally tally;
    int done = 0, children = 0;
    const auto started = Clock::now();
    while (done < rounds && children < 100) {
        const std::string report = dir.file("child" + std::to_string(children) + ".txt");
        const std::string log = dir.file("child" + std::to_string(children++) + ".log");
        const pid_t child = vxtest::spawnLogged({"/proc/self/exe", "--gtest_filter=JackCancelChild.Rounds"}, log,
                                                {"VX_CANCEL_SERVER=" + server.name(),
                                                 "VX_CANCEL_ROUNDS_HERE=" + std::to_string(rounds - done),
                                                 "VX_CANCEL_REPORT=" + report});
        ASSERT_GT(child, 0);
        // Watched: progress is a new line in the report.
        int status = 0;
        off_t lastSize = -1;
        auto lastProgress = Clock::now();
        bool hung = false;
        std::string stacks;
        while (waitpid(child, &status, WNOHANG) == 0) {
            std::ifstream in(report, std::ios::ate);
            const off_t size = in ? off_t(in.tellg()) : 0;
            if (size != lastSize) lastSize = size, lastProgress = Clock::now();
            if (Clock::now() - lastProgress > std::chrono::seconds(30)) {
                hung = true;
                // Where it waits, for the report: every thread's stack.
                if (vxtest::haveTool("gdb"))
                    stacks = vxtest::run(vxtest::boundedTool({"gdb", "-p", std::to_string(child), "-batch", "-ex",
                                                              "thread apply all bt"}, 60)).out.substr(0, 12000);
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        int roundsDone = 0;
        readReport(report, tally, &roundsDone);
        done += roundsDone;
        if (hung) {
            ++tally.hangs;
            tally.notes.push_back("hang after round " + std::to_string(done) + "; its threads:\n" + stacks);
            ++done;  // the round that hung
        } else if (WIFSIGNALED(status)) {
            ++tally.crashes;
            tally.notes.push_back("crash (signal " + std::to_string(WTERMSIG(status)) + ") after round " +
                                  std::to_string(done) + ": " + lastLines(log));
            ++done;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // A sanitizer's report or std::terminate ends the child with a
            // code of its own: a crash as well.
            const std::string out = vxtest::readFile(log);
            if (out.find("Sanitizer") != std::string::npos || out.find("terminate called") != std::string::npos)
                ++tally.crashes;
            else
                ++tally.failedChildren;
            tally.notes.push_back("child ended with " + std::to_string(status) + " after round " +
                                  std::to_string(done) + ": " + lastLines(log));
            ++done;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::string notes;
    for (const std::string& n : tally.notes) notes += n + "; ";
    std::printf("%d rounds in %.0f s (the pass running as the close began in %d): %d hangs, %d crashes, %d locks "
                "left held, %d counts left raised; %d openings failed, %d streams never called; %s\n",
                done, seconds, tally.insideAtClose, tally.hangs, tally.crashes, tally.held, tally.countLeft,
                tally.notOpened, tally.notCalled, notes.c_str());
    EXPECT_EQ(0, tally.hangs) << notes;
    EXPECT_EQ(0, tally.crashes) << notes;
    EXPECT_EQ(0, tally.failedChildren) << notes;
    EXPECT_EQ(0, tally.held);
    EXPECT_EQ(0, tally.countLeft);
    // Every round but a few opened a stream and caught its pass at work. A
    // server without real-time scheduling on a busy machine now and then
    // stops calling a client it has just activated (1 round of 300, and 1 of
    // 600, with both cores also busy with two loops and the PipeWire test),
    // as the program meets it on a running server (it opens such a client
    // anew); such a round closes a stream that is not called, and proves
    // nothing here. A callback that never called the pass makes every round
    // one.
    EXPECT_LE(tally.notOpened + tally.notCalled, std::max(1, rounds / 100))
        << tally.notOpened << " openings failed, " << tally.notCalled << " streams never called";
    EXPECT_GE(done, rounds);
}
