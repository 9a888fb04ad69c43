// The broadcast recorder (format 4) against a real icecast2 of the test's
// own: the Icecast source protocol, the Shoutcast one through icecast2's
// Shoutcast-compatible listener, title updates, a refused password and the
// reconnection after a server restart. The login runs on the recorder's own
// thread: opening returns at once, and a server that accepts the connection
// but never answers the login fails the broadcast after 5 s without holding
// anyone up.
#include "IcecastServer.h"
#include "PlatformIndependent.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using nettest::IcecastServer;
using nettest::Peer;
using nettest::waitFor;

std::string URLEncodeShoutCast(const std::string& text, bool full);

namespace {

constexpr int kRate = 44100;

// Feeds `seconds` of a 440 Hz / 660 Hz tone at about real time, as the audio
// callback would (in 50 ms blocks).
void feed(Recorder& r, double seconds, int64_t& position) {
    const int blocks = static_cast<int>(seconds * 20);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < kRate / 20; ++i, ++position) {
            const double t = static_cast<double>(position) / kRate;
            r.process(static_cast<float>(9000 * std::sin(2 * M_PI * 440 * t)),
                      static_cast<float>(9000 * std::sin(2 * M_PI * 660 * t)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string config(const std::string& port, const std::string& password, int type, const std::string& name) {
    return "<URL>127.0.0.1</URL><PORT>" + port + "</PORT><PASSWORD>" + password + "</PASSWORD><SERVERNAME>" + name +
           "</SERVERNAME><TYPE>" + std::to_string(type) + "</TYPE>.shoutcast";
}

// Listens to the stream for about `seconds` with curl into a file, while the
// recorder is fed; returns the file's path.
std::string listen(IcecastServer& server, Recorder& r, double seconds, int64_t& position, const std::string& name) {
    const std::string path = server.file(name);
    Peer curl({"curl", "-s", "--max-time", std::to_string(seconds), "-o", path,
               "http://127.0.0.1:" + std::to_string(server.port) + "/vellmix"});
    feed(r, seconds + 0.5, position);
    curl.wait(5);
    return path;
}

// The broadcast's state once its first login ended (it is still
// BROADCAST_CONNECTING after `seconds`).
int settled(Recorder& r, double seconds = 10) {
    waitFor([&] { return r.getBroadcastState() != Recorder::BROADCAST_CONNECTING; }, seconds);
    return r.getBroadcastState();
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The program clock moved on by an offset, to reach the reconnection time
// without waiting for it.
std::atomic<double> gClockOffset{0.0};
double offsetClock() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() +
           gClockOffset.load();
}

} // namespace

TEST(BroadcastTest, TitleValuesArePercentEncodedAsOneQueryValue) {
    EXPECT_EQ(URLEncodeShoutCast("A & B = C d\xC3\xBC-_.~", false), "A%20%26%20B%20%3D%20C%20d%C3%BC-_.~");
    EXPECT_EQ(URLEncodeShoutCast("p/w?#%", true), "p%2Fw%3F%23%25");
}

TEST(BroadcastTest, AnIcecastSourceStreams128KbitStereoMp3AndComesBackAfterARestart) {
    ASSERT_TRUE(vxtest::requireTool("icecast2") && vxtest::requireTool("curl") && vxtest::requireTool("ffprobe"));
    setExactTimeSource(&offsetClock);
    IcecastServer server("s3cret:pw");
    ASSERT_TRUE(server.start()) << server.log();
    int64_t position = 0;
    {
        // A bit rate of 0 streams at 128 kbit/s.
        Recorder r(Recorder::FORMAT_BROADCAST, 0.0f, kRate, config(std::to_string(server.port), "s3cret:pw", 1, "Vellmix test"), 2);
        ASSERT_FALSE(r.isFailed()) << server.log();
        ASSERT_EQ(settled(r), Recorder::BROADCAST_LIVE) << r.getBroadcastFailure() << server.log();
        EXPECT_EQ(r.getFileName().find("s3cret"), std::string::npos);   // the password is not the recorder's name
        EXPECT_TRUE(r.isBroadcastConnected());
        EXPECT_TRUE(waitFor([&] { return server.hasSource(); }, 5)) << server.status();
        EXPECT_NE(server.status().find("\"server_name\":\"Vellmix test\""), std::string::npos) << server.status();

        const std::string first = listen(server, r, 2.0, position, "first.mp3");
        const vxtest::RunResult probe = vxtest::run({"ffprobe", "-v", "error", "-show_entries",
                                                     "stream=codec_name,channels,sample_rate,bit_rate", "-of", "csv=p=0", first});
        EXPECT_EQ(probe.out, "mp3,44100,2,128000\n") << probe.err;

        // The server goes away and comes back: nothing reconnects before 15 s
        // since the last attempt, and the stream resumes at the first frame
        // after that.
        server.stop();
        feed(r, 0.5, position);
        EXPECT_FALSE(r.isBroadcastConnected());
        EXPECT_EQ(r.getBroadcastState(), Recorder::BROADCAST_LOST);
        ASSERT_TRUE(server.start()) << server.log();
        feed(r, 1.0, position);
        EXPECT_FALSE(server.hasSource());
        gClockOffset = 15000.0;
        EXPECT_TRUE(waitFor(
            [&] {
                feed(r, 0.1, position);
                return server.hasSource();
            },
            10))
            << server.log();
        const std::string second = listen(server, r, 2.0, position, "second.mp3");
        const vxtest::RunResult decode = vxtest::run({"ffmpeg", "-v", "error", "-i", second, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        // A listener joining a running stream may start on a frame whose bit
        // reservoir lies in frames it never received; the decoder says so
        // once for that first frame. Anything else is a damaged stream.
        std::string errors = decode.err;
        const std::string joinedMidStream = "invalid new backstep -1\n";
        const bool oneLine = errors.find('\n') == errors.size() - 1;
        if (oneLine && errors.size() >= joinedMidStream.size() &&
            errors.compare(errors.size() - joinedMidStream.size(), joinedMidStream.size(), joinedMidStream) == 0)
            errors.clear();
        EXPECT_EQ(errors, "");
        EXPECT_GT(vxtest::readBytes(second).size(), 16000u);   // at least 1 s at 128 kbit/s
        EXPECT_EQ(r.getDroppedStreamFrames(), 0u);
    }
    setExactTimeSource(nullptr);
    EXPECT_TRUE(waitFor([&] { return !server.hasSource(); }, 5));
}

TEST(BroadcastTest, AShoutcastSourceLogsInThroughOK2AndItsTitleReachesTheServer) {
    ASSERT_TRUE(vxtest::requireTool("icecast2") && vxtest::requireTool("curl"));
    // A password with characters that mean something in a query.
    IcecastServer server("pw&mode=x");
    ASSERT_TRUE(server.start()) << server.log();
    Recorder r(Recorder::FORMAT_BROADCAST, 128.0f, kRate,
               config(std::to_string(server.shoutcastPort), "pw&mode=x", 0, "Shoutcast test"), 2);
    ASSERT_FALSE(r.isFailed()) << server.log();
    ASSERT_EQ(settled(r), Recorder::BROADCAST_LIVE) << r.getBroadcastFailure() << server.log();
    int64_t position = 0;
    feed(r, 0.5, position);
    EXPECT_TRUE(server.hasSource()) << server.status();
    const std::string title = "Artist & Friends - Song = One \xC3\xBC\xC3\xA9";
    r.updateTitle(title);
    EXPECT_TRUE(waitFor(
        [&] {
            feed(r, 0.1, position);
            return server.status().find("\"title\":\"" + title + "\"") != std::string::npos;
        },
        10))
        << server.status() << server.log();
}

TEST(BroadcastTest, AWrongPasswordOrNoServerFailsTheBroadcastAndSaysWhy) {
    ASSERT_TRUE(vxtest::requireTool("icecast2"));
    IcecastServer server("right");
    ASSERT_TRUE(server.start()) << server.log();
    const nettest::RefusingPort refusing;
    struct Case {
        std::string port;
        int type;
        const char* why;
    } cases[] = {
        {std::to_string(server.port), 1, "refused the login (\"HTTP/1.0 401"},
        {std::to_string(server.shoutcastPort), 0, "closed the connection without answering the login"},
        {refusing.text(), 1, "could not be reached (Connection refused)"},
    };
    for (const Case& c : cases) {
        Recorder r(Recorder::FORMAT_BROADCAST, 128.0f, kRate, config(c.port, "wrong", c.type, "x"), 2);
        EXPECT_FALSE(r.isFailed());
        int64_t position = 0;
        feed(r, 0.2, position);
        EXPECT_EQ(settled(r), Recorder::BROADCAST_FAILED) << c.port;
        EXPECT_EQ(r.getBroadcastFailure().rfind(c.why, 0), 0u) << r.getBroadcastFailure();
        EXPECT_EQ(r.getBroadcastFailure().find("wrong"), std::string::npos);   // never the password
        EXPECT_EQ(r.getParameter(4), 0.0) << "frames counted before a login";
    }
    EXPECT_FALSE(server.hasSource());
}

// A peer that accepts the connection and never answers: opening returns at
// once, the broadcast fails 5 s later, and closing while the login waits
// returns at once.
TEST(BroadcastTest, AServerThatNeverAnswersTheLoginHoldsNobodyUp) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t size = sizeof(address);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));   // the kernel accepts; nobody answers

    auto start = std::chrono::steady_clock::now();
    {
        Recorder r(Recorder::FORMAT_BROADCAST, 128.0f, kRate, config(port, "pw", 1, "x"), 2);
        EXPECT_LT(msSince(start), 500.0) << "opening waited for the server";
        EXPECT_EQ(r.getBroadcastState(), Recorder::BROADCAST_CONNECTING);
        EXPECT_EQ(settled(r, 4.5), Recorder::BROADCAST_CONNECTING);
        EXPECT_EQ(settled(r, 10), Recorder::BROADCAST_FAILED);  // 5 s, and a loaded machine may add some
        EXPECT_GE(msSince(start), 5000.0);
        EXPECT_EQ(r.getBroadcastFailure(), "did not answer the login within 5 s");
    }
    {
        Recorder r(Recorder::FORMAT_BROADCAST, 128.0f, kRate, config(port, "pw", 1, "x"), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        start = std::chrono::steady_clock::now();
    }
    EXPECT_LT(msSince(start), 500.0) << "closing waited for the login";
    close(listener);
}
