// What the main window puts on screen, with the real window on a private
// Xvfb: the first frame once the window shows; a tick that draws nothing
// presents nothing; a change presents only its part, and the screen then
// shows it beside the unchanged rest; an expose presents the whole window
// again. Pixels from ImageMagick.
#include <gtest/gtest.h>

#include "DialogTestUtil.h"
#include "SkinVocabulary.h"

namespace {

testing::Environment* const gServerEnvironment = testing::AddGlobalTestEnvironment(new dialogtest::ServerEnvironment);

// The value of the skin's "lamp" square, set by the test.
class LampInterface : public dialogtest::ClickRecorder {
public:
    using ClickRecorder::ClickRecorder;
    bool getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) override {
        if (specifier && *specifier == "lamp") return lampOn;
        if (specifier && *specifier == "panellamp") return panelLampOn;
        return ClickRecorder::getValueBool(value, specifier, player, window);
    }
    bool lampOn = false, panelLampOn = false;
};

// main 400 x 300 in (200, 30, 40) with a 40 x 40 status square at (100, 100):
// a green square inside it when on, a red one when off.
std::string lampSkin() {
    return "<skin><general><players>1</players></general><window><name>main</name><startposition_1><x>0</x>"
           "<y>0</y><width>400</width><height>300</height></startposition_1><window-background-color><r>200</r>"
           "<g>30</g><b>40</b></window-background-color><object><name>lamp</name><type>button</type>"
           "<drawtype>2</drawtype><valuespecifier>lamp</valuespecifier><position><x>100</x><y>100</y>"
           "<width>40</width><height>40</height></position></object></window></skin>";
}

// lampSkin with a browser window of 200 x 200 in (20, 60, 90) at (150, 50),
// over the main window, with a lamp of its own at (20, 20).
std::string lampSkinWithPanel() {
    std::string skin = lampSkin();
    skin.insert(skin.rfind("</skin>"),
                "<playlist><startposition_1><x>150</x><y>50</y><width>200</width><height>200</height>"
                "</startposition_1><window-background-color><r>20</r><g>60</g><b>90</b></window-background-color>"
                "<object><name>panellamp</name><type>button</type><drawtype>2</drawtype><valuespecifier>panellamp"
                "</valuespecifier><position><x>20</x><y>20</y><width>40</width><height>40</height></position>"
                "</object></playlist>");
    return skin;
}

class PresentingTest : public dialogtest::WindowFixture {
protected:
    // The colours of the window's pixels at the given points, as ImageMagick names them.
    std::string colours(const std::vector<std::pair<int, int>>& points) {
        const std::string shot = dir.path() + "/shot.png";
        if (!vxtest::runOk({"import", "-window", dialogtest::xidOf(view->window.sdlWindow()), shot})) return "";
        std::string format;
        for (const auto& [x, y] : points)
            format += (format.empty() ? "" : " ") + std::string("%[pixel:p{") + std::to_string(x) + "," +
                      std::to_string(y) + "}]";
        return vxtest::run({"convert", shot, "-format", format, "info:"}).out;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) stepUntil([] { return true; });
    }
};

// The tick that shows the window puts its first frame on the screen: no
// later tick is needed (a frame put into the window before it was mapped is
// lost, and the window stays black until the next present).
TEST_F(PresentingTest, TheFirstFrameIsOnTheScreenOnceTheWindowShows) {
    if (!vxtest::requireTool("import") || !vxtest::requireTool("convert")) FAIL() << "ImageMagick is missing";
    useSkin(lampSkin());
    testing::internal::CaptureStdout();
    view->singleStep(); // the core, the skin, the first frame and the window shown
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(SDL_GetWindowFlags(view->window.sdlWindow()) & SDL_WINDOW_SHOWN);
    const std::vector<std::pair<int, int>> points = {{120, 120}, {10, 10}, {390, 290}};
    const std::string shown = "srgb(255,0,0) srgb(200,30,40) srgb(200,30,40)";
    std::string seen;
    // The display server may draw it a moment after the tick: a few reads, no tick between them.
    for (int i = 0; i < 20 && (seen = colours(points)) != shown; ++i) SDL_Delay(100);
    EXPECT_EQ(seen, shown);
}

