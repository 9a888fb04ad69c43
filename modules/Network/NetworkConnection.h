// NetworkConnection: the program's one TCP endpoint. It is either a server
// that waits for exactly one client (startServer) or a client of a host and
// port (networkConnect). Both directions carry raw bytes without framing.
//
// Threads: the owner calls every operation from one thread at a time. A
// server's listen thread ("NetworkListenThread") only accepts the client and
// publishes it through atomics; the owner polls isConnected.
//
// Nothing here waits on the network except the client's connect: the name
// lookup (at most kLookupTimeoutMs) and the connection (at most
// kConnectTimeoutMs), both cut short when the owner's cancel flag is set. A
// receive takes what has arrived, a send queues what the socket cannot take
// yet and passes it on at the next call. An owner whose peer may never read
// bounds that queue (setQueueLimit): texts beyond it are dropped whole and
// counted, so the stream stays made of whole messages.
//
// A server may keep listening while it serves its client (setKeepListening):
// a client that connects meanwhile then waits in the listen queue until the
// owner takes it in the served one's place or turns it away, so the owner
// decides who holds the one place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <pthread.h>

class NetworkConnection {
public:
    static constexpr int kReceiveBytes = 512;       // most bytes one receiveMsg returns
    static constexpr double kIdleProbeMs = 2000.0;  // silence after the peer closed before it is dropped
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kLookupTimeoutMs = 5000;
    static constexpr int kServerReceiveBuffer = 65536;   // bytes a server's client may have waiting (the system doubles it)

    NetworkConnection() = default;
    virtual ~NetworkConnection();
    NetworkConnection(const NetworkConnection&) = delete;
    NetworkConnection& operator=(const NetworkConnection&) = delete;

    // Keeps the listening socket open while a client is served (set before
    // startServer; off by default, when the listening socket goes with the
    // first client and a second one is refused).
    void setKeepListening(bool on) { keepListening = on; }
    // Listens for one client on the IPv4 address `host` (empty: every local
    // interface). 0 started, -1 the address or port could not be resolved,
    // -2 no socket, -3 bind failed (port in use), -4 listen failed or the
    // listen thread could not start. A restart after a failed send listens
    // on the same address again.
    int startServer(const std::string& port, const std::string& host = std::string());
    // Connects to host:port (any address family). 0 connected, -1 the
    // network is not ready or the cancel flag was set, -2 the name could not
    // be resolved in time, -3 no socket could be made, -4 every connect
    // failed (lastError() holds the last connect's errno, ETIMEDOUT when the
    // peer did not answer in time).
    int networkConnect(const std::string& host, const std::string& port);
    // A flag that, once set by another thread, ends a connect that is
    // waiting (within about 50 ms). Null: none.
    void setCancelFlag(const std::atomic<bool>* flag) { cancel = flag; }
    int lastError() const { return lastErrno; }
    bool isConnected() const { return connected.load(std::memory_order_acquire); }
    // What has arrived, at most kReceiveBytes bytes (any byte values); empty
    // when nothing has. A peer that closed its side is dropped on the first
    // call more than kIdleProbeMs after the last data; the check never waits.
    // A server then listens again for the next client.
    std::string receiveMsg();
    // Sends the bytes: 0 when they were sent, queued or dropped at the
    // queue's limit (also for an empty text, which only passes on queued
    // bytes), -1 when the connection failed and was closed (a server then
    // listens again on its port). A full socket buffer is not an error: the
    // rest waits for the next call.
    int sendMsg(const std::string& bytes);
    // Bytes accepted by sendMsg that the socket has not taken yet.
    size_t pendingBytes() const { return pending.size() - pendingStart; }
    // At most this many bytes wait for the socket (0: no limit, the start
    // value): a text that would queue beyond it while bytes still wait is
    // dropped whole and counted in droppedTexts (a running count).
    void setQueueLimit(size_t bytes) { queueLimit = bytes; }
    uint64_t droppedTexts() const { return dropped; }
    // Bytes sent that the peer has not acknowledged yet: those queued here
    // and those in the system's send queue. 0 once the peer's side took
    // everything.
    size_t unsentBytes() const;
    // Bytes sent that the peer's program has not read yet: the unsent ones
    // and, when the peer is a socket on this machine, those waiting in its
    // receive queue (the system's socket diagnostics tell them). For a peer
    // elsewhere only its acknowledgements can be seen: the unsent bytes.
    // Asks the system a few times; not for every frame.
    size_t unreadBytes() const;
    // With keep-listening, while a client is served: whether another one
    // waits in the listen queue; taking it in the served one's place (the
    // served one is closed; false when none waited, the served one stays);
    // turning it away (accepted and closed at once).
    bool clientWaiting() const;
    // Whether the peer has closed its side (or the connection failed), seen
    // at once, before what it sent last is read.
    bool peerClosed() const;
    bool takeWaitingClient();
    void turnAwayWaitingClient();
    // A server counts the clients it accepted; an owner that keeps state per
    // client compares this number to notice a new client, also one that came
    // between two of its calls.
    unsigned clientNumber() const { return accepted.load(std::memory_order_acquire); }
    // Closes the connection; a server listens again for the next client.
    void closeClient();
    void disconnect();

private:
    static void* listenThread_Proc(void* self);
    void joinListenThread();
    bool flushPending();   // false on a send error
    void closeConnection();
    // A server whose client went: listens again (on the kept socket, with
    // keep-listening).
    void listenAgain();
    // The accepted socket `client` becomes the connection (listen thread, or
    // the owner taking a waiting client).
    void adopt(int client);

    std::atomic<int> connectionSocket{-1};
    std::atomic<int> listeningSocket{-1};
    std::atomic<bool> networkReady{true};
    std::atomic<bool> connected{false};
    std::atomic<bool> listening{false};
    bool isServer = false;
    bool keepListening = false;
    std::string port;
    std::string host;              // the address a server listens on ("" every interface)
    double connectTime = 0.0;      // ms, program clock
    double lastActivity = 0.0;     // ms, program clock
    pthread_t* listenThread = nullptr;
    std::string pending;           // queued bytes from pendingStart on
    size_t pendingStart = 0;
    size_t queueLimit = 0;         // bytes; 0 no limit
    uint64_t dropped = 0;          // texts dropped at the limit
    std::atomic<unsigned> accepted{0};
    const std::atomic<bool>* cancel = nullptr;
    int lastErrno = 0;
};
