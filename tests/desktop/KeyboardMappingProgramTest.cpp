// The shipped keyboard mapping end to end: the program with its default skin
// on a private Xvfb, the "Keyboard" controller assigned "Keyboard Commands.xml"
// in the settings file (what choosing it in the controller list stores), keys
// typed into the real window with xdotool. A table of the decks' keys, each
// heard in the null device's WAV or seen on the screen to act; the first key
// comes before anything in the window was clicked. Then 20 words typed into
// the browser's search box without a pause between the keys: every letter
// reaches the box (none the keyboard commands) and the search finds the word.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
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

class KeyboardMappingProgramTest : public fetest::FrontEndFixture {};

TEST_F(KeyboardMappingProgramTest, TheDeckKeysActAndWordsTypedWithoutAPauseReachTheSearchBox) {
    for (const char* tool : {"xdotool", "import", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    // Deck 1 gets 440 Hz from the command line; the browser's music folder
    // holds 660 Hz for deck 2.
    const std::string tone = dir.path() + "/tone.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "120", "sine", "440",
                               "vol", "0.5"}));
    makeDirectory(home + "/Music");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", home + "/Music/second.wav", "synth",
                               "120", "sine", "660", "vol", "0.5"}));
    // The words typed into the search box, each in the title of one song of
    // the music folder (which the browser shows, so its songs are searched),
    // beside two songs that hold the word with its first or its last letter
    // changed: a search finds exactly one song only when every letter of the
    // word arrived (a letter lost inside the word finds none, the first or
    // the last lost finds two). Their titles sort after deck 2's song, the
    // folder's first row.
    const std::vector<std::string> words = {
        "marmalade", "banana",  "mississippi", "bookkeeper", "committee", "assessment", "coffee",
        "balloon",   "parallel", "tattoo",     "yellow",     "puppet",    "giraffe",    "hammock",
        "kettle",    "pepper",  "cinnamon",    "referee",    "lollipop",  "possess"};
    for (const std::string& w : words)
        for (const std::string& title : {w, "z" + w.substr(1), w.substr(0, w.size() - 1) + "z"})
            ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                                       home + "/Music/word " + title + ".wav", "synth", "1", "sine", "220"}));
    ASSERT_TRUE(assignShippedKeyboardMapping(support()));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    vxtest::ProgramProcess program;
    const bool started = startPlaying(program, {VELLMIX_PROGRAM, tone}, played);
    ASSERT_TRUE(started);
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_FALSE(shown.id.empty()) << "no window named Vellmix";
    ASSERT_GE(shown.left, 0) << "the window never took the skin's size";
    ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";
    // The window takes the keys once it is viewable.
    ASSERT_TRUE(focusWindow(shown.id));

    auto screen = [&](const std::string& window, int instance, const std::string& object) {
        const Place p = placedAt(window, instance, object);
        return Place{shown.left + p.x, shown.top + p.y, p.w, p.h};
    };
    auto shot = [&](const std::string& name) {
        const std::string path = dir.path() + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", path}));
        return path;
    };
    auto click = [&](const Place& p) {
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(p.x + p.w / 2),
                                   std::to_string(p.y + p.h / 2)}));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    };
    // The next 32768 frames played, after the sound settled for a quarter second.
    auto listen = [&] {
        EXPECT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 4));
        const long from = framesWritten(played);
        EXPECT_TRUE(waitForFrames(played, from + 32768));
        return liveLeft(played, from, 32768);
    };
    // Listens (at most about 10 s of sound) until `ok` accepts what it heard.
    auto hearUntil = [&](const std::function<bool(const std::vector<double>&)>& ok) {
        std::vector<double> heard = listen();
        for (int i = 0; i < 12 && !ok(heard); ++i) heard = listen();
        return heard;
    };
    // Takes shots (at most 10 s) until `where` differs from `from`.
    auto changed = [&](const std::string& from, const Place& where) {
        for (int i = 0; i < 50; ++i) {
            if (differing(from, shot("now"), where, dir.path()) > 10) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    const auto loud = [](double hz) { return [hz](const std::vector<double>& x) { return toneDb(x, hz) > -20; }; };
    const auto quiet = [](double hz) { return [hz](const std::vector<double>& x) { return toneDb(x, hz) < -50; }; };

    // A build that starts the command line's song at once is stopped first
    // (deck 1's cue key).
    if (toneDb(listen(), 440) > -50) {
        ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "a"}));
        ASSERT_TRUE(quiet(440)(hearUntil(quiet(440))));
    }
    const Place pitch1 = screen("player", 0, "pitchtext"), title2 = screen("player", 1, "title");
    std::string pitchBefore, titleBefore;
    struct Row {
        const char* key;
        const char* command;
        std::function<std::string()> act; // presses and checks; what was heard or seen
    };
    auto press = [](const char* key) { EXPECT_TRUE(vxtest::runOk({"xdotool", "key", key})); };
    char text[160];
    const Row rows[] = {
        {"q", "deck 1 play (nothing clicked in the window before)",
         [&] {
             press("q");
             const double db = toneDb(hearUntil(loud(440)), 440);
             EXPECT_GT(db, -20) << "deck 1 did not start";
             std::snprintf(text, sizeof text, "440 Hz at %.1f dB", db);
             return std::string(text);
         }},
        {"w w w", "deck 1 pitch up",
         [&] {
             pitchBefore = shot("pitch");
             for (int i = 0; i < 3; ++i) press("w");
             EXPECT_TRUE(changed(pitchBefore, pitch1)) << "the pitch text did not change";
             const double hz = peakHzBetween(hearUntil([](const std::vector<double>& x) {
                                                 return peakHzBetween(x, 400, 480) > 440.5;
                                             }),
                                             400, 480);
             EXPECT_GT(hz, 440.5) << "deck 1 is not higher";
             std::snprintf(text, sizeof text, "pitch text changed, the tone at %.2f Hz", hz);
             return std::string(text);
         }},
        {"x", "deck 1 pitch zero",
         [&] {
             press("x");
             const double hz = peakHzBetween(hearUntil([](const std::vector<double>& x) {
                                                 return std::fabs(peakHzBetween(x, 400, 480) - 440) < 0.3;
                                             }),
                                             400, 480);
             EXPECT_NEAR(hz, 440, 0.3);
             EXPECT_EQ(differing(pitchBefore, shot("zero"), pitch1, dir.path()), 0) << "the pitch text is not 0 again";
             std::snprintf(text, sizeof text, "the tone back at %.2f Hz, the pitch text as before", hz);
             return std::string(text);
         }},
        {"a", "deck 1 cue (stops it)",
         [&] {
             press("a");
             const double db = toneDb(hearUntil(quiet(440)), 440);
             EXPECT_LT(db, -50) << "deck 1 still heard";
             std::snprintf(text, sizeof text, "440 Hz at %.1f dB", db);
             return std::string(text);
         }},
        {"t", "deck 2 load (the song selected in the browser)",
         [&] {
             // The song's row selected with a click; deck 1's pitch text (which
             // does nothing else) then takes the keys from the list.
             const Place files = screen("playlist", 0, "files");
             EXPECT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(files.x + 300),
                                        std::to_string(files.y + 23)}));
             EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
             click(pitch1);
             titleBefore = shot("title");
             press("t");
             EXPECT_TRUE(changed(titleBefore, title2)) << "deck 2's title did not change";
             return std::string("deck 2's title changed");
         }},
        {"u", "deck 2 play",
         [&] {
             press("u");
             const double db = toneDb(hearUntil(loud(660)), 660);
             EXPECT_GT(db, -20) << "deck 2 did not start";
             std::snprintf(text, sizeof text, "660 Hz at %.1f dB", db);
             return std::string(text);
         }},
        {"j", "deck 2 cue (stops it)",
         [&] {
             press("j");
             const double db = toneDb(hearUntil(quiet(660)), 660);
             EXPECT_LT(db, -50) << "deck 2 still heard";
             std::snprintf(text, sizeof text, "660 Hz at %.1f dB", db);
             return std::string(text);
         }},
    };
    std::vector<std::string> table;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + ": " + row.command);
        table.push_back(std::string("| ") + row.key + " | " + row.command + " | " + row.act() + "\n");
    }

    // The words typed into the search box with no pause between the keys;
    // the box takes every letter (deck 2's keys among them do not reach the
    // keyboard commands) and the search finds the word's one song.
    const Place search = screen("playlist", 0, "search"), files = screen("playlist", 0, "files");
    const Place rowText{files.x + 20, files.y, std::min(files.w - 40, 520), files.h};
    auto songRows = [&](const std::string& png) { return lightTextLines(png, rowText, dir.path()) - 1; };
    int found = 0;
    // One click: the box keeps the keyboard, and the pointer stays on it
    // (here xdotool's mousemove --sync to where the pointer already is took
    // 16 s each time).
    click(search);
    for (const std::string& w : words) {
        SCOPED_TRACE("typed: " + w);
        press("ctrl+a");
        press("BackSpace");
        ASSERT_TRUE(vxtest::runOk({"xdotool", "type", "--delay", "0", w}));
        // The last search (one at every key) has its list once two shots agree.
        int rowsNow = -2, rowsBefore = -3;
        for (int i = 0; i < 50 && !(rowsNow == 1 && rowsBefore == 1); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            rowsBefore = rowsNow;
            rowsNow = songRows(shot("found"));
        }
        EXPECT_EQ(rowsNow, 1) << "the search for the typed word found " << rowsNow << " songs";
        found += rowsNow == 1;
    }
    const double deck2 = toneDb(listen(), 660);
    EXPECT_LT(deck2, -50) << "a letter typed into the search box reached deck 2's play key";
    std::snprintf(text, sizeof text, "| %d of %zu words typed without a pause found their one song; deck 2 at %.1f dB\n",
                  found, words.size(), deck2);
    table.push_back(text);
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(30), 0);
    for (const std::string& line : table) std::printf("%s", line.c_str());
}

