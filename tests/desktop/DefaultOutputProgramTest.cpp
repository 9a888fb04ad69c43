// Output 2 (the headphones) on the system's default device while the default
// is output 1's device, end to end in the real program: the default skin on a
// private Xvfb, the outputs as the options window saves them (config.xml),
// a start with those settings. The DJ is told as for output 2 on output 1's
// own device and pair: the notice "Headphones not routed", its log line and
// output 2's line in the options window (a short text standing still, where
// a device's information scrolls), and the program opens one client of the
// server, not two linked to the same sink (which mixed the cue bus into the
// master).
//
// Servers: a private `jackd -d dummy` (output 1 on "system", output 2 on the
// default, and the other way round), a private PipeWire reached through its
// JACK library (output 1 on the sink "vxnull") and through ALSA (output 1 on
// ALSA's "pipewire" device; the default device is ALSA's "default", which
// PipeWire's plug-in sends to the same sink). A row with output 2 on the
// default's channels 3/4 of a two-channel device is told by its line alone
// ("3/4 not written"), as on output 1's device named.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "JackServer.h"
#include "PipeWireServer.h"
#include "ProgramTestUtil.h"
#include "ProgramUnderTest.h"
#include "Vellmix.h"
#include "XvfbServer.h"

namespace {

using namespace programtest;
using vxtest::endProcess;
using vxtest::spawnLogged;

enum class Via { kJackd, kPipeWireJack, kPipeWireAlsa };

struct Row {
    const char* name;
    Via via;
    bool masterOnDefault;  // output 1 on the default and output 2 on the server's device named, not the other way round
    int phones[2];         // output 2's channels
    const char* line;      // what output 2's line must be: "Not routed" (a notice too) or "3/4 not written"
};

class DefaultOutputProgramTest : public fetest::FrontEndFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "import", "convert", "sox", "jackd", "jack_lsp"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        tone = dir.path() + "/tone.wav";
        ASSERT_TRUE(makeTone(tone));
    }
    std::string logged(const std::string& title) {
        std::string found;
        for (const std::string& line : strsplit(vxtest::readFile(support() + "/" + Vellmix::kLogFileName), "\n"))
            if (line.rfind(title + ": ", 0) == 0) found = line.substr(title.size() + 2);
        return found;
    }
    std::string tone;
};

// The clients with ports on the server that are the program's: JACK clients
// named "Vellmix..." and PipeWire's nodes of the program's ALSA streams.
std::set<std::string> programClients(const std::string& listing) {
    std::set<std::string> ours;
    for (const std::string& port : strsplit(listing, "\n")) {
        const size_t colon = port.rfind(':');
        if (colon == std::string::npos || port.find(' ') == 0) continue;
        const std::string client = port.substr(0, colon);
        if (client.rfind("Vellmix", 0) == 0 || client.find("[vellmix]") != std::string::npos) ours.insert(client);
    }
    return ours;
}

}  // namespace

