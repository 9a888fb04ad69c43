// The text box with the desktop's clipboard (SDL's, on a private Xvfb),
// checked against xclip: Ctrl+C and Ctrl+X put the selection where xclip
// reads it, text that xclip sets pastes, and a clipboard that refuses the
// text leaves it in the box.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "SdlDesktop.h"
#include "TestSupport.h"
#include "TextBoxTestUtil.h"
#include "XvfbServer.h"

using namespace textboxtest;

namespace {

using namespace std::chrono_literals;

// xclip's output of the CLIPBOARD selection; SDL answers its request while
// the main thread pumps events.
std::string xclipReads() {
    auto reader = std::async(std::launch::async, [] {
        return vxtest::run({"timeout", "10", "xclip", "-o", "-selection", "clipboard"});
    });
    while (reader.wait_for(5ms) != std::future_status::ready) SDL_PumpEvents();
    const vxtest::RunResult result = reader.get();
    return result.exitCode == 0 ? result.out : "(xclip failed: " + result.err + ")";
}

TEST(SkinTextBoxClipboard, CopyCutAndPasteMeetXclip) {
    for (const char* tool : {"Xvfb", "xclip"}) ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
    xvfb.useDisplay();

    Fixture f;
    SdlClipboardService desktopClipboard;
    tDesktopServices services;
    services.clipboard = &desktopClipboard;
    installDesktopServices(services);

    SkinObject* o = f.add(SKINTYPE_TEXTBOX, "field", 10, 10, 200, 20);
    f.ui.slot("field") = "hello w\xC3\xB6rld";
    SkinTextBox* box = f.box(o);
    box->selStart = 6;
    box->selEnd = 13;
    box->handleKeyPress(0x37, "", false); // Ctrl, in the role of Command
    EXPECT_TRUE(box->handleKeyPress(0x08, "c", false));
    box->handleKeyPress(0x08, "c", true);
    EXPECT_EQ(xclipReads(), "w\xC3\xB6rld");

    // Text that another program put on the clipboard pastes over the selection.
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::writeFile(dir.file("clip.txt"), "there"));
    ASSERT_TRUE(vxtest::runOk({"timeout", "10", "xclip", "-selection", "clipboard", "-i", dir.file("clip.txt")}));
    // xclip's background copy takes the selection a moment after xclip returns.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         xclipReads() != "there" && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(box->handleKeyPress(0x09, "v", false));
    box->handleKeyPress(0x09, "v", true);
    EXPECT_EQ(f.ui.slot("field"), "hello there");
    EXPECT_EQ(box->selStart, 6);
    EXPECT_EQ(box->selEnd, 11);

    // Cut: the clipboard holds the text, then the box lets it go.
    box->handleKeyPress(0x07, "x", false);
    box->handleKeyPress(0x07, "x", true);
    EXPECT_EQ(f.ui.slot("field"), "hello ");
    EXPECT_EQ(xclipReads(), "there");

    // A clipboard that refuses the text: cut keeps it.
    FakeClipboard refusing;
    refusing.accept = false;
    services.clipboard = &refusing;
    installDesktopServices(services);
    f.ui.slot("field") = "keep me";
    box->selStart = 0;
    box->selEnd = 4;
    EXPECT_TRUE(box->handleKeyPress(0x07, "x", false));
    EXPECT_EQ(f.ui.slot("field"), "keep me");
    installDesktopServices(tDesktopServices());
}

} // namespace
