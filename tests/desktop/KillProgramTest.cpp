// The DJ's work against kill -9 at random moments of the real program, with
// its default skin on a private Xvfb, driven with xdotool, each round in a
// home and support folder of its own:
// - cue points and a stored loop set through the skin (SET and H1 to H4,
//   the beat loop 4 and the deck menu's "Store loop 1") while the song
//   plays, and every other round while it stands still (the hot cues then
//   at one place): those set 1 s or more before the kill (a hot cue from
//   when its button lights) are there after the restart (as many hot-cue
//   buttons lit, the loop recalled from the menu runs);
// - songs added to the wait list, and to the DJ's own playlist opened with
//   the program, with the browser's Add button: those added 1 s or more
//   before the kill are in the list's file, after its own songs;
// - songs played on both decks and let go (the next song loaded) into the
//   day's history list: those let go 1 s or more before the kill are there;
// - a library build (SCAN) killed midway is resumed by the next start, which
//   says so, and ends with every song in the tag database;
// - a setting changed soon after the start (the crossfader curve knob
//   turned 0.3 to 2.5 s after the window shows, before the program's first
//   look at its settings): the settings file is whole after every kill and
//   holds a change made 1 s or more before it;
// - saves of a long playlist while it loads (the Playlist menu's "Save
//   Playlist" over another list, "Replace" answered Yes) never leave a short
//   list behind;
// and after every restart no temporary file of a save is left; with no
// XDG_RUNTIME_DIR, a killed start's private folder in the temporary folder
// is cleared by the next start, and a running copy's is never touched.
//
// Each row runs VX_KILL_ROUNDS rounds (2 by default; scripts/kill-table.sh
// runs 100 against the release program, VX_KILL_PROGRAM). VX_KILL_SEED
// repeats a run's moments; the seed and a table of the rows are printed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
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

int rounds() {
    const char* text = std::getenv("VX_KILL_ROUNDS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 2;
}

std::string programPath() {
    const char* text = std::getenv("VX_KILL_PROGRAM");
    return text && *text ? text : VELLMIX_PROGRAM;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void sleepUntil(Clock::time_point start, double seconds) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(long(seconds * 1e6)));
}

// A leftover of a save: the atomic writer's "<name>.tmp-<16 hex digits>" or
// the tag writers' "<name>_tmp".
bool isSaveLeftover(const std::string& name) {
    if (isRight(name, "_tmp")) return true;
    const size_t mark = name.rfind(".tmp-");
    return mark != std::string::npos && name.size() - mark - 5 == 16 &&
           name.find_first_not_of("0123456789abcdef", mark + 5) == std::string::npos;
}

// How many pixels of a region are lit: the default skin's lit buttons are
// green, the others grey-blue.
long litPixels(const std::string& png, const Place& r) {
    long n = 0;
    for (uint32_t c : regionPixels(png, r)) {
        const int red = int(c >> 16 & 0xFF), green = int(c >> 8 & 0xFF), blue = int(c & 0xFF);
        n += green > red + 30 && green > blue + 25;
    }
    return n;
}
bool lit(const std::string& png, const Place& r) { return litPixels(png, r) > r.w * r.h / 4; }

class KillProgramTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "import", "convert", "ffmpeg", "sqlite3"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // an ASan build; Mesa keeps memory to the end
        // No removable drives of this user: SCAN builds the music folder only.
        setenv("USER", ("vx-kill-" + std::to_string(getpid())).c_str(), 1);
        const char* seedText = std::getenv("VX_KILL_SEED");
        seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : unsigned(std::random_device()());
        random.seed(seed);
        std::printf("VX_KILL_SEED=%u, %d rounds, program %s\n", seed, rounds(), programPath().c_str());
        server = std::make_unique<vxtest::XvfbServer>("1280x800x24");
        ASSERT_TRUE(server->running());
        server->useDisplay();
    }

    // A home and support folder for round k of a row.
    void newRound(const std::string& row, int k) {
        const std::string folder = dir.path() + "/" + row + std::to_string(k);
        home = folder + "/home";
        data = folder + "/data";
        std::filesystem::create_directories(home + "/Music");
        std::filesystem::create_directories(support() + "/playlists");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    std::string music() const { return home + "/Music/"; }

    // Starts the program (its sound into `wav` when given) and waits for its
    // window, which then has the keyboard.
    bool start(vxtest::ProgramProcess& program, std::vector<std::string> arguments, const std::string& wav = "") {
        arguments.insert(arguments.begin(), programPath());
        if (!wav.empty()) setenv("VELLMIX_NULL_DEVICE_WAV", wav.c_str(), 1);
        output = home + "/../output" + std::to_string(++starts) + ".txt";
        const bool started = startWithOutput(program, arguments, output);
        unsetenv("VELLMIX_NULL_DEVICE_WAV");
        if (!started) return false;
        const Clock::time_point asked = Clock::now();
        // A start kept from a processor by the machine's load is waited for
        // on (up to 3 minutes); one whose main thread sleeps 20 s in all
        // waits on something and fails.
        shown = waitForProgramWindow(1280, 800);
        bool focused = false;
        for (int i = 0; i < 50 && !shown.id.empty() && !focused; ++i) {
            focused = vxtest::run({"xdotool", "windowfocus", "--sync", shown.id}).exitCode == 0;
            if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (focused && shown.left == 0 && shown.top == 0) return true;
        // The program's output to a file is flushed in blocks; its log
        // line by line. Its main thread's processor time and its wait for a
        // processor tell a start starved by the machine's load from one that
        // waits on something.
        const std::string printed = vxtest::readFile(output), logged = vxtest::readFile(support() + "/log_oq.txt");
        const std::vector<double> times = mainThreadTimes(program.pid);
        ADD_FAILURE() << "window " << (shown.id.empty() ? "never shown" : "at " + std::to_string(shown.left) + "," +
                                                                              std::to_string(shown.top))
                      << " after " << secondsSince(asked) << " s; the program "
                      << (program.running() ? "runs" : "ended") << "; its main thread ran "
                      << (times.size() >= 2 ? std::to_string(times[0]) + " s and waited " + std::to_string(times[1]) +
                                                  " s for a processor"
                                            : "(not known)")
                      << "; its last output:\n" << printed.substr(printed.size() > 3000 ? printed.size() - 3000 : 0)
                      << "\nits log's end:\n" << logged.substr(logged.size() > 1500 ? logged.size() - 1500 : 0);
        return false;
    }
    // The pointer onto the mixer's CURVE caption (the window is at 0, 0).
    static bool rest() { return vxtest::runOk({"xdotool", "mousemove", "--sync", "700", "105"}); }
    static void killNow(vxtest::ProgramProcess& program) {
        if (program.pid > 0) kill(program.pid, SIGKILL);
        program.wait(30);
    }
    double uniform(double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); }

    // Runs the actions one after the other, each after its gap, until the
    // kill time (seconds from now), then kills the program. For each action:
    // how long before the kill it was done (negative: not done).
    std::vector<double> actUntilKilled(vxtest::ProgramProcess& program,
                                       const std::vector<std::function<bool()>>& actions,
                                       const std::vector<double>& gaps, double killAt) {
        std::vector<double> done(actions.size(), -1.0);
        const Clock::time_point start = Clock::now();
        double due = 0;
        for (size_t i = 0; i < actions.size(); ++i) {
            due += gaps[i];
            if (due >= killAt) break;
            sleepUntil(start, due);
            EXPECT_TRUE(actions[i]()) << "action " << i;
            done[i] = secondsSince(start);
            if (done[i] >= killAt) break;
        }
        sleepUntil(start, killAt);
        const double killed = secondsSince(start);
        killNow(program);
        for (double& d : done)
            if (d >= 0) d = killed - d;
        return done;
    }

    // The music folder's three songs listed, the first row picked, then Add
    // clicked six times at random gaps until a random kill. For each add: how
    // long before the kill it was made (negative: not made).
    void pickAndAddUntilKilled(vxtest::ProgramProcess& program, const Place& files, const Place& add,
                               std::vector<double>& before) {
        const Place rows{files.x + 20, files.y, std::min(files.w - 40, 520), files.h};
        bool listed = false;
        for (int i = 0; i < 150 && !listed; ++i) {
            const std::string shot = dir.path() + "/list.png";
            ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
            listed = lightTextLines(shot, rows, dir.path()) - 1 == 3;
            if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(listed) << "the music folder's songs are not listed";
        ASSERT_TRUE(clickScreen(files.x + 300, files.y + 24));
        std::vector<std::function<bool()>> actions;
        std::vector<double> gaps;
        double total = 0;
        for (int i = 0; i < 6; ++i) {
            gaps.push_back(uniform(0.1, 1.0));
            total += gaps.back();
            actions.push_back([add] { return clickScreen(add.x + add.w / 2, add.y + add.h / 2); });
        }
        before = actUntilKilled(program, actions, gaps, uniform(0.0, total + 2.0));
    }

    // The program started again after a kill: no save left a temporary file.
    void restartAfterKill() {
        vxtest::ProgramProcess again;
        ASSERT_TRUE(start(again, {})) << "no program window after the kill";
        EXPECT_EQ(leftovers(), 0) << "temporary files after the restart";
        killNow(again);
    }

    // Temporary files of saves in the support folder's tree and the music folder's.
    int leftovers() const {
        int n = 0;
        for (const std::string& folder : {data, music()})
            for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
                n += e.is_regular_file() && isSaveLeftover(e.path().filename().string());
        return n;
    }
    std::string sql(const std::string& query) {
        return vxtest::run({"sqlite3", "-cmd", ".timeout 20000", support() + "/tagcache.db", query}).out;
    }
    // A short song made once (ffmpeg) and hard-linked where a round needs it.
    std::string shortSong() {
        const std::string path = dir.path() + "/short.mp3";
        if (!FileExist(path)) {
            EXPECT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=660:duration=0.3", "-metadata", "title=Short", path}));
        }
        return path;
    }

    // The row's table line, printed after every round with the figures so
    // far: a long run stopped midway still shows what its rounds kept.
    static void report(const std::string& row, int kills, const std::string& moments, const std::string& held) {
        std::printf("| %s | %d kills | %s | %s |\n", row.c_str(), kills, moments.c_str(), held.c_str());
        std::fflush(stdout);  // a pipe's block would be lost with a stopped run
    }

    unsigned seed = 0;
    std::mt19937 random;
    std::string output;  // the last start's standard output and error
    ProgramWindow shown; // the last start's window
    int starts = 0;
    std::unique_ptr<vxtest::XvfbServer> server;
};

TEST_F(KillProgramTest, CuePointsAndLoopsSetThroughTheSkin) {
    const std::string tone = dir.path() + "/tone.mp3";
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=60", "-ac", "2", "-metadata", "title=Tone", tone}));
    const Place set = placed("player", "cueset"), loop4 = placed("player", "loop4"), menu = placed("player", "menu");
    const Place out = placed("player", "loopout"), play = placed("player", "play"), pause = placed("player", "pause");
    const int menuRows = 16, storeLoop = 14, recallLoop = 15;  // the deck menu (app/support/playermenu.lst)
    int kills = 0, recent = 0, cuesKept = 0, cuesDue = 0, loopsKept = 0, loopsDue = 0, stillRounds = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("cues", k);
        const std::string song = music() + "tone.mp3";
        std::filesystem::copy_file(tone, song);
        const std::string wav = dir.path() + "/played.wav";
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {song}, wav)) << "no program window";
        ASSERT_TRUE(clickScreen(play.x + play.w / 2, play.y + play.h / 2));
        // The song plays (positions move on) for a few seconds, so that the
        // beat loop of 4 beats ending at the position starts inside the song.
        bool heard = false;
        for (int i = 0; i < 60 && !heard; ++i) {
            ASSERT_TRUE(waitForFrames(wav, framesWritten(wav) + kRate / 2));
            heard = liveRms(wav, framesWritten(wav) - kRate / 4, framesWritten(wav)) > 0.05;
        }
        ASSERT_TRUE(heard) << "the song did not play";
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        // Every other round the deck stands still meanwhile: its hot cues
        // then all lie at one place, and each is kept as much as the others.
        const bool still = k % 2 == 1;
        if (still) {
            ASSERT_TRUE(clickScreen(pause.x + pause.w / 2, pause.y + pause.h / 2));
            bool quiet = false;
            for (int i = 0; i < 60 && !quiet; ++i) {
                ASSERT_TRUE(waitForFrames(wav, framesWritten(wav) + kRate / 4));
                quiet = liveRms(wav, framesWritten(wav) - kRate / 8, framesWritten(wav)) < 1e-3;
            }
            ASSERT_TRUE(quiet) << "the deck did not stop";
            ++stillRounds;
        }

        // Hot cues 1 to 4 and the loop in a random order, at random gaps.
        std::vector<int> order = {1, 2, 3, 4, 0};  // 0: the loop
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::function<bool()>> actions;
        std::vector<double> gaps;
        for (int what : order) {
            gaps.push_back(uniform(0.1, 1.2));
            if (what == 0) {
                actions.push_back([&] {
                    return clickScreen(loop4.x + loop4.w / 2, loop4.y + loop4.h / 2) &&
                           pickMenuRow(menu, storeLoop, menuRows);
                });
            } else {
                // Done once its button lights: the DJ sees the cue set. (On
                // a loaded machine the window may take the clicks seconds
                // later; an edit the program has not taken yet cannot be
                // kept, and the time to keep it runs from there.)
                const Place hot = placed("player", "hotcue" + std::to_string(what));
                const std::string shot = dir.path() + "/set.png";
                actions.push_back([set, hot, shot] {
                    if (!clickScreen(set.x + set.w / 2, set.y + set.h / 2) ||
                        !clickScreen(hot.x + hot.w / 2, hot.y + hot.h / 2) || !rest())
                        return false;
                    const Clock::time_point clicked = Clock::now();
                    do {
                        if (vxtest::runOk({"import", "-window", "root", shot}) && lit(shot, hot)) return true;
                    } while (secondsSince(clicked) < 30);
                    // (SET lit: the deck still waits for the button to set.)
                    ADD_FAILURE() << "the hot cue's button did not light in 30 s: " << litPixels(shot, hot) << " of "
                                  << hot.w * hot.h << " of its pixels lit, SET " << (lit(shot, set) ? "lit" : "not lit");
                    return false;
                });
            }
        }
        double total = 0;
        for (double g : gaps) total += g;
        const std::vector<double> before = actUntilKilled(program, actions, gaps, uniform(0.0, total + 3.0));
        ++kills;
        bool anyRecent = false;
        for (double b : before) anyRecent = anyRecent || (b >= 0 && b < 1.0);
        recent += anyRecent;

        // What the kill left: the stored copy and the file's events (for a failure's message).
        std::string diagnosis = std::string(still ? "the deck stopped; " : "the deck playing; ") +
                                "seconds before the kill, in the order done:";
        for (size_t i = 0; i < order.size(); ++i)
            diagnosis += " " + std::string(order[i] ? "H" + std::to_string(order[i]) : "loop") + " " +
                         (before[i] >= 0 ? std::to_string(before[i]) : "not done");
        diagnosis += "; stored copies: " + strtrim(sql("SELECT count(*) FROM storedtags")) + "; the file's events: " +
                     vxtest::run({vxtest::python(), "-c",
                                  "import sys\nfrom mutagen.id3 import ID3\nprint(ID3(sys.argv[1]).get('ETCO'))", song})
                         .out;

        vxtest::ProgramProcess again;
        ASSERT_TRUE(start(again, {song}, dir.path() + "/again.wav")) << "no program window after the kill";
        // The pointer rests where the last click left it, which may be a hot
        // cue's button, drawn as pointed at: it goes to the mixer's CURVE
        // caption, which shows no state.
        ASSERT_TRUE(rest());
        // The hot cues set 1 s or more before the kill light as many buttons
        // once the song is loaded, and no more buttons light than cues were
        // set. (The song's event list keeps the cue points in time order,
        // not their buttons: H2 set alone comes back on H1.)
        std::vector<bool> due(5, false);
        int cuesDueNow = 0, cuesMade = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i] == 0) {
                due[0] = before[i] >= 1.0;
                continue;
            }
            cuesMade += before[i] >= 0;
            cuesDueNow += before[i] >= 1.0;
        }
        std::string shot;
        int litNow = 0;
        const Clock::time_point asked = Clock::now();
        do {
            shot = dir.path() + "/again.png";
            ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
            litNow = 0;
            for (int h = 1; h <= 4; ++h) litNow += lit(shot, placed("player", "hotcue" + std::to_string(h)));
            if (litNow < cuesDueNow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (litNow < cuesDueNow && secondsSince(asked) < 30);
        cuesDue += cuesDueNow;
        cuesKept += std::min(litNow, cuesDueNow);
        EXPECT_GE(litNow, cuesDueNow) << "hot cues set 1 s or more before the kill are gone (" << diagnosis << ")";
        EXPECT_LE(litNow, cuesMade) << "more hot cues than were set (" << diagnosis << ")";
        // The stored loop: recalled from the menu, it runs (OUT lights).
        if (due[0]) {
            ++loopsDue;
            EXPECT_FALSE(lit(shot, out)) << "a loop runs before any was recalled";
            ASSERT_TRUE(pickMenuRow(menu, recallLoop, menuRows));
            ASSERT_TRUE(rest());
            bool runs = false;
            for (int i = 0; i < 50 && !runs; ++i) {
                ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
                runs = lit(shot, out);
                if (!runs) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            loopsKept += runs;
            EXPECT_TRUE(runs) << "the loop stored 1 s or more before the kill is gone";
        }
        EXPECT_EQ(leftovers(), 0) << "temporary files after the restart";
        killNow(again);
        report("cue points and a loop set through the skin", kills,
               std::to_string(recent) + " with an edit less than 1 s old at the kill, " +
                   std::to_string(stillRounds) + " with the deck stopped",
               std::to_string(cuesKept) + " of " + std::to_string(cuesDue) + " hot cues and " + std::to_string(loopsKept) +
                   " of " + std::to_string(loopsDue) + " loops set 1 s or more before the kill are there after the restart");
    }
}

// Without XDG_RUNTIME_DIR each run keeps its private folder in $TMPDIR
// ("Vellmix-XXXXXX", made for its first dialog: here the notice of a damaged
// song): a killed run's is cleared by the next start; a running copy's stays.
TEST_F(KillProgramTest, TheTemporaryFoldersOfKilledStartsAreCleared) {
    const std::string tmp = dir.path() + "/tmp";
    std::filesystem::create_directories(tmp);
    // The programs' environment, put back however the test ends.
    struct Environment {
        const char* names[2] = {"XDG_RUNTIME_DIR", "TMPDIR"};
        std::string values[2];
        bool had[2] = {};
        explicit Environment(const std::string& tmp) {
            for (int i = 0; i < 2; ++i)
                if (const char* value = std::getenv(names[i])) {
                    values[i] = value;
                    had[i] = true;
                }
            unsetenv("XDG_RUNTIME_DIR");
            setenv("TMPDIR", tmp.c_str(), 1);
        }
        ~Environment() {
            for (int i = 0; i < 2; ++i) {
                if (had[i]) setenv(names[i], values[i].c_str(), 1);
                else unsetenv(names[i]);
            }
        }
    } environment(tmp);
    auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp))
            if (e.path().filename().string().rfind("Vellmix-", 0) == 0) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto listed = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += " " + n;
        return text;
    };
    const std::string broken = dir.path() + "/broken.mp3";
    ASSERT_TRUE(vxtest::writeFile(broken, std::string(20000, '\x5a')));
    // Starts a copy in a home of its own and waits until its notice of the
    // damaged song is on screen (its folder is made by then).
    auto startTold = [&](vxtest::ProgramProcess& program, const std::string& row, int k) {
        newRound(row, k);
        if (!start(program, {broken})) return false;
        const std::string notice = waitForWindowNamed("Song not loaded", 60);
        EXPECT_FALSE(notice.empty()) << "no notice of the damaged song";
        return !notice.empty();
    };
    int kills = 0, cleared = 0;
    std::vector<std::string> before;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k));
        vxtest::ProgramProcess program;
        ASSERT_TRUE(startTold(program, "temp", k));
        // The folders the earlier kills left are gone; this run's is there.
        const std::vector<std::string> now = folders();
        EXPECT_EQ(now.size(), 1u) << "folders:" << listed(now) << "; before the start:" << listed(before);
        if (!before.empty()) cleared += now.size() == 1 && now[0] != before[0];
        killNow(program);
        ++kills;
        before = folders();
        ASSERT_EQ(before.size(), 1u) << listed(before);
    }
    // A copy that runs keeps its folder through another copy's start.
    vxtest::ProgramProcess running, second;
    ASSERT_TRUE(startTold(running, "temp-running", 0));
    const std::vector<std::string> first = folders();
    ASSERT_EQ(first.size(), 1u) << listed(first);
    // The second copy's folder is made after its start's clean-up.
    const std::string secondLog = dir.path() + "/second.txt";
    newRound("temp-second", 0);
    ASSERT_TRUE(startWithOutput(second, {programPath(), broken}, secondLog));
    for (int i = 0; i < 600 && folders().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<std::string> both = folders();
    EXPECT_EQ(both.size(), 2u) << listed(both);
    EXPECT_TRUE(std::includes(both.begin(), both.end(), first.begin(), first.end()))
        << "a running copy's folder went:" << listed(both);
    EXPECT_TRUE(running.running());
    killNow(second);
    killNow(running);
    report("killed starts' temporary folders (no XDG_RUNTIME_DIR)", kills,
           std::to_string(cleared) + " of " + std::to_string(kills - 1) +
               " starts after a kill cleared the killed start's folder",
           "a running copy's folder kept through another start: " +
               std::string(std::includes(both.begin(), both.end(), first.begin(), first.end()) ? "yes" : "no"));
}

