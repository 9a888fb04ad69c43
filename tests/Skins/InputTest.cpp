// Skin input: window input dispatch with synthetic events, the base input
// handling (sliders, knobs, moveables, window moves and resizes, buttons,
// jog and relative changes) and the base values, with the desktop services
// replaced by doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DesktopDoubles.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinFrontEnd.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "modTools.h"
#include <sys/stat.h>

namespace {

// Records what the window hands to the interface.
class RecordingInterface : public SkinInterface {
public:
    // The fields are shared by all kinds of event: a wheel event keeps its vertical delta in y,
    // and a drop keeps the number of files in action.
    struct Event {
        std::string kind;
        std::string object;
        float x, y;
        int action, button, modifiers;
        bool up;
    };
    std::vector<Event> events;
    // None of the recording handlers calls the base class, so events are noted without changing a
    // value or moving a window.
    void handleMouseClick(SkinObject* o, float x, float y, int action, int button, int modifiers, SkinWindow*,
                          int, bool up) override {
        events.push_back({up ? "release" : "press", o->name, x, y, action, button, modifiers, up});
    }
    void handleMouseMove(SkinObject* o, float x, float y, float, float, int action, int button, int modifiers,
                         SkinWindow*, int) override {
        events.push_back({"move", o->name, x, y, action, button, modifiers, false});
    }
    void handleScrollWheel(SkinObject* o, float x, float y, float, float dy) override {
        events.push_back({"wheel", o->name, x, dy, 0, 0, 0, false});
    }
    // An object without a name is recorded as # and its value number, which is how the drop box
    // can be recognised.
    void handleFileDrop(SkinObject* o, int, const std::vector<std::string>& paths, float x, float y) override {
        events.push_back({"drop", o->name.empty() ? "#" + std::to_string(o->value) : o->name, x, y, int(paths.size()),
                          0, 0, false});
    }
    // Gives the name dropbox, in any letter case, the number 77, so that the drop box made by the
    // window shows up as #77 in the events.
    int getValue(const std::string& name) override { return strtolower(name) == "dropbox" ? 77 : SkinInterface::getValue(name); }
    // Hands over the events since the last call and leaves the list empty, so each check sees just
    // its own step.
    std::vector<Event> take() {
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
};

// Builds the skin text of one button. The extra elements go after the type and before the
// position, so an extra type element comes second to button.
std::string object(const std::string& name, int x, int y, int w, int h, const std::string& extra = "") {
    return "<object><name>" + name + "</name><type>button</type>" + extra + "<position><x>" + std::to_string(x) +
           "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(w) + "</width><height>" +
           std::to_string(h) + "</height></position></object>";
}

// The interface is declared before the skin because the skin is given its address; members are
// destroyed in reverse order, so it also outlives the skin.
struct Fixture {
    RecordingInterface ui;
    Skin skin{&ui};
    // The text is taken by value because the window constructor wants a pointer to a string it may
    // be handed as non-const.
    SkinWindow* add(std::string text, const std::string& name) {
        SkinWindow* w = new SkinWindow(&skin, &text, name);
        skin.windows.push_back(w);
        return w;
    }
};

TEST(SkinInput, RoutingPressReleaseAndFocus) {
    Fixture f;
    // "under" covers x 10 to 60 and y 10 to 40, "over" covers x 30 to 80 and y 20 to 50. The point
    // 40,25 is therefore in both, while 15,15 is in "under" alone.
    SkinWindow* w = f.add("<startposition_1><width>200</width><height>100</height></startposition_1>" +
                              object("under", 10, 10, 50, 30, "<left-action>default</left-action><right-action>reset"
                                                               "</right-action>") +
                              object("over", 30, 20, 50, 30, "<left-action>default</left-action>"),
                          "main");
    w->mouseDown(10, 15, 1, 0, 0); // exactly on the left edge: nothing
    EXPECT_TRUE(f.ui.take().empty());
    EXPECT_FALSE(w->states[0].mouseDown);
    w->mouseDown(40, 25, 1, 0, 0); // both overlapping buttons
    auto events = f.ui.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].object, "under");
    EXPECT_EQ(events[1].object, "over");
    EXPECT_EQ(w->focusObject[0], w->getObject("over")); // the last drawn takes the focus
    EXPECT_EQ(f.skin.focusWindow, w);
    // The point 150,90 is outside both buttons; the release goes by what was pressed, not by what
    // lies under the pointer.
    w->mouseUp(150, 90, 1, 0, 0); // the release reaches both, wherever the pointer is
    events = f.ui.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].up && events[1].up);
    EXPECT_FALSE(w->states[0].mouseDown);

    // Control alone turns a left press into a right one; flags 9 stay left.
    w->mouseDown(15, 15, 1, SKINMOD_CONTROL, 0);
    events = f.ui.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].button, SKINBUTTON_RIGHT);
    // The changed button also selects the action: the press now runs the right-action of "under",
    // reset, and not its left-action.
    EXPECT_EQ(events[0].action, SKINACTION_RESET);
    w->mouseUp(15, 15, 1, SKINMOD_CONTROL, 0);
    f.ui.take();
    w->mouseDown(15, 15, 1, SKINMOD_CONTROL | SKINMOD_SHIFT, 0);
    events = f.ui.take();
    EXPECT_EQ(events[0].button, SKINBUTTON_LEFT);
    EXPECT_EQ(events[0].modifiers, 9);
    w->mouseUp(15, 15, 1, 9, 0);
    f.ui.take();
    // Flags 0 take the key state: after shift (56) goes down, flags 1.
    w->keyPress(56, "", false, 0);
    w->mouseDown(15, 15, 1, 0, 0);
    EXPECT_EQ(f.ui.take()[0].modifiers, SKINMOD_SHIFT);
    // Shift is let go again, otherwise the later presses with flags 0 would still carry it.
    w->keyPress(56, "", true, 0);
    w->mouseUp(15, 15, 1, 0, 0);
    f.ui.take();

    // A wheel delta of 3 arrives as 1; zoom 2 halves the point.
    w->scrollWheel(15, 15, 0, 3, 0);
    events = f.ui.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0].y, 1.0f);
    // The point 30,30 would hit "under" at zoom 1 as well, so it is the reported x of 15 that
    // proves the division by the zoom.
    w->displayZoom = 2.0;
    w->mouseDown(30, 30, 1, 0, 0);
    events = f.ui.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].object, "under");
    EXPECT_FLOAT_EQ(events[0].x, 15);
    w->mouseUp(30, 30, 1, 0, 0);
    w->displayZoom = 1.0;
    f.ui.take();
}

