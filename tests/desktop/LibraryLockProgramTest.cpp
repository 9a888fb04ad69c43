// Another program holds the song library while the DJ works: the program
// with its default skin on a private Xvfb, deck 1 playing a tone, and the
// sqlite3 shell holding tagcache.db in an exclusive transaction for 12 s
// (as a second copy of the program, a backup or a database browser does).
// Meanwhile the DJ edits a song's title in the tag editor, adds it to the
// wait list with "Add", loads another on deck 2, presses SCAN, opens a
// folder and searches. The window draws on throughout: deck 1's disc turns
// every frame, and the screen is watched for it every few milliseconds
// (XShm); the longest time without a new frame on screen while the library
// is held is no longer than the longest while the DJ did the same actions
// with the library free just before (watched as long as the hold) plus
// 100 ms, the frame tick's own record shows no frame spending more than
// 100 ms in the song library, and the window's thread ran no library
// statement (VX_WINDOW_STATEMENTS). Once the other program lets go, every
// action is done: the scan's songs are in the library, the search and the
// folder show, the wait list file holds the song and, after the quit, the
// song file carries its title (mutagen).
// The same again while the program fills the search index of a library of
// 100,000 songs (written with the sqlite3 shell while it runs), the lock
// taken once the fill is seen under way with most of it to go.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cxxabi.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;
using Clock = std::chrono::steady_clock;

constexpr int kHoldSeconds = 12;
constexpr double kFrameGapMs = 100;
// On screen: the longest stretch without a new frame while the library is
// held may exceed the longest of the same session while the same actions
// were done with the library free (watched as long as the hold, so that the
// machine's load and the actions' own work show in both) by this much at most.
constexpr double kScreenGapOverBeforeMs = 100;
constexpr int kSelectedRow[3] = {30, 96, 140}; // the default skin's selected-row colour

// The program: this tree's, or the one VX_LIBRARY_LOCK_PROGRAM names (a
// release build, with app/ beside it, to measure the frames a DJ sees).
std::string programPath() {
    const char* other = getenv("VX_LIBRARY_LOCK_PROGRAM");
    return other && *other ? other : VELLMIX_PROGRAM;
}

double msSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Nanoseconds the main thread of a process waited on a run queue so far
// (its schedstat's second field); -1 once it is gone.
long long runQueueWaitNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long run = 0, wait = -1;
    if (!(in >> run >> wait)) return -1;
    return wait;
}

// Watches a region of the screen on a thread of its own through shared
// memory, every 2 ms: each change is a frame the program drew there, noted
// with the run-queue wait of the program's main thread at that moment.
class FrameWatch {
public:
    FrameWatch(const std::string& display, const Place& region, pid_t program) : place(region), pid(program) {
        x = XOpenDisplay(display.c_str());
        if (!x || !XShmQueryExtension(x)) return;
        const int screen = DefaultScreen(x);
        image = XShmCreateImage(x, DefaultVisual(x, screen), unsigned(DefaultDepth(x, screen)), ZPixmap, nullptr,
                                &info, unsigned(place.w), unsigned(place.h));
        info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        XShmAttach(x, &info);
        XSync(x, False);
        shmctl(info.shmid, IPC_RMID, nullptr);
        thread = std::thread([this] { watch(); });
    }
    ~FrameWatch() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (image) {
            XShmDetach(x, &info);
            XDestroyImage(image);
            shmdt(info.shmaddr);
        }
        if (x) XCloseDisplay(x);
    }
    bool ok() const { return image != nullptr; }
    struct Frame {
        Clock::time_point at;
        long long waitedNs; // the main thread's run-queue wait so far
    };
    std::vector<Frame> since(Clock::time_point from) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Frame> list;
        for (const Frame& f : frames)
            if (f.at >= from) list.push_back(f);
        return list;
    }