TEST_F(KillProgramTest, SongsAddedToTheWaitList) {
    const Place files = placed("playlist", "files"), add = placed("playlist", "menuadd");
    int kills = 0, recent = 0, addsDue = 0, addsKept = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("waitlist", k);
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            std::filesystem::create_hard_link(shortSong(), music() + name);
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {})) << "no program window";
        std::vector<double> before;
        ASSERT_NO_FATAL_FAILURE(pickAndAddUntilKilled(program, files, add, before));
        ++kills;
        int due = 0, made = 0;
        for (double b : before) {
            due += b >= 1.0;
            made += b >= 0;
        }
        recent += made > due;
        int lines = 0;
        for (const std::string& line : strsplit(vxtest::readFile(support() + "/playlists/waitlist.m3u"), "\n"))
            lines += !line.empty() && line[0] != '#';
        addsDue += due;
        addsKept += std::min(lines, due);
        EXPECT_GE(lines, due) << "songs added 1 s or more before the kill are missing";
        EXPECT_LE(lines, made);

        ASSERT_NO_FATAL_FAILURE(restartAfterKill());
        report("songs added to the wait list", kills, std::to_string(recent) + " with an add less than 1 s old at the kill",
               std::to_string(addsKept) + " of " + std::to_string(addsDue) +
                   " songs added 1 s or more before the kill are in the list after the restart");
    }
}

