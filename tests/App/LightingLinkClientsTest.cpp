// The lighting link's clients over plain sockets: a client that leaves is
// followed by the next one, a client that floods commands cannot queue more
// than a few frames of work, and commands leave no scripts behind (a waiting
// one runs to its end first). No client is trusted: its commands act only on
// the performance values, a connection that does not open with a command is
// closed, a listening client keeps its place and an idle one gives it up to
// a client waiting to connect, one that does not read holds a bounded
// backlog, and each client starts afresh and is told each deck's song. The
// link listens on a free port of 127.0.0.1 here, as it does on 8001 with the
// "-lumatrix" switch.
#include "VellmixTestUtil.h"

#include "DeckToneUtil.h"
#include "ID3v2Tag.h"
#include "NetTestUtil.h"
#include "NetworkConnection.h"
#include "Skin.h"
#include "SkinScript.h"
#include "VellmixSkinInterface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
        app->lightingLink->setKeepListening(true);   // as the "-lumatrix" switch makes it
        ASSERT_EQ(app->lightingLink->startServer(std::to_string(port), "127.0.0.1"), 0);
    }
    void TearDown() override {
        app->skin = nullptr;
        app->skinInterface = nullptr;
        AppFixture::TearDown();
        delete skin;
        delete ui;
    }
    // A connected client socket (-1 when it could not connect); a small
    // window (a 4 KiB receive buffer, 536-byte segments) for one that does
    // not read, so that what the link sends it soon waits in the link.
    int connectClient(bool smallWindow = false) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (smallWindow) {
            const int buffer = 4096, segment = 536;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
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
    // One frame tick; the program clock (the test's) follows real time, `skipped` ms ahead.
    void frame() {
        vellmixtest::gNow =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() + skipped;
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
    std::string log() const { return vxtest::readFile(support() + "/" + Vellmix::kLogFileName); }
    // A client connected and served by the link.
    int servedClient(bool smallWindow = false) {
        const unsigned before = app->lightingLink->clientNumber();
        const int fd = connectClient(smallWindow);
        if (fd < 0 || !framesUntil([&] { return app->lightingLinkPeer.number > before; }, 5)) return -1;
        return fd;
    }
    // Deck 0 has a fresh spectrum frame: each frame sends the client a message.
    void deckSounds() { app->decks[0]->spectrumTime = vellmixtest::gNow; }

    VellmixSkinInterface* ui = nullptr;
    Skin* skin = nullptr;
    int port = 0;
    double skipped = 0;   // ms the program clock was moved on
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

bool sendAll(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// True once the peer closed the connection (a read gives 0 or a reset).
bool closedByPeer(int fd, double seconds) {
    return nettest::waitFor(
        [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        seconds);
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

// What a web page or any other program on the machine could send: each
// command, sent by a well-formed client, is refused, and told once; the
// performance values act; the skin's own scripts keep every value.
TEST_F(LightingLinkClientsTest, CommandsOfTheLinkActOnThePerformanceValuesOnly) {
    const std::string system = dir.file("system.txt"), victim = dir.file("Victim.txt");
    ASSERT_TRUE(vxtest::writeFile(system, "the system's file"));
    ASSERT_TRUE(vxtest::writeFile(victim, "the DJ's file"));
    const std::string copied = dir.file("Copied.txt"), moved = dir.file("Moved.txt");
    // A script of the skin's own folder, and one elsewhere.
    const std::string skinFolder = dir.path() + "/skin/";
    makeDirectory(skinFolder);
    skin->skinFolder = skinFolder;
    ASSERT_TRUE(vxtest::writeFile(skinFolder + "lights", "setvar lights on\nclick copyfile," + system + "||" + copied));
    ASSERT_TRUE(vxtest::writeFile(dir.file("elsewhere"), "setvar elsewhere ran"));
    const size_t scripts = skin->scripts.size();
    const bool overwrite = app->OVERWRITEREADONLYFILES;

    const struct {
        const char* what;
        std::string command;
    } refused[] = {
        {"copy a system file", "click copyfile," + system + "||" + copied},
        {"rename the DJ's file", "click movefile," + victim + "||" + moved},
        {"switch an option", "click option,overwritereadonlyfiles"},
        {"an inline script", "executescript \"script:click copyfile," + system + "||" + copied + "\""},
        {"the value executescript with an inline script", "setabs \"executescript,script:setvar inline ran\" 1"},
        {"a script file at a path", "executescript " + dir.file("elsewhere")},
        {"a trigger", "addtrigger t -1 bool play,,0 click copyfile," + system + "||" + copied},
        {"a persistent variable", "setpersistent kept 1"},
        {"a copy after a wait", "wait 100 ms\\nclick copyfile," + system + "||" + copied},
        {"a copy in a skin script run by name", "executescript lights"},
    };
    const int fd = servedClient();
    ASSERT_GE(fd, 0);
    for (const auto& r : refused) ASSERT_TRUE(sendAll(fd, "<cmd>" + r.command + "</cmd>")) << r.what;
    // Then the mixer, which the link may use; the commands run in order.
    ASSERT_TRUE(sendAll(fd, "<cmd>setabs crossfader 0.25</cmd><cmd>setabs volume_master 0.5</cmd>"));
    ASSERT_TRUE(framesUntil([&] { return std::abs(app->getCrossfader(false) - 0.25) < 1e-9; }, 5))
        << app->getCrossfader(false);
    EXPECT_NEAR(ui->getValueDbl(ui->getValue("volume_master"), nullptr, 0), 0.5, 1e-9);
    // The waiting one has run its end.
    EXPECT_TRUE(framesUntil([&] { return app->lightingLinkWaiting.empty(); }, 5));
    frame();
    EXPECT_FALSE(isRegularFile(copied));
    EXPECT_FALSE(isRegularFile(moved));
    EXPECT_EQ(vxtest::readFile(victim), "the DJ's file");
    EXPECT_EQ(app->OVERWRITEREADONLYFILES, overwrite);
    EXPECT_EQ(variable("lights"), "on") << "the skin's script did not run";
    EXPECT_EQ(variable("inline"), "");
    EXPECT_EQ(variable("elsewhere"), "");
    EXPECT_TRUE(skin->triggers.empty());
    EXPECT_EQ(skin->getVariablesXML(), "");
    EXPECT_EQ(skin->scripts.size(), scripts + 1) << "only the skin's own script is kept";
    const std::string told = log();
    EXPECT_EQ(count(told, "The lighting link refused"), 1) << told;
    EXPECT_NE(told.find("The lighting link refused \"copyfile\" from its client"), std::string::npos) << told;
    close(fd);

    // The skin's own scripts keep every value.
    SkinScript* own = skin->getScript("script:click copyfile," + system + "||" + copied + "\nclick movefile," + victim +
                                      "||" + moved + "\nclick option,overwritereadonlyfiles");
    ASSERT_NE(own, nullptr);
    own->executeScript(false, 0, true, 0.0, 0);
    EXPECT_EQ(vxtest::readFile(copied), "the system's file");
    EXPECT_EQ(vxtest::readFile(moved), "the DJ's file");
    EXPECT_FALSE(isRegularFile(victim));
    EXPECT_NE(app->OVERWRITEREADONLYFILES, overwrite);
}

// The first bytes of a connection must open a command (blanks may come
// first, the opening may come in pieces): an HTTP request is closed before
// any of it runs, and told.
TEST_F(LightingLinkClientsTest, AConnectionThatDoesNotOpenWithACommandIsClosedAtOnce) {
    int fd = servedClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1:8001\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 23\r\n\r\n<cmd>setvar web 1</cmd>"));
    // Frames go on while the test waits: a loaded machine may bring the
    // bytes, or the close, a frame or two later.
    EXPECT_TRUE(framesUntil([&] { return closedByPeer(fd, 0); }, 5)) << "the connection stays open";
    close(fd);
    EXPECT_EQ(variable("web"), "");
    EXPECT_NE(log().find("The lighting link closed a connection whose first bytes are not a link command "
                         "(\"POST / HTTP/1.1\")"),
              std::string::npos)
        << log();

    fd = servedClient();
    ASSERT_GE(fd, 0) << "no client after the closed one";
    ASSERT_TRUE(sendAll(fd, " \r\n<C"));
    frame();
    ASSERT_TRUE(sendAll(fd, "md>setvar lamp on</cmd>"));
    EXPECT_TRUE(framesUntil([&] { return variable("lamp") == "on"; }, 5));
    EXPECT_TRUE(app->lightingLink->isConnected());
    close(fd);
}

// A client that reads whatever comes on a connection of its own, until told to stop.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Reader() { stop(); }
    void pause() { reading_ = false; }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    size_t bytes() const { return bytes_; }
    bool closed() const { return closed_; }

private:
    void run() {
        char buffer[65536];
        while (!stop_) {
            if (!reading_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                bytes_ += size_t(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed_ = true;
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    int fd_;
    std::atomic<bool> reading_{true}, stop_{false}, closed_{false};
    std::atomic<size_t> bytes_{0};
    std::thread thread_;
};

// A listening client (it reads, sends nothing) keeps its place for a minute
// of silence, while no deck sounds and while decks sound, and a client that
// connects meanwhile is turned away, told once. A client that sends nothing
// and reads none of what it was sent for 10 s is idle: it keeps its place
// while nobody waits and gives it up to the next client that connects. That
// client has the system's usual receive window, which takes in far more than
// 10 s of messages, so only its unread receive queue tells that it does not
// read.
TEST_F(LightingLinkClientsTest, AListeningClientKeepsItsPlaceAndAnIdleOneGivesItUpToTheNext) {
    const int fd = servedClient();
    ASSERT_GE(fd, 0);
    Reader listener(fd);
    // The program clock moves on by a second per round of frames.
    auto seconds = [&](int n, bool decks) {
        for (int second = 0; second < n && app->lightingLink->isConnected(); ++second) {
            skipped += 1000;
            for (int i = 0; i < 5; ++i) {
                if (decks) deckSounds();
                frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    };
    // Another client connects: true when the link turned it away.
    auto turnedAway = [&] {
        const int other = connectClient();
        if (other < 0) return false;
        const bool away = nettest::waitFor(
            [&] {
                frame();
                char byte;
                return recv(other, &byte, 1, MSG_DONTWAIT) == 0;
            },
            5);
        close(other);
        return away;
    };
    const unsigned served = app->lightingLinkPeer.number;
    seconds(60, false);
    EXPECT_TRUE(app->lightingLink->isConnected()) << "a listening client lost its place with no deck sounding";
    EXPECT_TRUE(turnedAway()) << "a second client was served beside the listening one";
    seconds(15, true);
    EXPECT_TRUE(turnedAway()) << "a second client was served beside the reading one";
    EXPECT_TRUE(app->lightingLink->isConnected());
    EXPECT_EQ(app->lightingLinkPeer.number, served);
    EXPECT_GT(listener.bytes(), 5000u) << "the deck messages did not reach the listening client";
    EXPECT_FALSE(listener.closed());
    EXPECT_EQ(count(log(), "The lighting link turned a second client away"), 1) << log();

    // It stops reading: with nobody waiting it stays, and what it has not
    // read is in its own receive queue, not in the link.
    listener.pause();
    seconds(12, true);
    EXPECT_TRUE(app->lightingLink->isConnected()) << "an idle client was dropped with nobody waiting";
    EXPECT_TRUE(nettest::waitFor([&] { return app->lightingLink->unsentBytes() == 0; }, 2))
        << "the client's system did not take the messages";
    EXPECT_GT(app->lightingLink->unreadBytes(), 5000u);
    const int next = connectClient();
    ASSERT_GE(next, 0);
    EXPECT_TRUE(framesUntil([&] { return app->lightingLinkPeer.number != served; }, 5))
        << "the waiting client did not take the idle one's place";
    listener.stop();
    EXPECT_TRUE(closedByPeer(fd, 5)) << "the idle client was not closed";
    close(fd);
    EXPECT_NE(log().find("The lighting link's client sent nothing and read none of its messages for "),
              std::string::npos)
        << log();
    // The next client is served.
    ASSERT_TRUE(sendAll(next, "<cmd>setvar next here</cmd>"));
    EXPECT_TRUE(framesUntil([&] { return variable("next") == "here"; }, 5));
    close(next);
}

// Each client is told each deck's loaded song once, whichever client came
// before; a song loaded while it is served is told once more. The second
// client connects as soon as the first has left, before the link noticed
// (a lighting program that connects again at once): it takes the place.
TEST_F(LightingLinkClientsTest, EachClientIsToldEachDecksSongOnce) {
    const std::string first = dir.file("first song.wav"), second = dir.file("second song.wav");
    vellmixtest::makeTone(first, 440, 0.5, 2.0);
    vellmixtest::makeTone(second, 660, 0.5, 2.0);
    ASSERT_TRUE(vellmixtest::loadSongDecoded(app->decks[0], first));
    ASSERT_TRUE(vellmixtest::loadSongDecoded(app->decks[1], second));
    // What a client receives over `frames` frames with decks 0 and 1 fresh.
    auto receive = [&](int fd, int frames) {
        std::string got;
        char buffer[65536];
        for (int i = 0; i < frames; ++i) {
            app->decks[0]->spectrumTime = app->decks[1]->spectrumTime = vellmixtest::gNow + 1;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
        }
        return got;
    };
    for (int client = 1; client <= 3; ++client) {
        SCOPED_TRACE(client);
        const int fd = servedClient();
        ASSERT_GE(fd, 0);
        const std::string got = receive(fd, 10);
        EXPECT_GE(count(got, "</SPEC>"), 10);
        EXPECT_EQ(count(got, "<FILENAME>" + first + "</FILENAME>"), 1);
        EXPECT_EQ(count(got, "<FILENAME>" + second + "</FILENAME>"), 1);
        if (client == 3) {
            ASSERT_TRUE(vellmixtest::loadSongDecoded(app->decks[1], first));
            EXPECT_EQ(count(receive(fd, 10), "<FILENAME>"), 1) << "the new song of deck 1";
        }
        close(fd);
        if (client != 1) ASSERT_TRUE(framesUntil([&] { return !app->lightingLink->isConnected(); }, 5));
    }
}

// A client that comes while the link had no frame to notice the last one
// leave (the link listened again after a failed send) starts with nothing of
// it: no unfinished command, and its refusals are told again.
TEST_F(LightingLinkClientsTest, ANewClientStartsWithNothingOfTheLastOnes) {
    int fd = servedClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "<cmd>click option,x</cmd><cmd>setvar who first"));
    // Read: its first command refused (a loaded machine may bring the bytes a
    // frame or two later).
    ASSERT_TRUE(framesUntil([&] { return count(log(), "The lighting link refused \"option\"") == 1; }, 5)) << log();
    frame();
    // It goes at once (a reset), and the next frame's message fails.
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd);
    ASSERT_TRUE(framesUntil(
        [&] {
            deckSounds();
            return !app->lightingLink->isConnected();
        },
        5));
    fd = connectClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(nettest::waitFor([&] { return app->lightingLink->isConnected(); }, 5));
    ASSERT_TRUE(sendAll(fd, "<cmd>setvar second yes</cmd><cmd>click option,y</cmd>"));
    EXPECT_TRUE(framesUntil([&] { return variable("second") == "yes"; }, 5));
    frame();
    EXPECT_EQ(variable("who"), "") << "the last client's unfinished command ran";
    EXPECT_EQ(count(log(), "The lighting link refused \"option\""), 2) << log();
    close(fd);
}

// A client that never reads: the link's messages wait up to 64 KiB, later
// ones are dropped whole and told once; the client keeps its place.
TEST_F(LightingLinkClientsTest, MessagesForAClientThatDoesNotReadAreBounded) {
    const int fd = servedClient(true);
    ASSERT_GE(fd, 0);
    size_t most = 0;
    for (int i = 0; i < 3000; ++i) {
        if (i % 500 == 0) ASSERT_TRUE(sendAll(fd, "<cmd>setvar alive " + std::to_string(i) + "</cmd>"));
        deckSounds();
        frame();
        most = std::max(most, app->lightingLink->pendingBytes());
    }
    std::printf("a client that does not read: at most %zu bytes waited, %llu messages dropped\n", most,
                static_cast<unsigned long long>(app->lightingLink->droppedTexts()));
    EXPECT_LE(most, Vellmix::kLightingLinkBacklogBytes);
    EXPECT_GT(app->lightingLink->droppedTexts(), 0u);
    EXPECT_TRUE(app->lightingLink->isConnected());
    EXPECT_EQ(count(log(), "The lighting link's client does not take its messages: messages beyond 64 KiB waiting "
                           "are dropped"),
              1)
        << log();
    close(fd);
}

}  // namespace