private:
    void watch() {
        std::vector<char> last;
        while (!stop) {
            XShmGetImage(x, DefaultRootWindow(x), image, place.x, place.y, AllPlanes);
            const Clock::time_point now = Clock::now();
            const size_t bytes = size_t(image->bytes_per_line) * size_t(image->height);
            const bool changed = last.size() != bytes || std::memcmp(last.data(), image->data, bytes) != 0;
            const long long waited = changed ? runQueueWaitNs(pid) : 0;
            std::lock_guard<std::mutex> guard(lock);
            if (changed) {
                last.assign(image->data, image->data + bytes);
                frames.push_back({now, waited});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Place place;
    pid_t pid;
    Display* x = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<Frame> frames;
};

// The longest time between two frames in [from, to] (raw), where it began
// (ms after `from`), and the same less the time the program's main thread
// waited for a processor meanwhile (told beside it).
struct Gap {
    double ms = 0, rawMs = 0, afterMs = 0;
};
Gap longestGap(const std::vector<FrameWatch::Frame>& frames, Clock::time_point from, Clock::time_point to) {
    Gap worst;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].at > to) break;
        const double raw = msSince(frames[i - 1].at, frames[i].at);
        double waited = 0;
        if (frames[i].waitedNs >= 0 && frames[i - 1].waitedNs >= 0)
            waited = double(frames[i].waitedNs - frames[i - 1].waitedNs) / 1e6;
        const double ms = raw - std::clamp(waited, 0.0, raw);
        if (raw > worst.rawMs) worst = {ms, raw, msSince(from, frames[i - 1].at)};
    }
    // No frame at all since the last one before `to` counts too.
    if (!frames.empty() && msSince(frames.back().at, to) > worst.rawMs)
        worst = {msSince(frames.back().at, to), msSince(frames.back().at, to), msSince(from, frames.back().at)};
    return worst;
}

// The times between frames in [from, to] (ms), in the order they came.
std::vector<double> frameGaps(const std::vector<FrameWatch::Frame>& frames, Clock::time_point to) {
    std::vector<double> gaps;
    for (size_t i = 1; i < frames.size() && frames[i].at <= to; ++i) gaps.push_back(msSince(frames[i - 1].at, frames[i].at));
    return gaps;
}

std::string gapSummary(std::vector<double> gaps) {
    if (gaps.empty()) return "no frames";
    std::sort(gaps.begin(), gaps.end());
    char text[160];
    std::snprintf(text, sizeof text, "%zu frames, gaps median %.0f ms, 95th %.0f ms, max %.0f ms", gaps.size() + 1,
                  gaps[gaps.size() / 2], gaps[gaps.size() * 95 / 100], gaps.back());
    return text;
}

// The whole screen as a binary PPM file, read with XGetImage: ImageMagick's
// import grabs the display server while it reads, which holds every
// client's requests (the program's frames among them) for a few hundred
// milliseconds.
bool screenToPpm(const std::string& display, const std::string& path) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const int screen = DefaultScreen(x);
    const int w = DisplayWidth(x, screen), h = DisplayHeight(x, screen);
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    bool written = false;
    if (image) {
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        ppm.reserve(ppm.size() + size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i) {
                const unsigned long pixel = XGetPixel(image, i, y);
                ppm += char((pixel >> 16) & 0xff);
                ppm += char((pixel >> 8) & 0xff);
                ppm += char(pixel & 0xff);
            }
        vxtest::writeFile(path, ppm);
        written = true;
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return written;
}

// A frame interval over 100 ms that the program told: its length, how long
// the main thread ran and waited for a processor in it, and its end (ms of
// the monotonic clock).
struct FrameInterval {
    double ms = 0, ranMs = 0, waitedMs = 0, libraryMs = 0, endedMs = 0;
};
std::vector<FrameInterval> longFrames(const std::string& output, double from, double to) {
    std::vector<FrameInterval> list;
    for (const std::string& line : strsplit(output, "\n")) {
        FrameInterval f;
        if (std::sscanf(line.c_str(),
                        "Frame interval of %lf ms on the main thread (it ran %lf ms, waited %lf ms for a processor "
                        "and spent %lf ms in the song library); ended at %lf",
                        &f.ms, &f.ranMs, &f.waitedMs, &f.libraryMs, &f.endedMs) == 5 &&
            f.endedMs >= from && f.endedMs - f.ms <= to)
            list.push_back(f);
    }
    return list;
}