// The entries of a playlist file (its lines that are not comments).
std::vector<std::string> listEntries(const std::string& text) {
    std::vector<std::string> entries;
    for (const std::string& line : strsplit(text, "\n"))
        if (!line.empty() && line[0] != '#') entries.push_back(line);
    return entries;
}

TEST_F(KillProgramTest, SongsAddedToTheDJsOwnPlaylist) {
    const Place files = placed("playlist", "files"), add = placed("playlist", "menuadd");
    int kills = 0, recent = 0, addsDue = 0, addsKept = 0, whole = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("playlist", k);
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            std::filesystem::create_hard_link(shortSong(), music() + name);
        // The DJ's list of two songs, opened with the program: the browser's
        // playlist, to which Add adds.
        const std::string list = support() + "/playlists/friday.m3u";
        const std::vector<std::string> held = {music() + "b.mp3", music() + "c.mp3"};
        ASSERT_TRUE(vxtest::writeFile(list, "#EXTM3U\n" + held[0] + "\n" + held[1] + "\n"));
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {list})) << "no program window";
        std::vector<double> before;
        ASSERT_NO_FATAL_FAILURE(pickAndAddUntilKilled(program, files, add, before));
        ++kills;
        int due = 0, made = 0;
        for (double b : before) {
            due += b >= 1.0;
            made += b >= 0;
        }
        recent += made > due;
        // The list's own songs first, then the picked song (one of the
        // music folder's, in the order the folder lists them) as many times
        // as it was added 1 s or more before the kill, up to as many times as
        // it was added.
        const std::vector<std::string> entries = listEntries(vxtest::readFile(list));
        const size_t own = std::min(entries.size(), held.size());
        const std::string picked = entries.size() > held.size() ? entries[held.size()] : music() + "a.mp3";
        const bool kept = entries.size() >= held.size() + size_t(due) && entries.size() <= held.size() + size_t(made) &&
                          std::equal(held.begin(), held.end(), entries.begin()) &&
                          std::filesystem::path(picked).parent_path() == std::filesystem::path(music() + "a.mp3").parent_path() &&
                          std::count(entries.begin() + long(own), entries.end(), picked) == long(entries.size() - own);
        whole += kept;
        addsDue += due;
        addsKept += std::min(std::max(int(entries.size()) - int(held.size()), 0), due);
        EXPECT_TRUE(kept) << "the list holds " << entries.size() << " songs after " << made << " adds (" << due
                          << " of them 1 s or more before the kill):\n" << vxtest::readFile(list);

        ASSERT_NO_FATAL_FAILURE(restartAfterKill());
        report("songs added to the DJ's own playlist", kills,
               std::to_string(recent) + " with an add less than 1 s old at the kill",
               std::to_string(addsKept) + " of " + std::to_string(addsDue) +
                   " songs added 1 s or more before the kill are in the list after the restart; the list as shown "
                   "after " + std::to_string(whole) + " of " + std::to_string(kills) + " kills");
    }
}

