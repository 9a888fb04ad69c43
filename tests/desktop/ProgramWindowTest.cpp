// The program window on a private Xvfb (Mesa llvmpipe): the frame loop in
// this process (full redraws while idle, the tick rate, a pending skin, the
// wake-up of queued calls, a skin taller than the screen), and the program
// itself seen from outside: xdotool for the window's place and size and the
// quit button, ImageMagick for a screenshot.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "FrontEndTestUtil.h"
#include "MainView.h"
#include "Skin.h"
#include "SkinDrawTarget.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "XvfbServer.h"
#include "modTools.h"

extern char** environ;

using namespace fetest;

namespace {

vxtest::XvfbServer* gServer = nullptr;

// Fills the loop's queue without waiting: the events that came, one tick.
void step(MainView& view) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) view.handleEvent(event);
    view.singleStep();
}

class FrameLoopTest : public FrontEndFixture {
protected:
    static void SetUpTestSuite() { gServer = new vxtest::XvfbServer("1280x800x24"); }
    static void TearDownTestSuite() {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override {
        FrontEndFixture::SetUp();
        ASSERT_TRUE(gServer->running());
        gServer->useDisplay();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        view = std::make_unique<MainView>();
        ASSERT_TRUE(view->awake());
    }
    void TearDown() override {
        view.reset(); // deletes the core while the context still exists
        FrontEndFixture::TearDown();
        // SDL stays started: SDL_Quit would unload the GL driver, whose
        // own allocations then show as leaks of an unknown module.
    }
    std::unique_ptr<MainView> view;
};

TEST_F(FrameLoopTest, IdleTicksBringNoFullRedrawAfterTheFirstFrames) {
    useSkin(skinText({{"main", 0, 0, 400, 300, 200, 30, 40}, {"playlist", 0, 300, 400, 200, 20, 60, 210}}));
    testing::internal::CaptureStdout();
    step(*view);
    // The first frame has the skin's size already and draws each copy once;
    // the frames after it draw none again.
    const tDesktopRect first = view->window.frame();
    EXPECT_EQ(first.width, 400);
    EXPECT_EQ(first.height, 500);
    EXPECT_EQ(frontend::fullRedraws, 2);
    for (int i = 0; i < 9; ++i) step(*view);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(frontend::vlx, nullptr);
    const long settled = frontend::fullRedraws;
    EXPECT_EQ(settled, 2);
    for (int i = 0; i < 1800; ++i) step(*view); // 60 s of ticks
    EXPECT_EQ(frontend::fullRedraws, settled);
    EXPECT_EQ(view->ticks, 1810);
    // The picture is still there after the idle minute.
    SkinDrawTarget* target = frontend::vlx->skin->getWindow("main")->drawTarget(0);
    ASSERT_NE(target, nullptr);
    const std::vector<uint8_t> pixels = target->readPixels();
    ASSERT_GE(pixels.size(), 4u);
    EXPECT_EQ(pixels[2], 200); // red of the first pixel (blue, green, red, alpha)
}

TEST_F(FrameLoopTest, ThirtyTicksASecond) {
    useSkin(skinText({{"main", 0, 0, 400, 300, 200, 30, 40}}));
    testing::internal::CaptureStdout();
    view->singleStep(); // the core exists
    testing::internal::GetCapturedStdout();
    const long before = view->ticks;
    const auto start = std::chrono::steady_clock::now();
    view->run([&] { return std::chrono::steady_clock::now() - start < std::chrono::seconds(10); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = double(view->ticks - before - 1) / seconds;
    std::printf("%.2f ticks per second over %.2f s\n", rate, seconds);
    // Never faster than the interval allows (no bursts after a stall); a
    // busy machine may take ticks late, so only a gross shortfall fails here
    // (the rate under load is measured in the frame-loop benchmark).
    EXPECT_LE(rate, 31.0);
    EXPECT_GE(rate, 15.0);
    // Under load the core lowers the interface's frame rate; the loop follows.
    EXPECT_NEAR(view->intervalMs(), 1000.0 / 30, 1e-9);
    frontend::interface->targetFrameRate = 25;
    EXPECT_NEAR(view->intervalMs(), 40.0, 1e-9);
}

TEST_F(FrameLoopTest, TallerSkinIsClippedAndThePlaylistShrinksOnlyAtTheEdge) {
    struct Case {
        tTestWindow playlist;
        float playlistHeight;
    };
    const Case cases[] = {{{"playlist", 0, 600, 1000, 400, 1, 2, 3}, 200},   // reaches the bottom
                          {{"playlist", 0, 0, 300, 300, 1, 2, 3}, 300}};    // inside the main window
    for (const Case& c : cases) {
        // Each case is the first start of its skin: the settings file the case
        // before wrote holds its arranged window sizes, which a start restores.
        std::remove((support() + "/" + Vellmix::kSettingsFileName).c_str());
        useSkin(skinText({{"main", 0, 0, 1000, 1000, 200, 30, 40}, c.playlist}));
        testing::internal::CaptureStdout();
        step(*view);
        testing::internal::GetCapturedStdout();
        const tDesktopRect frame = view->window.frame();
        EXPECT_EQ(frame.width, 1000);
        EXPECT_EQ(frame.height, 800);
        int x = -1, y = -1;
        SDL_GetWindowPosition(view->window.sdlWindow(), &x, &y);
        EXPECT_EQ(x, 140); // centred
        EXPECT_EQ(y, 0);   // at the top
        EXPECT_EQ(frontend::vlx->skin->getWindow("playlist")->height, c.playlistHeight);
        view.reset();
        view = std::make_unique<MainView>();
        ASSERT_TRUE(view->awake());
    }
}

// The X window's id of the main window, for xdotool.
std::string xid(MainView& view) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(view.window.sdlWindow(), &info)) return "";
    return std::to_string(static_cast<unsigned long>(info.info.x11.window));
}

// A window zoom of 1.5 (set on the skin's windows before the first frame, as
// the zoom setting does): the X window is the skin's extent times the zoom,
// at the top of the screen and centred, and the screenshot shows each skin
// window scaled by the zoom (main 400 x 300 -> 600 x 450 pixels, the playlist
// under it).
TEST_F(FrameLoopTest, ZoomedSkinWindowIsItsExtentTimesTheZoomAtTheTopCentred) {
    if (!vxtest::requireTool("xdotool") || !vxtest::requireTool("import")) FAIL() << "xdotool or import missing";
    useSkin(skinText({{"main", 0, 0, 400, 300, 200, 30, 40}, {"playlist", 0, 300, 400, 220, 20, 60, 210}}));
    ASSERT_TRUE(view->window.makeCurrent());
    testing::internal::CaptureStdout();
    frontend::initVLX();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(frontend::vlx, nullptr);
    for (SkinWindow* window : frontend::vlx->skin->windows) window->displayZoom = 1.5;
    for (int i = 0; i < 3; ++i) step(*view);
    const std::string window = xid(*view);
    ASSERT_FALSE(window.empty());
    // Xvfb has no window manager: what SDL asked for is what X holds.
    std::string geometry;
    for (int i = 0; i < 100; ++i) {
        step(*view);
        geometry = vxtest::run({"xdotool", "getwindowgeometry", window}).out;
        if (geometry.find("Geometry: 600x780") != std::string::npos) break;
        usleep(50000);
    }
    EXPECT_NE(geometry.find("Position: 340,0"), std::string::npos) << geometry; // (1280 - 600) / 2
    EXPECT_NE(geometry.find("Geometry: 600x780"), std::string::npos) << geometry;

    const std::string shot = dir.path() + "/zoomed.png";
    // Skin point (393, 293) of main is pixel (590, 440); (393, 307) of the
    // playlist is (590, 460); right of the window the screen is empty.
    const std::string drawn = "srgb(200,30,40) srgb(20,60,210) srgb(0,0,0)";
    vxtest::RunResult colours;
    for (int i = 0; i < 50 && colours.out != drawn; ++i) {
        step(*view);
        ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
        colours = vxtest::run({"convert", shot, "-format",
                               "%[pixel:p{930,440}] %[pixel:p{930,460}] %[pixel:p{945,100}]", "info:"});
    }
    EXPECT_EQ(colours.out, drawn);
}

TEST_F(FrameLoopTest, PendingSkinIsSwappedAndDrawnInTheSameFrameItsStartUpScriptsRunOnce) {
    useSkin(skinText({{"main", 0, 0, 400, 300, 200, 30, 40}}));
    testing::internal::CaptureStdout();
    step(*view);
    const std::string folder = dir.path() + "/next/";
    makeDirectory(folder);
    makeDirectory(folder + "next"); // the skin's own folder
    vxtest::writeFile(folder + "next.xml", skinText({{"main", 0, 0, 320, 200, 10, 200, 20}}));
    vxtest::writeFile(folder + "next/startup.djscript", "setvar order %order%dj");
    vxtest::writeFile(folder + "next/startup.vlxscript", "setvar order %order%-vlx");
    std::string error;
    Skin* next = Skin::loadNewSkin(frontend::interface, folder + "next.xml", &error);
    ASSERT_NE(next, nullptr) << error;
    EXPECT_EQ(next->getVariable("order"), "dj-vlx"); // the load ran them
    EXPECT_NE(frontend::interface->skin, next);
    step(*view);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(frontend::interface->skin, next);
    EXPECT_EQ(frontend::vlx->skin, next);
    EXPECT_EQ(frontend::interface->pendingSkin, nullptr);
    EXPECT_EQ(next->getVariable("order"), "dj-vlx"); // not again at the swap
    SkinDrawTarget* target = next->getWindow("main")->drawTarget(0);
    ASSERT_NE(target, nullptr); // drawn in the frame of the swap
    const std::vector<uint8_t> pixels = target->readPixels();
    ASSERT_GE(pixels.size(), 4u);
    EXPECT_EQ(pixels[1], 200); // green of the new skin
    step(*view);
    EXPECT_EQ(view->window.frame().width, 320); // the window follows the new skin's size
}

namespace {
std::atomic<int> gSetCalls{0};
std::thread::id gSetThread;
bool recordSet(VellmixSkinInterface&, const tValueCall&, double) {
    gSetThread = std::this_thread::get_id();
    ++gSetCalls;
    return true;
}
} // namespace

TEST_F(FrameLoopTest, CallsFromAnotherThreadWakeTheLoopAndRunOnTheMainThread) {
    useSkin(skinText({{"main", 0, 0, 400, 300, 200, 30, 40}}));
    testing::internal::CaptureStdout();
    step(*view);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bool(frontend::interface->wakeMainThread));
    frontend::interface->values.at(56).setDbl = recordSet;
    gSetCalls = 0;
    std::thread controller([] { frontend::interface->setValueDbl(56, nullptr, 0, 0.5); });
    controller.join();
    EXPECT_EQ(gSetCalls.load(), 0); // queued, not run on the controller thread
    SDL_Event event;
    const long ticks = view->ticks;
    ASSERT_EQ(SDL_WaitEventTimeout(&event, 5000), 1);
    while (event.type != view->wakeEvent && SDL_WaitEventTimeout(&event, 5000)) view->handleEvent(event);
    ASSERT_EQ(event.type, view->wakeEvent);
    view->handleEvent(event);
    EXPECT_EQ(gSetCalls.load(), 1);
    EXPECT_EQ(gSetThread, std::this_thread::get_id());
    EXPECT_EQ(view->ticks, ticks); // without waiting for a tick
}