TEST(SkinInput, MovesReleasesAcrossTabsAndDrops) {
    Fixture f;
    // "onTab" belongs to the first tab, which is the current one, while "hover" stands outside the
    // tabs and stays reachable whichever tab is shown.
    SkinWindow* w = f.add("<startposition_1><width>200</width><height>100</height></startposition_1>"
                          "<tabs><tab><default>1</default>" + object("onTab", 10, 10, 40, 40, "<left-action>default"
                                                                         "</left-action>") +
                              "</tab><tab>" + object("other", 100, 10, 40, 40) + "</tab></tabs>" +
                              object("hover", 60, 10, 30, 30, "<left-action>default</left-action>"),
                          "player");
    // Hover against drag: the pressed object gets the drag move with its
    // action, the one under the pointer a hover move (action 0, button 0).
    w->mouseDown(20, 20, 1, 0, 0);
    f.ui.take();
    w->mouseMove(70, 20, 1, 0, 0);
    auto events = f.ui.take();
    ASSERT_EQ(events.size(), 2u);
    // The order is part of the check: the hover move comes before the drag move, although "onTab"
    // stands first in the skin text.
    EXPECT_EQ(events[0].object, "hover");
    EXPECT_EQ(events[0].action, 0);
    EXPECT_EQ(events[0].button, 0);
    EXPECT_EQ(events[1].object, "onTab");
    EXPECT_EQ(events[1].action, SKINACTION_DEFAULT);
    EXPECT_EQ(events[1].button, 1);
    EXPECT_FALSE(w->getObject("hover")->states[0]->mouseOver); // not while another is pressed
    // The press's tab leaves: the release still reaches the pressed object.
    w->tabGroups[1]->setCurTab(0, 1);
    // The pointer is over "hover" here, yet that object gets no release because it was not the one
    // pressed.
    w->mouseUp(70, 20, 1, 0, 0);
    events = f.ui.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].object, "onTab");
    EXPECT_TRUE(events[0].up);
    // With no button held and nothing pressed any more, the same point now marks "hover" as being
    // under the pointer.
    w->mouseMove(70, 20, 0, 0, 0);
    EXPECT_TRUE(w->getObject("hover")->states[0]->mouseOver);
    f.ui.take();

    // Drops: the objects under the point, then a drop box once.
    w->handleFileDrop(70, 20, 0, {"/a.mp3", "/b.mp3"});
    events = f.ui.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].object, "hover");
    EXPECT_EQ(events[1].object, "#77");
    EXPECT_EQ(events[1].action, 2);
    w->handleFileDrop(5, 5, 0, {"/c.mp3"});
    events = f.ui.take();
    ASSERT_EQ(events.size(), 1u); // the drop box is there now (and covers the window)
    EXPECT_EQ(events[0].object, "#77");
    SkinWindow* main = f.add(object("x", 0, 0, 10, 10), "main");
    main->handleFileDrop(50, 50, 0, {"/d.mp3"});
    EXPECT_TRUE(f.ui.take().empty()); // no drop box outside "player" and "fx"
}

