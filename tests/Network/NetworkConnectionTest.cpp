// NetworkConnection against real peers: socat and nc (netcat-openbsd) as
// clients of our server and as servers of our client.
#include "NetTestUtil.h"
#include "NetworkConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using nettest::Peer;
using nettest::waitFor;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Connects our client to a peer server that may still be starting.
int connectWhenListening(NetworkConnection& c, const std::string& port) {
    int r = -4;
    waitFor([&] { return (r = c.networkConnect("127.0.0.1", port)) == 0; }, 5);
    return r;
}

} // namespace

TEST(NetworkConnectionTest, AServerServesOneClientRefusesASecondAndListensAgainAfterASendError) {
    ASSERT_TRUE(vxtest::requireTool("socat") && vxtest::requireTool("nc"));
    vxtest::TempDir dir;
    const std::string port = std::to_string(nettest::freePort());
    NetworkConnection server;
    ASSERT_EQ(server.startServer(port), 0);
    EXPECT_EQ(server.sendMsg(""), 0);   // not connected: an empty send is still 0

    // A busy port: another server (ours or socat's) gets -3.
    NetworkConnection second;
    EXPECT_EQ(second.startServer(port), -3);

    auto client = std::make_unique<Peer>(std::vector<std::string>{"socat", "STDIO", "TCP:127.0.0.1:" + port},
                                         dir.file("client1.out"));
    ASSERT_TRUE(waitFor([&] { return server.isConnected(); }, 5));
    ASSERT_TRUE(client->write("hello\n"));
    std::string got;
    EXPECT_TRUE(waitFor([&] { return (got += server.receiveMsg()) == "hello\n"; }, 5)) << got;
    EXPECT_EQ(server.sendMsg("from the server\n"), 0);
    EXPECT_EQ(server.sendMsg(""), 0);
    EXPECT_TRUE(waitFor([&] { return vxtest::readFile(dir.file("client1.out")) == "from the server\n"; }, 5))
        << vxtest::readFile(dir.file("client1.out"));

    // The listening socket went with the first client: nc cannot connect.
    EXPECT_NE(vxtest::run({"nc", "-z", "-w", "2", "127.0.0.1", port}).exitCode, 0);

    // The client goes; sending fails once the peer's reset arrives, and the
    // server listens again on the same port (its old connection lingers).
    client->stop();
    int result = 0;
    ASSERT_TRUE(waitFor([&] { return (result = server.sendMsg(std::string(1000, 'x'))) == -1; }, 5));
    EXPECT_FALSE(server.isConnected());
    Peer again({"socat", "STDIO", "TCP:127.0.0.1:" + port}, dir.file("client2.out"));
    EXPECT_TRUE(waitFor([&] { return server.isConnected(); }, 5));
    EXPECT_EQ(server.sendMsg("second client\n"), 0);
    EXPECT_TRUE(waitFor([&] { return vxtest::readFile(dir.file("client2.out")) == "second client\n"; }, 5));

    // A busy port held by socat also gives -3.
    const std::string busy = std::to_string(nettest::freePort());
    Peer listener({"socat", "TCP-LISTEN:" + busy + ",reuseaddr,fork", "STDIO"});
    ASSERT_TRUE(waitFor([&] { return vxtest::run({"nc", "-z", "127.0.0.1", busy}).exitCode == 0; }, 5));
    NetworkConnection third;
    EXPECT_EQ(third.startServer(busy), -3);
}

TEST(NetworkConnectionTest, AClosedPeerIsDroppedTwoSecondsAfterItsLastDataWithoutWaiting) {
    ASSERT_TRUE(vxtest::requireTool("socat"));
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::writeFile(dir.file("bye.txt"), "bye"));
    const std::string port = std::to_string(nettest::freePort());
    Peer server({"socat", "-u", "OPEN:" + dir.file("bye.txt"), "TCP-LISTEN:" + port + ",reuseaddr"});
    NetworkConnection c;
    ASSERT_EQ(connectWhenListening(c, port), 0);
    std::string got;
    ASSERT_TRUE(waitFor([&] { return (got += c.receiveMsg()) == "bye"; }, 5)) << got;
    const auto lastData = std::chrono::steady_clock::now();
    // Every call returns at once; the connection stays until 2 s after the
    // last data and is dropped on the first call after that.
    double slowest = 0;
    while (c.isConnected() && msSince(lastData) < 4000) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(c.receiveMsg(), "");
        slowest = std::max(slowest, msSince(before));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double droppedAfter = msSince(lastData);
    EXPECT_FALSE(c.isConnected());
    EXPECT_GE(droppedAfter, 2000.0);
    EXPECT_LT(droppedAfter, 2600.0);
    EXPECT_LT(slowest, 100.0);
    EXPECT_EQ(c.sendMsg(""), 0);
    EXPECT_EQ(c.sendMsg("x"), -1);
}

