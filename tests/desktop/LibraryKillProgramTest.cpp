// The DJ's song-library work against kill -9 at random moments of the real
// program (default skin, private Xvfb, xdotool), with and without another
// program (the sqlite3 shell in an exclusive transaction) holding
// tagcache.db, and two busy loops beside. Each round has a home and support
// folder of its own; after the kill the other program lets go and the
// program starts again:
// - a title edited in the tag editor (the song menu's "Edit tags...") 1 s
//   or more before the kill is in the song file (written by the next start)
//   and in the library rows the lists show;
// - "Move file..." into a folder opened in this run and into one never
//   opened: done 1 s or more before the kill, the song's row has followed
//   it, in its new folder's row, with its play count and its stored tag;
// - a deck loading a song whose edited tag is only stored in the library
//   (held meanwhile) shows the edit and keeps it when it saves the song
//   (a cue point set): the file and the library hold the edit afterwards,
//   never the file's old title over it;
// - QUIT while the library is held ends within 5 s, and the next start does
//   what was left (VX_LIBRARY_QUIT_TRIES tries).
// Each row runs VX_LIBRARY_KILL_ROUNDS rounds (2 by default); a table line
// with the kills and losses is printed after every round. VX_KILL_SEED
// repeats a run's moments; VX_PROGRAM names another program to start (a
// copy of a release build with app/ beside it, for a long run by hand).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "ProgramUnderTest.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;
using Clock = std::chrono::steady_clock;