// An application value 46 in 0..1 kept in a map, so base input can move it.
class ValueInterface : public SkinInterface {
public:
    std::map<std::string, double> numbers;
    // A value not set before reads as 0, because looking it up in the map creates it; a null
    // specifier uses the empty key.
    double getValueDbl(int value, const std::string* s, int player) override {
        if (value == 46) return numbers[s ? *s : ""];
        return SkinInterface::getValueDbl(value, s, player);
    }
    // Stores the number without limiting it, so a clamped result in a test must come from the base
    // input handling.
    void setValueDbl(int value, const std::string* s, int player, double n) override {
        if (value == 46) numbers[s ? *s : ""] = n;
        else SkinInterface::setValueDbl(value, s, player, n);
    }
    double getValueDblMin(int value, const std::string* s, int player) override {
        return value == 46 ? (s && *s == "wide" ? 10 : 0) : SkinInterface::getValueDblMin(value, s, player);
    }
    // For "wide" the maximum of 5 lies below the minimum of 10. With such a crossed range the
    // result tells which of the two limits was applied last.
    double getValueDblMax(int value, const std::string* s, int player) override {
        return value == 46 ? (s && *s == "wide" ? (*s == "wide" ? 5 : 1) : 1) : SkinInterface::getValueDblMax(value, s, player);
    }
};

