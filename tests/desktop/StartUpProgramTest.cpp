// First starts of the real program (a fresh home each time) on a private
// Xvfb, as a DJ's first start: the skin is chosen by the screen's width (the
// small-screen skin under 1280 pixels, the default one from 1280 on), the
// scale fits the skin to the screen, and the main window is shown at the top
// of the screen, centred, as large as the skin, already at that place when it
// is mapped. No other window shows. One row starts the program before its X
// server accepts clients (a session whose server is still starting): the
// program waits for it and decides from the real screen. One row starts it
// while JACK's metadata database, which every JACK program of the user
// shares in /dev/shm, is half made (its region file there but empty, as
// while another JACK program makes it, or after one was killed making it):
// in a /dev/shm of its own (a mount namespace; the row is left out where
// the test may not make one). With no JACK server there, the start does not
// wait on that database (libjack waits 18 s at each of the start's client
// openings).
//
// VX_STARTUP_STARTS (1 by default) starts each row that many times, and
// VX_STARTUP_ROWS (e.g. "1,2,3"; every row by default) picks the rows by
// their number from 1. Run under load to show that the order in which the
// program's threads and the X server run changes nothing, e.g. with busy
// loops on the two cores the run is confined to:
//   for c in 0 1; do taskset -c $c sh -c 'while :; do :; done' & done
//   VX_STARTUP_STARTS=20 VX_STARTUP_ROWS=1,2,3 taskset -c 0,1 build/test/test_startup_program
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "Vellmix.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;

