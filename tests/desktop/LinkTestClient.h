// The lighting program of the program tests: a client of the link
// ("-lumatrix") that sends commands and keeps the arrival time of every piece
// of the program's per-frame deck messages and what they said. A client made
// not to read reads nothing, with a small window (a 4 KiB receive buffer,
// 536-byte segments, so the system holds little of what the program sends
// it) or with the system's usual one (which takes in megabytes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

using Clock = std::chrono::steady_clock;

// Waits by the clock, looking every 50 ms, until `done` holds; false after `seconds`.
inline bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A loopback address of this test process's own (127.0.a.b, from its pid)
// for the link to listen on (the settings' LUMATRIXADDRESS), so that its
// program never meets another test's program on 127.0.0.1:8001.
inline std::string ownLoopbackAddress() {
    const pid_t self = getpid();
    return "127.0." + std::to_string(1 + self / 250 % 250) + "." + std::to_string(2 + self % 250);
}

class LinkClient {
public:
    explicit LinkClient(bool reads = true, bool smallWindow = true) : reads_(reads), smallWindow_(smallWindow) {}
    // Connects to address:port, trying for `seconds`.
    bool connectTo(int port, double seconds, const std::string& address = "127.0.0.1") {
        const auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (Clock::now() < end) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            if (!reads_ && smallWindow_) {
                const int buffer = 4096, segment = 536;
                setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
                setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
            }
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
                if (reads_) reader_ = std::thread([this] { read(); });
                return true;
            }
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool command(const std::string& script) { return sendBytes("<cmd>" + script + "</cmd>"); }
    // The client's own port (0 when not connected).
    int localPort() const {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        return fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0 ? ntohs(a.sin_port) : 0;
    }
    bool sendBytes(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Distinct commands (each sets a script variable) as fast as the
    // connection takes them, for `seconds`; how many were sent. A send that
    // waits 5 s ends it.
    long flood(double seconds) {
        const timeval wait{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        const auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        long sent = 0;
        std::string batch;
        while (Clock::now() < end) {
            batch.clear();
            long next = sent;
            while (batch.size() < 65536) batch += "<cmd>setvar flood " + std::to_string(next++) + "</cmd>";
            if (send(fd_, batch.data(), batch.size(), MSG_NOSIGNAL) != ssize_t(batch.size())) break;
            sent = next;
        }
        return sent;
    }
    // Bytes that arrived and were not read yet.
    long unread() const {
        int n = 0;
        return ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    // For a client that does not read: opens its window (its buffer and the
    // window's clamp, which a small buffer set at the connect keeps small)
    // and reads as fast as it can for `seconds`; the bytes read and whether
    // the program closed the connection meanwhile.
    std::pair<size_t, bool> drain(double seconds) {
        const int buffer = 1 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        setsockopt(fd_, IPPROTO_TCP, TCP_WINDOW_CLAMP, &buffer, sizeof buffer);
        size_t total = 0;
        char bytes[65536];
        const auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1) <= 0)
                continue;
            const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
            if (n <= 0) return {total, true};
            total += size_t(n);
        }
        return {total, false};
    }
    // Arrival times of the deck messages since `from`.
    std::vector<Clock::time_point> arrivals(Clock::time_point from) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Clock::time_point> out;
        for (const auto& t : times_)
            if (t >= from) out.push_back(t);
        return out;
    }
    size_t bytes() {
        std::lock_guard<std::mutex> g(lock_);
        return bytes_;
    }
    // Whether deck `deck` played in the last message about it: 1 or 0, -1
    // when none came.
    int playing(int deck) {
        std::lock_guard<std::mutex> g(lock_);
        const size_t at = text_.rfind("<SPEC><P>" + std::to_string(deck) + "</P>");
        const size_t pl = at == std::string::npos ? at : text_.find("<PL>", at);
        return pl == std::string::npos || pl + 4 >= text_.size() ? -1 : text_[pl + 4] - '0';
    }
    // How often `what` came in what was read.
    int count(const std::string& what) {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (size_t at = text_.find(what); at != std::string::npos; at = text_.find(what, at + what.size())) ++n;
        return n;
    }
    // True once the program closed the connection (a reading client only).
    bool closed() {
        std::lock_guard<std::mutex> g(lock_);
        return closed_;
    }
    void leave() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    ~LinkClient() { leave(); }

private:
    void read() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> g(lock_);
            if (n <= 0) {
                closed_ = true;
                return;
            }
            bytes_ += size_t(n);
            text_.append(buffer, size_t(n));
            if (std::string(buffer, size_t(n)).find("</SPEC>") != std::string::npos) times_.push_back(Clock::now());
        }
    }
    bool reads_, smallWindow_;
    int fd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<Clock::time_point> times_;
    size_t bytes_ = 0;
    std::string text_;
    bool closed_ = false;
};

}  // namespace linktest
