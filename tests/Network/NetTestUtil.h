// Helpers of the network tests: a peer program (socat, nc, icecast2) run in
// the background without a shell, fed through a pipe and writing to a file,
// stopped by its pid; a free TCP port; waiting for a condition.
#pragma once

#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nettest {

class Peer {
public:
    // Starts argv; its standard output and error go to outPath ("" discards
    // them), its standard input is a pipe this object keeps open.
    Peer(const std::vector<std::string>& argv, const std::string& outPath = std::string()) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        const std::string out = outPath.empty() ? "/dev/null" : outPath;
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        input = in[1];
    }
    ~Peer() { stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }
    bool write(const std::string& bytes) { return ::write(input, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
    void closeInput() {
        if (input >= 0)
            close(input);
        input = -1;
    }
    // Ends the program (SIGTERM, then SIGKILL after 5 s) and reaps it.
    void stop() {
        closeInput();
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // Waits for the program to end by itself; its exit code, -1 on a time-out.
    int wait(double seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid = -1;
    int input = -1;
};

// A TCP port nobody listens on now (and, for `pair`, its next one too),
// below the kernel's range of ephemeral ports (32768 and up here): a port
// from that range, free when looked at, can be taken by any connection's
// own end before the server binds it (the pair's second port most of all,
// as the server binds it last), which left a test's server without its
// source port now and then in full runs. Picked at random, so that tests
// side by side rarely look at the same one.
inline int freePort(bool pair = false) {
    static unsigned seed = unsigned(getpid()) * 2654435761u ^
                           unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    auto bindable = [](int port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        if (fd >= 0) close(fd);
        return ok;
    };
    constexpr int kLowest = 20000, kCount = 12000; // 20000-31999
    for (int attempt = 0; attempt < 200; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        const int port = kLowest + int((seed >> 8) % unsigned(kCount));
        if (bindable(port) && (!pair || bindable(port + 1))) return port;
    }
    return 0;
}

// A port that refuses connections for as long as this lives: bound and never
// listening, so no other test can listen on it meanwhile and the kernel never
// hands it out as a connection's own port (a connection from an ephemeral port
// to itself would otherwise succeed now and then).
struct RefusingPort {
    RefusingPort() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~RefusingPort() {
        if (fd >= 0)
            close(fd);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::string text() const { return std::to_string(port); }
    int fd = -1;
    int port = 0;
};

// Polls `done` every 10 ms for at most `seconds`; its last answer.
inline bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace nettest
