// The bridge without a display: the command-line text, a document opened
// from the desktop, the badge text, a skin loaded ahead on another thread,
// the skin file chosen at start-up, the main window's frame arithmetic
// (y-up) and the "playlist" shrinking.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "MainView.h"
#include "Skin.h"
#include "SkinWindow.h"
#include "Vellmix.h"

using namespace fetest;

namespace {

std::string commandLine(const std::vector<std::string>& arguments, int size, int* length = nullptr) {
    std::vector<std::string> all{"/opt/vellmix"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    frontend::setCommandLineArguments(all);
    std::vector<char> buffer(size_t(size) + 16, 'X');
    const int used = frontend::getCommandLine(buffer.data(), size);
    if (length) *length = used;
    EXPECT_EQ(buffer[size_t(used)], 0);
    EXPECT_EQ(size_t(used), std::strlen(buffer.data()));
    return std::string(buffer.data());
}

} // namespace

TEST(CommandLine, QuotedArgumentsWithTrailingBlanksAndTheBufferRule) {
    int length = -1;
    EXPECT_EQ(commandLine({}, 1024, &length), "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(commandLine({"a", "b"}, 1024, &length), "\"a\" \"b\" ");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(commandLine({"a", "", "b"}, 1024), "\"a\" \"b\" "); // nothing for the empty one
    EXPECT_EQ(commandLine({"/music/x y.mp3"}, 1024), "\"/music/x y.mp3\" ");

    // An argument is taken while used + n + 4 <= size; the first that does
    // not fit ends the list, even when later ones are short.
    const std::string big(1020, 'x');
    EXPECT_EQ(commandLine({big}, 1024), "\"" + big + "\" ");           // 1020 + 4 = 1024
    EXPECT_EQ(commandLine({big + "y"}, 1024), "");                      // 1025
    EXPECT_EQ(commandLine({std::string(1000, 'x'), std::string(30, 'y'), "z"}, 1024),
              "\"" + std::string(1000, 'x') + "\" ");
    EXPECT_EQ(commandLine({"a"}, 5), "\"a\" "); // 0 + 1 + 4 = 5 fits
    EXPECT_EQ(commandLine({"ab"}, 5), "");
}

TEST(CommandLine, AnArgumentHoldingADoubleQuoteIsRefused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(commandLine({"a", "x\" \"-cleanup", "b"}, 1024), "\"a\" \"b\" ");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("double quote"), std::string::npos) << message;
    EXPECT_NE(message.find("-cleanup"), std::string::npos) << message;
}

TEST_F(FrontEndFixture, StartUpHandsEveryArgumentOverAndADocumentOpenWrapsOnePath) {
    useSkin(skinText({{"main", 0, 0, 200, 100, 1, 2, 3}}));
    // 40 arguments of 100 bytes: more than a 1024-byte buffer holds, all handed over.
    std::vector<std::string> arguments{"vellmix"};
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        arguments.push_back(std::string(98, char('a' + i % 26)) + std::to_string(10 + i));
        expected += "\"" + arguments.back() + "\" ";
    }
    frontend::setCommandLineArguments(arguments);
    testing::internal::CaptureStdout();
    frontend::initVLX();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(recorder->commandLines.size(), 1u);
    EXPECT_EQ(recorder->commandLines[0], expected);
    EXPECT_EQ(frontend::vlx->skinInterface, recorder);
    EXPECT_TRUE(frontend::vlx->skin->loaded);

    EXPECT_TRUE(frontend::handleFileOpen("/music/a song.mp3"));
    ASSERT_EQ(recorder->commandLines.size(), 2u);
    EXPECT_EQ(recorder->commandLines[1], "\"/music/a song.mp3\"");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(frontend::handleFileOpen("/music/x\" \"-cleanup"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("double quote"), std::string::npos);
    EXPECT_EQ(recorder->commandLines.size(), 2u);
}

TEST_F(FrontEndFixture, WithoutArgumentsTheCommandLineIsNotHandedOver) {
    useSkin(skinText({{"main", 0, 0, 200, 100, 1, 2, 3}}));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(frontend::handleFileOpen("/music/a.mp3")); // creates the core first
    testing::internal::GetCapturedStdout();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(recorder->commandLines.size(), 1u);
    EXPECT_EQ(recorder->commandLines[0], "\"/music/a.mp3\"");
}

namespace {
double gProgress = 0;
bool progressValue(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = gProgress;
    return true;
}
} // namespace