// ---- the program from outside ----

using Program = vxtest::ProgramProcess;

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class ProgramTest : public FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        // The program is an ASan build; Mesa and libdbus keep memory to the end.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
};

TEST_F(ProgramTest, WindowOfTheSkinAtTheTopCentredShowsItAndItsQuitButtonQuits) {
    if (!vxtest::requireTool("xdotool") || !vxtest::requireTool("import")) return;
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    useSkin(vxtest::readFile(VX_TEST_SKIN)); // whatever skin app/ holds
    // Every replacement of the settings file in the support folder (it is
    // written to a temporary file and renamed over the old one).
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, support().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    Program program;
    ASSERT_TRUE(program.start({VELLMIX_PROGRAM}));
    // The window as the DJ first sees it: mapped. Before it is mapped it
    // goes through the places and sizes of its making (the skin's size at the
    // first window's place, then moved), which a busy machine lets a poll see.
    const std::string found = programtest::waitForProgramWindowIds();
    ASSERT_FALSE(found.empty());
    const std::string window = firstLine(found);
    // The test skin: 400 x 520, zoom 1.
    const auto geometry = vxtest::run({"xdotool", "getwindowgeometry", window});
    EXPECT_NE(geometry.out.find("Position: 440,0"), std::string::npos) << geometry.out;
    EXPECT_NE(geometry.out.find("Geometry: 400x520"), std::string::npos) << geometry.out;

    // The first frame may still be on its way when the window has its size.
    const std::string shot = dir.path() + "/shot.png";
    const std::string drawn = "srgb(200,30,40) srgb(20,60,210) srgb(0,0,0)"; // main, playlist, the empty screen
    vxtest::RunResult colours;
    for (int i = 0; i < 50 && colours.out != drawn; ++i) {
        if (i > 0) usleep(200000);
        ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
        colours = vxtest::run({"convert", shot, "-format",
                               "%[pixel:p{640,150}] %[pixel:p{640,450}] %[pixel:p{100,100}]", "info:"});
    }
    EXPECT_EQ(colours.out, drawn);

    EXPECT_TRUE(isRegularFile(support() + "/crashlog.txt")); // the running core's marker
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "480", "25", "click", "1"}));
    EXPECT_EQ(program.wait(60), 0);
    EXPECT_FALSE(isRegularFile(support() + "/crashlog.txt")); // the core was deleted once, cleanly
    // The settings were written once over the whole run: at the quit.
    int settingsWrites = 0;
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char* p = events; p < events + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
            const inotify_event* e = reinterpret_cast<inotify_event*>(p);
            if (e->len && std::string(e->name) == Vellmix::kSettingsFileName) ++settingsWrites;
        }
    close(watch);
    EXPECT_EQ(settingsWrites, 1);
    EXPECT_NE(vxtest::readFile(support() + "/" + Vellmix::kSettingsFileName).find("VELLMIXCONFIG"), std::string::npos);
}

