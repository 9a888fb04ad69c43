// The input bridge with the real main window on a private Xvfb: xdotool moves
// the pointer, clicks and types, and the events come through SDL and the
// frame loop into a skin's text box.
#include <gtest/gtest.h>

#include <SDL_syswm.h>

#include <memory>
#include <string>
#include <vector>

#include "FrontEndTestUtil.h"
#include "MainView.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "XvfbServer.h"

namespace {

// The keys reaching the skin, then the skin engine's own handling.
class KeyRecorder : public fetest::RecordingInterface {
public:
    using RecordingInterface::RecordingInterface;
    bool handleKeyPress(SkinObject* object, int code, const std::string& text, bool up, int player) override {
        if (!up) codes.push_back(code);
        return RecordingInterface::handleKeyPress(object, code, text, up, player);
    }
    std::vector<int> codes;
};

class InputWindowTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        ASSERT_TRUE(server.running());
        server.useDisplay();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        frontend::makeSkinInterface = [this](Vellmix* v) {
            ui = new KeyRecorder(v);
            return ui;
        };
        view = std::make_unique<MainView>();
        ASSERT_TRUE(view->awake());
    }
    void TearDown() override {
        view.reset(); // deletes the core while the context still exists
        FrontEndFixture::TearDown();
        // SDL stays started: SDL_Quit would unload the GL driver (leak reports).
    }
    // Runs the loop's events and ticks until done() or 5 s.
    bool stepUntil(const std::function<bool()>& done) {
        const double end = timeGetExactTime() + 5000;
        while (timeGetExactTime() < end) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) view->handleEvent(event);
            view->singleStep();
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }
    std::string xid() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(view->window.sdlWindow(), &info)) return "";
        return std::to_string(static_cast<unsigned long>(info.info.x11.window));
    }

    vxtest::XvfbServer server{"1280x800x24"};
    std::unique_ptr<MainView> view;
    KeyRecorder* ui = nullptr;
};

TEST_F(InputWindowTest, TypingReachesTheSearchFieldAndBackspaceEscapeAndReturnReachIt) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const std::string field = "<object><name>search</name><type>textbox</type><value>option</value>"
                              "<valuespecifier>inputbox</valuespecifier><position><x>20</x><y>20</y>"
                              "<width>200</width><height>24</height></position></object>";
    useSkin(fetest::skinText({{"main", 0, 0, 400, 300, 30, 30, 30}}, field));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stepUntil([] { return frontend::vlx && frontend::vlx->skin && frontend::vlx->skin->loaded; }));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stepUntil([this] { return SDL_GetWindowFlags(view->window.sdlWindow()) & SDL_WINDOW_SHOWN; }));
    const std::string window = xid();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(stepUntil([this] { return SDL_GetKeyboardFocus() == view->window.sdlWindow(); }));
    // A click into the field gives it the keyboard focus.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--window", window, "60", "30"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(stepUntil([] {
        Skin* skin = frontend::vlx->skin;
        return skin->focusWindow && skin->focusWindow->focusObject[0] &&
               skin->focusWindow->focusObject[0]->name == "search";
    }));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "type", "--delay", "30", "ab"}));
    ASSERT_TRUE(stepUntil([this] { return ui->inputText() == "ab"; })) << ui->inputText();
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "BackSpace"}));
    ASSERT_TRUE(stepUntil([this] { return ui->inputText() == "a"; })) << ui->inputText();
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Return"}));
    ASSERT_TRUE(stepUntil([this] { return ui->codes.size() >= 5; }));
    EXPECT_EQ(ui->codes, (std::vector<int>{0x00, 0x0B, 0x33, 0x35, 0x24}));
}

} // namespace
