// The credential store looks for the session bus's Secret Service at its
// first use, not when it is made (the program makes it while starting).
// The session bus is a socket of the test's own: a store just made has not
// connected to it; the first question connects (the socket is then closed
// at once, so the store goes on in memory and says so).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "CredentialStore.h"
#include "TestSupport.h"

namespace {

// A listening Unix socket that counts the connections it is offered and
// closes each at once.
class FakeBus {
public:
    explicit FakeBus(const std::string& path) {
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
                close(client);
            }
        });
    }
    ~FakeBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    std::atomic<int> connections{0};

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(CredentialStoreTest, TheSecretServiceIsLookedForAtTheFirstUseOnly) {
    vxtest::TempDir dir;
    const std::string socketPath = dir.file("bus");
    FakeBus bus(socketPath);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    {
        CredentialStore store("VellmixTest");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(bus.connections.load(), 0) << "the store connected when it was made";
        // The bus hangs up: the store keeps its values in memory.
        EXPECT_EQ(store.get("PASSWORD"), "");
        EXPECT_GE(bus.connections.load(), 1) << "the first question did not look for the Secret Service";
        EXPECT_FALSE(store.usesKeyring());
        EXPECT_TRUE(store.set("PASSWORD", "pw"));
        EXPECT_EQ(store.get("PASSWORD"), "pw");
        const int after = bus.connections.load();
        EXPECT_EQ(store.get("OTHER"), "");
        EXPECT_EQ(bus.connections.load(), after) << "the Secret Service was looked for again";
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