TEST(NetworkConnectionTest, ConnectFailuresAreReported) {
    NetworkConnection c;
    EXPECT_EQ(c.networkConnect("no-such-host.invalid", "8000"), -2);
    EXPECT_FALSE(c.isConnected());
    const nettest::RefusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    EXPECT_EQ(c.networkConnect("127.0.0.1", refusing.text()), -4);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(c.receiveMsg(), "");
}

TEST(NetworkConnectionTest, ASlowReaderReceivesEveryByteInOrder) {
    ASSERT_TRUE(vxtest::requireTool("socat"));
    vxtest::TempDir dir;
    const std::string port = std::to_string(nettest::freePort());
    // socat writes what it receives into a FIFO that this test reads slowly.
    const std::string fifo = dir.file("stream.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::atomic<bool> readerDone{false};
    std::atomic<bool> startReading{false};
    std::thread reader([&] {
        FILE* f = fopen(fifo.c_str(), "rb");
        if (!f) {
            readerDone = true;
            return;
        }
        while (!startReading)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        char buffer[16384];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
            received.append(buffer, n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        fclose(f);
        readerDone = true;
    });
    Peer server({"socat", "-u", "TCP-LISTEN:" + port + ",reuseaddr", "OPEN:" + fifo + ",wronly"});
    NetworkConnection c;
    ASSERT_EQ(connectWhenListening(c, port), 0);

    // 24 MiB of numbered blocks: far more than the socket buffers and the
    // FIFO hold while nobody reads, so sends meet a full buffer.
    std::string sent;
    size_t mostPending = 0;
    for (int block = 0; block < 384; ++block) {
        std::string chunk(65536, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((block * 31 + i * 7 + i / 251) & 0xff);
        ASSERT_EQ(c.sendMsg(chunk), 0) << "block " << block;
        sent += chunk;
        mostPending = std::max(mostPending, c.pendingBytes());
    }
    EXPECT_GT(mostPending, 0u);
    startReading = true;
    ASSERT_TRUE(waitFor(
        [&] {
            EXPECT_EQ(c.sendMsg(""), 0);
            return c.pendingBytes() == 0;
        },
        60));
    c.disconnect();
    ASSERT_TRUE(waitFor([&] { return readerDone.load(); }, 30));
    reader.join();
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

// A client that only listens and then leaves: the server, which never sends,
// notices the close through its receives and is there for the next client.
TEST(NetworkConnectionTest, AServerThatOnlyReceivesTakesTheNextClientAfterOneLeaves) {
    ASSERT_TRUE(vxtest::requireTool("socat"));
    vxtest::TempDir dir;
    const std::string port = std::to_string(nettest::freePort());
    NetworkConnection server;
    ASSERT_EQ(server.startServer(port, "127.0.0.1"), 0);
    for (int client = 1; client <= 3; ++client) {
        SCOPED_TRACE(client);
        Peer peer({"socat", "STDIO", "TCP:127.0.0.1:" + port}, dir.file("out"));
        ASSERT_TRUE(waitFor([&] { return server.isConnected(); }, 5));
        const std::string hello = "client " + std::to_string(client);
        ASSERT_TRUE(peer.write(hello));
        std::string got;
        EXPECT_TRUE(waitFor([&] { return (got += server.receiveMsg()) == hello; }, 5)) << got;
        peer.stop();
        // Receives only: dropped about 2 s after the last data, then listening.
        EXPECT_TRUE(waitFor(
            [&] {
                server.receiveMsg();
                return !server.isConnected();
            },
            5));
    }
}

// A server whose client does not read: with a queue limit, texts that would
// wait beyond it are dropped whole, so what the client reads later is made
// of whole texts in order; the server counts its clients, and closing one
// lets the next connect.
TEST(NetworkConnectionTest, AQueueLimitDropsWholeTextsAndTheServerCountsItsClients) {
    const std::string port = std::to_string(nettest::freePort());
    NetworkConnection server;
    ASSERT_EQ(server.startServer(port, "127.0.0.1"), 0);
    server.setQueueLimit(65536);
    EXPECT_EQ(server.clientNumber(), 0u);
    auto connectClient = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096, segment = 536;   // a small window: the texts soon wait in the server
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    int fd = connectClient();
    ASSERT_TRUE(waitFor([&] { return server.isConnected(); }, 5));
    EXPECT_EQ(server.clientNumber(), 1u);
    // 1 MiB of numbered 1000-byte texts while the client reads nothing.
    auto text = [](int n) {
        std::string t = "<" + std::to_string(n) + ">";
        return t + std::string(1000 - t.size(), '.');
    };
    size_t most = 0;
    for (int n = 0; n < 1024; ++n) {
        ASSERT_EQ(server.sendMsg(text(n)), 0);
        most = std::max(most, server.pendingBytes());
    }
    EXPECT_LE(most, 65536u);
    EXPECT_GT(server.droppedTexts(), 0u);
    EXPECT_GT(server.unsentBytes(), server.pendingBytes());   // the system's queue holds some too
    // What arrives is whole texts, in order, the first ones all there.
    std::string got;
    char buffer[65536];
    ASSERT_TRUE(waitFor(
        [&] {
            server.sendMsg("");
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
            return server.pendingBytes() == 0 && server.unsentBytes() == 0;
        },
        10));
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    ASSERT_EQ(got.size() % 1000, 0u);
    EXPECT_EQ(got.size() / 1000 + server.droppedTexts(), 1024u);
    int last = -1;
    for (size_t at = 0; at < got.size(); at += 1000) {
        const int n = std::stoi(got.substr(at + 1));
        ASSERT_EQ(got.substr(at, 1000), text(n)) << "at byte " << at;
        ASSERT_GT(n, last);
        if (at < 32000) EXPECT_EQ(n, int(at / 1000)) << "the first texts were not kept";
        last = n;
    }

    // Closing the client: the server listens for the next, which is number 2.
    server.closeClient();
    EXPECT_FALSE(server.isConnected());
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
    fd = connectClient();
    ASSERT_TRUE(waitFor([&] { return server.isConnected(); }, 5));
    EXPECT_EQ(server.clientNumber(), 2u);
    EXPECT_EQ(server.pendingBytes(), 0u);
    close(fd);
}

// A server that keeps listening while it serves: a second client waits in
// the listen queue until the owner turns it away (it reads the end of the
// stream at once) or takes it in the served one's place (the served one is
// closed); after the client leaves, the next is taken on the same socket.
// What the client has not read is seen in its own receive queue, which the
// server's unsent bytes do not show.
TEST(NetworkConnectionTest, AServerThatKeepsListeningTakesOrTurnsAwayAWaitingClient) {
    const int port = nettest::freePort();
    NetworkConnection server;
    server.setKeepListening(true);
    ASSERT_EQ(server.startServer(std::to_string(port), "127.0.0.1"), 0);
    auto connectClient = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "connection refused";
        return fd;
    };
    // True once the server closed the client's side (what came before is read).
    auto closedByServer = [](int fd) {
        return waitFor(
            [&] {
                char bytes[4096];
                ssize_t n;
                while ((n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
                }
                return n == 0;
            },
            5);
    };
    const int first = connectClient();
    ASSERT_TRUE(waitFor([&] { return server.isConnected(); }, 5));
    EXPECT_FALSE(server.clientWaiting());

    // What the client has not read: all of it in its receive queue, none
    // left unsent on the server's side.
    ASSERT_EQ(server.sendMsg(std::string(3000, 'x')), 0);
    ASSERT_TRUE(waitFor([&] { return server.unsentBytes() == 0; }, 5));
    EXPECT_EQ(server.unreadBytes(), 3000u);
    char some[1000];
    ASSERT_EQ(recv(first, some, sizeof some, MSG_WAITALL), ssize_t(sizeof some));
    EXPECT_EQ(server.unreadBytes(), 2000u);

    const int second = connectClient();
    ASSERT_TRUE(waitFor([&] { return server.clientWaiting(); }, 5));
    server.turnAwayWaitingClient();
    EXPECT_TRUE(closedByServer(second)) << "the second client was not turned away";
    EXPECT_FALSE(server.clientWaiting());
    EXPECT_TRUE(server.isConnected());
    EXPECT_EQ(server.clientNumber(), 1u);
    close(second);

    EXPECT_FALSE(server.peerClosed());
    shutdown(first, SHUT_WR);   // the client closes its side; 2000 bytes are still unread
    EXPECT_TRUE(waitFor([&] { return server.peerClosed(); }, 5));
    const int third = connectClient();
    ASSERT_TRUE(waitFor([&] { return server.clientWaiting(); }, 5));
    ASSERT_TRUE(server.takeWaitingClient());
    EXPECT_TRUE(closedByServer(first)) << "the served client was not closed";
    EXPECT_EQ(server.clientNumber(), 2u);
    ASSERT_EQ(server.sendMsg("to the third"), 0);
    char got[12];
    EXPECT_EQ(recv(third, got, sizeof got, MSG_WAITALL), ssize_t(sizeof got));
    EXPECT_EQ(std::string(got, sizeof got), "to the third");
    EXPECT_FALSE(server.takeWaitingClient()) << "none waits: the served one stays";
    EXPECT_TRUE(server.isConnected());
    close(first);

    // The client leaves; the next one is served on the kept socket.
    server.closeClient();
    close(third);
    const int fourth = connectClient();
    EXPECT_TRUE(waitFor([&] { return server.isConnected(); }, 5));
    EXPECT_EQ(server.clientNumber(), 3u);
    close(fourth);
}
