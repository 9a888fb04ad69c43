// The browser as a DJ meets it, end to end: the program with its default
// skin on a private Xvfb, a music folder of tagged songs (ffmpeg), the
// "Keyboard" controller with the shipped mapping, driven with xdotool at the
// places of layout.txt and seen in screenshots (ImageMagick). Two sessions:
// the first searches, clears the search, opens its folder again after a song
// was added on disk, makes a playlist from the skin's Playlist menu (a key
// typed after that menu reaches the keyboard commands), adds two songs with
// the Add button and shows the bottom bar's Lists tab before quitting with
// the quit button; the second finds the tab and the playlist as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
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

constexpr int kSelectedRow[3] = {30, 96, 140}; // the default skin's selected-row colour

class BrowserProgramTest : public fetest::FrontEndFixture {
protected:
    // A song of a few seconds with its title and artist (ffmpeg's ID3 tag).
    void song(const std::string& path, const std::string& artist, const std::string& title, int hertz) {
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=" + std::to_string(hertz) + ":duration=3", "-ac", "2",
                                   "-metadata", "artist=" + artist, "-metadata", "title=" + title, path}))
            << path;
    }
    // A screenshot; with VX_PROGRAM_SHOTS set to a folder, kept there too.
    std::string shot(const std::string& name) {
        const std::string path = dir.path() + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", path}));
        if (const char* keep = std::getenv("VX_PROGRAM_SHOTS"))
            vxtest::writeFile(std::string(keep) + "/" + name + ".png", vxtest::readFile(path));
        return path;
    }
    // Screenshots until the check holds, for at most `seconds`; the last one.
    std::string shotUntil(const std::string& name, const std::function<bool(const std::string&)>& holds,
                          int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string path;
        do {
            path = shot(name);
            if (holds(path)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return path;
    }
    // The song rows a list shows: its lines of text less the header's.
    int songRows(const std::string& png, const std::string& list) {
        Place p = placed("playlist", list);
        p.x += 20; // past the icon strip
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
    std::string start(vxtest::ProgramProcess& program, const std::vector<std::string>& arguments) {
        if (!program.start(arguments)) return std::string();
        const ProgramWindow shown = waitForProgramWindow(1280, 800);
        EXPECT_EQ(shown.left, 0);
        EXPECT_EQ(shown.top, 0);
        // The window takes the keys once it is shown (it may be mapped after it took its size).
        if (!shown.id.empty())
            EXPECT_EQ(vxtest::searchWindows({"--onlyvisible", "--name", "^Vellmix$"}, 30).exitCode, 0);
        if (!shown.id.empty()) EXPECT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", shown.id}));
        return shown.id;
    }
    // The selected row of the tree: its top (screen) and height, which is
    // the height of every row of the browser's lists (they share one font).
    std::pair<int, int> selectedTreeRow(const std::string& png) {
        const Place tree = placed("playlist", "folders");
        const auto band = colourBand(png, tree, tree.w / 2, kSelectedRow[0], kSelectedRow[1], kSelectedRow[2],
                                     dir.path());
        EXPECT_GT(band.second, 8) << "no selected row in the tree";
        return {tree.y + band.first, band.second};
    }
    // The middle of row k of the tree when row `selected` is the selected one.
    int treeRowY(const std::string& png, int selected, int k) {
        const auto row = selectedTreeRow(png);
        return row.first + (k - selected) * row.second + row.second / 2;
    }
    // The middle of row k of a song list (below its header).
    int songRowY(const std::string& png, const std::string& list, int k) {
        const int height = selectedTreeRow(png).second;
        return placed("playlist", list).y + std::max(17, height) + k * height + height / 2;
    }
};

TEST_F(BrowserProgramTest, SearchNewSongsPlaylistsLayoutAndKeysAfterAPopup) {
    for (const char* tool : {"xdotool", "import", "convert", "compare", "ffmpeg", "sox"})
        ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    const std::string music = home + "/Music/";
    makeDirectory(music);
    makeDirectory(music + "House");
    song(music + "calm.mp3", "Lonely", "Calm", 330);
    song(music + "night1.mp3", "Nightbird", "Night One", 440);
    song(music + "night2.mp3", "Nightbird", "Night Two", 550);
    const std::string tone = dir.path() + "/tone.wav";
    ASSERT_TRUE(makeTone(tone));
    ASSERT_TRUE(assignShippedKeyboardMapping(support()));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const Place files = placed("playlist", "files"), tree = placed("playlist", "folders");
    const Place bottomBar{0, placed("playlist", "tabFiles").y, 1280, 20};

    // ---- first session ----
    const std::string played = dir.path() + "/played.wav";
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    vxtest::ProgramProcess program;
    const std::string window = start(program, {VELLMIX_PROGRAM, tone});
    unsetenv("VELLMIX_NULL_DEVICE_WAV");
    ASSERT_FALSE(window.empty()) << "no program window";
    ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";

    // The music folder with its three songs.
    const std::string folder = shotUntil("folder", [&](const std::string& p) { return songRows(p, "files") == 3; });
    ASSERT_EQ(songRows(folder, "files"), 3);

    // A search lists the two songs of the artist and leaves the tree as it was.
    click(placed("playlist", "search"));
    keys({"n", "i", "g", "h", "t", "b", "i", "r", "d"});
    const std::string found = shotUntil("found", [&](const std::string& p) { return songRows(p, "files") == 2; });
    EXPECT_EQ(songRows(found, "files"), 2);
    EXPECT_LT(differing(folder, found, tree, dir.path()), 30) << "the search changed the folder tree";
    // Clearing the box shows the folder again.
    keys(std::vector<std::string>(9, "BackSpace"));
    const std::string cleared = shotUntil("cleared", [&](const std::string& p) { return songRows(p, "files") == 3; });
    EXPECT_EQ(songRows(cleared, "files"), 3);
    EXPECT_LT(differing(folder, cleared, tree, dir.path()), 30);
    EXPECT_LT(differing(folder, cleared, files, dir.path()), 30) << "not the folder's list again";

    // A song added on disk appears when its folder (the selected tree row) is opened.
    song(music + "night3.mp3", "Nightbird", "Night Three", 660);
    clickAt(tree.x + tree.w / 2, treeRowY(cleared, 1, 1));
    const std::string added = shotUntil("added", [&](const std::string& p) { return songRows(p, "files") == 4; });
    EXPECT_EQ(songRows(added, "files"), 4) << "the new song did not appear";

    // Deck 1 holds the tone; the deck's pitch text (which does nothing else)
    // takes the keys; a build that starts the song at once is paused ("a").
    const Place pitch = placed("player", "pitchtext");
    click(pitch);
    long now = framesWritten(played);
    if (liveRms(played, now - kRate / 2, now) > 1e-4) {
        keys({"a"});
        ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate));
    }

    // "New Playlist..." of the Playlist menu, picked with the keys the popup
    // takes (Down to the row, Return), asks for a name.
    // The keys wait until the popup is there and has the keyboard (a loaded
    // machine maps it late).
    const std::vector<XWindow> known = programWindows();
    const Place menuButton = placed("playlist", "menuplaylistmenu");
    const int mx = menuButton.x + menuButton.w / 2, my = menuButton.y + menuButton.h / 2;
    clickAt(mx, my);
    // The popup opens at the click (moved left where it would leave the screen).
    const XWindow menu = waitForNewWindow(
        known, [&](const XWindow& w) { return std::abs(w.y - my) <= 2 && w.x <= mx + 2 && w.x + w.w >= mx - 2; });
    ASSERT_FALSE(menu.id.empty()) << "no popup menu";
    for (int i = 0; i < 100 && vxtest::run({"xdotool", "getwindowfocus"}).out.find(menu.id) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    keys({"Down", "Down", "Return"});
    const auto asked = vxtest::searchWindows({"--name", "^Input$"}, 20);
    ASSERT_EQ(asked.exitCode, 0) << "no name asked for";
    const std::string input = asked.out.substr(0, asked.out.find('\n'));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", input}));
    keys({"F", "r", "i", "d", "a", "y", "Return"});
    const std::string list = support() + "/playlists/Friday.m3u";
    for (int i = 0; i < 100 && !FileExist(list); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(FileExist(list));

    // The popup has gone: deck 1's play key reaches the keyboard commands.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 2));
    now = framesWritten(played);
    EXPECT_LT(liveRms(played, now - kRate / 2, now), 1e-4) << "sound before the play key";
    keys({"q"});
    ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate + kRate / 2));
    now = framesWritten(played);
    EXPECT_GT(liveRms(played, now - kRate / 2, now), 0.1) << "the play key after the popup did not start deck 1";
    keys({"a"}); // stopped again: the quit asks nothing

    // Two songs selected (a click and a Shift click) go to the new list with "Add".
    clickAt(files.x + 300, songRowY(added, "files", 1));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "keydown", "shift"}));
    clickAt(files.x + 300, songRowY(added, "files", 2));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "keyup", "shift"}));
    click(placed("playlist", "menuadd"));
    const std::string listed = shotUntil("listed", [&](const std::string& p) { return songRows(p, "playlist") == 2; });
    EXPECT_EQ(songRows(listed, "playlist"), 2) << "Add did not put two songs into the playlist";

    // The bottom bar's Lists tab, then the quit button.
    click(placed("playlist", "tabLists"));
    // The pointer away from the tab button (it lights under the pointer).
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "640", std::to_string(files.y - 36)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string lists = shot("lists");
    EXPECT_GT(differing(added, lists, bottomBar, dir.path()), 100) << "the Lists tab did not show";
    click(placed("main", "quit"));
    ASSERT_EQ(program.wait(60), 0) << "the quit button did not end the program";

    // On disk: the list holds the two songs (rows 1 and 2 in artist and title order).
    std::set<std::string> lines;
    for (const std::string& line : strsplit(vxtest::readFile(list), "\n"))
        if (!line.empty() && line[0] != '#') lines.insert(getFileName(strtrim(line)));
    EXPECT_EQ(lines, (std::set<std::string>{"night1.mp3", "night3.mp3"})) << vxtest::readFile(list);

    // ---- second session ----
    vxtest::ProgramProcess again;
    ASSERT_FALSE(start(again, {VELLMIX_PROGRAM}).empty()) << "no program window the second time";
    const std::string back = shotUntil("back", [&](const std::string& p) { return songRows(p, "files") == 4; });
    EXPECT_LT(differing(lists, back, bottomBar, dir.path()), 30) << "the Lists tab was not kept";
    // The playlist, opened from the tree (Home, Music, House, Playlists, logs,
    // Friday.m3u), holds the two songs.
    clickAt(tree.x + tree.w / 2, treeRowY(back, 1, 5));
    const std::string opened = shotUntil("opened", [&](const std::string& p) { return songRows(p, "files") == 2; });
    EXPECT_EQ(songRows(opened, "files"), 2) << "the playlist did not hold its songs after the restart";
    click(placed("main", "quit"));
    EXPECT_EQ(again.wait(60), 0);
}

} // namespace