// The handlers are called directly on objects that belong to no window, so the window argument is
// null and the results are read from the map.
TEST(SkinInput, SlidersKnobsJogAndRelative) {
    ValueInterface ui;
    Skin skin(&ui);
    SkinObject slider;
    slider.type = SKINTYPE_SLIDER;
    slider.drawType = 1;
    slider.value = 46;
    slider.specifier = "s";
    // The slider spans 100 to 300 and its handle is 20 wide, so the handle's centre travels from
    // 110 to 290. A click gives (x - 110) / 180: at 200 that is 90 / 180 = 0.5.
    slider.rect->x1 = 100;
    slider.rect->width = 200;
    slider.rect->x2 = 300;
    slider.rect->height = 20;
    slider.rect->direction = 0;
    SkinRect handleRect;
    handleRect.width = 20;
    handleRect.height = 20;
    slider.additionalPics[0] = new SkinImageRef(nullptr, &handleRect);
    struct Case {
        float x;
        bool invert;
        double f;
    };
    // Inverting turns the result into 1 minus itself, and the click at 50, left of the travel, is
    // limited to 0.
    for (const Case& c : {Case{110, false, 0}, Case{290, false, 1}, Case{200, false, 0.5}, Case{110, true, 1},
                          Case{290, true, 0}, Case{50, false, 0}}) {
        slider.invert = c.invert;
        ui.handleMouseClick(&slider, c.x, 5, SKINACTION_DEFAULT, 1, 0, nullptr, 0, false);
        EXPECT_DOUBLE_EQ(ui.numbers["s"], c.f) << c.x << " " << c.invert;
    }

    SkinObject knob;
    knob.type = SKINTYPE_KNOB;
    knob.value = 46;
    knob.specifier = "k";
    knob.typeVariable = 1;
    ui.numbers["k"] = 0.2;
    ui.handleMouseMove(&knob, 0, 70, 0, 100, SKINACTION_DEFAULT, 1, 0, nullptr, 0); // 30 up
    // At scale 1 a drag of 60 pixels covers the whole range, so 30 up adds 0.5 to the starting
    // 0.2.
    EXPECT_NEAR(ui.numbers["k"], 0.7, 1e-9);
    ui.handleMouseMove(&knob, 0, 0, 0, 100, SKINACTION_DEFAULT, 1, 0, nullptr, 0);
    EXPECT_DOUBLE_EQ(ui.numbers["k"], 1.0); // clamped
    knob.typeVariable = 0; // a scale of 0 counts as 1
    ui.handleMouseMove(&knob, 0, 130, 0, 100, SKINACTION_DEFAULT, 1, 0, nullptr, 0);
    // The drag is 30 down from the clamped 1.0, which gives 0.5 just as a scale of 1 would.
    EXPECT_NEAR(ui.numbers["k"], 0.5, 1e-9);

    // Jog: limited to the maximum first, then to the minimum ("wide": 10..5).
    const std::string j = "j", wide = "wide";
    ui.numbers["j"] = 0.9;
    ui.handleJogWheel(46, &j, 0, 1, 0.5, 0);
    EXPECT_DOUBLE_EQ(ui.numbers["j"], 1.0);
    ui.handleJogWheel(46, &wide, 0, 1, 1, 0);
    // The value starts at 0. Cutting to 5 first and then raising to 10 ends at 10; the other order
    // would end at 5.
    EXPECT_DOUBLE_EQ(ui.numbers["wide"], 10.0);
    // Relative changes are not clamped.
    ui.numbers["r"] = 0.9;
    const std::string r = "r";
    // The sum of 0.9 and 0.3 goes past the maximum of 1 and must stay there.
    ui.handleSliderRelative(46, &r, 0, 0.3);
    EXPECT_NEAR(ui.numbers["r"], 1.2, 1e-9);

    // 10,000 relative steps from another thread during frames lose none.
    ui.numbers["t"] = 0;
    const std::string t = "t";
    // Atomic because the controller thread sets it while this thread reads it in the loop.
    std::atomic<bool> done{false};
    std::thread controller([&] {
        // 10,000 steps of 0.0001 add up to 1.0, so each lost step would leave the total short by
        // 0.0001, far more than the tolerance below.
        for (int i = 0; i < 10000; ++i) ui.handleSliderRelative(46, &t, 0, 0.0001);
        done = true;
    });
    while (!done) ui.runQueuedCalls();
    // The loop can end while steps are still queued, since the flag may be set after its last run.
    // Joining first and then running the queue once more picks up the rest.
    controller.join();
    ui.runQueuedCalls();
    EXPECT_NEAR(ui.numbers["t"], 1.0, 1e-6);
}