// Where layout.txt of the default skin puts an object: x, y, width, height.
std::vector<int> placedInDefaultSkin(const std::string& window, const std::string& object) {
    for (const std::string& line :
         strsplit(vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu/layout.txt"), "\n")) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() == 7 && f[0] == window && f[1] == "0" && f[2] == object)
            return {strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])};
    }
    ADD_FAILURE() << "not in layout.txt: " << window << " " << object;
    return {0, 0, 0, 0};
}

// Where xdotool puts a window: x, y, width, height on the screen.
std::vector<int> windowGeometry(const std::string& window) {
    const std::string out = vxtest::run({"xdotool", "getwindowgeometry", "--shell", window}).out;
    std::vector<int> g(4, -1);
    for (const std::string& line : strsplit(out, "\n")) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = strToInt(line.substr(eq + 1));
        if (key == "X") g[0] = value;
        if (key == "Y") g[1] = value;
        if (key == "WIDTH") g[2] = value;
        if (key == "HEIGHT") g[3] = value;
    }
    return g;
}

// The program with no skin of its own in the support folder draws the default
// skin (with its pictures) in a window that fits the screen, on a laptop's
// 1280 x 800 and a 1920 x 1080 screen: regions of the screenshot left of the
// first deck's disc and under the CPU meter hold the generator's window
// background and panel colours (ImageMagick compare, pixels that differ).
TEST_F(ProgramTest, DefaultSkinFitsTheScreenAndShowsTheGeneratorsColours) {
    if (!vxtest::requireTool("xdotool") || !vxtest::requireTool("import") || !vxtest::requireTool("compare"))
        return;
    const std::vector<int> disc = placedInDefaultSkin("player", "disc");
    const std::vector<int> cpu = placedInDefaultSkin("main", "cpu");
    struct Region {
        int x, y;  // top left in the skin, 3 x 3 pixels
        const char* colour;
    };
    const Region regions[] = {{disc[0] - 4, disc[1] + 4, "srgb(24,28,34)"},        // window background
                              {cpu[0] + 4, cpu[1] + cpu[3] + 1, "srgb(36,42,52)"}};  // panel
    for (const auto& screen : {std::pair<const char*, std::vector<int>>{"1280x800x24", {1280, 800}},
                               {"1920x1080x24", {1920, 1080}}}) {
        SCOPED_TRACE(screen.first);
        vxtest::XvfbServer server(screen.first);
        ASSERT_TRUE(server.running());
        server.useDisplay();
        Program program;
        ASSERT_TRUE(program.start({VELLMIX_PROGRAM}));
        // Mapped once the first frame has sized and placed it.
        const std::string found = programtest::waitForProgramWindowIds();
        ASSERT_FALSE(found.empty());
        const std::string window = firstLine(found);
        const std::vector<int> g = windowGeometry(window);
        EXPECT_EQ(g[2], 1280);
        EXPECT_EQ(g[3], 800);
        EXPECT_GE(g[0], 0);
        EXPECT_GE(g[1], 0);
        EXPECT_LE(g[0] + g[2], screen.second[0]);
        EXPECT_LE(g[1] + g[3], screen.second[1]);

        const std::string shot = dir.path() + "/default.png";
        auto differing = [&](const Region& r) {
            const std::string crop = "3x3+" + std::to_string(g[0] + r.x) + "+" + std::to_string(g[1] + r.y);
            const std::string region = dir.path() + "/region.png";
            const std::string flat = dir.path() + "/flat.png";
            vxtest::runOk({"convert", shot, "-crop", crop, "+repage", region});
            vxtest::runOk({"convert", "-size", "3x3", std::string("xc:") + r.colour, flat});
            // compare prints the count of differing pixels on stderr.
            return vxtest::run({"compare", "-metric", "AE", "-fuzz", "2%", region, flat, "null:"}).err;
        };
        std::vector<std::string> counts;
        for (int i = 0; i < 50; ++i) {  // the first frame may still be on its way
            if (i > 0) usleep(100000);
            ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
            counts.clear();
            for (const Region& r : regions) counts.push_back(differing(r));
            if (counts == std::vector<std::string>{"0", "0"}) break;
        }
        EXPECT_EQ(counts, (std::vector<std::string>{"0", "0"}));
        kill(program.pid, SIGTERM);
        EXPECT_EQ(program.wait(60), 0);
    }
}