TEST_F(KillProgramTest, SongsPlayedIntoTheHistoryList) {
    // A song joins the day's history once it was first played more than 40 s
    // before the deck lets it go. Each round plays a song on each deck, and
    // after 42 s loads another song onto each deck (its LOAD button) in a
    // random order at random gaps.
    const std::string tone = dir.path() + "/tone2.mp3";
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=2", "-ac", "2", "-metadata", "title=Tone", tone}));
    int kills = 0, recent = 0, playsDue = 0, playsKept = 0, whole = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("history", k);
        const std::string song = home + "/../tone.mp3";
        std::filesystem::copy_file(tone, song);
        for (int s = 0; s < 4; ++s) std::filesystem::create_hard_link(song, music() + "h" + std::to_string(s) + ".mp3");
        const std::vector<std::string> first = {music() + "h0.mp3", music() + "h2.mp3"};
        const std::string wav = dir.path() + "/history.wav";
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, first, wav)) << "no program window";
        // Each deck's PLAY, clicked until its song is heard (a click before
        // the song is loaded does nothing); the 2 s song then ends.
        Clock::time_point lastPlayed = Clock::now();
        for (int deck : {0, 1}) {
            const Place play = placedAt("player", deck, "play");
            bool heard = false;
            for (int i = 0; i < 60 && !heard; ++i) {
                ASSERT_TRUE(clickScreen(play.x + play.w / 2, play.y + play.h / 2));
                lastPlayed = Clock::now();
                ASSERT_TRUE(waitForFrames(wav, framesWritten(wav) + kRate / 2));
                heard = liveRms(wav, framesWritten(wav) - kRate / 4, framesWritten(wav)) > 0.05;
            }
            ASSERT_TRUE(heard) << "deck " << deck + 1 << " did not play";
            for (int i = 0; i < 40 && liveRms(wav, framesWritten(wav) - kRate / 4, framesWritten(wav)) > 1e-3; ++i)
                ASSERT_TRUE(waitForFrames(wav, framesWritten(wav) + kRate / 4));
        }
        // The music folder's second song (h1) picked in the browser, for
        // the decks' LOAD.
        const Place files = placed("playlist", "files");
        ASSERT_TRUE(clickScreen(files.x + 300, files.y + 24 + 14));
        // Over 40 s on the program's clock of whole seconds since the last
        // first play.
        sleepUntil(lastPlayed, 42.2);

        std::vector<int> order = {0, 1};
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::function<bool()>> actions;
        std::vector<double> gaps;
        for (int deck : order) {
            gaps.push_back(uniform(0.1, 1.2));
            const Place load = placedAt("player", deck, "load");
            actions.push_back([load] { return clickScreen(load.x + load.w / 2, load.y + load.h / 2); });
        }
        const std::vector<double> before = actUntilKilled(program, actions, gaps, uniform(0.0, gaps[0] + gaps[1] + 2.0));
        ++kills;
        int due = 0, made = 0;
        std::vector<std::string> dueSongs, madeSongs;
        for (size_t i = 0; i < order.size(); ++i) {
            if (before[i] >= 0) madeSongs.push_back(first[order[i]]);
            if (before[i] >= 1.0) dueSongs.push_back(first[order[i]]);
        }
        due = int(dueSongs.size());
        made = int(madeSongs.size());
        recent += made > due;
        // The day's history list (the logs folder holds only today's).
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(support() + "/playlists/logs"))
            if (e.path().extension() == ".m3u") {
                const std::vector<std::string> some = listEntries(vxtest::readFile(e.path().string()));
                entries.insert(entries.end(), some.begin(), some.end());
            }
        // The songs let go 1 s or more before the kill, in the order they
        // were let go, and no song that was not let go.
        const bool kept = entries.size() >= dueSongs.size() && entries.size() <= madeSongs.size() &&
                          std::equal(entries.begin(), entries.end(), madeSongs.begin());
        whole += kept;
        playsDue += due;
        playsKept += kept ? due : 0;
        std::string listed;
        for (const std::string& e : entries) listed += e + "\n";
        EXPECT_TRUE(kept) << "the history holds " << entries.size() << " songs after " << made << " let go (" << due
                          << " of them 1 s or more before the kill):\n" << listed;

        ASSERT_NO_FATAL_FAILURE(restartAfterKill());
        report("songs played into the history list", kills,
               std::to_string(recent) + " with a song let go less than 1 s before the kill",
               std::to_string(playsKept) + " of " + std::to_string(playsDue) +
                   " songs let go 1 s or more before the kill are in the day's history after the restart; the "
                   "list as played after " + std::to_string(whole) + " of " + std::to_string(kills) + " kills");
    }
}