TEST_P(DefaultOutputProgramTest, OutputTwoOnTheDefaultThatIsOutputOnesDeviceIsToldAsTheSameDevice) {
    const Row& row = GetParam();
    if (row.via != Via::kJackd)
        for (const char* tool : {"pipewire", "wireplumber", "pw-cli", "dbus-daemon"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();

    std::unique_ptr<vxtest::JackServer> jackd;
    std::unique_ptr<vxtest::PipeWireServer> pipewire;
    std::vector<std::string> env, listingEnv;
    AudioDeviceId device = 0;
    if (row.via == Via::kJackd) {
        jackd = std::make_unique<vxtest::JackServer>(vxtest::jackServerName("default"), 48000, 512);
        ASSERT_TRUE(jackd->running());
        env = listingEnv = {"JACK_DEFAULT_SERVER=" + jackd->name()};
        device = audioDeviceIdFor("JACK Audio Connection Kit", "system");
    } else {
        const std::string folder = dir.path() + "/pipewire";
        makeDirectory(folder);
        pipewire = std::make_unique<vxtest::PipeWireServer>(folder);
        ASSERT_TRUE(pipewire->start());
        env = listingEnv = pipewire->env();
        listingEnv.push_back(std::string("LD_LIBRARY_PATH=") + vxtest::kPipeWireJackLibraryPath);
        if (row.via == Via::kPipeWireJack) env = listingEnv;
        device = row.via == Via::kPipeWireAlsa ? audioDeviceIdFor("ALSA", "pipewire")
                                               : audioDeviceIdFor("JACK Audio Connection Kit", "vxnull");
    }
    const std::string named = std::to_string(int(device));
    const std::string master = row.masterOnDefault ? "0" : named, phones = row.masterOnDefault ? named : "0";
    ASSERT_TRUE(vxtest::writeFile(
        support() + "/config.xml",
        "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + master + "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n" +
            "<OUTPUTDEVICE1>" + phones + "</OUTPUTDEVICE1>\n<OUTPUTCHANNELS1>" + std::to_string(row.phones[0]) + "/" +
            std::to_string(row.phones[1]) + "</OUTPUTCHANNELS1>\n</VELLMIXCONFIG>\n"));

    const std::string output = dir.path() + "/output.txt";
    pid_t program = spawnLogged({programUnderTest(), tone}, output, env);
    ASSERT_GT(program, 0);
    struct Ender {
        pid_t& pid;
        ~Ender() { endProcess(pid); }
    } ender{program};
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << vxtest::readFile(output).substr(0, 3000);

    // What the server lists of the program: one client once it plays, and
    // still one a few seconds later (a second output opens after the first).
    auto listing = [&] {
        const std::string out = dir.path() + "/lsp.txt";
        unlink(out.c_str());
        const pid_t lsp = spawnLogged(vxtest::boundedTool({"jack_lsp"}, 10), out, listingEnv);
        int status = -1;
        if (lsp > 0) waitpid(lsp, &status, 0);
        return vxtest::readFile(out);
    };
    ASSERT_TRUE(pollUntil([&] { return !programClients(listing()).empty(); }, 30)) << listing();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::set<std::string> ours = programClients(listing());
    std::string names;
    for (const std::string& client : ours) names += " \"" + client + "\"";
    EXPECT_EQ(1u, ours.size()) << "the program's clients:" << names << "\n" << listing();

    const bool notRouted = std::string(row.line) == "Not routed";
    const std::string box = waitForWindowNamed("Headphones not routed", notRouted ? 30 : 3);
    if (notRouted) {
        EXPECT_FALSE(box.empty()) << "no notice that the headphones play nothing";
        EXPECT_NE(std::string::npos, logged("Headphones not routed").find("same device and channels as output 1"))
            << logged("Headphones not routed");
        if (!box.empty()) {
            EXPECT_TRUE(answerNoticeBox(box));
        }
    } else {
        EXPECT_TRUE(box.empty()) << "a notice for channels that are only not written";
    }

    // Output 2's line in the options window: a short text standing still (a
    // device's information is longer than the line and scrolls).
    const Place opt = placed("main", "options");
    std::string options;
    for (int i = 0; i < 6 && options.empty(); ++i) {
        clickScreen(shown.left + opt.x + opt.w / 2, shown.top + opt.y + opt.h / 2);
        options = waitForWindowNamed("_options", 5);
    }
    ASSERT_FALSE(options.empty()) << "OPT did not show the options window";
    const std::string g = vxtest::run({"xdotool", "getwindowgeometry", "--shell", options}).out;
    const std::string layout = vxtest::readFile(std::string(VX_APP_SOURCE) + "/support/optionswindow.xml");
    const size_t at = layout.find("<name>output2info</name>");
    ASSERT_NE(std::string::npos, at);
    const size_t from = layout.find("<position>", at);
    const std::string position = layout.substr(from, layout.find("</position>", from) - from);
    const Place line2{strToInt(settingsValue(position, "x")), strToInt(settingsValue(position, "y")),
                      strToInt(settingsValue(position, "width")), strToInt(settingsValue(position, "height"))};
    // The line is read once it stands still in two shots 0.3 s apart (a
    // window just opened may still be drawing on a loaded machine), and must
    // stay so for 3.6 s: a device's information scrolls round within 3 s.
    const std::string shot = dir.path() + "/options.png", before = dir.path() + "/options-before.png";
    ASSERT_TRUE(vxtest::runOk({"import", "-window", options, before}));
    bool still = false;
    for (int i = 0; i < 30 && !still; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(vxtest::runOk({"import", "-window", options, shot}));
        still = differing(before, shot, line2, dir.path()) == 0;
        if (!still) rename(shot.c_str(), before.c_str());
    }
    // ... and stays still for a scroll's round.
    const std::string later = dir.path() + "/options-later.png";
    for (int i = 0; i < 8 && still; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        still = vxtest::runOk({"import", "-window", options, later}) && differing(shot, later, line2, dir.path()) == 0;
    }
    EXPECT_TRUE(still) << "output 2's line shows a device, not why it plays nothing: " << shot << ", " << later
                       << "\nthe log:\n" << vxtest::readFile(support() + "/" + Vellmix::kLogFileName)
                       << "\nthe program said:\n" << vxtest::readFile(output).substr(0, 4000);
    EXPECT_EQ(1, lightTextLines(shot, line2, dir.path(), 120)) << "output 2's line is not one short text: " << shot;

    ASSERT_EQ(0, kill(program, SIGTERM));
    int status = 0;
    EXPECT_TRUE(pollUntil([&] { return waitpid(program, &status, WNOHANG) == program; }, 30)) << "no quit within 30 s";
    program = -1;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DefaultOutputProgramTest,
    ::testing::Values(Row{"jackd_phones_on_default", Via::kJackd, false, {0, 1}, "Not routed"},
                      Row{"jackd_master_on_default", Via::kJackd, true, {0, 1}, "Not routed"},
                      Row{"jackd_phones_on_defaults_3_4", Via::kJackd, false, {2, 3}, "3/4 not written"},
                      Row{"pwjack_phones_on_default", Via::kPipeWireJack, false, {0, 1}, "Not routed"},
                      Row{"pwalsa_phones_on_default", Via::kPipeWireAlsa, false, {0, 1}, "Not routed"}),
    [](const auto& info) { return std::string(info.param.name); });