TEST_F(ProgramTest, ATerminateRequestEndsTheProgramCleanly) {
    if (!vxtest::requireTool("xdotool")) return;
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    Program program;
    ASSERT_TRUE(program.start({VELLMIX_PROGRAM}));
    ASSERT_FALSE(programtest::waitForProgramWindowIds(true).empty());
    ASSERT_EQ(kill(program.pid, SIGTERM), 0); // SDL turns it into a quit event
    // The request comes while the program is still starting: it quits after
    // its first frame, which on two busy cores took over 20 s.
    EXPECT_EQ(program.wait(60), 0);
    EXPECT_FALSE(isRegularFile(support() + "/crashlog.txt"));
}

} // namespace

namespace {

TEST_F(FrameLoopTest, AQuitButtonClickEndsTheLoopAndDeletesTheCoreOnce) {
    useSkin(vxtest::readFile(VX_TEST_SKIN));
    testing::internal::CaptureStdout();
    step(*view);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(isRegularFile(support() + "/crashlog.txt"));
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = view->window.id();
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = 40;
        event.button.y = 25;
        view->handleEvent(event);
    }
    step(*view);
    EXPECT_FALSE(view->running);
    EXPECT_EQ(frontend::vlx, nullptr);
    EXPECT_FALSE(isRegularFile(support() + "/crashlog.txt"));
}

} // namespace