// What a DJ does to make the shipped keyboard mapping's deck keys act, in the
// real window of a first start (no settings): OPT, the controllers list's
// "Keyboard" row, its mapping menu's "Keyboard Commands.xml"; the list then
// shows it connected and the settings file keeps it. With a song list
// holding the keys a letter goes to the list (it selects the row that starts
// with it); once a deck's control was clicked "q" starts deck 1 and "a" stops
// it.
TEST_F(KeyboardMappingProgramTest, TheControllersListAssignsTheShippedMappingAndItsDeckKeysAct) {
    for (const char* tool : {"xdotool", "import", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string tone = dir.path() + "/tone.wav", other = dir.path() + "/other.wav";
    ASSERT_TRUE(makeTone(tone));
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", other, "synth", "120", "sine",
                               "660", "vol", "0.5"}));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    vxtest::ProgramProcess program;
    // Deck 1 gets the tone; the third song goes to the browser's playlist.
    ASSERT_TRUE(startPlaying(program, {VELLMIX_PROGRAM, tone, other, other}, played));
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << "no program window of the skin's size";
    ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";
    ASSERT_TRUE(focusWindow(shown.id));
    auto screen = [&](const std::string& window, const std::string& object) {
        const Place p = placedAt(window, 0, object);
        return Place{shown.left + p.x, shown.top + p.y, p.w, p.h};
    };
    auto shot = [&](const std::string& name) {
        const std::string path = dir.path() + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", path}));
        return path;
    };
    auto clickAt = [](int x, int y) {
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    };
    auto level = [&](double hz) {
        EXPECT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 2));
        const long from = framesWritten(played);
        EXPECT_TRUE(waitForFrames(played, from + 16384));
        return toneDb(liveLeft(played, from, 16384), hz);
    };
    std::vector<std::string> table;
    auto note = [&](const std::string& row) {
        table.push_back(row);
        std::printf("[keyboard] %s\n", row.c_str());
    };

    // The options window (a window of its own at (5, 60) of the screen) and
    // its controllers list at (964, 46) in it: one row per controller, the
    // first "Keyboard".
    const Place options = screen("main", "options");
    const std::vector<XWindow> before = programWindows();
    clickAt(options.x + options.w / 2, options.y + options.h / 2);
    const XWindow opt = waitForNewWindow(before, [](const XWindow& w) { return w.w > 1000 && w.h > 500; }, 10);
    ASSERT_FALSE(opt.id.empty()) << "no options window";
    const Place list{opt.x + 964, opt.y + 46, 298, 110}, firstRow{list.x, list.y, list.w, 14};
    std::string listed;
    int lines = 0;
    for (int i = 0; i < 50 && lines < 1; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        listed = shot("controllers");
        lines = lightTextLines(listed, firstRow, dir.path());
    }
    EXPECT_EQ(lines, 1) << "the controllers list shows no first row";
    note("OPT | the controllers list shows its first row, \"Keyboard\" not connected");

    // The row's mapping menu: "- Modify Mapping -", "- Mappings -", "None",
    // then the program's mappings by name.
    std::vector<std::string> mappings;
    if (DIR* folder = opendir((std::string(VX_APP_SOURCE) + "/devices").c_str())) {
        while (dirent* e = readdir(folder))
            if (isRightCI(e->d_name, ".xml")) mappings.push_back(e->d_name);
        closedir(folder);
    }
    std::sort(mappings.begin(), mappings.end());
    const auto at = std::find(mappings.begin(), mappings.end(), "Keyboard Commands.xml");
    ASSERT_NE(at, mappings.end()) << "no shipped keyboard mapping";
    const int menuRows = 3 + int(mappings.size()), pick = 3 + int(at - mappings.begin());
    const std::vector<XWindow> withOptions = programWindows();
    clickAt(list.x + 80, list.y + 7);
    const XWindow menu = waitForNewWindow(withOptions, [&](const XWindow& w) {
        return w.h / double(menuRows) > 10 && w.h / double(menuRows) < 32 && w.w < 600;
    }, 10);
    ASSERT_FALSE(menu.id.empty()) << "no mapping menu of " << menuRows << " rows";
    clickAt(menu.x + 40, menu.y + int(menu.h / double(menuRows) * (pick + 0.5)));
    bool connected = false;
    for (int i = 0; i < 50 && !connected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        connected = differing(listed, shot("assigned"), list, dir.path()) > 20;
    }
    EXPECT_TRUE(connected) << "the Keyboard row did not change";
    std::string kept;
    for (int i = 0; i < 50 && kept.find("Keyboard Commands.xml") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kept = vxtest::readFile(support() + "/config.xml");
    }
    EXPECT_NE(kept.find("<CONFIGNAME>Keyboard Commands.xml</CONFIGNAME>"), std::string::npos)
        << "the settings do not keep the assignment";
    note("Keyboard row, menu row \"Keyboard Commands.xml\" | the row shows it connected; config.xml keeps it");

    // The options window's X; the main window gets the keyboard back (the
    // window manager's part; Xvfb runs none).
    clickAt(opt.x + 1234 + 15, opt.y + 2 + 8);
    ASSERT_TRUE(focusWindow(shown.id));
    // A song row clicked: the list holds the keys, "q" selects a row.
    const Place playlist = screen("playlist", "playlist");
    clickAt(playlist.x + 200, playlist.y + 17 + 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "q"}));
    const double listHeld = level(440);
    EXPECT_LT(listHeld, -50) << "a letter typed into the song list started deck 1";
    char text[160];
    std::snprintf(text, sizeof text, "deck 1 silent (440 Hz at %.1f dB): the list takes the letter", listHeld);
    note(std::string("song row clicked, q | ") + text);
    // Deck 1's pitch text clicked (it does nothing else): q plays, a stops.
    const Place pitch = screen("player", "pitchtext");
    clickAt(pitch.x + pitch.w / 2, pitch.y + pitch.h / 2);
    EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "q"}));
    double played440 = level(440);
    for (int i = 0; i < 20 && played440 < -20; ++i) played440 = level(440);
    EXPECT_GT(played440, -20) << "q did not start deck 1";
    EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "a"}));
    double stopped = level(440);
    for (int i = 0; i < 20 && stopped > -50; ++i) stopped = level(440);
    EXPECT_LT(stopped, -50) << "a did not stop deck 1";
    std::snprintf(text, sizeof text, "q: 440 Hz at %.1f dB; a: %.1f dB", played440, stopped);
    note(std::string("deck 1's pitch text clicked, q, a | ") + text);
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(30), 0);
    for (const std::string& line : table) std::printf("| %s |\n", line.c_str());
}

}  // namespace