int rounds() {
    const char* text = std::getenv("VX_LIBRARY_KILL_ROUNDS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 2;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kSelectedRow[3] = {30, 96, 140};  // the default skin's selected-row colour (lists, panels)

// A process of ours, ended by its pid.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& in = "", const std::string& out = "") {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// The sqlite3 shell holding the library in an exclusive transaction until
// it is let go.
class OtherProgram {
public:
    OtherProgram(const std::string& database, const std::string& folder)
        : flag(folder + "/held"), letGoFlag(folder + "/let-go"), out(folder + "/held.txt") {
        std::filesystem::remove(flag);
        std::filesystem::remove(letGoFlag);
        const std::string script = folder + "/hold.sql";
        vxtest::writeFile(script, "BEGIN EXCLUSIVE;\n.shell touch '" + flag + "'\n.shell while [ ! -e '" +
                                      letGoFlag + "' ]; do sleep 0.05; done\nCOMMIT;\n");
        pid = spawn({"sqlite3", "-batch", "-cmd", ".timeout 60000", database}, script, out);
    }
    ~OtherProgram() { end(pid); }
    bool waitHeld() {
        for (int i = 0; i < 6000 && pid > 0; ++i) {
            if (FileExist(flag)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool letGo() {
        vxtest::writeFile(letGoFlag, "");
        int status = -1;
        const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid;
        pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string flag, letGoFlag, out;
    pid_t pid = -1;
};

class LibraryKillProgramTest : public fetest::FrontEndFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "import", "convert", "ffmpeg", "sqlite3"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // an ASan build; Mesa keeps memory to the end
        setenv("USER", ("vx-libkill-" + std::to_string(getpid())).c_str(), 1);
        const char* seedText = std::getenv("VX_KILL_SEED");
        seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : unsigned(std::random_device()());
        random.seed(seed);
        std::printf("VX_KILL_SEED=%u, %d rounds, %s\n", seed, rounds(), held() ? "library held" : "library free");
        server = std::make_unique<vxtest::XvfbServer>("1280x800x24");
        ASSERT_TRUE(server->running());
        server->useDisplay();
        for (pid_t& busy : busyLoops) busy = spawn({"sh", "-c", "while :; do :; done"});
        // Every library statement a program runs on its window's thread is
        // written here with its stack (none may be).
        setenv("VX_WINDOW_STATEMENTS", (dir.path() + "/window-statements.txt").c_str(), 1);
    }
    void TearDown() override {
        for (pid_t& busy : busyLoops) end(busy);
        const std::string told = vxtest::readFile(dir.path() + "/window-statements.txt");
        EXPECT_TRUE(told.empty()) << "library statements on the window's thread:\n" << told.substr(0, 8000);
        FrontEndFixture::TearDown();
    }
    bool held() const { return GetParam(); }

    // A home and support folder for round k: three songs (rows 0 to 2 by
    // artist: a, b, c) and two folders beside them.
    void newRound(const std::string& row, int k) {
        const std::string folder = dir.path() + "/" + row + std::to_string(k);
        home = folder + "/home";
        data = folder + "/data";
        std::filesystem::create_directories(music() + "Aopened");
        std::filesystem::create_directories(music() + "Bunopened");
        std::filesystem::create_directories(support() + "/playlists");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        const char* names[3] = {"a", "b", "c"};
        const char* titles[3] = {"Alpha", "Beta", "Gamma"};
        for (int i = 0; i < 3; ++i) std::filesystem::copy_file(song(names[i], titles[i]), music() + names[i] + ".mp3");
        ASSERT_TRUE(assignShippedKeyboardMapping(support()));
    }
    std::string music() const { return home + "/Music/"; }
    std::string song(const std::string& artist, const std::string& title) {
        const std::string path = dir.path() + "/" + artist + ".mp3";
        if (!FileExist(path)) {
            EXPECT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=20", "-metadata", "artist=" + artist,
                                       "-metadata", "title=" + title, path}));
        }
        return path;
    }

    // Starts the program and waits for its window and the music folder's
    // songs in the list (three, two after a move).
    bool start(vxtest::ProgramProcess& program, int songs = 3) {
        output = home + "/../output" + std::to_string(++starts) + ".txt";
        if (!startWithOutput(program, {programUnderTest()}, output)) return false;
        shown = waitForProgramWindow(1280, 800);
        if (shown.id.empty() || !focusWindow(shown.id)) return false;
        for (int i = 0; i < 150; ++i) {
            const std::string png = shot("list");
            if (songRows(png) == songs) {
                const Place tree = placed("playlist", "folders");
                const auto band =
                    colourBand(png, tree, tree.w / 2, kSelectedRow[0], kSelectedRow[1], kSelectedRow[2], dir.path());
                treeTop = tree.y + band.first;
                rowHeight = band.second;
                return band.second > 8;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    std::string shot(const std::string& name) {
        const std::string png = dir.path() + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", png}));
        return png;
    }
    int songRows(const std::string& png) {
        Place p = placed("playlist", "files");
        p.x += 20;
        p.w = std::min(p.w - 40, 520);
        return lightTextLines(png, p, dir.path()) - 1;
    }
    int songRowY(int k) const { return placed("playlist", "files").y + std::max(17, rowHeight) + k * rowHeight + rowHeight / 2; }
    // The song menu of list row k, its item picked (Add to playlist, Load on
    // deck 1, Load on deck 2, Edit tags..., Move file..., Delete file...).
    bool songMenu(int k, int item) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (songMenuOnce(k, item)) return true;
            // A notice (the library held: "Song library not saved") may have
            // come up where the click went: it is answered, and the menu
            // asked for once more.
            for (const XWindow& w : programWindows())
                if (w.id != shown.id && w.w < 700 && w.h < 300) answerNoticeBox(w.id);
            focusWindow(shown.id);
        }
        return false;
    }
    bool songMenuOnce(int k, int item) {
        const std::vector<XWindow> before = programWindows();
        const int x = placed("playlist", "files").x + 300;
        if (!vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(songRowY(k))}) ||
            !vxtest::runOk({"xdotool", "click", "3"}))
            return false;
        const XWindow menu =
            waitForNewWindow(before, [](const XWindow& m) { return m.h >= 50 && m.h < 200 && m.w < 600; }, 10);
        if (menu.id.empty()) return false;
        return clickScreen(menu.x + 30, menu.y + int(menu.h / 6.0 * (item + 0.5)));
    }
    // The tag editor of list row k: its title set to `title` (Return), then
    // closed; true once the editor is gone (the program has taken the keys
    // before the click on its X: a loaded machine may take them seconds
    // after xdotool typed them, and an edit is due from then).
    bool editTitle(int k, const std::string& title) {
        const std::vector<XWindow> known = programWindows();
        if (!songMenu(k, 3)) return false;
        const XWindow editor = waitForNewWindow(known, [](const XWindow& e) { return e.w >= 300 && e.h >= 250; }, 10);
        if (editor.id.empty() || !focusWindow(editor.id)) return false;
        const bool typed = clickScreen(editor.x + 92 + 125, editor.y + 62 + 10) &&
                           vxtest::runOk({"xdotool", "key", "ctrl+a"}) &&
                           vxtest::runOk({"xdotool", "type", "--delay", "20", title}) &&
                           vxtest::runOk({"xdotool", "key", "Return"});
        const bool closed = clickScreen(editor.x + 384 + 15, editor.y + 2 + 8) && windowGone(editor.id, 20);  // its X
        focusWindow(shown.id);
        return typed && closed;
    }
    // "Move file..." of list row k into the panel's folder row `folderRow`
    // (1: Aopened, 2: Bunopened; row 0 is ".."), named `name`.
    bool moveInto(int k, int folderRow, const std::string& name) {
        const std::vector<XWindow> known = programWindows();
        if (!songMenu(k, 4)) return failed("no song menu");
        const XWindow panel = waitForNewWindow(known, [](const XWindow& p) { return p.w > 500 && p.h > 300; }, 10);
        if (panel.id.empty() || !focusWindow(panel.id)) return failed("no move panel");
        // The panel's list (12, 52 in it): a click on its first row shows
        // the rows' height (the selected row's band), a double click enters
        // the folder.
        const Place list{panel.x + 12, panel.y + 52, 300, 300};
        // (A panel that has just appeared may not take the click yet: it is
        // clicked again every 2 s.)
        std::pair<int, int> band{-1, 0};
        for (int i = 0; i < 45 && band.second < 8; ++i) {
            if (i % 15 == 0 && !clickScreen(list.x + 100, list.y + 6)) return false;
            band = colourBand(shot("panel"), list, 100, 45, 85, 225, dir.path());
            if (band.second < 8) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (band.second < 8) return failed("no row selected in the panel's list");
        const int y = list.y + band.first + folderRow * band.second + band.second / 2;
        if (!vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(list.x + 100), std::to_string(y)}) ||
            !vxtest::runOk({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}))
            return failed("the double click failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool named = clickScreen(panel.x + 70 + 200, panel.y + 362 + 12) &&
                           vxtest::runOk({"xdotool", "key", "ctrl+a"}) &&
                           vxtest::runOk({"xdotool", "type", "--delay", "20", name}) &&
                           vxtest::runOk({"xdotool", "key", "Return"});
        if (!named) return failed("the name was not typed");
        return windowGone(panel.id, 20) || failed("the panel stays (" + shot("stays") + ")");
    }
    static bool failed(const std::string& why) {
        ADD_FAILURE() << "the move: " << why;
        return false;
    }
    void killNow(vxtest::ProgramProcess& program) {
        if (program.pid > 0) kill(program.pid, SIGKILL);
        program.wait(30);
    }
    // The program quits by itself (SIGTERM): a restart's end.
    void quit(vxtest::ProgramProcess& program) {
        kill(program.pid, SIGTERM);
        EXPECT_EQ(waitForQuit(program), 0);
    }
    std::string sql(const std::string& query) {
        return vxtest::run({"sqlite3", "-cmd", ".timeout 20000", support() + "/tagcache.db", query}).out;
    }
    std::string fileTitle(const std::string& path) {
        const vxtest::RunResult r = vxtest::run(
            {"/usr/bin/python3", "-c", "import sys, mutagen.id3; print(mutagen.id3.ID3(sys.argv[1]).get('TIT2', ''))",
             path});
        return strtrim(r.out.substr(0, r.out.find('\n')));
    }
    // Waits up to `seconds` for the check to hold.
    static bool within(double seconds, const std::function<bool()>& holds) {
        const Clock::time_point start = Clock::now();
        while (!holds()) {
            if (secondsSince(start) > seconds) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }
    double uniform(double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); }
    // The other program takes the library (the held rows); null when free.
    std::unique_ptr<OtherProgram> holdWhenAsked() {
        if (!held()) return nullptr;
        auto other = std::make_unique<OtherProgram>(support() + "/tagcache.db", home + "/..");
        EXPECT_TRUE(other->waitHeld()) << "the other program did not take the library";
        return other;
    }
    // Waits a random 0-3 s after the DJ's action, kills the program, lets
    // the other program go and starts the program again; how long before
    // the kill the action was done.
    double killAndStartAgain(vxtest::ProgramProcess& program, Clock::time_point acted,
                             std::unique_ptr<OtherProgram>& other, vxtest::ProgramProcess& again, int songs = 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(int(uniform(0, 3000))));
        const double before = secondsSince(acted);
        killNow(program);
        if (other) {
            EXPECT_TRUE(other->letGo());
        }
        EXPECT_TRUE(start(again, songs)) << "no program window after the kill";
        return before;
    }
    // The title of a song as the library's rows (the lists) hold it.
    std::string libraryTitle(const std::string& path) {
        return sql("SELECT value FROM frames JOIN files ON files.ID=frames.file WHERE files.name='" + path +
                   "' AND frames.name='TIT2'");
    }
    void report(const std::string& row, int kills, int due, int losses) {
        std::printf("| %s, library %s | %d kills | %d done 1 s or more before the kill | %d lost |\n", row.c_str(),
                    held() ? "held" : "free", kills, due, losses);
        std::fflush(stdout);
    }

    unsigned seed = 0;
    std::mt19937 random;
    std::string output;
    ProgramWindow shown;
    int starts = 0, treeTop = 0, rowHeight = 0;
    pid_t busyLoops[2] = {-1, -1};
    std::unique_ptr<vxtest::XvfbServer> server;
};