TEST_F(KillProgramTest, ALibraryBuildKilledMidwayResumesAndEndsWithEverySong) {
    // 200 songs by default: under a full test run the sanitizer build reads
    // a few songs a second, and the build must end within the wait below
    // (scripts/kill-table.sh builds 4000 with the release program).
    const char* sizeText = std::getenv("VX_KILL_LIBRARY");
    const int folders = 20, perFolder = sizeText && std::atoi(sizeText) > 0 ? std::atoi(sizeText) / folders : 10;
    const int songs = folders * perFolder;
    const Place scan = scanButton();
    int kills = 0, midway = 0, told = 0, ended = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("build", k);
        // A song at the top, so that the browser shows the music folder
        // itself (without one it would list the songs of every folder below
        // on its own, and the tag database would hold them before any build).
        // The songs are links of one copy per round: a file takes at most
        // 65,000 links, which 4,000 songs a round reach in the 17th round.
        const std::string song = home + "/../short.mp3";
        std::filesystem::copy_file(shortSong(), song);
        std::filesystem::create_hard_link(song, music() + "top.mp3");
        for (int f = 0; f < folders; ++f) {
            const std::string folder = music() + "f" + std::to_string(f) + "/";
            std::filesystem::create_directories(folder);
            for (int s = 0; s < perFolder; ++s)
                std::filesystem::create_hard_link(song, folder + "s" + std::to_string(s) + ".mp3");
        }
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {})) << "no program window";
        // Killed once a random share of the songs is in the tag database.
        const int target = std::max(1, int(uniform(0.0, 1.0) * songs));
        ASSERT_TRUE(clickScreen(scan.x + scan.w / 2, scan.y + scan.h / 2));
        const Clock::time_point clicked = Clock::now();
        const std::string inLibrary = "SELECT count(*) FROM files WHERE name LIKE '" + music() + "f%/%'";
        while (strToInt(sql(inLibrary)) < target && secondsSince(clicked) < 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        killNow(program);
        ++kills;
        const bool cut = sql("SELECT count(*) FROM unfinishedfolders WHERE recursive=1") != "0\n";
        midway += cut;
        std::printf("round %d: killed %.2f s after SCAN with %d of %d songs in the tag database%s\n", k,
                    secondsSince(clicked), strToInt(sql(inLibrary)), songs, cut ? ", the build's record there" : "");

        vxtest::ProgramProcess again;
        ASSERT_TRUE(start(again, {})) << "no program window after the kill";
        if (cut) {
            const std::string box = waitForWindowNamed("Song library build resumed", 30);
            told += !box.empty();
            EXPECT_FALSE(box.empty()) << "the resumed build is not told";
            if (!box.empty()) {
                EXPECT_TRUE(closeMessageBox(box, dir.path() + "/told.png"));
            }
        }
        // Every song is in the tag database and the build's record is gone.
        const std::string all = std::to_string(songs) + "\n";
        std::string count, left;
        for (int i = 0; i < 1800 && (count != all || left != "0\n"); ++i) {
            count = sql(inLibrary);
            left = sql("SELECT count(*) FROM unfinishedfolders");
            if (count != all || left != "0\n") std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(count, all) << "the build did not end with every song";
        EXPECT_EQ(left, "0\n");
        ended += count == all && left == "0\n";
        EXPECT_EQ(leftovers(), 0) << "temporary files after the restart";
        killNow(again);
        report("a build of " + std::to_string(songs) + " songs (SCAN)", kills,
               std::to_string(midway) + " with the build unfinished at the kill (its record there)",
               std::to_string(told) + " resumed builds told; " + std::to_string(ended) +
                   " builds ended with every song after the restart");
    }
}