TEST_F(FrontEndFixture, BadgeShowsWholePercentsAndChangesOnlyWithTheProgress) {
    char text[16];
    double value = -5;
    EXPECT_FALSE(frontend::getBadgeInfo(text, &value)); // no core yet
    useSkin(skinText({{"main", 0, 0, 200, 100, 1, 2, 3}}));
    testing::internal::CaptureStdout();
    frontend::initVLX();
    testing::internal::GetCapturedStdout();
    recorder->values.at(207).getRelative = progressValue;
    struct Case {
        double progress;
        bool changed;
        const char* text;
    };
    const Case cases[] = {{0.426, true, "42%"}, {0.426, false, nullptr}, {0.0, true, "0%"}, {0.999, true, "99%"},
                          {1.0, true, ""},      {1.0, false, nullptr},   {0.5, true, "50%"}, {1.5, true, ""}};
    for (const Case& c : cases) {
        gProgress = c.progress;
        std::strcpy(text, "unchanged");
        EXPECT_EQ(frontend::getBadgeInfo(text, &value), c.changed) << c.progress;
        EXPECT_EQ(value, c.progress);
        if (c.changed) EXPECT_STREQ(text, c.text) << c.progress;
    }
}

namespace {
std::atomic<int> gSets{0};
std::atomic<std::thread::id> gSetThread;
bool recordSetThread(VellmixSkinInterface&, const tValueCall&, double) {
    gSetThread = std::this_thread::get_id();
    ++gSets;
    return true;
}
} // namespace

// The program builds its core and loads the skin on another thread while the
// window is made. The skin's own start-up script waits for the main thread
// (a script may open windows), the interface then counts the main thread as
// its own (other threads' calls are queued again), the sound devices wait
// for openDeferredSound (the first frame drawn) and the command line for
// finishStart (the window on screen).
TEST_F(FrontEndFixture, ASkinLoadedAheadIsHandedToTheMainThreadWithItsScriptAndTheSoundAndCommandLineFollow) {
    useSkin(skinText({{"main", 0, 0, 200, 100, 1, 2, 3}}));
    makeDirectory(support() + "/skins/dozezu");
    ASSERT_TRUE(vxtest::writeFile(support() + "/skins/dozezu/startup.vlxscript", "setabs play 1\n"));
    frontend::setCommandLineArguments({"vellmix", "/music/a.mp3"});
    frontend::makeSkinInterface = [this](Vellmix* v) {
        recorder = new RecordingInterface(v);
        recorder->values.at(46).setDbl = recordSetThread;
        return recorder;
    };
    gSets = 0;
    Vellmix* core = nullptr;
    testing::internal::CaptureStdout();
    std::thread ahead([&core] {
        core = new Vellmix();
        frontend::loadSkinAhead(core);
    });
    ahead.join();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(core->skin->loaded);
    EXPECT_EQ(core->skinInterface, recorder);
    EXPECT_EQ(gSets, 0); // the script waits for the main thread

    frontend::takeEarlyCore = [core] { return core; };
    testing::internal::CaptureStdout();
    frontend::initVLX();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(frontend::vlx, core);
    EXPECT_EQ(frontend::interface, recorder);
    EXPECT_EQ(gSets, 1);
    EXPECT_EQ(gSetThread.load(), std::this_thread::get_id());
    // Another thread's call now waits for the main thread's next frame.
    std::thread([this] { recorder->setValueDbl(46, nullptr, 0, 1); }).join();
    EXPECT_EQ(gSets, 1);
    recorder->runQueuedCalls();
    EXPECT_EQ(gSets, 2);
    EXPECT_EQ(core->audioSetup, nullptr);
    EXPECT_TRUE(recorder->commandLines.empty());

    testing::internal::CaptureStdout();
    frontend::openDeferredSound();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(core->audioSetup, nullptr);
    EXPECT_TRUE(recorder->commandLines.empty());
    frontend::finishStart();
    ASSERT_EQ(recorder->commandLines.size(), 1u);
    EXPECT_EQ(recorder->commandLines[0], "\"/music/a.mp3\" ");
    frontend::finishStart(); // once only
    EXPECT_EQ(recorder->commandLines.size(), 1u);
}

