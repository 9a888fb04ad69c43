// SerialConnection against a pair of pseudo-terminals joined by socat: one end
// is opened by its /dev name, the other is read and written by the test;
// `stty -F` reads the line settings back.
#include "NetTestUtil.h"
#include "SerialConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using nettest::Peer;
using nettest::waitFor;

namespace {

// socat joins two ptys, linked as dir/a and dir/b once they exist.
struct PtyPair {
    explicit PtyPair(const vxtest::TempDir& dir)
        : a(dir.file("a")), b(dir.file("b")),
          socat({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}) {
        ready = socat.started() && waitFor([&] { return access(a.c_str(), F_OK) == 0 && access(b.c_str(), F_OK) == 0; }, 10);
    }
    // The device name under /dev ("pts/N") of a link.
    static std::string devName(const std::string& link) {
        char target[PATH_MAX] = {};
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        const std::string path = n > 0 ? std::string(target, size_t(n)) : std::string();
        return path.rfind("/dev/", 0) == 0 ? path.substr(5) : std::string();
    }
    std::string a, b;
    Peer socat;
    bool ready = false;
};

std::string readAll(int fd, size_t want, double seconds) {
    std::string got;
    waitFor([&] {
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) got.append(buffer, size_t(n));
        return got.size() >= want;
    }, seconds);
    return got;
}

} // namespace

TEST(SerialConnectionTest, OpensAt8N1AndCarriesBytesBothWays) {
    ASSERT_TRUE(vxtest::requireTool("socat") && vxtest::requireTool("stty"));
    vxtest::TempDir dir;
    PtyPair pair(dir);
    ASSERT_TRUE(pair.ready);
    const std::string name = PtyPair::devName(pair.a);
    ASSERT_FALSE(name.empty());

    SerialConnection serial;
    EXPECT_EQ(serial.sendMsg("x"), 0);                 // closed
    EXPECT_EQ(serial.receiveMsg(), "");
    // Start from settings the connection must change (a pty keeps cs8 and
    // -parenb whatever is asked, but takes two stop bits and the speed).
    ASSERT_TRUE(vxtest::runOk({"stty", "-F", "/dev/" + name, "cstopb", "9600"}));
    ASSERT_TRUE(serial.connect(name, 19200));
    EXPECT_TRUE(serial.isConnected());
    EXPECT_EQ(serial.portName(), name);
    const vxtest::RunResult stty = vxtest::run({"stty", "-a", "-F", "/dev/" + name});
    ASSERT_EQ(stty.exitCode, 0) << stty.err;
    EXPECT_NE(stty.out.find("speed 19200 baud"), std::string::npos) << stty.out;
    std::string words = " " + stty.out + " ";
    for (char& c : words)
        if (c == '\n' || c == ';') c = ' ';
    for (const char* flag : {"cs8", "-parenb", "-cstopb", "clocal", "cread"})
        EXPECT_NE(words.find(std::string(" ") + flag + " "), std::string::npos) << flag << "\n" << stty.out;

    const int far = open(pair.b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(far, 0);
    // Every byte value passes, both ways.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += char(i);
    EXPECT_EQ(serial.sendMsg(bytes), 1);
    EXPECT_EQ(readAll(far, bytes.size(), 10), bytes);
    ASSERT_EQ(write(far, "\x00hello\xff", 7), 7);
    std::string back;
    waitFor([&] { back += serial.receiveMsg(); return back.size() >= 7; }, 10);
    EXPECT_EQ(back, std::string("\x00hello\xff", 7));
    EXPECT_EQ(serial.receiveMsg(), "");                // nothing more waiting
    EXPECT_EQ(serial.sendMsg(""), 1);                  // empty: nothing written, still success
    EXPECT_EQ(readAll(far, 1, 0.3), "");
    close(far);

    serial.disconnect();
    EXPECT_FALSE(serial.isConnected());
    EXPECT_EQ(serial.sendMsg("x"), 0);
}

TEST(SerialConnectionTest, RefusesMissingDevicesAndUnknownSpeeds) {
    ASSERT_TRUE(vxtest::requireTool("socat"));
    vxtest::TempDir dir;
    PtyPair pair(dir);
    ASSERT_TRUE(pair.ready);
    SerialConnection serial;
    EXPECT_FALSE(serial.connect("vellmix-no-such-port", 9600));
    EXPECT_FALSE(serial.isConnected());
    EXPECT_FALSE(serial.connect("null", 9600));        // exists, but is no terminal
    EXPECT_FALSE(serial.isConnected());
    EXPECT_FALSE(serial.connect(PtyPair::devName(pair.a), 12345));
    EXPECT_FALSE(serial.isConnected());
    // An open port is reopened by the next connect.
    ASSERT_TRUE(serial.connect(PtyPair::devName(pair.a), 115200));
    ASSERT_TRUE(serial.connect(PtyPair::devName(pair.a), 9600));
    EXPECT_TRUE(serial.isConnected());
    EXPECT_EQ(serial.lineSpeed(), 9600);
}

TEST(SerialConnectionTest, APeerThatStopsReadingTimesTheSendOutAndThePortStaysOpen) {
    ASSERT_TRUE(vxtest::requireTool("socat"));
    vxtest::TempDir dir;
    PtyPair pair(dir);
    ASSERT_TRUE(pair.ready);
    SerialConnection serial;
    ASSERT_TRUE(serial.connect(PtyPair::devName(pair.a), 38400));
    // socat stopped: nothing drains our pty any more, so its buffer fills.
    ASSERT_EQ(kill(pair.socat.processId(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serial.sendMsg(std::string(4 << 20, 'x')), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pair.socat.processId(), SIGCONT);
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 15.0);
    EXPECT_TRUE(serial.isConnected());
}
