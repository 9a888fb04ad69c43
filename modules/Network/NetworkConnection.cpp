// NetworkConnection on POSIX sockets. See NetworkConnection.h for the
// threads. Sends use MSG_NOSIGNAL, so a peer that has gone gives an error
// instead of SIGPIPE; the listening socket takes SO_REUSEADDR, so a server
// can listen again while its old connection lingers in TIME_WAIT (a port
// another socket listens on still refuses the bind). Sockets are close-on-
// exec, so a program started meanwhile cannot keep a port open. A kept
// listening socket (setKeepListening) does not block: its listen thread
// waits for a client in poll, and the owner takes or turns away a waiting
// client without waiting.
#include "NetworkConnection.h"

#include "PlatformIndependent.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace {

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

constexpr int kCancelCheckMs = 50;   // a waiting connect looks at its cancel flag this often

bool cancelled(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_acquire); }

// Connects a non-blocking socket, waiting at most timeoutMs; 0 when connected,
// else the errno of the failure (ETIMEDOUT: no answer in time, ECANCELED).
int connectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs,
                  const std::atomic<bool>* cancel) {
    if (connect(fd, address, length) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    pollfd p{fd, POLLOUT, 0};
    for (int waited = 0;;) {
        if (cancelled(cancel))
            return ECANCELED;
        if (waited >= timeoutMs)
            return ETIMEDOUT;
        const int slice = std::min(kCancelCheckMs, timeoutMs - waited);
        const int r = poll(&p, 1, slice);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r > 0)
            break;
        waited += slice;
    }
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

// A name lookup that gives up after timeoutMs or when cancelled. The lookup
// itself cannot be stopped, so it runs on a thread of its own that owns its
// result from then on and frees it when nobody waits for it any more.
struct tLookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int result = EAI_AGAIN;
    addrinfo* found = nullptr;
};

