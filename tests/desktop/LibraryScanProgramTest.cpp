// The skin's SCAN button end to end: the program with its default skin on a
// private Xvfb, in a scratch home whose music folder holds songs (ffmpeg),
// two link loops and a link out of the folder, beside a song outside the
// music folder. SCAN builds the music folder (and drives mounted in the
// volume roots: none here), each song once, nothing outside it and nothing
// of the system's folders, and the build ends; the program then quits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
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

class LibraryScanProgramTest : public fetest::FrontEndFixture {
protected:
    void song(const std::string& path) {
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1", "-metadata", "title=" + getFileName(path), path}))
            << path;
    }
    std::string sql(const std::string& query) {
        const vxtest::RunResult r = vxtest::run({"sqlite3", "-cmd", ".timeout 20000", support() + "/tagcache.db", query});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

TEST_F(LibraryScanProgramTest, ScanCoversTheMusicFolderOnceAndEnds) {
    for (const char* tool : {"xdotool", "ffmpeg", "sqlite3"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    // No removable drives of this user: only mount points in the roots count.
    setenv("USER", ("vx-scan-" + std::to_string(getpid())).c_str(), 1);
    const std::string music = home + "/Music/";
    for (const char* folder : {"House", "Techno/Deep"}) std::filesystem::create_directories(music + folder);
    std::filesystem::create_directories(home + "/Documents");
    // A song at the top, so that the browser shows the folder itself (not
    // the songs of its sub-folders, a walk of its own).
    for (const char* name : {"top.mp3", "House/a.mp3", "Techno/b.mp3", "Techno/Deep/c.mp3"}) song(music + name);
    song(home + "/Documents/elsewhere.mp3");
    std::filesystem::create_directory_symlink("..", music + "House/loop");
    std::filesystem::create_directory_symlink("../..", music + "Techno/Deep/up");
    std::filesystem::create_directory_symlink("/usr/share", music + "System");

    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string output = dir.path() + "/output.txt";
    vxtest::ProgramProcess program;
    ASSERT_TRUE(startWithOutput(program, {VELLMIX_PROGRAM}, output));
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_FALSE(shown.id.empty()) << "no program window";
    // The window takes the keys once it is shown (it may be mapped after it took its size).
    ASSERT_EQ(vxtest::searchWindows({"--onlyvisible", "--name", "^Vellmix$"}, 30).exitCode, 0);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", shown.id}));

    const Place scan = scanButton();
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(scan.x + scan.w / 2),
                               std::to_string(scan.y + scan.h / 2)}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));

    // The build ends, having walked the four folders of the music folder.
    const std::string built = "Building tag cache for 4 folders (" + music + " and sub-folders).";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (vxtest::readFile(output).find("Building tag cache") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // a build of anything else would print too
    const std::string printed = vxtest::readFile(output);
    EXPECT_NE(printed.find(built), std::string::npos) << printed;
    size_t builds = 0;
    for (size_t at = printed.find("Building tag cache"); at != std::string::npos;
         at = printed.find("Building tag cache", at + 1))
        ++builds;
    EXPECT_EQ(builds, 1u) << printed;

    // The loader reads the four songs, each once under its own path.
    const std::string songs =
        music + "House/a.mp3\n" + music + "Techno/Deep/c.mp3\n" + music + "Techno/b.mp3\n" + music + "top.mp3\n";
    std::string rows;
    for (int i = 0; i < 600 && rows != songs; ++i) {
        rows = sql("SELECT name FROM files ORDER BY name");
        if (rows != songs) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(rows, songs);
    EXPECT_EQ(sql("SELECT path FROM tagcachefolders"), music + "\n");
    // Nothing was walked through the loops or the link out (their own rows
    // are the listing's), nor outside the test's own folder (the support
    // folder is there too).
    EXPECT_EQ(sql("SELECT path FROM folders WHERE path LIKE '%/loop/%/' OR path LIKE '%/up/%/' OR path LIKE '" +
                  music + "System/%/' OR path NOT LIKE '" + dir.path() + "/%'"),
              "");
    // The build's record for a start after a crash goes once the loader has
    // read its tree (the build looks a few times a second).
    std::string unfinished;
    for (int i = 0; i < 300 && unfinished != "0\n"; ++i) {
        unfinished = sql("SELECT count(*) FROM unfinishedfolders");
        if (unfinished != "0\n") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(unfinished, "0\n");

    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(placed("main", "quit").x + 5),
                               std::to_string(placed("main", "quit").y + 5)}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    EXPECT_EQ(program.wait(60), 0) << "the program did not quit";
}

} // namespace