TEST(SkinInput, WindowsMoveResizeShowAndQuit) {
    vxtest::DesktopDoubles desktop;
    // The second rectangle is the area windows may use; its last number, 1000, acts as the bottom
    // edge in the windowheight check below.
    desktop.screens.screens.push_back({{0, 0, 1280, 1024}, {0, 30, 1280, 1000}});
    RecordingInterface* unused = nullptr;
    (void)unused;
    SkinInterface ui;
    Skin skin(&ui);
    std::string text = "<startposition_1><x>100</x><y>200</y><width>300</width><height>200</height><minwidth>250"
                       "</minwidth></startposition_1>" +
                       object("mover", 100, 50, 10, 60, "<type>moveable</type>") +
                       object("squeezed", 30, 70, 50, 10, "") +
                       "<object><type>onload</type><value>activedeck</value></object>";
    SkinWindow* w = new SkinWindow(&skin, &text, "deck");
    skin.windows.push_back(w);
    SkinObject* mover = w->getObject("mover");
    // The skin text gives this object two type elements, button and moveable; setting the field
    // makes it a moveable whichever of them counts.
    mover->type = SKINTYPE_MOVEABLE;
    // A vertical-bar moveable (taller than wide) moves horizontally and stops 8 from the edge.
    ui.handleMouseMove(mover, 400, 60, 100, 60, 0, 1, 0, w, 0);
    // The pointer went 300 to the right, which would put the bar at 400. It stops at 282: window
    // width 300, less its own width of 10 and the margin of 8.
    EXPECT_FLOAT_EQ(mover->rect->x1, 300 - 10 - 8);
    ui.handleMouseMove(mover, -500, 60, 100, 60, 0, 1, 0, w, 0);
    EXPECT_FLOAT_EQ(mover->rect->x1, 8);
    // A move that would leave a linked object under 5 wide is undone.
    SkinObject* squeezed = w->getObject("squeezed");
    // The right edge of "squeezed" now follows the bar, so its width depends on where the bar
    // stands.
    squeezed->linkRight = 1;
    squeezed->linkRightObject = mover;
    squeezed->rect->baseWidth = 0;
    mover->rect->xPrcnt = 60.0f / 300; // where a moveable keeps its place
    // Resizing to the same size lays the objects out again, which turns the share 60 / 300 into x
    // 60 for the bar.
    w->resize(w->width, w->height);
    ASSERT_FLOAT_EQ(mover->rect->x1, 60);
    ui.handleMouseMove(mover, 0, 60, 28, 60, 0, 1, 0, w, 0); // 28 left: the linked one would be 2 wide
    // "squeezed" starts at 30 and the bar would stand at 60 - 28 = 32, leaving 2. The bar returns
    // to 60; it is not stopped at the nearest allowed place.
    EXPECT_FLOAT_EQ(mover->rect->x1, 60);

    // Resize stops at the minimum; window moves stop while windows are locked.
    SkinObject grip;
    grip.type = SKINTYPE_RESIZEWINDOW;
    ui.handleMouseMove(&grip, 0, 0, 100, 0, 0, 1, 0, w, 0); // 100 narrower: below 250
    // The width would be 200. The step is dropped as a whole: the width stays at 300 and is not
    // cut to the minimum of 250.
    EXPECT_FLOAT_EQ(w->width, 300);
    ui.handleMouseMove(&grip, 120, 40, 100, 0, 0, 1, 0, w, 0);
    EXPECT_FLOAT_EQ(w->width, 320);
    EXPECT_FLOAT_EQ(w->height, 240);
    SkinObject bar;
    bar.type = SKINTYPE_MOVEWINDOW;
    // This also moves the window down by 10, from 200 to 210, and the windowheight check further
    // on depends on that top.
    ui.handleMouseMove(&bar, 10, 10, 0, 0, 0, 1, 0, w, 0);
    EXPECT_FLOAT_EQ(w->states[0].posX, 110);
    ui.lockWindows = true;
    ui.handleMouseMove(&bar, 10, 10, 0, 0, 0, 1, 0, w, 0);
    EXPECT_FLOAT_EQ(w->states[0].posX, 110);
    ui.lockWindows = false;

    // showwindow "deck|2" toggles player 2 and clicks its onload objects.
    ui.activeDeck = 0;
    // The window name matches in any letter case. The number after the bar is the player index,
    // and it takes precedence over the player 0 passed with the click.
    const std::string show = "Deck|2";
    ui.handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &show, 0, false, 1);
    EXPECT_TRUE(w->states[2].shown);
    EXPECT_FALSE(w->states[0].shown);
    EXPECT_EQ(ui.activeDeck, 2); // the onload object pressed "activedeck" for player 2

    // windowheight "max" reaches the visible bottom; "5" does nothing.
    const std::string max = "deck=max", five = "deck=5";
    ui.handleMouseClickSimple(SKINVALUE_WINDOWHEIGHT, &five, 0, false, 1);
    EXPECT_FLOAT_EQ(w->height, 240);
    ui.handleMouseClickSimple(SKINVALUE_WINDOWHEIGHT, &max, 0, false, 1);
    // The top is at 210 after the window move, so reaching the bottom at 1000 leaves a height of
    // 790.
    EXPECT_FLOAT_EQ(w->height, 1000 - 210);

    // quit on the release only, hiding every shown copy.
    ui.handleMouseClickSimple(SKINVALUE_QUIT, nullptr, 0, false, 1);
    // The press leaves no request. This matters because the poll after the release could not tell
    // which of the two calls had made one.
    EXPECT_FALSE(needsToQuit(&ui));
    ui.handleMouseClickSimple(SKINVALUE_QUIT, nullptr, 0, true, 1);
    EXPECT_TRUE(needsToQuit(&ui));
    EXPECT_FALSE(w->states[2].shown);
}