TEST_F(PresentingTest, IdleTicksPresentNothingAChangePresentsItsPartAnExposeAllAgain) {
    if (!vxtest::requireTool("import") || !vxtest::requireTool("convert")) FAIL() << "ImageMagick is missing";
    LampInterface* lamp = nullptr;
    frontend::makeSkinInterface = [&](Vellmix* v) {
        lamp = new LampInterface(v);
        ui = lamp;
        return lamp;
    };
    start(lampSkin());
    ticks(10); // the first frames and the expose of the newly shown window
    ASSERT_NE(lamp, nullptr);
    const std::vector<std::pair<int, int>> points = {{120, 120}, {10, 10}, {390, 290}};
    const std::string off = "srgb(255,0,0) srgb(200,30,40) srgb(200,30,40)";
    EXPECT_EQ(colours(points), off);

    const long presented = view->presenter.presented, whole = view->presenter.presentedWhole;
    ticks(30);
    EXPECT_EQ(view->presenter.presented, presented) << "idle ticks presented";

    lamp->lampOn = true;
    ticks(1);
    EXPECT_EQ(view->presenter.presented, presented + 1);
    EXPECT_EQ(view->presenter.presentedWhole, whole) << "a small change presented the whole window";
    EXPECT_EQ(colours(points), "srgb(0,255,0) srgb(200,30,40) srgb(200,30,40)");
    lamp->lampOn = false;
    ticks(1);
    EXPECT_EQ(colours(points), off);

    SDL_Event expose{};
    expose.type = SDL_WINDOWEVENT;
    expose.window.windowID = view->window.id();
    expose.window.event = SDL_WINDOWEVENT_EXPOSED;
    view->handleEvent(expose);
    ticks(1);
    EXPECT_EQ(view->presenter.presentedWhole, whole + 1);
    EXPECT_EQ(colours(points), off);
}

// A change inside a window that lies over the main window puts only that
// window's copy on the screen there (the main window's copy under it would
// be covered whole); a change outside it draws the main window's copy. The screen shows
// each change beside the unchanged rest, and what an expose puts there again.
TEST_F(PresentingTest, ACopyCoveredByTheWindowOverItIsNotDrawn) {
    if (!vxtest::requireTool("import") || !vxtest::requireTool("convert")) FAIL() << "ImageMagick is missing";
    LampInterface* lamp = nullptr;
    frontend::makeSkinInterface = [&](Vellmix* v) {
        lamp = new LampInterface(v);
        ui = lamp;
        return lamp;
    };
    start(lampSkinWithPanel());
    ticks(10);
    ASSERT_NE(lamp, nullptr);
    ASSERT_EQ(frontend::drawnCopies.size(), 2u) << "the main window and the panel over it";
    // The main lamp, the main window, the panel's lamp, the panel, the main window right of the panel.
    const std::vector<std::pair<int, int>> points = {{120, 120}, {10, 10}, {190, 90}, {300, 200}, {380, 200}};
    const std::string main = "srgb(200,30,40)", panel = "srgb(20,60,90)", red = "srgb(255,0,0)",
                      green = "srgb(0,255,0)";
    const std::string off = red + " " + main + " " + red + " " + panel + " " + main;
    ASSERT_EQ(colours(points), off);

    struct Step {
        bool lampOn, panelLampOn;
        long copies; // drawn into the window for the change
        std::string shown;
    };
    const Step steps[] = {
        {false, true, 1, red + " " + main + " " + green + " " + panel + " " + main},
        {false, false, 1, off},
        {true, false, 1, green + " " + main + " " + red + " " + panel + " " + main},
        {true, true, 1, green + " " + main + " " + green + " " + panel + " " + main},
        {false, false, 2, off}, // both: the main window's copy for its lamp, the panel's for its own
    };
    for (const Step& step : steps) {
        const long presented = view->presenter.presented, copies = view->presenter.copiesDrawn;
        lamp->lampOn = step.lampOn;
        lamp->panelLampOn = step.panelLampOn;
        ticks(1);
        EXPECT_EQ(view->presenter.presented, presented + 1);
        EXPECT_EQ(view->presenter.copiesDrawn - copies, step.copies)
            << "lamp " << step.lampOn << ", panel lamp " << step.panelLampOn;
        EXPECT_EQ(colours(points), step.shown) << "lamp " << step.lampOn << ", panel lamp " << step.panelLampOn;
    }

    SDL_Event expose{};
    expose.type = SDL_WINDOWEVENT;
    expose.window.windowID = view->window.id();
    expose.window.event = SDL_WINDOWEVENT_EXPOSED;
    view->handleEvent(expose);
    ticks(1);
    EXPECT_EQ(colours(points), off);
}

} // namespace
