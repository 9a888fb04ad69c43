// The lighting link's clients over plain sockets: a client that leaves is
// followed by the next one, a client that floods commands cannot queue more
// than a few frames of work, and commands leave no scripts behind (a waiting
// one runs to its end first). The link listens on a free port of 127.0.0.1
// here, as it does on 8001 with the "-lumatrix" switch.
#include "VellmixTestUtil.h"

#include "NetTestUtil.h"
#include "NetworkConnection.h"
#include "Skin.h"
#include "VellmixSkinInterface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using vellmixtest::AppFixture;

namespace {

class LightingLinkClientsTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ui = new VellmixSkinInterface(app);
        skin = new Skin(ui);
        app->skin = skin;
        app->skinInterface = ui;
        port = nettest::freePort();
        app->lightingLink = new NetworkConnection();
        ASSERT_EQ(app->lightingLink->startServer(std::to_string(port), "127.0.0.1"), 0);
    }
    void TearDown() override {
        app->skin = nullptr;
        app->skinInterface = nullptr;
        AppFixture::TearDown();
        delete skin;
        delete ui;
    }
    // A connected client socket (-1 when it could not connect).
    int connectClient() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // One frame tick; the program clock (the test's) follows real time.
    void frame() {
        vellmixtest::gNow =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        app->update();
    }
    // Frames until the condition holds.
    bool framesUntil(const std::function<bool()>& done, double seconds) {
        return nettest::waitFor(
            [&] {
                frame();
                return done();
            },
            seconds);
    }
    std::string variable(const std::string& name) { return skin->getVariable(name); }

    VellmixSkinInterface* ui = nullptr;
    Skin* skin = nullptr;
    int port = 0;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

bool sendAll(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

TEST_F(LightingLinkClientsTest, AClientThatLeavesIsFollowedByTheNext) {
    for (int client = 1; client <= 3; ++client) {
        SCOPED_TRACE(client);
        const int fd = connectClient();
        ASSERT_GE(fd, 0) << "the link does not listen any more";
        ASSERT_TRUE(framesUntil([&] { return app->lightingLink->isConnected(); }, 5));
        ASSERT_TRUE(sendAll(fd, "<cmd>setvar who " + std::to_string(client) + "</cmd>"));
        EXPECT_TRUE(framesUntil([&] { return variable("who") == std::to_string(client); }, 5));
        close(fd);
        // The link notices the close through its receives (it sends nothing
        // without fresh deck frames) and listens again.
        EXPECT_TRUE(framesUntil([&] { return !app->lightingLink->isConnected(); }, 5));
    }
}

TEST_F(LightingLinkClientsTest, AFloodOfCommandsQueuesAFewFramesOfWorkAndKeepsNoScripts) {
    const size_t scriptsBefore = skin->scripts.size();
    frame();
    int fd = connectClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(framesUntil([&] { return app->lightingLink->isConnected(); }, 5));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    // The client sends distinct commands as fast as the connection takes
    // them for 2 s, while the program runs its frames.
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        std::string pending;
        long next = 0;
        while (!stop.load()) {
            while (pending.size() < 65536) pending += "<cmd>setvar n " + std::to_string(next++) + "</cmd>";
            const ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (n > 0) {
                pending.erase(0, size_t(n));
                sent += n;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    double slowest = 0;
    while (std::chrono::steady_clock::now() < end) {
        const auto before = std::chrono::steady_clock::now();
        frame();
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                               before).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    flood.join();
    EXPECT_GT(sent.load(), 1000000) << "the client could not send much";
    // Once the client stops, what it left in the connection runs out within
    // a second or two (a command every frame, 512 bytes a frame, took
    // minutes), and no frame ran long.
    const auto stopped = std::chrono::steady_clock::now();
    std::string seen = variable("n");
    int unchanged = 0;
    while (unchanged < 10 && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(20)) {
        frame();
        unchanged = variable("n") == seen ? unchanged + 1 : 0;
        seen = variable("n");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double tail = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped).count();
    std::printf("flood: %ld bytes sent in 2 s, the program done %.0f ms after the client stopped, "
                "slowest frame %.1f ms\n", sent.load(), tail, slowest);
    EXPECT_LT(tail, 3000.0);
    EXPECT_LT(slowest, 500.0);
    EXPECT_FALSE(seen.empty()) << "no command ran";
    EXPECT_EQ(skin->scripts.size(), scriptsBefore) << "commands kept as scripts";
    EXPECT_NE(vxtest::readFile(support() + "/" + Vellmix::kLogFileName).find("commands faster than they can run"),
              std::string::npos);

    // The flood may end inside a command: the next client starts afresh.
    close(fd);
    ASSERT_TRUE(framesUntil([&] { return !app->lightingLink->isConnected(); }, 5));
    fd = connectClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(framesUntil([&] { return app->lightingLink->isConnected(); }, 5));
    // A command that waits runs to its end and is then freed too.
    ASSERT_TRUE(sendAll(fd, "<cmd>setvar step one\\nwait 200 ms\\nsetvar step two</cmd>"));
    EXPECT_TRUE(framesUntil([&] { return variable("step") == "one"; }, 5));
    EXPECT_EQ(app->lightingLinkWaiting.size(), 1u);
    EXPECT_TRUE(framesUntil([&] { return variable("step") == "two"; }, 5));
    frame();
    EXPECT_TRUE(app->lightingLinkWaiting.empty());
    EXPECT_EQ(skin->scripts.size(), scriptsBefore);
    close(fd);
}

}  // namespace