TEST(SkinInput, OpenUrlSearchOrderAndRevealing) {
    vxtest::DesktopDoubles desktop;
    vxtest::TempDir dir;
    // Three nested folders are used: the temporary folder, skins inside it and Dark, the skin
    // folder, inside that. Different contents tell the help files apart.
    const std::string skins = dir.path() + "/skins/";
    mkdir(skins.c_str(), 0755);
    mkdir((skins + "Dark").c_str(), 0755);
    vxtest::writeFile(dir.path() + "/help.html", "top");
    vxtest::writeFile(skins + "help.html", "beside");
    SkinInterface ui;
    Skin skin(&ui);
    skin.skinFolder = skins + "Dark/";
    struct Case {
        std::string specifier;
        std::string opened; // "" nothing
    };
    // Web addresses are passed on unchanged, with the scheme in either letter case. Other schemes
    // and files that do not exist open nothing, and "httpx" shows that beginning with http is not
    // enough.
    const Case cases[] = {
        {"https://example.invalid/a?b", "https://example.invalid/a?b"},
        {"HTTP://example.invalid", "HTTP://example.invalid"},
        {"help.html", skins + "help.html"},        // not in the skin folder: the folder above
        {"docs\\missing.htm", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"httpx", ""},
    };
    for (const Case& c : cases) {
        // The double keeps collecting, so it is emptied before each case to make the count of one
        // meaningful.
        desktop.fileManager.shown.clear();
        ui.handleMouseClickSimple(SKINVALUE_OPENURL, &c.specifier, 0, false, 1);
        if (c.opened.empty()) {
            EXPECT_TRUE(desktop.fileManager.shown.empty()) << c.specifier;
        } else {
            ASSERT_EQ(desktop.fileManager.shown.size(), 1u) << c.specifier;
            EXPECT_EQ(desktop.fileManager.shown[0], c.opened);
        }
    }
    // The same specifier now finds a file in the skin folder itself, and that one wins over the
    // file in the folder above.
    vxtest::writeFile(skins + "Dark/help.html", "in the skin");
    desktop.fileManager.shown.clear();
    const std::string help = "help.html";
    ui.handleMouseClickSimple(SKINVALUE_OPENURL, &help, 0, false, 1);
    ASSERT_EQ(desktop.fileManager.shown.size(), 1u);
    EXPECT_EQ(desktop.fileManager.shown[0], skins + "Dark/help.html");

    desktop.fileManager.shown.clear();
    const std::string file = "/music/set/track.mp3";
    // An option holding a file path shows the folder of the file: the name is cut off and the
    // closing slash kept.
    ui.handleMouseClickSimple(SKINVALUE_OPTION, &file, 0, false, 1);
    ASSERT_EQ(desktop.fileManager.shown.size(), 1u);
    EXPECT_EQ(desktop.fileManager.shown[0], "/music/set/");
}