addrinfo* lookUp(const std::string& host, const std::string& port, const addrinfo& hints, int timeoutMs,
                 const std::atomic<bool>* cancel) {
    auto state = std::make_shared<tLookup>();
    try {
        std::thread([state, host, port, hints] {
            addrinfo* found = nullptr;
            const int result = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
            std::lock_guard<std::mutex> g(state->lock);
            if (state->abandoned) {
                if (found)
                    freeaddrinfo(found);
                return;
            }
            state->result = result;
            state->found = found;
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock<std::mutex> g(state->lock);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!state->finished && !cancelled(cancel) && std::chrono::steady_clock::now() < end)
        state->done.wait_for(g, std::chrono::milliseconds(kCancelCheckMs));
    if (!state->finished) {
        state->abandoned = true;
        return nullptr;
    }
    if (state->result != 0) {
        if (state->found)
            freeaddrinfo(state->found);
        return nullptr;
    }
    return state->found;
}

// select() on one socket for one condition (0 read, 1 write, 2 error), not waiting.
int selectNow(int fd, int condition) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval zero{0, 0};
    return select(fd + 1, condition == 0 ? &set : nullptr, condition == 1 ? &set : nullptr,
                  condition == 2 ? &set : nullptr, &zero);
}

// The bytes waiting unread in the receive queue of the socket at the other
// end of the connection `fd`, asked of the system's socket diagnostics; -1
// when that socket is not on this machine (or the system does not tell).
long localPeerUnread(int fd) {
    sockaddr_storage self{}, peer{};
    socklen_t selfLength = sizeof self, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || self.ss_family != peer.ss_family ||
        (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = uint8_t(peer.ss_family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    // The peer's socket: its address is its source, ours its destination.
    inet_diag_sockid& id = ask.request.id;
    if (peer.ss_family == AF_INET) {
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        const auto& s = reinterpret_cast<const sockaddr_in&>(self);
        id.idiag_sport = p.sin_port;
        id.idiag_dport = s.sin_port;
        std::memcpy(id.idiag_src, &p.sin_addr, sizeof p.sin_addr);
        std::memcpy(id.idiag_dst, &s.sin_addr, sizeof s.sin_addr);
    } else {
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto& s = reinterpret_cast<const sockaddr_in6&>(self);
        id.idiag_sport = p.sin6_port;
        id.idiag_dport = s.sin6_port;
        std::memcpy(id.idiag_src, &p.sin6_addr, sizeof p.sin6_addr);
        std::memcpy(id.idiag_dst, &s.sin6_addr, sizeof s.sin6_addr);
    }
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const int link = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0)
        return -1;
    long unread = -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(link, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof ask)) {
        // The kernel answers within the send: the answer is there at once.
        alignas(nlmsghdr) char answer[1024];
        const ssize_t n = recv(link, answer, sizeof answer, MSG_DONTWAIT);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (n > 0 && NLMSG_OK(header, size_t(n)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            unread = long(static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_rqueue);
    }
    close(link);
    return unread;
}

} // namespace

NetworkConnection::~NetworkConnection() {
    disconnect();
    joinListenThread();
    closeConnection();
    const int l = listeningSocket.exchange(-1);
    if (l >= 0)
        close(l);
    networkReady = false;
}

// ---------------------------------------------------------------------------
// Server
// ---------------------------------------------------------------------------

int NetworkConnection::startServer(const std::string& portText, const std::string& hostText) {
    joinListenThread();
    const int kept = listeningSocket.exchange(-1);
    if (kept >= 0)
        close(kept);
    port = portText;
    host = hostText;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (!hostText.empty())
        hints.ai_flags |= AI_NUMERICHOST;
    if (getaddrinfo(hostText.empty() ? nullptr : hostText.c_str(), portText.c_str(), &hints, &found) != 0 || !found)
        return -1;
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(found);
        return -2;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // The client's data waits in a small buffer (the accepted socket takes
    // it over): a client that sends faster than its commands are taken is
    // held back by the connection instead of piling up megabytes.
    const int buffer = kServerReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    const bool bound = bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    if (!bound) {
        close(fd);
        return -3;
    }
    if (listen(fd, 128) != 0) {
        close(fd);
        return -4;
    }
    if (keepListening)
        setNonBlocking(fd);
    isServer = true;
    connectionSocket = -1;
    listeningSocket = fd;
    listening = true;
    listenThread = createThread(&NetworkConnection::listenThread_Proc, this, 0, "NetworkListenThread");
    if (!listenThread) {
        listening = false;
        listeningSocket = -1;
        close(fd);
        return -4;
    }
    return 0;
}

void* NetworkConnection::listenThread_Proc(void* arg) {
    auto* self = static_cast<NetworkConnection*>(arg);
    const int l = self->listeningSocket.load();
    int client;
    for (;;) {
        client = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        if (errno == EINTR)
            continue;
        // A kept listening socket: wait for a client, or for the shutdown
        // that ends the wait (the socket then reports a hang-up).
        pollfd p{l, POLLIN, 0};
        poll(&p, 1, -1);
    }
    // One client only: the listening socket goes (so a second client is
    // refused) unless it is kept; it goes in every case when the wait failed.
    if (client < 0 || !self->keepListening) {
        const int owned = self->listeningSocket.exchange(-1);
        if (owned >= 0)
            close(owned);
    }
    // No longer listening before connected: an owner that sees the client
    // may join this thread without waking it.
    self->listening.store(false, std::memory_order_release);
    if (client >= 0)
        self->adopt(client);
    return nullptr;
}

void NetworkConnection::adopt(int client) {
    const int yes = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    setNonBlocking(client);
    lastActivity = timeGetExactTime();
    accepted.fetch_add(1, std::memory_order_acq_rel);
    connectionSocket.store(client, std::memory_order_release);
    connected.store(true, std::memory_order_release);
}

void NetworkConnection::listenAgain() {
    if (!keepListening || listeningSocket.load() < 0) {
        startServer(port, host);
        return;
    }
    joinListenThread();   // it ended with the client it accepted
    listening = true;
    listenThread = createThread(&NetworkConnection::listenThread_Proc, this, 0, "NetworkListenThread");
    if (!listenThread)
        listening = false;
}

bool NetworkConnection::clientWaiting() const {
    const int l = listeningSocket.load();
    if (!keepListening || l < 0 || !isConnected())
        return false;
    pollfd p{l, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool NetworkConnection::peerClosed() const {
    const int fd = connectionSocket.load(std::memory_order_acquire);
    if (fd < 0)
        return false;
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool NetworkConnection::takeWaitingClient() {
    const int l = listeningSocket.load();
    if (!keepListening || l < 0 || !isConnected())
        return false;
    const int client = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return false;
    const int fd = connectionSocket.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    closeConnection();
    adopt(client);
    return true;
}

void NetworkConnection::turnAwayWaitingClient() {
    const int l = listeningSocket.load();
    if (!keepListening || l < 0 || !isConnected())
        return;
    const int client = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    shutdown(client, SHUT_RDWR);
    close(client);
}

void NetworkConnection::joinListenThread() {
    if (!listenThread)
        return;
    const int l = listeningSocket.load();
    if (l >= 0 && listening.load(std::memory_order_acquire))
        shutdown(l, SHUT_RDWR);   // wakes the accept
    pthread_join(*listenThread, nullptr);
    delete listenThread;
    listenThread = nullptr;
}

// ---------------------------------------------------------------------------
// Client
// ---------------------------------------------------------------------------

int NetworkConnection::networkConnect(const std::string& host, const std::string& portText) {
    connectTime = timeGetExactTime();
    if (!networkReady)
        return -1;
    disconnect();
    joinListenThread();
    closeConnection();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    lastErrno = 0;
    addrinfo* found = lookUp(host, portText, hints, kLookupTimeoutMs, cancel);
    if (cancelled(cancel)) {
        if (found)
            freeaddrinfo(found);
        lastErrno = ECANCELED;
        return -1;
    }
    if (!found)
        return -2;
    bool madeSocket = false;
    int result = -3;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        madeSocket = true;
        setNonBlocking(fd);
        const int error = connectWithin(fd, a->ai_addr, a->ai_addrlen, kConnectTimeoutMs, cancel);
        if (error != 0) {
            lastErrno = error;
            close(fd);
            if (error == ECANCELED)
                break;
            continue;
        }
        isServer = false;
        lastActivity = timeGetExactTime();
        connectionSocket = fd;
        connected = true;
        result = 0;
        break;
    }
    freeaddrinfo(found);
    if (result != 0 && madeSocket)
        result = lastErrno == ECANCELED ? -1 : -4;
    return result;
}

// ---------------------------------------------------------------------------
// Receiving and sending
// ---------------------------------------------------------------------------

std::string NetworkConnection::receiveMsg() {
    const int fd = connectionSocket.load(std::memory_order_acquire);
    if (fd < 0 || !isConnected())
        return std::string();
    char buffer[kReceiveBytes];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
        lastActivity = timeGetExactTime();
        return std::string(buffer, static_cast<size_t>(n));
    }
    if (n < 0)
        return std::string();   // nothing waiting
    // The peer closed its side. After a quiet spell the socket is probed
    // (without waiting) and dropped when it shows no life.
    if (timeGetExactTime() - lastActivity <= kIdleProbeMs)
        return std::string();
    int count = selectNow(fd, 0);
    if (count >= selectNow(fd, 1))
        count = selectNow(fd, 1);
    if (count >= selectNow(fd, 2))
        count = selectNow(fd, 2);
    if (count > 0) {
        lastActivity = timeGetExactTime();
        return std::string();
    }
    closeClient();   // a server is there for the next client
    return std::string();
}

bool NetworkConnection::flushPending() {
    const int fd = connectionSocket.load(std::memory_order_acquire);
    while (pendingStart < pending.size()) {
        const ssize_t n =
            send(fd, pending.data() + pendingStart, pending.size() - pendingStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pendingStart += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;   // the socket buffer is full: the rest waits for the next call
        return false;
    }
    if (pendingStart == pending.size()) {
        pending.clear();
        pendingStart = 0;
    } else if (pendingStart > 65536) {
        pending.erase(0, pendingStart);
        pendingStart = 0;
    }
    return true;
}

int NetworkConnection::sendMsg(const std::string& bytes) {
    // An empty text sends nothing of its own; it passes on queued bytes.
    if (bytes.empty() && (pendingBytes() == 0 || !isConnected()))
        return 0;
    if (!isConnected())
        return -1;
    auto overLimit = [&] {
        return queueLimit > 0 && !bytes.empty() && pendingBytes() > 0 && pendingBytes() + bytes.size() > queueLimit;
    };
    // At the limit the socket may have taken some since the last call.
    bool ok = !overLimit() || flushPending();
    if (ok && overLimit()) {
        ++dropped;
        return 0;
    }
    if (ok) {
        pending += bytes;
        ok = flushPending();
    }
    if (ok)
        return 0;
    closeConnection();
    if (isServer)
        listenAgain();   // a new client may connect
    return -1;
}

size_t NetworkConnection::unsentBytes() const {
    const int fd = connectionSocket.load(std::memory_order_acquire);
    int queued = 0;
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return pendingBytes() + size_t(queued);
}

size_t NetworkConnection::unreadBytes() const {
    const int fd = connectionSocket.load(std::memory_order_acquire);
    if (fd < 0)
        return 0;
    const long waiting = localPeerUnread(fd);
    if (waiting < 0)
        return unsentBytes();
    // A peer on this machine has what the system sent it in its receive
    // queue at once, acknowledged or not yet: the system's bytes not sent
    // yet, then those.
    int notSent = 0;
    if (ioctl(fd, SIOCOUTQNSD, &notSent) != 0 || notSent < 0)
        notSent = 0;
    return pendingBytes() + size_t(notSent) + size_t(waiting);
}

void NetworkConnection::closeClient() {
    if (!isConnected())
        return;
    const int fd = connectionSocket.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    closeConnection();
    if (isServer)
        listenAgain();
}

void NetworkConnection::closeConnection() {
    const int fd = connectionSocket.exchange(-1);
    if (fd >= 0)
        close(fd);
    connected = false;
    pending.clear();
    pendingStart = 0;
}

void NetworkConnection::disconnect() {
    // A waiting listen thread ends first, so it cannot hand over a client
    // after the connection was closed.
    joinListenThread();
    listening = false;
    const int kept = listeningSocket.exchange(-1);
    if (kept >= 0)
        close(kept);
    if (isConnected()) {
        const int fd = connectionSocket.load();
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
        closeConnection();
    }
}