// The library statements the program told it ran on the window's thread
// (VX_WINDOW_STATEMENTS=log): each different one once, with the functions
// of its stack (named from the stack's mangled names) below the library.
std::vector<std::string> windowStatements(const std::string& output) {
    std::vector<std::string> told;
    const std::vector<std::string> lines = strsplit(output, "\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Library statement on the window's thread", 0) != 0) continue;
        std::string text = lines[i];
        int named = 0;
        for (size_t k = i + 1; k < lines.size() && named < 12 && lines[k].find("[0x") != std::string::npos; ++k) {
            const size_t open = lines[k].find("(_Z"), plus = lines[k].find('+', open);
            if (open == std::string::npos || plus == std::string::npos) continue;
            const std::string mangled = lines[k].substr(open + 1, plus - open - 1);
            int status = -1;
            char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            std::string function = status == 0 && name ? name : mangled;
            std::free(name);
            function = function.substr(0, function.find('('));
            if (function.rfind("SQLDatabase::", 0) == 0) continue;
            text += "\n    " + function;
            ++named;
        }
        if (std::find(told.begin(), told.end(), text) == told.end()) told.push_back(text);
    }
    return told;
}

// The sqlite3 shell holding the database in an exclusive transaction for
// kHoldSeconds, and longer until the test lets it go. It first waits (up to
// a minute) for the program's own transactions; once it holds the file it
// prints the search index's mark and the last frame row, then a flag file
// appears.
class OtherProgram {
public:
    OtherProgram(const std::string& database, const std::string& folder)
        : flag(folder + "/held"), letGo(folder + "/let-go"), out(folder + "/held.txt") {
        const std::string script = folder + "/hold.sql";
        vxtest::writeFile(script, "BEGIN EXCLUSIVE;\n"
                                  "SELECT (SELECT value FROM properties WHERE key='searchindexed'), (SELECT max(ID) FROM frames);\n"
                                  ".shell touch '" + flag + "'\n"
                                  ".shell sleep " + std::to_string(kHoldSeconds) + "\n"
                                  ".shell while [ ! -e '" + letGo + "' ]; do sleep 0.05; done\n"
                                  "COMMIT;\n");
        std::vector<std::string> args = {"sqlite3", "-batch", "-cmd", ".timeout 60000", database};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~OtherProgram() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Waits until the shell holds the file; the moment it was seen.
    bool waitHeld(Clock::time_point* at) {
        for (int i = 0; i < 6000 && pid > 0; ++i) {
            if (FileExist(flag)) {
                *at = Clock::now();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The shell lets go once it has held the file kHoldSeconds and the test
    // has done its work under the lock (on a slow machine that takes longer).
    void letGoAfterTheHold() { vxtest::writeFile(letGo, ""); }
    // Waits until the shell has committed and ended; true when it ended well.
    bool waitReleased(Clock::time_point* at) {
        int status = -1;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
        pid = -1;
        *at = Clock::now();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string printed() const { return vxtest::readFile(out); }

private:
    std::string flag, letGo, out;
    pid_t pid = -1;
};

class LibraryLockProgramTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        fetest::FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "convert", "ffmpeg", "sqlite3"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
        // Every library statement the window's thread runs is told on the
        // program's output with its stack (none may be).
        setenv("VX_WINDOW_STATEMENTS", "log", 1);
        // No removable drives of this user: SCAN builds the music folder alone.
        setenv("USER", ("vx-lock-" + std::to_string(getpid())).c_str(), 1);
        music = home + "/Music/";
        for (const char* folder : {"House", "Techno"}) std::filesystem::create_directories(music + folder);
        song(music + "calm.mp3", "Lonely", "Calm");
        song(music + "night1.mp3", "Nightbird", "Night One");
        song(music + "night2.mp3", "Nightbird", "Night Two");
        for (const char* name : {"deep", "warm", "dusk", "dawn"}) song(music + "House/" + name + ".mp3", "Cellar", name);
        song(music + "Techno/gear.mp3", "Machine", "Gear");
        // Five minutes: deck 1 plays throughout the session.
        tone = dir.path() + "/tone.mp3";
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=300", "-ac", "2", "-b:a", "64k", tone}));
        ASSERT_TRUE(assignShippedKeyboardMapping(support()));
    }
    void song(const std::string& path, const std::string& artist, const std::string& title) {
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=2", "-metadata", "artist=" + artist, "-metadata",
                                   "title=" + title, path}))
            << path;
    }
    std::string sql(const std::string& query) {
        const vxtest::RunResult r =
            vxtest::run({"sqlite3", "-cmd", ".timeout 60000", support() + "/tagcache.db", query});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    std::string shot(const std::string& name) {
        const std::string path = dir.path() + "/" + name + ".ppm";
        EXPECT_TRUE(screenToPpm(getenv("DISPLAY") ? getenv("DISPLAY") : "", path));
        return path;
    }
    // Screenshots until the check holds, for at most `seconds`; the last one.
    std::string shotUntil(const std::string& name, const std::function<bool(const std::string&)>& holds,
                          int seconds = 60) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::string path;
        do {
            path = shot(name);
            if (holds(path)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (Clock::now() < end);
        return path;
    }
    int songRows(const std::string& png, const std::string& list) {
        Place p = placed("playlist", list);
        p.x += 20;
        p.w = std::min(p.w - 40, 520);
        return lightTextLines(png, p, dir.path()) - 1;
    }
    void clickAt(int x, int y) {
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    }
    void click(const Place& p) { clickAt(p.x + p.w / 2, p.y + p.h / 2); }
    void keys(const std::vector<std::string>& names) {
        for (const std::string& k : names) ASSERT_TRUE(vxtest::runOk({"xdotool", "key", k})) << k;
    }
    // The selected row of the folder tree: its top (screen) and height.
    std::pair<int, int> selectedTreeRow(const std::string& png) {
        const Place tree = placed("playlist", "folders");
        const auto band =
            colourBand(png, tree, tree.w / 2, kSelectedRow[0], kSelectedRow[1], kSelectedRow[2], dir.path());
        EXPECT_GT(band.second, 8) << "no selected row in the tree";
        return {tree.y + band.first, band.second};
    }
    int songRowY(int rowHeight, int k) {
        return placed("playlist", "files").y + std::max(17, rowHeight) + k * rowHeight + rowHeight / 2;
    }

    // 100,000 songs of ten frames each written into the library (by the
    // sqlite3 shell, as another program would), beside the music folder.
    void writeLargeLibrary() {
        const std::string large = dir.path() + "/large/";
        sql("BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
            "INSERT INTO folders (name, path, parent) SELECT 'f' || i, '" + large + "f' || i || '/', -1 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
            "INSERT INTO files (name, folder, modifieddate, type) SELECT '" + large + "f' || (i / 1000) || '/s' || i || "
            "'.mp3', (SELECT ID FROM folders WHERE path = '" + large + "f' || (i / 1000) || '/'), '1700000000', 0 FROM n;"
            "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 9) "
            "INSERT INTO frames (file, name, value, incomplete) SELECT files.ID, "
            "CASE k.j WHEN 0 THEN 'TIT2' WHEN 1 THEN 'TPE1' WHEN 2 THEN 'TALB' WHEN 3 THEN 'TCON' WHEN 4 THEN 'TBPM' "
            "WHEN 5 THEN 'TKEY' WHEN 6 THEN 'TYER' WHEN 7 THEN 'COMM' WHEN 8 THEN 'TCOM' ELSE 'TPUB' END, "
            "'Value ' || k.j || ' of song ' || files.ID || ' in a library of many', 0 FROM files, k "
            "WHERE files.name LIKE '" + large + "%';"
            "COMMIT;");
        ASSERT_EQ(sql("SELECT count(*) FROM files WHERE name LIKE '" + large + "%'"), "100000\n");
    }

    // One session: the program starts on the library there is, deck 1
    // plays, and once the browser shows the music folder's three songs the
    // other program takes the library while the DJ works. `indexFill`: the
    // lock is taken while the program fills its search index.
    void workWhileHeld(bool indexFill);

    std::string music, tone;
};

void LibraryLockProgramTest::workWhileHeld(bool indexFill) {
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string output = dir.path() + "/output.txt", played = dir.path() + "/played.wav";
    vxtest::ProgramProcess program;
    ASSERT_TRUE(startPlaying(program, {programPath(), tone}, played, output));
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_FALSE(shown.id.empty()) << "no program window";
    ASSERT_EQ(vxtest::searchWindows({"--onlyvisible", "--name", "^Vellmix$"}, 30).exitCode, 0);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", shown.id}));
    ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";

    // The music folder with its three songs; deck 1 plays its tone.
    const std::string folder = shotUntil("folder", [&](const std::string& p) { return songRows(p, "files") == 3; });
    ASSERT_EQ(songRows(folder, "files"), 3);
    const auto [treeTop, rowHeight] = selectedTreeRow(folder);
    click(placed("player", "play"));
    ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate));
    long now = framesWritten(played);
    ASSERT_GT(liveRms(played, now - kRate / 2, now), 0.02) << "deck 1 does not play"; // ffmpeg's sine: RMS 0.09

