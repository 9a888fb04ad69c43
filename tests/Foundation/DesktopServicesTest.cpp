// The core's side of the desktop services, against the test doubles: what is
// asked, what is passed on, what is remembered.
#include "DesktopDoubles.h"
#include "DesktopServices.h"
#include "PlatformIndependent.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// The queued answers are button indices handed out one per box: 0 picks the first button and gives
// true, 1 picks "No" and gives false, and -1 also counts as no. The fourth answer, 0, is the
// single "Ok" of a plain note.
TEST(DesktopServices, MessageBoxButtonsAndAnswers) {
    vxtest::DesktopDoubles desktop;
    desktop.alerts.answers = {0, 1, -1, 0};
    EXPECT_TRUE(messageBox(true, "Title", "Sure?"));
    EXPECT_FALSE(messageBox(true, "Title", "Sure?"));
    EXPECT_FALSE(messageBox(true, "Title", "Sure?"));  // closed without a choice
    // Percent sequences must come through literally; taken as a printf format, %s and %n would
    // reach for arguments that do not exist.
    EXPECT_TRUE(messageBox(false, "100% done", "50% %s %d %n"));
    ASSERT_EQ(desktop.alerts.asked.size(), 4u);
    const tAlert& question = desktop.alerts.asked[0];
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Yes", "No"}));
    // Both values index into the buttons list, so 0 is "Yes" and 1 is "No".
    EXPECT_EQ(question.returnButton, 0);
    EXPECT_EQ(question.escapeButton, 1);
    const tAlert& note = desktop.alerts.asked[3];
    EXPECT_EQ(note.buttons, (std::vector<std::string>{"Ok"}));
    EXPECT_EQ(note.title, "100% done");  // plain text, unchanged
    EXPECT_EQ(note.text, "50% %s %d %n");
}

