// Shared by the dialog and separate-window tests: the real main view on a
// private Xvfb, a skin interface that records the clicks dialog answers and
// popup rows make and the keys that reach the skin, and helpers to find and
// drive the desktop windows.
#pragma once

#include <gtest/gtest.h>

#include <SDL_syswm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrontEndTestUtil.h"
#include "LinuxDesktop.h"
#include "MainView.h"
#include "PlatformIndependent.h"
#include "SeparateWindows.h"
#include "Skin.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "XvfbServer.h"

namespace dialogtest {

// A click of a value without an object (dialog answers, popup rows).
struct tClick {
    int value;
    std::string specifier;
    int player;
    bool up;
};

class ClickRecorder : public fetest::RecordingInterface {
public:
    using RecordingInterface::RecordingInterface;
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button) override {
        clicks.push_back({value, specifier ? *specifier : std::string(), player, up});
        RecordingInterface::handleMouseClickSimple(value, specifier, player, up, button);
    }
    // The codes of the keys pressed (keys) and released (releases) on the
    // skin's windows.
    bool handleKeyPress(SkinObject* object, int code, const std::string& text, bool up, int player) override {
        (up ? releases : keys).push_back(code);
        return RecordingInterface::handleKeyPress(object, code, text, up, player);
    }
    std::vector<tClick> clicks;
    std::vector<int> keys, releases;
};

inline std::string xidOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info)) return "";
    return std::to_string(static_cast<unsigned long>(info.info.x11.window));
}

// "Position: X,Y" and "Geometry: WxH" of xdotool getwindowgeometry.
struct tGeometry {
    int x = -1, y = -1, width = -1, height = -1;
};
inline tGeometry geometryOf(const std::string& xid) {
    tGeometry g;
    const vxtest::RunResult r = vxtest::run({"xdotool", "getwindowgeometry", xid});
    const size_t p = r.out.find("Position: "), s = r.out.find("Geometry: ");
    if (p != std::string::npos) std::sscanf(r.out.c_str() + p, "Position: %d,%d", &g.x, &g.y);
    if (s != std::string::npos) std::sscanf(r.out.c_str() + s, "Geometry: %dx%d", &g.width, &g.height);
    return g;
}

// One X server for the whole test program: SDL stays connected to the first
// display it opened (SDL_Quit would unload the GL driver, whose allocations
// then show as leaks), so every test of the program uses the same server.
// Stopped by the environment after the last test.
inline vxtest::XvfbServer*& sharedServerSlot() {
    static vxtest::XvfbServer* server = nullptr;
    return server;
}
inline vxtest::XvfbServer& sharedServer() {
    if (!sharedServerSlot()) sharedServerSlot() = new vxtest::XvfbServer("1280x800x24");
    return *sharedServerSlot();
}
class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete sharedServerSlot();
        sharedServerSlot() = nullptr;
    }
};

class WindowFixture : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        ASSERT_TRUE(sharedServer().running());
        sharedServer().useDisplay();
        // As the program: the first click on a window also reaches the skin.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        desktop = std::make_unique<LinuxDesktop>(); // screens and pointer for the popup placement
        frontend::makeSkinInterface = [this](Vellmix* v) {
            ui = new ClickRecorder(v);
            return ui;
        };
        view = std::make_unique<MainView>();
        ASSERT_TRUE(view->awake());
    }
    void TearDown() override {
        view.reset(); // deletes the core (and closes every separate window) while the context exists
        FrontEndFixture::TearDown();
        desktop.reset();
    }
    // The frame loop's events and ticks until done() or 10 s.
    bool stepUntil(const std::function<bool()>& done, bool ticks = true) {
        const double end = timeGetExactTime() + 10000;
        while (timeGetExactTime() < end) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) view->handleEvent(event);
            if (ticks && view->running) view->singleStep();
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }
    // Loads the skin and waits until the main window is shown.
    void start(const std::string& skinText) {
        useSkin(skinText);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(stepUntil([] { return frontend::vlx && frontend::vlx->skin && frontend::vlx->skin->loaded; }));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(stepUntil([this] { return SDL_GetWindowFlags(view->window.sdlWindow()) & SDL_WINDOW_SHOWN; }));
    }
    // The xid of the open separate window of a skin window's copy 0 ("" when none).
    std::string xidOfCopy(SkinWindow* window) {
        ListBoxView* v = separatewindows::viewOf(window, 0);
        return v ? xidOf(v->window.sdlWindow()) : std::string();
    }
    // Focuses a window for keys and clicks (Xvfb runs no window manager).
    void focus(const std::string& xid) {
        ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", xid}));
        stepUntil([] { return true; }, false); // events only: no tick takes a new request here
    }
    bool clicked(int value, const std::string& specifier) const {
        for (const tClick& c : ui->clicks)
            if (c.value == value && c.specifier == specifier && c.up) return true;
        return false;
    }

    std::unique_ptr<LinuxDesktop> desktop;
    std::unique_ptr<MainView> view;
    ClickRecorder* ui = nullptr;
};

} // namespace dialogtest
