// The lighting link ("-lumatrix") against what can reach it, end to end in
// the real program: the default skin on a private Xvfb in a scratch home,
// heard through the null device's WAV. The link listens on a loopback address
// of its own (the settings' LUMATRIXADDRESS), so that it never meets another
// test's program.
//
// One session: a web page's request (curl posting text/plain, as a page's
// fetch can) with a copy and a move in it; the same commands from a
// well-formed link client, then a deck command; a listening client with no
// deck playing for VX_LINK_LISTEN_SECONDS (20 by default; 60 for a minute),
// a second client beside it, the same client connecting again at once, an
// idle client and the next client; and a client that never reads while both
// decks play, until the program drops messages for it and then for
// VX_LINK_SLOW_READER_SECONDS (30 by default; 60 for a minute). Without the
// bound nothing is dropped, and a backlog of 30 s, about 390 KB, was read
// back as some 240 KB, far above the 128 KiB the check allows.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "LinkTestClient.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "Vellmix.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;
using linktest::Clock;
using linktest::LinkClient;
using linktest::waitUntil;

constexpr int kLinkPort = 8001;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The bytes the system holds unsent on the program's side of a link
// connection (ss's Send-Q); -1 when ss does not list the connection.
long systemQueued(int clientPort) {
    const std::string out = vxtest::run({"ss", "-tnH", "state", "established", "( sport = :" +
                                         std::to_string(kLinkPort) + " and dport = :" +
                                         std::to_string(clientPort) + " )"})
                                .out;
    const std::vector<std::string> fields = strsplit(out.substr(0, out.find('\n')), " ");
    std::vector<std::string> words;
    for (const std::string& f : fields)
        if (!f.empty()) words.push_back(f);
    return words.size() >= 2 ? strToInt(words[1]) : -1;
}

// The resident memory of a process, in KiB.
long residentKiB(pid_t pid) {
    for (const std::string& line : strsplit(vxtest::readFile("/proc/" + std::to_string(pid) + "/status"), "\n"))
        if (line.rfind("VmRSS:", 0) == 0) return strToInt(line.substr(6));
    return -1;
}

struct Row {
    std::string situation, seen, kept;
};

class LightingLinkProgramTest : public fetest::FrontEndFixture {
protected:
    std::string log() { return vxtest::readFile(support() + "/" + Vellmix::kLogFileName); }
};