TEST(DesktopServices, AbsentServicesAnswerNo) {
    // A default-constructed set replaces whatever was installed, so the calls below have no
    // desktop behind them and must still return a defined result.
    installDesktopServices(tDesktopServices());
    vxtest::TempDir dir;
    const std::string path = dir.file("keep.txt");
    ASSERT_TRUE(vxtest::writeFile(path, "x"));
    EXPECT_FALSE(messageBox(false, "t", "x"));
    // With nobody to ask, the question counts as refused, so the file has to survive.
    EXPECT_FALSE(deleteFile(path, true));
    EXPECT_TRUE(FileExist(path));
    // Nothing to compare here: the call only has to return.
    launchPath("/tmp/");
    // Starting from 5 shows that getCursorPos really writes zeros instead of leaving its arguments
    // alone.
    float x = 5, y = 5;
    getCursorPos(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_FALSE(getScreenSize(0, false));
}

TEST(DesktopServices, DeleteAsksThenTrashes) {
    vxtest::DesktopDoubles desktop;
    // The first two answers decline and the last two confirm, so just the last two calls may reach
    // the Trash.
    desktop.alerts.answers = {1, -1, 0, 0};
    const std::string path = "/music/old/Track 5%.mp3";
    EXPECT_FALSE(deleteFile(path, true));  // "Cancel"
    EXPECT_FALSE(deleteFile(path, true));  // closed
    EXPECT_TRUE(desktop.trash.trashed.empty());
    EXPECT_TRUE(deleteFile(path, true));
    desktop.trash.result = false;
    EXPECT_FALSE(deleteFile(path, true));  // the Trash refused: the real result
    ASSERT_EQ(desktop.alerts.asked.size(), 4u);
    const tAlert& alert = desktop.alerts.asked[0];
    EXPECT_EQ(alert.title, "Delete file");
    // The question names the last path component only, and its percent sign stays as it is.
    EXPECT_EQ(alert.text, "Do you want to delete Track 5%.mp3?");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Delete file", "Cancel"}));
    EXPECT_EQ(alert.returnButton, 0);
    EXPECT_EQ(alert.escapeButton, 1);
    EXPECT_TRUE(alert.caution);
    // Two entries for four calls: the declined ones add nothing, while the attempt the Trash
    // refused is still recorded.
    EXPECT_EQ(desktop.trash.trashed, (std::vector<std::string>{path, path}));
}

TEST(DesktopServices, LaunchPathAndScript) {
    vxtest::DesktopDoubles desktop;
    launchPath("");
    EXPECT_TRUE(desktop.fileManager.shown.empty());  // an empty path starts nothing
    // The quotes and the space must arrive unchanged, with no shell-style escaping added to the
    // path.
    launchPath("/home/anna/Music/a \"b\"/");
    executeAppleScript("tell application \"Finder\" to activate");  // runs nothing
    EXPECT_EQ(desktop.fileManager.shown, (std::vector<std::string>{"/home/anna/Music/a \"b\"/"}));
    EXPECT_TRUE(desktop.alerts.asked.empty());
}

TEST(DesktopServices, CursorKindRemembered) {
    vxtest::DesktopDoubles desktop;
    // This relies on the remembered kind being 0 at this point; the sequence below ends on 0
    // again.
    setMouseCursor(0);  // already the arrow: nothing is touched
    EXPECT_TRUE(desktop.pointer.shapes.empty());
    setMouseCursor(7);  // unknown kind: remembered, cursor unchanged
    EXPECT_EQ(getMouseCursor(), 7);
    setMouseCursor(1);
    setMouseCursor(1);
    setMouseCursor(2);
    setMouseCursor(0);
    // Three shapes come from the six calls: the first 0 and the second 1 repeat the remembered
    // kind, and 7 has no shape. Because 7 was remembered, the following 1 counts as a change.
    EXPECT_EQ(desktop.pointer.shapes, (std::vector<enCursorKind>{CURSOR_RESIZE_LEFTRIGHT, CURSOR_RESIZE_UPDOWN,
                                                                   CURSOR_ARROW}));
    desktop.pointer.x = 12.5f;
    desktop.pointer.y = 700;
    float x = 0, y = 0;
    getCursorPos(x, y);
    EXPECT_EQ(x, 12.5f);
    EXPECT_EQ(y, 700);
}

TEST(DesktopServices, ScreensByNumberAndPoint) {
    vxtest::DesktopDoubles desktop;
    // Each entry holds the full rectangle, then the visible one. The second screen stands to the
    // right of the first and 200 higher, so its top is negative; its visible part ends at 780
    // instead of 824.
    desktop.screens.screens = {{{0, 0, 1920, 1080}, {0, 27, 1920, 1080}},
                               {{1920, -200, 3200, 824}, {1920, -200, 3200, 780}}};
    struct Case {
        int screen;
        bool visible;
        bool found;
        tagRECT rect;
    };
    // A negative number falls back to screen 0, while a number past the last screen, here 2 or 99,
    // is not found.
    const Case cases[] = {{0, false, true, {0, 0, 1920, 1080}},  {0, true, true, {0, 27, 1920, 1080}},
                          {-3, false, true, {0, 0, 1920, 1080}}, {1, true, true, {1920, -200, 3200, 780}},
                          {2, false, false, {}},                 {99, true, false, {}}};
    for (const Case& c : cases) {
        // No expected rectangle contains -1, so a call that reports success without filling the
        // rectangle fails the checks below.
        tagRECT rect{-1, -1, -1, -1};
        EXPECT_EQ(getScreenSize(c.screen, c.visible, &rect), c.found) << c.screen;
        if (!c.found) continue;
        EXPECT_EQ(rect.left, c.rect.left) << c.screen;
        EXPECT_EQ(rect.top, c.rect.top) << c.screen;
        EXPECT_EQ(rect.right, c.rect.right) << c.screen;
        EXPECT_EQ(rect.bottom, c.rect.bottom) << c.screen;
    }
    EXPECT_TRUE(getScreenSize(1, false));  // no rectangle wanted

    struct PointCase {
        float x, y;
        int screen;  // -1: none
    };
    // Left and top edges belong to a screen, right and bottom edges do not: x 1919.5 is still on
    // screen 0, 1920 is already on screen 1, and y 824 or 1080 is outside. The point (0, 0) lies
    // above the visible top of 27 yet finds screen 0, so the search uses the full rectangle and
    // the flag only selects what is returned.
    const PointCase points[] = {{0, 0, 0},       {1919.5f, 1079, 0}, {1920, 0, 1}, {3199, -200, 1},
                                {1920, 824, -1}, {-1, 10, -1},       {100, 1080, -1}};
    for (const PointCase& p : points) {
        tagRECT rect;
        EXPECT_EQ(getScreenSize(p.x, p.y, true, rect), p.screen >= 0) << p.x << "," << p.y;
        if (p.screen >= 0) {
            // The left edges are 0 and 1920, so this one value tells which screen was chosen.
            EXPECT_EQ(rect.left, desktop.screens.screens[size_t(p.screen)].visible.left);
        }
    }
}

TEST(DesktopServices, CoresMemoryAndNeutralValues) {
    const vxtest::RunResult nproc = vxtest::run({"nproc"});
    ASSERT_EQ(nproc.exitCode, 0);
    // nproc counts the processors available to the process, which can be fewer than the machine
    // has. std::stoi stops at the newline ending its output.
    EXPECT_EQ(getNbCores(), std::stoi(nproc.out));

    // The loop reads the first word of each line and skips the rest until it meets the MemTotal
    // label; the number after it is in kilobytes.
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    long long kilobytes = 0;
    while (meminfo >> name && name != "MemTotal:") meminfo.ignore(1 << 10, '\n');
    ASSERT_TRUE(meminfo >> kilobytes);
    // Integer division drops the remainder: 2047 kB would give 1 MB.
    EXPECT_EQ(getRAMinMB(), kilobytes / 1024);

    // Setting the clipboard has no effect that can be read back: the text stays empty.
    setClipboardText("text");
    EXPECT_EQ(getClipboardText(), "");
    EXPECT_EQ(getBatteryStatus(), 1.0);
}