    const Place tree = placed("playlist", "folders");
    // The DJ's actions, once with the library free (watched as long as the
    // hold: the stretches without a frame that this machine, its load and
    // these actions give) and once while it is held. Free: the music
    // folder's first song (calm.mp3) gets a new title in the tag editor (the
    // song menu's "Edit tags..."), goes to the wait list with "Add" and to
    // deck 2 (the menu's "Load on deck 2"); House is opened and the music
    // folder again; a search is typed and cleared. Held: the same with its
    // second song (night1.mp3) and its third (night2.mp3) to deck 2, SCAN
    // (its walk is checked once the library is free: Techno's song comes
    // only from it but in the large library, whose fill Techno starts),
    // House opened and a search left for after the release.
    const int songX = placed("playlist", "files").x + 300;
    Clock::time_point origin = Clock::now();
    auto songMenu = [&](int row, int item) {
        const std::vector<XWindow> before = programWindows();
        EXPECT_TRUE(vxtest::runOk(
            {"xdotool", "mousemove", "--sync", std::to_string(songX), std::to_string(songRowY(rowHeight, row))}));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "3"}));
        const XWindow menu =
            waitForNewWindow(before, [](const XWindow& m) { return m.h >= 50 && m.h < 200 && m.w < 600; });
        ASSERT_FALSE(menu.id.empty()) << "no song menu";
        // Add to playlist, Load on deck 1, Load on deck 2, Edit tags..., Move file..., Delete file...
        const double menuRow = menu.h / 6.0;
        clickAt(menu.x + 30, menu.y + int(menuRow * (item + 0.5)));
    };
    // When each action began (ms after its watch began), printed beside the
    // long frame intervals.
    std::string timeline;
    auto mark = [&](const char* what) {
        timeline += " " + std::string(what) + " +" + std::to_string(int(msSince(origin, Clock::now())));
    };
    auto actions = [&](bool whileHeld) {
        const int song = whileHeld ? 1 : 0;
        const std::vector<XWindow> known = programWindows();
        mark("tag-editor-menu");
        songMenu(song, 3);
        const XWindow editor = waitForNewWindow(known, [](const XWindow& e) { return e.w >= 300 && e.h >= 250; }, 10);
        ASSERT_FALSE(editor.id.empty()) << "no tag editor";
        // (No window manager: a window takes the keys once it is given the focus.)
        mark("editor-shown");
        ASSERT_TRUE(focusWindow(editor.id));
        clickAt(editor.x + 92 + 125, editor.y + 62 + 10); // the title's field
        keys({"ctrl+a"});
        ASSERT_TRUE(vxtest::runOk({"xdotool", "type", "--delay", "20", whileHeld ? "Night Lock" : "Calm Free"}));
        keys({"Return"});
        clickAt(editor.x + 384 + 15, editor.y + 2 + 8); // its X
        ASSERT_TRUE(focusWindow(shown.id));
        mark("add");
        clickAt(songX, songRowY(rowHeight, song));
        click(placed("playlist", "menuadd"));
        mark("deck2-menu");
        songMenu(whileHeld ? 2 : 0, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (whileHeld) {
            mark("scan");
            click(scanButton());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // A folder: the tree's row below the music folder's is its first
        // sub-folder, House (Techno is left to the scan, or to the index
        // fill's start in the large library).
        mark("folder");
        clickAt(tree.x + tree.w / 2, treeTop + rowHeight + rowHeight / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!whileHeld) {
            clickAt(tree.x + tree.w / 2, treeTop + rowHeight / 2);  // the music folder again
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // A search.
        mark("search");
        ASSERT_TRUE(focusWindow(shown.id));
        click(placed("playlist", "search"));
        keys({"n", "i", "g", "h", "t", "b", "i", "r", "d", "Return"});
        if (!whileHeld) {
            ASSERT_EQ(songRows(shotUntil("search", [&](const std::string& p) { return songRows(p, "files") == 2; }),
                               "files"), 2);
            keys(std::vector<std::string>(9, "BackSpace"));
            ASSERT_EQ(songRows(shotUntil("music", [&](const std::string& p) { return songRows(p, "files") == 3; }),
                               "files"), 3) << "the music folder is not shown again after the search";
        }
    };

    // The disc of deck 1 turns with every frame: watched while the DJ acts
    // with the library free, as long as the hold lasts.
    FrameWatch frames(server.display(), placed("player", "disc"), program.pid);
    ASSERT_TRUE(frames.ok());
    const Clock::time_point watched = Clock::now();
    origin = watched;
    actions(false);
    if (HasFatalFailure()) return;
    const std::string timelineFree = timeline;
    timeline.clear();
    std::this_thread::sleep_until(watched + std::chrono::seconds(kHoldSeconds));
    const size_t usual = frames.since(watched).size();
    ASSERT_GT(usual, 3u) << "deck 1's disc does not turn";
    const Clock::time_point watchedEnd = Clock::now();
    const Gap before = longestGap(frames.since(watched), watched, watchedEnd);

    if (indexFill) {
        // The fill is made to run now: 100,000 songs are written into the
        // library from outside, past the index's mark, and a folder new to
        // the library is opened (its songs' frames make the loader take in
        // every frame past the mark once it is idle). The lock is taken as
        // soon as the fill is seen under way with most of it to go (it adds
        // 50,000 frames a step, the lock waits for one step at most).
        auto mark = [&] {
            const std::vector<std::string> m = strsplit(strreplace(sql(
                "SELECT (SELECT value FROM properties WHERE key='searchindexed'), (SELECT max(ID) FROM frames)"), "\n", ""), "|");
            return m.size() == 2 ? std::make_pair(std::atoll(m[0].c_str()), std::atoll(m[1].c_str())) : std::make_pair(0LL, 0LL);
        };
        const long long markBefore = mark().first;
        writeLargeLibrary();
        clickAt(tree.x + tree.w / 2, treeTop + 2 * rowHeight + rowHeight / 2);  // Techno, new to the library
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The music folder again, as the DJ's actions below expect.
        clickAt(tree.x + tree.w / 2, treeTop + rowHeight / 2);
        ASSERT_EQ(songRows(shotUntil("music", [&](const std::string& p) { return songRows(p, "files") == 3; }), "files"),
                  3);
        bool running = false;
        for (int i = 0; i < 6000 && !running; ++i) {
            const auto [indexed, last] = mark();
            running = indexed > markBefore && last - indexed > 10 * 50000;
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(running) << "the index fill was not seen under way";
    }

    // ---- the other program holds the library ----
    OtherProgram other(support() + "/tagcache.db", dir.path());
    Clock::time_point held, released;
    ASSERT_TRUE(other.waitHeld(&held)) << other.printed();
    if (indexFill) {
        const std::vector<std::string> mark = strsplit(strreplace(other.printed(), "\n", ""), "|");
        ASSERT_EQ(mark.size(), 2u) << other.printed();
        ASSERT_LT(std::atoll(mark[0].c_str()), std::atoll(mark[1].c_str())) << "the lock came after the index fill: " << other.printed();
    }
    origin = held;
    actions(true);
    if (HasFatalFailure()) return;
    const Clock::time_point acted = Clock::now();
    // The window tells that the library is busy ("Tag Database working..."
    // in the worker's line) while the other program still holds it.
    const Place worker = placed("playlist", "worker");
    auto busyShown = [&](const std::string& p) { return lightTextLines(p, worker, dir.path(), 100) > 0; };
    const std::string busy = shotUntil("busy", busyShown, 10);
    EXPECT_TRUE(busyShown(busy)) << "the library is not shown busy while held";
    other.letGoAfterTheHold();

    ASSERT_TRUE(other.waitReleased(&released)) << other.printed();
    // Once the library is free: the search's two songs, and House's four
    // when the search is cleared.
    const std::string found = shotUntil("found", [&](const std::string& p) { return songRows(p, "files") == 2; });
    EXPECT_EQ(songRows(found, "files"), 2) << "the search did not show its songs";
    keys(std::vector<std::string>(9, "BackSpace"));
    const std::string house = shotUntil("house", [&](const std::string& p) { return songRows(p, "files") == 4; });
    EXPECT_EQ(songRows(house, "files"), 4) << "the folder opened did not show its songs";
    const Clock::time_point shownAt = Clock::now();
    // On screen the window went on drawing deck 1 (the whole hold was one
    // gap before): the longest stretch without a new frame while the library
    // is held, as the DJ sees it, is no longer than the longest while the
    // same actions were done with the library free, plus 100 ms.
    const Gap gap = longestGap(frames.since(held), held, shownAt);
    EXPECT_LE(gap.rawMs, before.rawMs + kScreenGapOverBeforeMs)
        << "no frame on screen for " << gap.rawMs << " ms, " << gap.afterMs << " ms after the other program took "
        << "the library (" << gap.ms << " ms less the main thread's waits for a processor); the longest with the "
        << "library free: " << before.rawMs << " ms, " << before.afterMs << " ms into that watch (" << before.ms
        << " ms)";
    std::printf("on screen with the library free: %s\n", gapSummary(frameGaps(frames.since(watched), watchedEnd)).c_str());
    std::printf("on screen while held: %s\n", gapSummary(frameGaps(frames.since(held), shownAt)).c_str());
    std::printf("longest stretch without a frame on screen while held: %.0f ms, %.0f ms after the lock (library "
                "free, the same actions, %.0f s: %.0f ms, %.0f ms into it); less the main thread's waits for a "
                "processor: %.0f ms (free: %.0f ms); hold %.0f ms, actions done %.0f ms into it, lists shown %.0f ms "
                "after it\n",
                gap.rawMs, gap.afterMs, msSince(watched, watchedEnd) / 1000, before.rawMs, before.afterMs, gap.ms,
                before.ms, msSince(held, released), msSince(held, acted), msSince(released, shownAt));
    std::printf("actions with the library free (ms into the watch):%s\n", timelineFree.c_str());

    // The scan ran: every song of the music folder is in the library, the
    // scan's record is there, it told its walk of the tree's three folders
    // and its mark of a build still to finish is gone.
    const std::string songs = music + "House/dawn.mp3\n" + music + "House/deep.mp3\n" + music + "House/dusk.mp3\n" +
                              music + "House/warm.mp3\n" + music + "Techno/gear.mp3\n" + music + "calm.mp3\n" + music +
                              "night1.mp3\n" + music + "night2.mp3\n";
    std::string rows;
    for (int i = 0; i < 600 && rows != songs; ++i) {
        rows = sql("SELECT name FROM files WHERE name LIKE '" + music + "%' ORDER BY name");
        if (rows != songs) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(rows, songs) << "the scan's songs are not all in the library";
    // (Written by the library's work thread in its turn after the release.)
    std::string built;
    for (int i = 0; i < 600 && built != music + "\n"; ++i) {
        built = sql("SELECT path FROM tagcachefolders");
        if (built != music + "\n") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // (With the program's failed statements, should the record be missing.)
    auto failedStatements = [&] {
        std::string told;
        const std::vector<std::string> lines = strsplit(vxtest::readFile(output), "\n");
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("SQL Error", 0) == 0)
                told += lines[i] + (i + 1 < lines.size() ? " " + lines[i + 1] : "") + "\n";
        return told.substr(0, 4000);
    };
    // A write lock the program still holds (a transaction left open) is told too.
    auto openTransaction = [&] {
        const vxtest::RunResult r = vxtest::run(
            {"sqlite3", "-cmd", ".timeout 500", support() + "/tagcache.db", "BEGIN IMMEDIATE; ROLLBACK;"});
        return r.exitCode == 0 ? std::string("none") : r.err;
    };
    EXPECT_EQ(built, music + "\n") << "the scan's record; the program's failed statements:\n"
                                   << failedStatements() << "a transaction the program holds open: "
                                   << openTransaction();
    auto builds = [&] {
        std::string told;
        for (const std::string& line : strsplit(vxtest::readFile(output), "\n"))
            if (line.find("tag cache") != std::string::npos) told += line + "\n";
        return told;
    };
    // (Told once its walk is done; the loader may still be busy with the
    // large library's index.)
    const std::string walked = "Building tag cache for 3 folders (" + music + " and sub-folders).";
    for (int i = 0; i < 600 && vxtest::readFile(output).find(walked) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(vxtest::readFile(output).find(walked), std::string::npos) << builds();
    std::string unfinished;
    for (int i = 0; i < 600 && unfinished != "0\n"; ++i) {
        unfinished = sql("SELECT count(*) FROM unfinishedfolders");
        if (unfinished != "0\n") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(unfinished, "0\n") << "the scan did not finish";
    // The wait list holds the song (written by the program within seconds).
    const std::string waitList = support() + "/playlists/waitlist.m3u";
    auto listed = [&] { return vxtest::readFile(waitList).find("night1.mp3") != std::string::npos; };
    for (int i = 0; i < 300 && !listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(listed()) << "the wait list: " << vxtest::readFile(waitList);
    // With the work done, the library no longer shows busy.
    const std::string idle = shotUntil("idle", [&](const std::string& p) { return !busyShown(p); }, 30);
    EXPECT_FALSE(busyShown(idle)) << "the library is still shown busy after its work";

    // Deck 1 paused (the quit asks nothing then), the program quits.
    click(placed("player", "pause"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    click(placed("main", "quit"));
    std::string why;
    ASSERT_EQ(waitForQuit(program, &why), 0) << "the program did not quit: " << why;
    if (built != music + "\n")
        std::printf("the scan's record after the quit: '%s'\n", sql("SELECT path FROM tagcachefolders").c_str());

    // The frame tick's own record: from the lock until the lists showed, no
    // frame spent more than kFrameGapMs in the song library, nor longer than
    // that waiting for it (the longest intervals on this machine, whatever
    // held them, are printed).
    const double from = std::chrono::duration<double, std::milli>(held.time_since_epoch()).count();
    const double to = std::chrono::duration<double, std::milli>(shownAt.time_since_epoch()).count();
    const std::vector<FrameInterval> long_ = longFrames(vxtest::readFile(output), from, to);
    double inLibrary = 0, longest = 0, longestLessWaits = 0;
    for (const FrameInterval& f : long_) {
        inLibrary = std::max(inLibrary, f.libraryMs);
        longest = std::max(longest, f.ms);
        longestLessWaits = std::max(longestLessWaits, f.ms - f.waitedMs);
        std::printf("  frame interval at +%.0f ms: %.0f ms (ran %.0f, waited for a processor %.0f, in the song "
                    "library %.1f)\n",
                    f.endedMs - f.ms - from, f.ms, f.ranMs, f.waitedMs, f.libraryMs);
        EXPECT_LE(f.libraryMs, kFrameGapMs) << "a frame interval of " << f.ms << " ms, " << f.endedMs - f.ms - from
                                            << " ms after the lock, spent " << f.libraryMs
                                            << " ms in the song library (the main thread ran " << f.ranMs
                                            << " ms and waited " << f.waitedMs << " ms for a processor)";
    }
    std::printf("frame intervals over %.0f ms from the lock until the lists showed: %zu; the longest %.0f ms (%.0f "
                "ms less the main thread's waits for a processor); the most time in the song library in one of "
                "them %.1f ms\n",
                kFrameGapMs, long_.size(), longest, longestLessWaits, inLibrary);
    std::printf("actions (ms after the lock):%s\n", timeline.c_str());

    // The window's thread ran no library statement from its start to the
    // quit: it asked the library's threads for every read and handed its
    // writes over.
    const std::vector<std::string> statements = windowStatements(vxtest::readFile(output));
    std::string stacks;
    for (const std::string& statement : statements) stacks += statement + "\n";
    EXPECT_TRUE(statements.empty()) << statements.size() << " kinds of statements on the window's thread:\n"
                                    << stacks;

    // The new title is in the song file (the quit writes edited tags).
    const vxtest::RunResult title = vxtest::run(
        {"/usr/bin/python3", "-c", "import sys, mutagen.id3; print(mutagen.id3.ID3(sys.argv[1]).get('TIT2', ''))",
         music + "night1.mp3"});
    EXPECT_EQ(title.exitCode, 0) << title.err;
    EXPECT_EQ(strtrim(title.out.substr(0, title.out.find('\n'))), "Night Lock") << "the edited title was not written; stored: "
                                                << sql("SELECT filename, length(tag) FROM storedtags");
}

TEST_F(LibraryLockProgramTest, TheWindowDrawsOnAndEveryActionIsDoneOnceTheOtherProgramLetsGo) {
    workWhileHeld(false);
}

TEST_F(LibraryLockProgramTest, TheSameWhileTheSearchIndexOfALargeLibraryFills) {
    workWhileHeld(true);
}

} // namespace
