// The credential store looks for the session bus's Secret Service on a
// thread of its own: making it does not wait for the bus (the program makes
// it at the start of its core's construction), the first question does.
// The session bus is a socket of the test's own that takes each connection,
// says nothing for a while and then hangs up, so the store goes on in memory.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "CredentialStore.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A listening Unix socket that counts the connections it is offered and
// closes each one `hold` after taking it, without a word.
class SilentBus {
public:
    SilentBus(const std::string& path, std::chrono::milliseconds hold) : hold_(hold) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0) return;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (poll(&ready, 1, 20) <= 0) continue;
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) continue;
                ++connections;
                const auto until = Clock::now() + hold_;
                while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                close(client);
            }
        });
    }
    ~SilentBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    std::atomic<int> connections{0};

private:
    std::chrono::milliseconds hold_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(CredentialStoreTest, MakingTheStoreDoesNotWaitForTheBusTheFirstQuestionDoes) {
    vxtest::TempDir dir;
    const std::string socketPath = dir.file("bus");
    SilentBus bus(socketPath, std::chrono::milliseconds(1500));
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    {
        const auto made = Clock::now();
        CredentialStore store("VellmixTest");
        EXPECT_LT(secondsSince(made), 0.75) << "making the store waited for the session bus";
        // The bus hangs up after its silence: the store keeps values in memory.
        EXPECT_EQ(store.get("PASSWORD"), "");
        EXPECT_GE(secondsSince(made), 1.0) << "the first question did not wait for the look-up";
        EXPECT_GE(bus.connections.load(), 1) << "the Secret Service was not looked for";
        EXPECT_FALSE(store.usesKeyring());
        EXPECT_TRUE(store.set("PASSWORD", "pw"));
        EXPECT_EQ(store.get("PASSWORD"), "pw");
        const int after = bus.connections.load();
        EXPECT_EQ(store.get("OTHER"), "");
        EXPECT_EQ(bus.connections.load(), after) << "the Secret Service was looked for again";
    }
    {
        // A store let go while its look-up still waits for the bus ends cleanly.
        CredentialStore store("VellmixTest");
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