TEST_F(LightingLinkProgramTest, OnlyPerformanceCommandsActAndNoClientHoldsTheLink) {
    for (const char* tool : {"curl", "sox", "ss"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    // An ASan build: no leak report (Mesa keeps memory to the end), and no
    // quarantine of freed memory, which would grow the resident memory by up
    // to 256 MiB whatever the program keeps.
    setenv("ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0", 1);
    const double slowSeconds = std::getenv("VX_LINK_SLOW_READER_SECONDS")
                                   ? std::atof(std::getenv("VX_LINK_SLOW_READER_SECONDS"))
                                   : 30.0;
    const double listenSeconds =
        std::getenv("VX_LINK_LISTEN_SECONDS") ? std::atof(std::getenv("VX_LINK_LISTEN_SECONDS")) : 20.0;
    std::vector<Row> table;
    const std::string music = home + "/Music";
    makeDirectory(music);
    const std::string tone1 = music + "/tone 440.wav", tone2 = music + "/tone 660.wav";
    for (const auto& [song, hz] : {std::pair{tone1, "440"}, std::pair{tone2, "660"}})
        ASSERT_TRUE(vxtest::runOk(
            {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", song, "synth", "300", "sine", hz, "vol", "0.5"}));
    const std::string address = linktest::ownLoopbackAddress();
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml", "<VELLMIXCONFIG>\n<LUMATRIXADDRESS>" + address +
                                                                 "</LUMATRIXADDRESS>\n</VELLMIXCONFIG>\n"));
    // The DJ's file, and a system file a page would copy out.
    const std::string victim = dir.path() + "/Victim.txt", copied = dir.path() + "/copied.txt",
                      moved = dir.path() + "/moved.txt", system = "/etc/hostname";
    ASSERT_TRUE(vxtest::writeFile(victim, "the DJ's set list\n"));
    ASSERT_TRUE(isRegularFile(system));
    const std::string commands = "<cmd>click copyfile," + system + "||" + copied + "</cmd><cmd>click movefile," +
                                 victim + "||" + moved + "</cmd>";
    auto untouched = [&] {
        return !isRegularFile(copied) && !isRegularFile(moved) && vxtest::readFile(victim) == "the DJ's set list\n";
    };

    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    vxtest::ProgramProcess program;
    const bool started =
        startPlaying(program, {VELLMIX_PROGRAM, "-lumatrix", tone1, tone2}, played, dir.path() + "/out.txt");
    ASSERT_TRUE(started);
    ASSERT_FALSE(waitForProgramWindow(1280, 800).id.empty()) << "no program window";
    // Listening, seen without connecting (a connection would take the place).
    ASSERT_TRUE(waitUntil(
        [&] {
            return vxtest::run({"ss", "-ltnH", "sport = :" + std::to_string(kLinkPort)})
                       .out.find(address + ":" + std::to_string(kLinkPort)) != std::string::npos;
        },
        30))
        << "the link does not listen on " << address;
    auto heard = [&](double seconds) {
        if (!waitForFrames(played, framesWritten(played) + long(kRate * seconds), 30)) return -1.0;
        const long now = framesWritten(played);
        return liveRms(played, now - kRate / 4, now);
    };

    // 1. A web page's request: closed at once, nothing copied or moved.
    const std::string url = "http://" + address + ":" + std::to_string(kLinkPort) + "/";
    const auto posted = Clock::now();
    const vxtest::RunResult curl = vxtest::run({"curl", "-sS", "-m", "20", "-o", "/dev/null", "-H",
                                                "Content-Type: text/plain", "--data-binary", commands, url});
    const double answeredAfter = secondsSince(posted);
    const std::string rejected = "The lighting link closed a connection whose first bytes are not a link command "
                                 "(\"POST / HTTP/1.1\")";
    EXPECT_TRUE(waitUntil([&] { return log().find(rejected) != std::string::npos; }, 10)) << log();
    // No HTTP answer: an empty reply, a reset, or (when a frame sent the
    // playing decks' messages before the request was read, as the link does
    // to a client that has not sent anything yet) bytes curl refuses as HTTP/0.9.
    const bool httpRefused = curl.exitCode == 1 && curl.err.find("HTTP/0.9") != std::string::npos;
    EXPECT_TRUE(curl.exitCode == 52 || curl.exitCode == 56 || httpRefused) << "curl " << curl.exitCode << ": " << curl.err;
    EXPECT_LT(answeredAfter, 5.0) << "the request was held open";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(untouched()) << "the request copied or moved a file";
    table.push_back({"curl posts the copy and the move as text/plain (a web page's request)",
                     "curl " + std::to_string(curl.exitCode) + " (" + curl.err.substr(0, curl.err.find('\n')) +
                         ") after " + std::to_string(answeredAfter) + " s; log: " + rejected,
                     untouched() ? "copied.txt and moved.txt absent, Victim.txt byte for byte" : "FILES CHANGED"});

    // 2. The same commands from a well-formed client are refused and told
    // once; a deck command right after acts (the song may still be loading:
    // "play" never pauses, so it is sent until the deck is heard).
    auto link = std::make_unique<LinkClient>();
    ASSERT_TRUE(link->connectTo(kLinkPort, 20, address)) << "the link took no client after the request";
    ASSERT_TRUE(link->sendBytes(commands));
    const auto sentPlay = Clock::now();
    const bool plays = waitUntil(
        [&] {
            link->command("click play");
            return heard(0.25) > 0.1;
        },
        30);
    EXPECT_TRUE(plays) << "the deck command after the refused ones did not act";
    const double playedAfter = secondsSince(sentPlay);
    const std::string refusal = "The lighting link refused \"copyfile\" from its client";
    EXPECT_TRUE(waitUntil([&] { return log().find(refusal) != std::string::npos; }, 10)) << log();
    EXPECT_EQ(count(log(), "The lighting link refused"), 1) << log();
    EXPECT_TRUE(untouched()) << "the link client's commands copied or moved a file";
    table.push_back({"a link client sends the same commands, then \"click play\"",
                     "log: " + refusal + " ... (1 line); deck 1 heard " + std::to_string(playedAfter) +
                         " s after the play command",
                     untouched() ? "copied.txt and moved.txt absent, Victim.txt byte for byte" : "FILES CHANGED"});
    // Both decks play (deck 2's song may still be loading: "play" is sent
    // until its messages say it plays), then pause ("pause" toggles: sent
    // once each): the program then sends the link nothing.
    auto playBoth = [&](LinkClient& client) {
        return waitUntil(
            [&] {
                client.command("click play");
                client.command("click play 1");
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return client.playing(0) == 1 && client.playing(1) == 1;
            },
            30);
    };
    ASSERT_TRUE(playBoth(*link)) << "the decks do not both play";
    ASSERT_TRUE(link->command("click pause") && link->command("click pause 1"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const double rms = heard(0.25);
            return rms >= 0 && rms < 0.001;
        },
        30))
        << "the decks did not pause";
    link->leave();

    // 3. The link holds one client at a time. A listening client (it reads
    // and sends nothing) keeps its place while no deck plays; a second client
    // is turned away; the same client connecting again at once is served; a
    // client that reads none of what it is sent for 10 s gives its place up
    // to the next client. Each new client is told each deck's song once.
    auto listener = std::make_unique<LinkClient>();
    ASSERT_TRUE(listener->connectTo(kLinkPort, 20, address)) << "the link took no client after the first left";
    const auto listenFrom = Clock::now();
    while (secondsSince(listenFrom) < listenSeconds && !listener->closed())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double listened = secondsSince(listenFrom);
    EXPECT_FALSE(listener->closed()) << "a listening client lost its place after " << listened << " s";
    // What came while the decks' last frames were fresh, and after 3 s.
    const size_t quietBytes = listener->bytes();
    const size_t lateMessages = listener->arrivals(listenFrom + std::chrono::seconds(3)).size();
    // It is still the link's client: its command plays both decks, and it is
    // told both songs.
    const auto played2 = Clock::now();
    EXPECT_TRUE(playBoth(*listener)) << "the listening client's commands did not act";
    EXPECT_GT(heard(0.25), 0.1);
    const std::string filename1 = "<FILENAME>" + tone1 + "</FILENAME>", filename2 = "<FILENAME>" + tone2 + "</FILENAME>";
    EXPECT_TRUE(waitUntil([&] { return listener->count(filename1) > 0 && listener->count(filename2) > 0; }, 20))
        << "a later client was not told the decks' songs";
    table.push_back({"a client connects, reads and sends nothing while no deck plays, then sends play for both decks",
                     "connected after " + std::to_string(int(listened)) + " s, " + std::to_string(quietBytes) +
                         " bytes received meanwhile (" + std::to_string(lateMessages) +
                         " messages after the first 3 s); both decks heard " + std::to_string(secondsSince(played2)) +
                         " s after its play commands",
                     "FILENAME of deck 1 " + std::to_string(listener->count(filename1)) + " time(s), deck 2 " +
                         std::to_string(listener->count(filename2))});
    // A second client while the listening one reads.
    LinkClient second;
    ASSERT_TRUE(second.connectTo(kLinkPort, 20, address));
    const auto secondFrom = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return second.closed(); }, 10)) << "a second client was served beside the first";
    const double turnedAwayAfter = secondsSince(secondFrom);
    EXPECT_EQ(second.count("<SPEC>"), 0);
    const auto afterSecond = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return listener->arrivals(afterSecond).size() >= 5; }, 10))
        << "the first client lost its messages";
    EXPECT_FALSE(listener->closed());
    table.push_back({"a second client connects while the first reads",
                     "closed by the program after " + std::to_string(turnedAwayAfter) +
                         " s; log: " + std::to_string(count(log(), "The lighting link turned a second client away")) +
                         " line",
                     "the first client keeps receiving the deck messages"});
    EXPECT_EQ(count(log(), "The lighting link turned a second client away"), 1) << log();
    // The listening client leaves and connects again at once.
    EXPECT_EQ(listener->count(filename1), 1);
    EXPECT_EQ(listener->count(filename2), 1);
    listener->leave();
    auto again = std::make_unique<LinkClient>();
    ASSERT_TRUE(again->connectTo(kLinkPort, 20, address));
    const auto againFrom = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return again->arrivals(againFrom).size() >= 25; }, 20))
        << "the client that connected again receives no deck messages";
    EXPECT_FALSE(again->closed()) << "the client that connected again was turned away";
    EXPECT_EQ(again->count(filename1), 1);
    EXPECT_EQ(again->count(filename2), 1);
    table.push_back({"the client leaves and connects again at once",
                     "served: " + std::to_string(again->arrivals(againFrom).size()) + " deck messages",
                     "FILENAME of deck 1 " + std::to_string(again->count(filename1)) + " time(s), deck 2 " +
                         std::to_string(again->count(filename2))});
    again->leave();
    // A client that never reads, with the system's usual window, while both
    // decks play: its system takes what the program sends it. After 10 s of
    // that a second client takes its place.
    LinkClient idle(false, false);
    ASSERT_TRUE(idle.connectTo(kLinkPort, 20, address)) << "the link took no client after the listening one left";
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const long idleUnread = idle.unread();
    const long idleHeldUnsent = systemQueued(idle.localPort());
    auto next = std::make_unique<LinkClient>();
    ASSERT_TRUE(next->connectTo(kLinkPort, 20, address)) << "the link refused the client after the idle one";
    const auto joined = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return !next->arrivals(joined).empty(); }, 20))
        << "the next client did not take the idle one's place";
    const std::string gaveUp = "The lighting link's client sent nothing and read none of its messages for ";
    EXPECT_TRUE(waitUntil([&] { return log().find(gaveUp) != std::string::npos; }, 10)) << log();
    EXPECT_EQ(next->count(filename1), 1);
    EXPECT_EQ(next->count(filename2), 1);
    table.push_back({"a client that reads nothing (the system's usual window) while both decks play; after 12 s "
                     "another connects",
                     "unread in its receive queue " + std::to_string(idleUnread) + " bytes, unsent on the program's "
                         "side " + std::to_string(idleHeldUnsent) + "; log: " + gaveUp + "...",
                     "the next client receives the deck messages (" + std::to_string(next->bytes()) +
                         " bytes), each FILENAME once"});
    next->leave();
    idle.leave();

    // 4. A client that never reads (it sends a command every 2 s to keep its
    // place) while both decks play: the program keeps a bounded backlog for
    // it and tells once that it drops the rest. The memory is measured from
    // then (a busy machine draws fewer frames, so the backlog reaches the
    // bound later, while the program may still be filling its memory) for
    // the time asked.
    const std::string slowTold =
        "The lighting link's client does not take its messages: messages beyond 64 KiB waiting are dropped";
    LinkClient slow(false);
    ASSERT_TRUE(slow.connectTo(kLinkPort, 20, address)) << "the link took no client";
    ASSERT_TRUE(slow.command("click play") && slow.command("click play 1"));
    const auto slowFrom = Clock::now();
    double toldAfter = -1;
    long before = residentKiB(program.pid);
    Clock::time_point fullFrom = slowFrom;
    for (int n = 0;; ++n) {
        if (toldAfter < 0 && log().find(slowTold) != std::string::npos) {
            toldAfter = secondsSince(slowFrom);
            before = residentKiB(program.pid);
            fullFrom = Clock::now();
        }
        if (toldAfter >= 0 ? secondsSince(fullFrom) >= slowSeconds : secondsSince(slowFrom) >= 150) break;
        ASSERT_TRUE(slow.command("setvar keep " + std::to_string(n))) << "the program closed the connection";
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const double slowFor = secondsSince(fullFrom);
    const long after = residentKiB(program.pid);
    const double playing = heard(0.5);
    EXPECT_GT(playing, 0.1) << "the decks did not play throughout";
    // Then the client reads, for 2 s, what waited for it and what comes
    // meanwhile (about 13 KB a second while two decks play). Less what the
    // system held on both sides, the rest waited in the program.
    const long held = systemQueued(slow.localPort()) + slow.unread();
    ASSERT_GE(held, 0) << "ss does not list the connection";
    const auto [read, closed] = slow.drain(2.0);
    const long backlog = long(read) - held;
    std::printf("slow reader: the drop told %.0f s after it came; from then for %.0f s, resident memory %ld KiB "
                "before, %ld KiB after (%+ld KiB); then %zu bytes read in 2 s, %ld of them held by the system: %ld "
                "waited in the program or came meanwhile\n",
                toldAfter, slowFor, before, after, after - before, read, held, backlog);
    EXPECT_FALSE(closed) << "the client lost its place";
    // 64 KiB and 2 s of messages: without the bound a backlog of the whole
    // time (about 13 KB a second) waited.
    EXPECT_LT(backlog, 128 * 1024) << "the program kept a growing backlog for the client";
    EXPECT_GE(toldAfter, 0) << "the program never dropped a message for the client";
    EXPECT_EQ(count(log(), slowTold), 1) << log();
    table.push_back({"a client that never reads while both decks play",
                     "log: " + slowTold + " (" + std::to_string(count(log(), slowTold)) + " line, after " +
                         std::to_string(int(toldAfter)) + " s)",
                     "resident memory " + std::to_string(before) + " KiB then, " + std::to_string(after) +
                         " KiB " + std::to_string(int(slowFor)) + " s later; then " + std::to_string(read) + " bytes read in 2 s, " +
                         std::to_string(held) + " of them held by the system (decks RMS " +
                         std::to_string(playing) + ")"});
    slow.leave();

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(30), 0);
    for (const Row& r : table)
        std::printf("| %s\n|   seen: %s\n|   kept: %s\n", r.situation.c_str(), r.seen.c_str(), r.kept.c_str());
}

}  // namespace
