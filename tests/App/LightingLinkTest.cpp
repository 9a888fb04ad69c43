// The lighting link against real peers: nc as the lighting program on
// 127.0.0.1:8001, ss for the listening address, a plain socket as a second
// client. The decks' spectrum frames are stamped by the test (the program
// clock is the test clock), so which decks are fresh is exact.
#include "VellmixTestUtil.h"

#include "DeckToneUtil.h"
#include "ID3v2Tag.h"
#include "NetTestUtil.h"
#include "NetworkConnection.h"
#include "Skin.h"
#include "VellmixSkinInterface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

using vellmixtest::AppFixture;
using vellmixtest::gNow;

namespace {

class LightingLinkTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ui = new VellmixSkinInterface(app);
        skin = new Skin(ui);
        app->skin = skin;
        app->skinInterface = ui;
        gNow = 100000.0;
    }
    void TearDown() override {
        app->skin = nullptr;
        app->skinInterface = nullptr;
        AppFixture::TearDown();
        delete skin;
        delete ui;
    }
    // Stamps a deck's spectrum frame `age` ms before now (negative: none yet).
    void frame(int deck, double age) { app->decks[deck]->spectrumTime = age < 0 ? 0.0 : gNow - age; }
    // A second client of the link: true when it connects and the link
    // closes it at once (while frames run) instead of serving it.
    bool turnedAway(const char* address, int port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        ok = ok && nettest::waitFor(
                       [&] {
                           app->update();
                           char byte;
                           return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
                       },
                       5);
        close(fd);
        return ok;
    }

    VellmixSkinInterface* ui = nullptr;
    Skin* skin = nullptr;
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The text between "<TAG>" and "</TAG>" after `from`.
std::string field(const std::string& text, const std::string& tag, size_t from = 0) {
    const size_t open = text.find("<" + tag + ">", from);
    if (open == std::string::npos) return "?";
    const size_t start = open + tag.size() + 2;
    return text.substr(start, text.find("</" + tag + ">", start) - start);
}

} // namespace

TEST_F(LightingLinkTest, FollowsFreshDecksAndRunsTheClientsCommands) {
    ASSERT_TRUE(vxtest::requireTool("nc") && vxtest::requireTool("ss"));
    const std::string song = dir.file("set opener.flac");
    vellmixtest::makeTone(song, 440, 0.5, 2.0);
    ASSERT_TRUE(vellmixtest::loadSongDecoded(app->decks[0], song));

    // The switch in capitals; the link listens on the loopback address only.
    app->handleCommandLine("-LUMATRIX");
    ASSERT_NE(nullptr, app->lightingLink);
    const vxtest::RunResult ss = vxtest::run({"ss", "-ltnH", "sport = :8001"});
    EXPECT_NE(std::string::npos, ss.out.find("127.0.0.1:8001")) << ss.out;
    // Another test's program may listen on another loopback address at the
    // same time; what must never be is a listener on every address.
    EXPECT_EQ(1, count(ss.out, "127.0.0.1:8001")) << ss.out;
    EXPECT_EQ(0, count(ss.out, "0.0.0.0:8001") + count(ss.out, "*:8001") + count(ss.out, "[::]:8001")) << ss.out;

    const std::string received = dir.file("received");
    nettest::Peer lumatrix({"nc", "127.0.0.1", "8001"}, received);
    ASSERT_TRUE(lumatrix.started());
    ASSERT_TRUE(nettest::waitFor([&] { return app->lightingLink->isConnected(); }, 10));
    EXPECT_TRUE(turnedAway("127.0.0.1", 8001));   // one client only: nc reads

    // Fresh frames on decks 0 and 2; deck 1's is exactly 500 ms old, deck 3 has none.
    float* bands = app->decks[0]->spectrumBands;
    const float levels[16] = {100, 50, 0, 200, -5, 60.5f * 100 / 255, 62.5f * 100 / 255, 1, 99.9f};
    std::copy(levels, levels + 16, bands);
    app->decks[0]->spectrumBandMax = 100;
    frame(0, 100);
    frame(1, 500);
    frame(2, 499);
    frame(3, -1);
    app->update();
    ASSERT_TRUE(nettest::waitFor([&] { return count(vxtest::readFile(received), "</SPEC>") >= 2; }, 10));
    std::string text = vxtest::readFile(received);
    ASSERT_EQ(2, count(text, "</SPEC>")) << text;

    std::string d0(64, '\0');
    const unsigned char expected[9] = {255, 127, 0, 255, 0, '<', '>', 2, 254};
    for (int k = 0; k < 9; ++k) d0[size_t(k)] = char(expected[k]);
    const std::string head0 = "<SPEC><P>0</P><D>" + d0 + "</D><FILENAME>" + song + "</FILENAME><LENGTH>";
    ASSERT_EQ(head0, text.substr(0, head0.size()));
    char length[32];
    std::snprintf(length, sizeof(length), "%.0f", app->decks[0]->getLength());
    EXPECT_EQ(length, field(text, "LENGTH"));
    EXPECT_NEAR(2000.0, std::atof(length), 30.0);
    // Deck 0's element is followed directly by deck 2's, which names no song.
    const size_t end0 = text.find("</SPEC>") + 7;
    const std::string head2 = "<SPEC><P>2</P><D>" + std::string(64, '\0') + "</D><V>";
    EXPECT_EQ(head2, text.substr(end0, head2.size()));
    // The other fields, in order, in their number forms.
    size_t at = 0;
    for (const char* tag : {"V", "VU", "B", "BL", "ST", "POS", "PL"}) {
        const size_t next = text.find(std::string("<") + tag + ">", at);
        ASSERT_NE(std::string::npos, next) << tag;
        EXPECT_LT(next, end0) << tag;
        at = next;
    }
    EXPECT_EQ("N", field(text, "ST"));
    EXPECT_EQ("0", field(text, "PL"));
    EXPECT_EQ("0", field(text, "POS"));
    const std::string bpm = field(text, "B");
    EXPECT_EQ(bpm.size() - 3, bpm.find('.')) << bpm;   // two decimals
    EXPECT_EQ("0", field(text, "PL", end0));

    // The song is announced once; with no fresh frame nothing is sent.
    const size_t before = text.size();
    app->update();
    ASSERT_TRUE(nettest::waitFor([&] { return count(vxtest::readFile(received), "</SPEC>") >= 4; }, 10));
    text = vxtest::readFile(received);
    EXPECT_EQ(1, count(text, "<FILENAME>"));
    EXPECT_EQ("<SPEC><P>0</P><D>" + d0 + "</D><V>", text.substr(before, 17 + 64 + 7));
    gNow += 1000;
    const size_t quiet = text.size();
    app->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(quiet, vxtest::readFile(received).size());

    // Commands: upper-case tags, text between them, and one split over two sends.
    ASSERT_TRUE(lumatrix.write("<CMD>setvar Lamp On</CMD>more<cmd>setvar split "));
    EXPECT_TRUE(nettest::waitFor([&] { app->update(); return skin->getVariable("lamp") == "on"; }, 10));
    EXPECT_EQ("", skin->getVariable("split"));
    ASSERT_TRUE(lumatrix.write("yes</cmd>"));
    EXPECT_TRUE(nettest::waitFor([&] { app->update(); return skin->getVariable("split") == "yes"; }, 10));
    lumatrix.stop();
}
