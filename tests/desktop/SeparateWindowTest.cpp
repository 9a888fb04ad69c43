// Separate skin windows and the popup list window with the real windows on a
// private Xvfb (1280x800, no panels: the visible frame is the whole screen):
// places from xdotool getwindowgeometry, drags and keys from xdotool, pixels
// from ImageMagick.
#include <gtest/gtest.h>

#include "DialogTestUtil.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinVocabulary.h"

namespace {

testing::Environment* const gServerEnvironment = testing::AddGlobalTestEnvironment(new dialogtest::ServerEnvironment);

using dialogtest::geometryOf;
using dialogtest::tGeometry;
using dialogtest::xidOf;

// A skin whose "fx" window is shown in a desktop window of its own at
// (700, 100), 200 x 150, green, with a move-window strip along its top.
std::string separateSkin() {
    return "<skin><general><players>1</players></general>"
           "<window><name>main</name><startposition_1><x>0</x><y>0</y><width>400</width><height>300</height>"
           "</startposition_1><window-background-color><r>30</r><g>30</g><b>30</b></window-background-color>"
           "</window>"
           "<window><name>fx</name><showinseparatewindow>yes</showinseparatewindow><startposition_1><x>700</x>"
           "<y>100</y><width>200</width><height>150</height></startposition_1>"
           "<window-background-color><r>20</r><g>180</g><b>60</b></window-background-color>"
           "<object><name>mover</name><type>movewindow</type><position><x>0</x><y>0</y><width>200</width>"
           "<height>20</height></position><left-action>default</left-action></object></window></skin>";
}

std::string pixel(const std::string& shot, int x, int y) {
    const vxtest::RunResult r = vxtest::run(
        {"convert", shot, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-format", "%[pixel:p{0,0}]",
         "info:-"});
    return r.out;
}

class SeparateWindowTest : public dialogtest::WindowFixture {
protected:
    SkinWindow* fx() { return frontend::vlx->skin->getWindow("fx"); }
    // Waits until the window of a copy has the wanted place.
    bool waitForPlace(const std::string& xid, int x, int y, int w, int h, tGeometry* last) {
        return stepUntil([&] {
            *last = geometryOf(xid);
            return last->x == x && last->y == y && (w < 0 || last->width == w) && (h < 0 || last->height == h);
        });
    }
};

TEST_F(SeparateWindowTest, AStateShownSeparatelyAtStartOpensAtItsPlaceMovesResizesClosesAndQuits) {
    if (!vxtest::requireTool("xdotool") || !vxtest::requireTool("import")) FAIL() << "a tool is missing";
    // Shown at start by the skin's start-up script, then by the program's own
    // start-up pass: one desktop window.
    makeDirectory(support() + "/skins/dozezu");
    ASSERT_TRUE(vxtest::writeFile(support() + "/skins/dozezu/startup.djscript", "click showwindow,fx 0\n"));
    start(separateSkin());
    SkinWindow* window = fx();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->states[0].separateWindow);
    ASSERT_TRUE(stepUntil([&] { return separatewindows::viewOf(window, 0) != nullptr; }));
    EXPECT_EQ(separatewindows::views().size(), 1u);
    const std::string xid = xidOfCopy(window);
    tGeometry g;
    ASSERT_TRUE(waitForPlace(xid, 700, 100, 200, 150, &g)) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    // Not part of the main window: the main view keeps the size of "main".
    ASSERT_TRUE(stepUntil([&] { return geometryOf(xidOf(view->window.sdlWindow())).width == 400; }));

    // Its pixels: the window's colour, drawn from its own persistent target.
    const std::string shot = dir.path() + "/shot.png";
    ASSERT_TRUE(stepUntil([&] {
        vxtest::run({"import", "-window", "root", shot});
        return pixel(shot, 880, 200) == "srgb(20,180,60)" && pixel(shot, 760, 200) == "srgb(20,180,60)";
    })) << pixel(shot, 880, 200) << " " << pixel(shot, 760, 200); // also where it lies over the main window