TEST_F(FrontEndFixture, SkinFileComesFromTheSupportFolderThenTheProgramThenTheFallback) {
    const std::string s = support(), a = app;
    EXPECT_EQ(frontend::chooseSkinFile(s, a, "dozezu"), VX_TEST_SKIN); // nothing installed
    vxtest::writeFile(a + "/skins/other.xml", "<skin/>");
    vxtest::writeFile(a + "/skins/another.xml", "<skin/>");
    EXPECT_EQ(frontend::chooseSkinFile(s, a, "dozezu"), a + "/skins/another.xml"); // first by name
    vxtest::writeFile(a + "/skins/dozezu.xml", "<skin/>");
    EXPECT_EQ(frontend::chooseSkinFile(s, a, "dozezu"), a + "/skins/dozezu.xml");
    vxtest::writeFile(s + "/skins/dozezu.xml", "<skin/>");
    EXPECT_EQ(frontend::chooseSkinFile(s, a, "dozezu"), s + "/skins/dozezu.xml");
    EXPECT_EQ(frontend::setCurDir(), a);
}

TEST(MainFrame, FirstChangeGoesTopCentredThenTheTopEdgeStays) {
    const tDesktopRect visible{0, 0, 1280, 770}; // y-up: a 30-pixel panel at the top of 800
    bool first = false;
    tDesktopRect r;
    // The same size and no move: nothing changes, not even the position.
    EXPECT_FALSE(computeMainFrame({10, 20, 1280, 500}, visible, 1280, 500, 0, 0, first, r));
    EXPECT_FALSE(first);
    // The first change: top of the visible frame, centred, whatever the moves.
    ASSERT_TRUE(computeMainFrame({10, 20, 1280, 500}, visible, 400, 520, 7, 9, first, r));
    EXPECT_TRUE(first);
    EXPECT_EQ(r.x, 440);
    EXPECT_EQ(r.y, 250);
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 520);
    // Taller than the screen: clipped to the visible height.
    ASSERT_TRUE(computeMainFrame(r, visible, 400, 2000, 0, 0, first, r));
    EXPECT_EQ(r.height, 770);
    EXPECT_EQ(r.y, 0);
    // Only the height shrinks: the top edge stays where it was.
    ASSERT_TRUE(computeMainFrame(r, visible, 400, 300, 0, 0, first, r));
    EXPECT_EQ(r.y, 470);
    EXPECT_EQ(r.x, 440);
    // A positive moveTop moves down, moveLeft right; the top never rises above the frame.
    ASSERT_TRUE(computeMainFrame(r, visible, 400, 300, 50, 20, first, r));
    EXPECT_EQ(r.y, 420);
    EXPECT_EQ(r.x, 460);
    ASSERT_TRUE(computeMainFrame(r, visible, 400, 300, -500, 0, first, r));
    EXPECT_EQ(r.y, 470);
}

TEST_F(FrontEndFixture, PlaylistShrinksOnlyWhenItReachesTheSkinsEdge) {
    struct Case {
        int px, py, pw, ph;                  // the playlist window
        float reduceW, reduceH, totalW, totalH;
        float width, height;                 // its size afterwards
    };
    const Case cases[] = {
        {0, 600, 1000, 400, 0, 200, 1000, 1000, 1000, 200},   // reaches the bottom: shrinks
        {0, 0, 300, 300, 0, 200, 1000, 1000, 300, 300},       // inside: stays
        {700, 0, 300, 300, 100, 0, 1000, 1000, 200, 300},     // reaches the right edge
        {0, 700, 300, 300, 100, 50, 1000, 1000, 300, 250},    // bottom only: the width stays
        {0, 0, 300, 300, 20, 30, 0, 0, 280, 270},             // no totals: always
    };
    for (const Case& c : cases) {
        // Each case is the first start of its skin: the settings file the case
        // before wrote holds its arranged window sizes, which a start restores.
        std::remove((support() + "/" + Vellmix::kSettingsFileName).c_str());
        useSkin(skinText({{"main", 0, 0, 1000, 1000, 10, 10, 10}, {"playlist", c.px, c.py, c.pw, c.ph, 1, 2, 3}}));
        testing::internal::CaptureStdout();
        frontend::initVLX();
        testing::internal::GetCapturedStdout();
        SkinWindow* playlist = frontend::vlx->skin->getWindow("playlist");
        ASSERT_NE(playlist, nullptr);
        ASSERT_EQ(playlist->width, float(c.pw));
        frontend::reducePlaylist(c.reduceW, c.reduceH, c.totalW, c.totalH);
        EXPECT_EQ(playlist->width, c.width) << c.px << "," << c.py;
        EXPECT_EQ(playlist->height, c.height) << c.px << "," << c.py;
        frontend::destroyStuff();
    }
}