TEST_F(KillProgramTest, ASettingChangedSoonAfterTheStart) {
    // The settings file a start and a quit leave: each round starts with it.
    newRound("settings-seed", 0);
    std::string seedSettings;
    {
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {})) << "no program window";
        for (int i = 0; i < 300 && !wholeSettings(seedSettings = vxtest::readFile(support() + "/config.xml")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(program.pid, SIGTERM);
        EXPECT_EQ(program.wait(60), 0);
        seedSettings = vxtest::readFile(support() + "/config.xml");
        ASSERT_TRUE(wholeSettings(seedSettings));
    }
    const std::string oldCurve = settingsValue(seedSettings, "CROSSFADERCURVE");
    const Place knob = placed("main", "xfcurve");
    int kills = 0, recent = 0, due = 0, kept = 0, whole = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("settings", k);
        const std::string path = support() + "/config.xml";
        ASSERT_TRUE(vxtest::writeFile(path, seedSettings));
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {})) << "no program window";
        const std::vector<double> before = actUntilKilled(
            program, {[&] { return dragUp(shown, knob); }}, {uniform(0.3, 2.5)}, 0.3 + uniform(0.0, 5.0));
        ++kills;
        const std::string after = vxtest::readFile(path);
        const std::string newCurve = settingsValue(after, "CROSSFADERCURVE");
        whole += wholeSettings(after);
        EXPECT_TRUE(wholeSettings(after)) << "a kill left a damaged settings file";
        recent += before[0] >= 0 && before[0] < 1.0;
        if (before[0] >= 1.0) {
            ++due;
            kept += newCurve != oldCurve;
            EXPECT_NE(newCurve, oldCurve) << "the curve turned " << before[0] << " s before the kill is lost";
        }
        if (before[0] < 0) {
            EXPECT_EQ(newCurve, oldCurve) << "a change that was never made";
        }

        ASSERT_NO_FATAL_FAILURE(restartAfterKill());
        report("a setting changed 0.3 to 2.5 s after the start", kills,
               std::to_string(recent) + " with the change less than 1 s old at the kill",
               std::to_string(kept) + " of " + std::to_string(due) +
                   " changes made 1 s or more before the kill are in config.xml; the file whole after " +
                   std::to_string(whole) + " of " + std::to_string(kills) + " kills");
    }
}