    // Standing unchanged over the main window's frames, it is neither made
    // current nor presented: with the software GL driver every switch of
    // windows is an X round trip and a back buffer written again.
    ListBoxView* copy = separatewindows::viewOf(window, 0);
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) stepUntil([] { return true; });
    };
    frames(10);
    const long madeCurrent = copy->window.madeCurrent, presented = copy->presenter.presented;
    frames(30);
    EXPECT_EQ(madeCurrent, copy->window.madeCurrent) << "an unchanged window was made current";
    EXPECT_EQ(presented, copy->presenter.presented);

    // A move-window drag moves the desktop window by the drag, and each step
    // is measured from the new place (the press point moved with it).
    focus(xid);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "750", "110"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousedown", "1"}));
    stepUntil([&] { return window->states[0].pressedObject != nullptr; });
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "780", "130"}));
    ASSERT_TRUE(waitForPlace(xid, 730, 120, -1, -1, &g)) << g.x << "," << g.y;
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "790", "150"}));
    ASSERT_TRUE(waitForPlace(xid, 740, 140, -1, -1, &g)) << g.x << "," << g.y;
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mouseup", "1"}));
    stepUntil([&] { return window->states[0].pressedObject == nullptr; });
    EXPECT_EQ(window->states[0].posX, 740);
    EXPECT_EQ(window->states[0].posY, 140);

    // A pending resize of +20 widens it and keeps its top edge.
    window->states[0].resizeDeltaX = 20;
    ASSERT_TRUE(waitForPlace(xid, 740, 140, 220, 150, &g)) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    EXPECT_EQ(window->width, 220);
    EXPECT_EQ(window->states[0].resizeDeltaX, 0);

    // A close event hides the copy and its desktop window goes.
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = separatewindows::viewOf(window, 0)->id();
    SDL_PushEvent(&close);
    ASSERT_TRUE(stepUntil([&] { return !window->states[0].shown && separatewindows::views().empty(); }));
    EXPECT_EQ(window->states[0].view, nullptr);

    // Shown again ("showwindow"), then the quit request closes them all.
    const std::string name = "fx";
    ui->handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &name, 0, false, 1);
    ui->handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &name, 0, true, 1);
    ASSERT_TRUE(stepUntil([&] { return separatewindows::viewOf(window, 0) && separatewindows::views().size() == 1; }));
    const std::string again = xidOfCopy(window);
    ASSERT_TRUE(waitForPlace(again, 740, 140, 220, 150, &g)) << g.x << "," << g.y;
    ui->handleMouseClickSimple(SKINVALUE_QUIT, nullptr, 0, false, 1);
    ui->handleMouseClickSimple(SKINVALUE_QUIT, nullptr, 0, true, 1);
    ASSERT_TRUE(stepUntil([&] { return !view->running; }, true));
    EXPECT_TRUE(separatewindows::views().empty());
    const vxtest::RunResult left = vxtest::searchWindows({"--onlyvisible", "--name", "^fx$"});
    EXPECT_TRUE(left.out.empty()) << left.out;
}

class PopupWindowTest : public dialogtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        start(fetest::skinText({{"main", 0, 0, 400, 300, 30, 30, 30}}));
        popup = frontend::vlx->skin->getWindow("_popupwindow");
        ASSERT_NE(popup, nullptr);
    }
    // Fills the popup list with three rows that select tabs (harmless values).
    void fill() {
        std::vector<tMenuRow> rows;
        for (const char* name : {"one", "two", "three"}) {
            tMenuRow row;
            row.text = name;
            row.value = "tabselect";
            row.specifier = std::string("main:") + name;
            row.player = "0";
            rows.push_back(row);
        }
        SkinListBox* list = ui->popupList();
        ASSERT_NE(list, nullptr);
        ui->fillPopupList(list, rows, -1);
    }
    // Asks for the popup at the pointer the way a skin drawn in the main
    // window does: the engine leaves a request in screen coordinates.
    std::string askAt(int x, int y) {
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}));
        popup->states[0].separateWindow = false;
        popup->states[0].shown = false;
        fill();
        ui->showPopupMenu(nullptr, 0, 0, 0, 120, 60, true);
        std::string xid;
        stepUntil([&] {
            xid = xidOfCopy(popup);
            return !xid.empty() && separatewindows::viewOf(popup, 0)->started;
        });
        return xid;
    }
    // Moves the pointer onto row `row` of the popup window `xid` once the
    // list has placed the row.
    void pointAtRow(const std::string& xid, int row) {
        SkinListBox* list = ui->popupList();
        float middle = 0;
        ASSERT_TRUE(stepUntil([&] {
            std::lock_guard<std::recursive_mutex> guard(list->lock);
            SkinListItem* item = list->getRow(unsigned(row));
            middle = float(item->top + item->bottom) / 2;
            return item->bottom > item->top;
        }));
        ASSERT_TRUE(
            vxtest::runOk({"xdotool", "mousemove", "--sync", "--window", xid, "30", std::to_string(int(middle))}));
    }
    SkinWindow* popup = nullptr;
};