// Time in milliseconds. It is a global because the time source is installed as a plain function,
// which cannot capture a local variable.
double gClock = 0;
double testClock() { return gClock; }

TEST(SkinValues, BaseValuesTable) {
    vxtest::DesktopDoubles desktop;
    desktop.screens.screens.push_back({{0, 0, 1280, 1024}, {0, 0, 1280, 900}});
    // The clock is installed and set before the interface is made, since the time used is counted
    // from the 1000 it reads at the start.
    setExactTimeSource(testClock);
    gClock = 1000;
    SkinInterface ui;
    Skin skin(&ui);
    std::string text = "<startposition_1><x>10</x><y>600</y><width>100</width><height>100</height></startposition_1>"
                       "<tabs><tab><name>Eq</name></tab><tab><name>Loops</name><default>1</default></tab>"
                       "<tab><name>Fx</name></tab></tabs>";
    SkinWindow* fx = new SkinWindow(&skin, &text, "fx");
    skin.windows.push_back(fx);
    fx->tabGroups[1]->setTabOrder(1, 2); // second place shows the third tab
    // The value functions take a pointer to the specifier, so each one needs a named string that
    // outlives the call.
    const std::string ab = "ab", AB = "AB", two = "2", three = "3", fx2 = "fx:2", fx3 = "fx:3", posTop = "fx";
    // Player index 2 is shown as deck 3, or as the third letter when the specifier is letters, in
    // the same case as the specifier.
    EXPECT_EQ(ui.getValueStr(SKINVALUE_CURRENTDECK, nullptr, 2), "3");
    EXPECT_EQ(ui.getValueStr(SKINVALUE_CURRENTDECK, &ab, 2), "c");
    EXPECT_EQ(ui.getValueStr(SKINVALUE_CURRENTDECK, &AB, 2), "C");
    EXPECT_EQ(ui.getValueDbl(SKINVALUE_CURRENTDECK, nullptr, 2), 3);
    // The yes-or-no form compares with the index counted from 0, so "2" matches player 2 and "3"
    // does not, although the text form says 3.
    EXPECT_TRUE(ui.getValueBool(SKINVALUE_CURRENTDECK, &two, 2, nullptr));
    EXPECT_FALSE(ui.getValueBool(SKINVALUE_CURRENTDECK, &three, 2, nullptr));
    for (int code : {1, 2, 8, 13, 41, 42}) EXPECT_FALSE(ui.getValueBool(code, &two, 4, nullptr)) << code;

    // The fraction is cut off, not rounded: 3.9 becomes index 3, which reads as deck 4.
    ui.setValueDbl(SKINVALUE_ACTIVEDECK, nullptr, 0, 3.9);
    EXPECT_EQ(ui.getValueStr(SKINVALUE_ACTIVEDECK, nullptr, 0), "4");
    // Neither 4 nor -1 is a valid index; both are ignored and not clamped, so the deck stays at 3.
    ui.setValueDbl(SKINVALUE_ACTIVEDECK, nullptr, 0, 4);
    ui.setValueDbl(SKINVALUE_ACTIVEDECK, nullptr, 0, -1);
    EXPECT_EQ(ui.activeDeck, 3);
    EXPECT_EQ(ui.getValueStr(SKINVALUE_FPS, nullptr, 0), "30");
    EXPECT_EQ(ui.getValueStr(SKINVALUE_BATTERYSTATUS, nullptr, 0), "100%"); // this desktop: mains power
    EXPECT_FALSE(ui.getValueBool(SKINVALUE_BATTERYSTATUS, nullptr, 0, nullptr));

    // Below one hour the text is minutes and seconds: 59 minutes and 7 seconds give 59:07.
    gClock = 1000 + 59 * 60000.0 + 7000;
    EXPECT_EQ(ui.getValueStr(SKINVALUE_TIMEUSED, nullptr, 0), "59:07");
    // From one hour on it is hours and minutes: 3600 and 125 seconds are 1 hour, 2 minutes and 5
    // seconds, and the seconds are dropped.
    gClock = 1000 + 3600000.0 + 125000;
    EXPECT_EQ(ui.getValueStr(SKINVALUE_TIMEUSED, nullptr, 0), "01:02");
    // The test clock is taken out as soon as the time checks are over, so that it does not stay
    // installed after this test.
    setExactTimeSource(nullptr);

    // A number after the window name counts places from 1, so the changed tab order makes place 2
    // answer with the third tab's name.
    EXPECT_EQ(ui.getValueStr(SKINVALUE_TABSELECT, &fx2, 0), "Fx");
    EXPECT_EQ(ui.getValueStr(SKINVALUE_TABSELECT, &three, 0), "Fx"); // the fx window by default
    const std::string loops = "loops";
    EXPECT_EQ(ui.getValueStr(SKINVALUE_TABSELECT, &loops, 0), "Loops");
    // "Loops" is the tab marked as default and thus the current one, so it answers true while the
    // tab at place 2 answers false.
    EXPECT_TRUE(ui.getValueBool(SKINVALUE_TABSELECT, &loops, 0, fx));
    EXPECT_FALSE(ui.getValueBool(SKINVALUE_TABSELECT, &fx2, 0, fx));
    const std::string four = "fx:4";
    // The window has three tabs, so place 4 does not exist and the text falls back to 0.0, as it
    // does for the playlist value below.
    EXPECT_EQ(ui.getValueStr(SKINVALUE_TABSELECT, &four, 0), "0.0");
    ui.handleMouseClickSimple(SKINVALUE_TABSELECT, &fx3, 1, false, 1);
    EXPECT_EQ(fx->tabGroups[1]->getCurTab(1), 2);

    // Window sizes: the screen clamp for height, none for the left position.
    ui.setValueDbl(SKINVALUE_WINDOWHEIGHT, &posTop, 0, 500);
    // The top is at 600 and the visible area ends at 900, so the requested 500 is cut to 300.
    EXPECT_FLOAT_EQ(fx->height, 300);
    ui.setValueDbl(SKINVALUE_WINDOWPOSLEFT, &posTop, 0, 5000);
    EXPECT_FLOAT_EQ(fx->states[0].posX, 5000);
    EXPECT_DOUBLE_EQ(ui.getValueDbl(SKINVALUE_WINDOWHEIGHT, &posTop, 0), 300);
    const std::string haswindow = "FX", nowindow = "other";
    EXPECT_TRUE(ui.getValueBool(SKINVALUE_HASWINDOW, &haswindow, 0, nullptr));
    EXPECT_FALSE(ui.getValueBool(SKINVALUE_HASWINDOW, &nowindow, 0, nullptr));
    const std::string constant = "2.5";
    EXPECT_EQ(ui.getValueStr(SKINVALUE_CONSTANT, &constant, 0), "2.5");
    EXPECT_DOUBLE_EQ(ui.getValueDbl(SKINVALUE_CONSTANT, &constant, 0), 2.5);
    EXPECT_EQ(ui.getValueStr(SKINVALUE_PLAYLIST, nullptr, 0), "0.0");
    const std::string inputbox = "inputbox";
    // The typed text is kept under the option name and comes back when the same name is read.
    ui.setValueStr(SKINVALUE_OPTION, &inputbox, 0, "typed");
    EXPECT_EQ(ui.getValueStr(SKINVALUE_OPTION, &inputbox, 0), "typed");
}

} // namespace