TEST_P(LibraryKillProgramTest, ATitleEditedInTheTagEditor) {
    int kills = 0, due = 0, losses = 0;
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("title", k);
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program)) << "no program window with its songs";
        std::unique_ptr<OtherProgram> other = holdWhenAsked();
        const std::string title = "Kept " + std::to_string(k);
        std::this_thread::sleep_for(std::chrono::milliseconds(int(uniform(0, 1500))));
        ASSERT_TRUE(editTitle(1, title)) << "the tag editor did not take the title";
        vxtest::ProgramProcess again;
        const double before = killAndStartAgain(program, Clock::now(), other, again);
        ++kills;
        const std::string path = music() + "b.mp3";
        // The next start writes the kept edit into the file; the lists read
        // the library's rows.
        const bool kept = within(20, [&] { return fileTitle(path) == title && libraryTitle(path) == title + "\n"; });
        if (before >= 1.0) {
            ++due;
            losses += !kept;
            EXPECT_TRUE(kept) << "edited " << before << " s before the kill; the file's title: " << fileTitle(path)
                              << "; stored: " << sql("SELECT filename, length(tag) FROM storedtags");
        }
        quit(again);
        report("title edited in the tag editor", kills, due, losses);
    }
}

TEST_P(LibraryKillProgramTest, MoveFileIntoAnOpenedAndAnUnopenedFolder) {
    int kills[2] = {0, 0}, due[2] = {0, 0}, losses[2] = {0, 0};  // into an unopened, an opened folder
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("move", k);
        const bool opened = k % 2 == 0;
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program)) << "no program window with its songs";
        // The song's row has a history: three plays and a stored edit.
        const std::string from = music() + "b.mp3";
        const std::string to = music() + (opened ? "Aopened/" : "Bunopened/") + "moved" + std::to_string(k) + ".mp3";
        ASSERT_TRUE(within(20, [&] { return sql("SELECT count(*) FROM files WHERE name='" + from + "'") == "1\n"; }));
        sql("UPDATE files SET playcount=3 WHERE name='" + from + "'; INSERT INTO storedtags (tag, file, filename, "
            "updatedate) VALUES ('<tag><file>" + from + "</file><frame><id>TIT2</id><data>Stored</data><ah>///0///"
            "</ah></frame></tag>', (SELECT ID FROM files WHERE name='" + from + "'), '" + from + "', 1)");
        if (opened) {
            ASSERT_TRUE(clickScreen(placed("playlist", "folders").x + 60, treeTop + rowHeight + rowHeight / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            ASSERT_TRUE(clickScreen(placed("playlist", "folders").x + 60, treeTop + rowHeight / 2));  // back to Music
            ASSERT_TRUE(within(20, [&] { return songRows(shot("back")) == 3; }));
        }
        std::unique_ptr<OtherProgram> other = holdWhenAsked();
        std::this_thread::sleep_for(std::chrono::milliseconds(int(uniform(0, 1500))));
        ASSERT_TRUE(moveInto(1, opened ? 1 : 2, "moved" + std::to_string(k))) << "the move panel did not move";
        vxtest::ProgramProcess again;
        const double before = killAndStartAgain(program, Clock::now(), other, again, 2);
        ++kills[opened];
        ASSERT_TRUE(FileExist(to)) << "the file was not moved on disk";
        // The row has followed the file into its folder's row with its
        // plays; its stored edit is still stored for the new path or was
        // written into the moved file by the start.
        const std::string expected = to + "|3|" + getFilePath(to) + "\n";
        std::string row;
        const bool kept = within(20, [&] {
            row = sql("SELECT files.name, files.playcount, folders.path FROM files LEFT JOIN folders ON "
                      "folders.ID=files.folder WHERE files.playcount=3");
            return row == expected && (sql("SELECT count(*) FROM storedtags WHERE filename='" + to + "'") == "1\n" ||
                                       fileTitle(to) == "Stored");
        });
        if (before >= 1.0) {
            ++due[opened];
            losses[opened] += !kept;
            EXPECT_TRUE(kept) << "moved " << before << " s before the kill into an " << (opened ? "opened" : "unopened")
                              << " folder; the played row: " << row << "; the file's title: " << fileTitle(to)
                              << "; every row: "
                              << sql("SELECT ID, name, folder, playcount FROM files");
        }
        quit(again);
        report(std::string("Move file... into an ") + (opened ? "opened" : "unopened") + " folder", kills[opened],
               due[opened], losses[opened]);
    }
}