TEST_F(PopupWindowTest, PlacedInsideTheScreenARowClickRunsItAndEscapeClosesIt) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    // At the screen's top: the point is the bottom-left corner, so the window
    // is moved down inside the visible frame.
    std::string xid = askAt(300, 0);
    ASSERT_FALSE(xid.empty());
    tGeometry g = geometryOf(xid);
    EXPECT_EQ(g.x, 300);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 120);
    EXPECT_EQ(g.height, 60);
    // Not drawn inside the main window, nor counted in its size.
    EXPECT_TRUE(popup->states[0].separateWindow);

    // A row click picks it: the row's value runs, the popup closes.
    ListBoxView* v = separatewindows::viewOf(popup, 0);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", xid}));
    ASSERT_NO_FATAL_FAILURE(pointAtRow(xid, 1));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(stepUntil([&] { return clicked(SKINVALUE_TABSELECT, "main:two"); }));
    ASSERT_TRUE(stepUntil([&] { return separatewindows::views().empty(); }));
    EXPECT_FALSE(popup->states[0].shown);
    (void)v;

    // Lower down: its bottom-left corner at the pointer.
    xid = askAt(500, 400);
    ASSERT_FALSE(xid.empty());
    g = geometryOf(xid);
    EXPECT_EQ(g.x, 500);
    EXPECT_EQ(g.y, 340);
    // Escape closes it.
    focus(xid);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(stepUntil([&] { return separatewindows::views().empty(); }));
    EXPECT_FALSE(popup->states[0].shown);
}

TEST_F(PopupWindowTest, APressOnTheMainWindowOrLosingTheFocusClosesIt) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    std::string xid = askAt(600, 500);
    ASSERT_FALSE(xid.empty());
    const std::string mainXid = xidOf(view->window.sdlWindow());
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "--window", mainXid, "200", "200"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(stepUntil([&] { return separatewindows::views().empty(); }));
    EXPECT_FALSE(popup->states[0].shown);

    xid = askAt(600, 500);
    ASSERT_FALSE(xid.empty());
    focus(xid);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", mainXid}));
    ASSERT_TRUE(stepUntil([&] { return separatewindows::views().empty(); }));
    EXPECT_TRUE(ui->clicks.empty());
}

// A row is picked on the press, which hides the popup; the next frame used to
// destroy its window. A release that the server had sent to the popup before
// it was hidden, but that was read only after that frame, belonged to no
// window any more: SDL dropped it, kept the button as held and took the next
// press on the main window for a repeat (a loaded machine lost the click
// after a menu pick). Here the release is sent before the press is handled
// and read after the frame, as it came then.
TEST_F(PopupWindowTest, AReleaseReadAfterThePickStillEndsTheClick) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    // Not where the tests before left the pointer (a move with --sync to
    // where the pointer is waits for a motion that never comes).
    const std::string xid = askAt(700, 450);
    ASSERT_FALSE(xid.empty());
    ASSERT_NO_FATAL_FAILURE(pointAtRow(xid, 1));
    // Reads events until one of `type` comes, which is kept back; the others
    // go to the program. False after 10 s.
    auto nextOf = [&](Uint32 type, SDL_Event* found) {
        const double end = timeGetExactTime() + 10000;
        while (timeGetExactTime() < end) {
            SDL_PumpEvents();
            SDL_Event event;
            while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
                if (event.type == type) {
                    *found = event;
                    return true;
                }
                view->handleEvent(event);
            }
            SDL_Delay(10);
        }
        return false;
    };
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousedown", "1"}));
    SDL_Event press;
    ASSERT_TRUE(nextOf(SDL_MOUSEBUTTONDOWN, &press));
    // The release reaches the server (xdotool ends with a round trip) while
    // the popup is still shown; the program reads it only after the press
    // and a frame.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mouseup", "1"}));
    view->handleEvent(press);
    EXPECT_TRUE(clicked(SKINVALUE_TABSELECT, "main:two"));
    view->singleStep();
    EXPECT_TRUE(separatewindows::views().empty());
    SDL_Event release;
    if (nextOf(SDL_MOUSEBUTTONUP, &release))
        view->handleEvent(release);
    else
        ADD_FAILURE() << "the release of the pick was lost";
    EXPECT_EQ(SDL_GetMouseState(nullptr, nullptr), 0u);

    // The next click on the main window reaches the program as a press.
    const std::string mainXid = xidOf(view->window.sdlWindow());
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "--window", mainXid, "200", "200"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    SDL_Event next;
    EXPECT_TRUE(nextOf(SDL_MOUSEBUTTONDOWN, &next)) << "the press after the pick was lost";
    stepUntil([] { return true; });
}