int starts() {
    const char* text = std::getenv("VX_STARTUP_STARTS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 1;
}

bool rowChosen(int number) {
    const char* text = std::getenv("VX_STARTUP_ROWS");
    if (!text || !*text) return true;
    for (const std::string& item : strsplit(text, ","))
        if (std::atoi(item.c_str()) == number) return true;
    return false;
}

struct Row {
    const char* screen;      // the Xvfb screen
    bool serverLater;        // the program starts before its X server accepts clients
    bool halfMadeJackDb;     // ... with JACK's metadata database half made
    const char* skin;        // the skin a first start takes
    int x, y, width, height; // the main window: top, centred, the skin's design size
};

const Row kRows[] = {
    {"1280x800x24", false, false, "dozezu", 0, 0, 1280, 800},
    {"1024x600x24", false, false, "dozezu_small", 0, 0, 1024, 600},
    {"1920x1080x24", false, false, "dozezu", 320, 0, 1280, 800},
    {"1280x800x24", true, false, "dozezu", 0, 0, 1280, 800},
    {"1280x800x24", false, true, "dozezu", 0, 0, 1280, 800},
};

// The program in a /dev/shm of its own whose JACK metadata database has its
// region file, empty.
const std::string kHalfMadeJackDb = "mount -t tmpfs tmpfs /dev/shm && mkdir /dev/shm/jack_db-$(id -u) && "
                                    ": > /dev/shm/jack_db-$(id -u)/__db.001 && exec \"$0\"";
bool privateShmPossible() {
    return vxtest::run({"unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /dev/shm"}).exitCode == 0;
}

// What one start showed: the visible named windows once the main window was
// mapped, and the skin its settings file holds after the quit.
struct Seen {
    std::vector<XWindow> windows;
    std::string skin;
    double seconds = -1; // from the start to the main window mapped
    std::string failure;
};

std::string describe(const std::vector<XWindow>& windows) {
    std::string text;
    for (const XWindow& w : windows) {
        const std::string name = vxtest::run({"xdotool", "getwindowname", w.id}).out;
        text += (text.empty() ? "" : "; ") + name.substr(0, name.find('\n')) + " " + std::to_string(w.x) + "," +
                std::to_string(w.y) + " " + std::to_string(w.w) + "x" + std::to_string(w.h);
    }
    return text.empty() ? "no window" : text;
}

Seen startOnce(const Row& row, const std::string& folder) {
    Seen seen;
    for (const std::string& f : {folder + "/home", folder + "/data"}) makeDirectory(f);
    setenv("HOME", (folder + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    const std::string output = folder + "/output.txt";
    std::unique_ptr<vxtest::XvfbServer> server;
    std::string display;
    if (!row.serverLater) {
        server = std::make_unique<vxtest::XvfbServer>(row.screen);
        display = server->display();
    } else {
        display = vxtest::XvfbServer::unusedDisplay();
    }
    if (display.empty()) {
        seen.failure = "no display";
        return seen;
    }
    setenv("DISPLAY", display.c_str(), 1);
    vxtest::ProgramProcess program;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> command = {VELLMIX_PROGRAM};
    if (row.halfMadeJackDb) command = {"/usr/bin/unshare", "-m", "sh", "-c", kHalfMadeJackDb, VELLMIX_PROGRAM};
    if (!startWithOutput(program, command, output)) {
        seen.failure = "cannot start the program";
        return seen;
    }
    if (row.serverLater) {
        // The server comes once the program has found it missing.
        const auto end = start + std::chrono::seconds(30);
        while (vxtest::readFile(output).find("waiting for the display") == std::string::npos &&
               program.running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server = std::make_unique<vxtest::XvfbServer>(row.screen, display);
        if (!server->running()) {
            seen.failure = "no X server on " + display;
            return seen;
        }
    }
    const bool found = !waitForProgramWindowIds().empty();
    seen.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found) seen.windows = programWindows();
    // A terminate request that comes during the start is served after the
    // first frames: with two busy loops on the program's two cores four of
    // 40 starts had not ended 30 s after it.
    kill(program.pid, SIGTERM);
    std::string quit;
    if (waitForQuit(program, &quit) != 0) seen.failure = "no clean quit (" + quit + ")";
    else if (!quit.empty()) std::printf("a slow quit: %s\n", quit.c_str());
    std::string lower;
    const std::string settings = vxtest::readFile(folder + "/data/Qelm Oru/" + Vellmix::kSettingsFileName);
    seen.skin = getXMLElementCIFast(settings, lower, "skin", "");
    if (!found) seen.failure += std::string(seen.failure.empty() ? "" : ", ") + "no window";
    if (!seen.failure.empty()) seen.failure += "; the program said: " + vxtest::readFile(output);
    return seen;
}

TEST(StartUpProgramTest, FirstStartsChooseTheSkinAndPlaceTheWindowFromTheRealScreen) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool missing";
    // The program is an ASan build; Mesa and libdbus keep memory to the end.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setProgramFolderOverride("");
    vxtest::TempDir dir;
    const int n = starts();
    for (const Row& row : kRows) {
        if (!rowChosen(int(&row - kRows) + 1)) continue;
        const std::string label = std::string(row.screen) + (row.serverLater ? " (server after the program)" : "") +
                                  (row.halfMadeJackDb ? " (JACK database half made)" : "");
        if (row.halfMadeJackDb && !privateShmPossible()) {
            std::printf("%-40s left out: no mount namespace of its own here\n", label.c_str());
            continue;
        }
        SCOPED_TRACE(label);
        int right = 0;
        double slowest = 0;
        for (int k = 0; k < n; ++k) {
            const std::string folder = dir.path() + "/" + std::to_string(&row - kRows) + "-" + std::to_string(k);
            makeDirectory(folder);
            const Seen seen = startOnce(row, folder);
            const bool placed = seen.windows.size() == 1 && seen.windows[0].x == row.x &&
                                seen.windows[0].y == row.y && seen.windows[0].w == row.width &&
                                seen.windows[0].h == row.height;
            EXPECT_TRUE(seen.failure.empty()) << "start " << k << ": " << seen.failure;
            EXPECT_TRUE(placed) << "start " << k << ": " << describe(seen.windows);
            EXPECT_EQ(seen.skin, row.skin) << "start " << k;
            if (placed && seen.skin == row.skin && seen.failure.empty()) ++right;
            slowest = std::max(slowest, seen.seconds);
        }
        std::printf("%-40s skin %-13s window %d,%d %dx%d: %d of %d starts as expected (slowest %.1f s to the window)\n",
                    label.c_str(), row.skin, row.x, row.y, row.width, row.height, right, n, slowest);
    }
}

} // namespace