// Lit text pixels of a region (the deck's title): a longer title lights more.
long textPixels(const std::string& png, const Place& r) {
    long n = 0;
    for (uint32_t c : regionPixels(png, r)) n += (c >> 16 & 0xFF) > 150 && (c >> 8 & 0xFF) > 150 && (c & 0xFF) > 150;
    return n;
}

TEST_P(LibraryKillProgramTest, ADeckLoadsASongWhoseEditIsStoredOnly) {
    int kills = 0, due = 0, losses = 0;
    const std::string edit = "Stored Edit Of A Much Longer Title";
    for (int k = 0; k < rounds(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k) + ", seed " + std::to_string(seed));
        newRound("deck", k);
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program)) << "no program window with its songs";
        const std::string path = music() + "b.mp3";
        // Deck 2 shows row 2's short title first: the measure of a short one.
        const Place title = placedAt("player", 1, "title");
        ASSERT_TRUE(songMenu(2, 2));
        long shortTitle = 0;
        ASSERT_TRUE(within(10, [&] { return (shortTitle = textPixels(shot("short"), title)) > 0; }));
        // An edit of an earlier run kept in the library only (its file could
        // not be written then).
        ASSERT_TRUE(within(20, [&] { return sql("SELECT count(*) FROM files WHERE name='" + path + "'") == "1\n"; }));
        sql("INSERT INTO storedtags (tag, file, filename, updatedate) VALUES ('<tag><file>" + path +
            "</file><frame><id>TPE1</id><data>b</data><ah>///0///</ah></frame><frame><id>TIT2</id><data>" + edit +
            "</data><ah>///0///</ah></frame></tag>', (SELECT ID FROM files WHERE name='" + path + "'), '" + path +
            "', 1)");
        std::unique_ptr<OtherProgram> other = holdWhenAsked();
        // Work of the DJ's waits for the library meanwhile (another song's edit).
        if (other) {
            ASSERT_TRUE(editTitle(0, "Waiting"));
        }
        ASSERT_TRUE(songMenu(1, 2));  // b.mp3 on deck 2
        long shownTitle = 0;
        const bool shows =
            within(10, [&] { return (shownTitle = textPixels(shot("long"), title)) > shortTitle * 3 / 2; });
        EXPECT_TRUE(shows) << "deck 2 does not show the stored title (" << shownTitle << " lit pixels, the short title "
                           << shortTitle << ")";
        // The deck saves the song: a cue point set.
        const Place set = placedAt("player", 1, "cueset");
        ASSERT_TRUE(clickScreen(set.x + set.w / 2, set.y + set.h / 2));
        // Half a second after the save it still shows the edit (a save of
        // the file's tag over it would show the short title again).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long savedTitle = 0;
        const bool keepsShowing = (savedTitle = textPixels(shot("saved"), title)) > shortTitle * 3 / 2;
        EXPECT_TRUE(keepsShowing) << "deck 2 no longer shows the stored title after its save (" << savedTitle
                                  << " lit pixels, the short title " << shortTitle << ")";
        vxtest::ProgramProcess again;
        const double before = killAndStartAgain(program, Clock::now(), other, again);
        ++kills;
        // The edit is never lost: the next start writes it into the file,
        // and what the library keeps of the song is the edit.
        const bool kept = within(20, [&] {
            const std::string stored = sql("SELECT tag FROM storedtags WHERE filename='" + path + "'");
            return fileTitle(path) == edit && (stored.empty() || stored.find(edit) != std::string::npos);
        });
        ++due;  // the edit was there before the load
        losses += !kept || !shows || !keepsShowing;
        EXPECT_TRUE(kept) << "cue set " << before << " s before the kill; the file's title: " << fileTitle(path)
                          << "; stored: " << sql("SELECT tag FROM storedtags");
        quit(again);
        report("a deck loads a song whose edit is stored only, shows it and saves", kills, due, losses);
    }
}