TEST(PopupFrame, ThePointIsTheBottomLeftCornerInsideTheVisibleFrame) {
    const tDesktopRect visible{0, 40, 1280, 760}; // a 40-pixel panel at the bottom; top at 800
    const tDesktopRect main{440, 300, 400, 500};  // top edge at 800
    struct Case {
        const char* what;
        float x, y;
        bool screen;
        float ex, ey;
    };
    const Case cases[] = {
        {"screen top: moved down inside", 300, 0, true, 300, 700},
        {"screen, lower: bottom-left at the point", 300, 400, true, 300, 400},
        {"main view: from its top left", 10, 200, false, 450, 600},
        {"main view top: moved down inside", 10, 20, false, 450, 700},
    };
    for (const Case& c : cases) {
        const tDesktopRect f = separatewindows::popupFrame(c.x, c.y, 120, 100, c.screen, main, visible);
        EXPECT_EQ(f.x, c.ex) << c.what;
        EXPECT_EQ(f.y, c.ey) << c.what;
        EXPECT_EQ(f.width, 120) << c.what;
        EXPECT_EQ(f.height, 100) << c.what;
    }
}

} // namespace

namespace {

// Keys and drops of a separate window reach its skin window.
class KeyDropRecorder : public dialogtest::ClickRecorder {
public:
    using ClickRecorder::ClickRecorder;
    bool handleKeyPress(SkinObject* object, int code, const std::string& text, bool up, int player) override {
        keys.push_back(up ? -code - 1 : code);
        return ClickRecorder::handleKeyPress(object, code, text, up, player);
    }
    void handleFileDrop(SkinObject* object, int player, const std::vector<std::string>& paths, float x,
                        float y) override {
        drops.insert(drops.end(), paths.begin(), paths.end());
    }
    std::vector<int> keys; // codes of presses; -code - 1 for releases
    std::vector<std::string> drops;
};

class SeparateInputTest : public SeparateWindowTest {
protected:
    void SetUp() override {
        SeparateWindowTest::SetUp();
        frontend::makeSkinInterface = [this](Vellmix* v) {
            recorder = new KeyDropRecorder(v);
            ui = recorder;
            return recorder;
        };
    }
    KeyDropRecorder* recorder = nullptr;
};

TEST_F(SeparateInputTest, KeyRepeatsAndDroppedFilesReachTheSkinWindow) {
    makeDirectory(support() + "/skins/dozezu");
    ASSERT_TRUE(vxtest::writeFile(support() + "/skins/dozezu/startup.djscript", "click showwindow,fx 0\n"));
    start(separateSkin());
    SkinWindow* window = fx();
    ASSERT_TRUE(stepUntil([&] { return separatewindows::viewOf(window, 0) != nullptr; }));
    const Uint32 id = separatewindows::viewOf(window, 0)->id();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = id;
    key.key.state = SDL_PRESSED;
    key.key.keysym.scancode = SDL_SCANCODE_S;
    SDL_PushEvent(&key);
    key.key.repeat = 1; // held: the repeats go on to the skin
    SDL_PushEvent(&key);
    key.type = SDL_KEYUP;
    key.key.state = SDL_RELEASED;
    key.key.repeat = 0;
    SDL_PushEvent(&key);
    ASSERT_TRUE(stepUntil([&] { return recorder->keys.size() >= 3; }));
    EXPECT_EQ(recorder->keys, (std::vector<int>{0x01, 0x01, -0x01 - 1}));
    // Nothing of it reached the main view's input.
    EXPECT_EQ(view->input.modifiers(), 0);

    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = id;
    drop.drop.file = SDL_strdup("/music/a b.wav");
    SDL_PushEvent(&drop);
    ASSERT_TRUE(stepUntil([&] { return !recorder->drops.empty(); }));
    EXPECT_EQ(recorder->drops, (std::vector<std::string>{"/music/a b.wav"}));
}

} // namespace