TEST_F(KillProgramTest, SavesDuringALoadNeverWriteAShortList) {
    const char* linesText = std::getenv("VX_KILL_LIST_LINES");
    const int lines = linesText && std::atoi(linesText) > 0 ? std::atoi(linesText) : 100000;
    const Place playlistMenu = placed("playlist", "menuplaylistmenu");
    const int menuRows = 7, saveRow = 4;  // "Current: ...", New, Clear, Load, Save, Sort, Shuffle
    int kills = 0, duringLoad = 0, refused = 0, whole = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("save", k);
        std::filesystem::create_directories(music() + "lib");
        for (int s = 0; s < 200; ++s)
            std::filesystem::create_hard_link(shortSong(), music() + "lib/s" + std::to_string(s) + ".mp3");
        std::string text;
        for (int i = 0; i < lines; ++i) text += music() + "lib/s" + std::to_string(i % 200) + ".mp3\n";
        const std::string big = support() + "/playlists/big.m3u", copy = support() + "/playlists/copy.m3u";
        ASSERT_TRUE(vxtest::writeFile(big, text));
        ASSERT_TRUE(vxtest::writeFile(copy, text));

        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {big})) << "no program window";
        const Clock::time_point started = Clock::now();
        const double killAt = uniform(0.5, 12.0);
        int refusedNow = 0;
        // Saved over copy.m3u again and again: the save panel with the new
        // name, "Replace" answered Yes; a refusal's notice is closed.
        int asked = 0;
        while (secondsSince(started) < killAt) {
            if (!pickMenuRow(playlistMenu, saveRow, menuRows)) continue;
            const std::string panel = waitForWindowNamed("Select playlist to save", 10);
            if (panel.empty() || secondsSince(started) >= killAt) break;
            ++asked;
            vxtest::run({"xdotool", "windowfocus", "--sync", panel});
            vxtest::run({"xdotool", "type", "--delay", "20", "copy.m3u"});
            vxtest::run({"xdotool", "key", "Return"});
            std::string question;
            for (int i = 0; i < 50 && question.empty() && secondsSince(started) < killAt; ++i) {
                for (const XWindow& w : programWindows())
                    if (w.id != panel && vxtest::run({"xdotool", "getwindowname", w.id}).out ==
                                             "Select playlist to save\n")
                        question = w.id;
                if (question.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (question.empty() || secondsSince(started) >= killAt) break;
            vxtest::run({"xdotool", "windowfocus", "--sync", question});
            vxtest::run({"xdotool", "key", "Return"});
            const std::string notice = waitForWindowNamed("Playlist not saved", 2);
            if (!notice.empty()) {
                ++refusedNow;
                closeMessageBox(notice, dir.path() + "/refused.png");
            }
        }
        sleepUntil(started, killAt);
        killNow(program);
        ++kills;
        for (const std::string& line : strsplit(vxtest::readFile(support() + "/log_oq.txt"), "\n"))
            if (line.find("Playlist not saved") != std::string::npos) std::printf("%s\n", line.c_str());
        std::printf("round %d: killed at %.1f s, %d saves asked, %d refused\n", k, killAt, asked, refusedNow);
        // The load's progress at the kill is not known from outside; a
        // refusal in this round shows that the saves met a load.
        const std::string after = vxtest::readFile(copy);
        whole += after == text;
        // (Compared as a whole, not with EXPECT_EQ: its line diff of two
        // lists of 100,000 lines would take hours.)
        EXPECT_TRUE(after == text) << "copy.m3u holds " << std::count(after.begin(), after.end(), '\n') << " of "
                                   << lines << " lines";
        EXPECT_TRUE(vxtest::readFile(big) == text) << "the loaded list changed";
        duringLoad += refusedNow > 0;
        refused += refusedNow;

        ASSERT_NO_FATAL_FAILURE(restartAfterKill());
        report("saves of a " + std::to_string(lines) + "-line list while it loads", kills,
               std::to_string(duringLoad) + " with a save refused during the load",
               std::to_string(refused) + " saves refused while loading; the list whole after " + std::to_string(whole) +
                   " of " + std::to_string(kills) + " kills");
    }
}

}  // namespace