// QUIT while the other program holds the library (it would hold it 90 s):
// the program ends within 5 s of the click, and the title edited under the
// hold is in the song file and the library after the next start, once the
// library is free. VX_LIBRARY_QUIT_TRIES tries (2 by default).
TEST_P(LibraryKillProgramTest, QuitEndsWithinFiveSecondsAndTheNextStartDoesTheWork) {
    if (!held()) GTEST_SKIP() << "the quit with the library free is every program test's end";
    const char* triesText = std::getenv("VX_LIBRARY_QUIT_TRIES");
    const int tries = triesText && std::atoi(triesText) > 0 ? std::atoi(triesText) : 2;
    int within5 = 0;
    double longest = 0;
    for (int k = 0; k < tries; ++k) {
        SCOPED_TRACE("try " + std::to_string(k));
        newRound("quit", k);
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program)) << "no program window with its songs";
        OtherProgram other(support() + "/tagcache.db", home + "/..");
        ASSERT_TRUE(other.waitHeld());
        const std::string title = "Quit " + std::to_string(k);
        ASSERT_TRUE(editTitle(1, title));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Place quitButton = placed("main", "quit");
        const Clock::time_point clicked = Clock::now();
        ASSERT_TRUE(clickScreen(quitButton.x + quitButton.w / 2, quitButton.y + quitButton.h / 2));
        std::string why;
        EXPECT_EQ(waitForQuit(program, &why), 0) << why;
        const double took = secondsSince(clicked);
        longest = std::max(longest, took);
        within5 += took <= 5.0;
        EXPECT_LE(took, 5.0) << "the quit took " << took << " s while the library was held; the program's stall "
                             << "reports:\n" << stallReports(support() + "/log_oq.txt");
        EXPECT_TRUE(other.letGo());

        vxtest::ProgramProcess again;
        ASSERT_TRUE(start(again)) << "no program window after the quit";
        const std::string path = music() + "b.mp3";
        const bool done = within(20, [&] { return fileTitle(path) == title && libraryTitle(path) == title + "\n"; });
        EXPECT_TRUE(done) << "the edit made under the hold: the file's title " << fileTitle(path)
                          << "; the journal: " << vxtest::readFile(support() + "/tagcache.db.work");
        quit(again);
        std::printf("| QUIT with the library held | try %d | ended %.2f s after the click | %d of %d within 5 s, "
                    "the longest %.2f s | the edit %s at the next start |\n",
                    k + 1, took, within5, k + 1, longest, done ? "done" : "NOT done");
        std::fflush(stdout);
    }
}

INSTANTIATE_TEST_SUITE_P(Library, LibraryKillProgramTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Held" : "Free"; });

}  // namespace
