// The input bridge: SDL events made here go through SdlInput, first into a
// recorder of the bridge calls (the event table), then through the real
// bridge into a loaded skin whose interface records what reaches its
// objects (zoom, focus, popup, releases outside, the loaded flag).
#include <gtest/gtest.h>

#include <SDL_syswm.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "FrontEndTestUtil.h"
#include "InputBridge.h"
#include "KeyCodes.h"
#include "SdlInput.h"
#include "Skin.h"
#include "SkinFrontEnd.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"

namespace {

// The id each SdlInput here is built with. Events carrying another id, such as 99 below, are
// expected to cause no bridge call.
constexpr Uint32 kWindow = 7;
// SDL counts y down from the top, the bridge counts it up from the bottom, so with this height
// SDL's y of 20 becomes 600 - 20 = 580 in the expected calls.
constexpr float kHeight = 600; // the main view's height

// Declared apart from the definition because GCC does not take the attribute after the declarator
// of a definition. It lets the compiler check the arguments from the second on against the format.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // vsnprintf cuts a longer result at 255 characters and still ends it with a zero, so a log
    // line never overruns the buffer.
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// ---- event makers (SDL's coordinates: pixels from the top left) ----
SDL_Event button(bool down, Uint8 which, int x, int y, int clicks = 1, Uint32 window = kWindow) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    // SDL's count of presses in a row. A 2 marks a double click, for which the table expects
    // button 4 right after button 1, on the press and on the release.
    e.button.clicks = Uint8(clicks);
    e.button.x = x;
    e.button.y = y;
    return e;
}
SDL_Event motion(int x, int y, Uint32 state = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = kWindow;
    // The mask of buttons held during the move, not a button number: SDL_BUTTON_RMASK is logged as
    // b2, and 0, a move with nothing held, as b0.
    e.motion.state = state;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
SDL_Event wheel(int x, int y, float dx, float dy, Uint32 window = kWindow) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window;
    // Only the precise deltas are filled in, so the 1.5 expected in the table can come from these
    // fields alone.
    e.wheel.preciseX = dx;
    e.wheel.preciseY = dy;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return e;
}
// `mod` is the modifier state SDL reports with the event and is independent of the keys pressed
// before it. A case can therefore claim a modifier whose own key-down never came, as the right
// Ctrl with A does.
SDL_Event key(bool down, SDL_Scancode scancode, Uint16 mod = 0, bool repeat = false, Uint32 window = kWindow) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

// The display server's key event as SDL hands it over (SDL_SYSWMEVENT on
// X11): keycode and server time in ms.
SDL_Event serverKey(bool press, unsigned keycode, unsigned long time) {
    // A deque keeps references to its elements valid when one is added at the end, while a vector
    // could move them and leave earlier events with dangling pointers. It is static because the
    // events outlive this call, and it is never emptied.
    static std::deque<SDL_SysWMmsg> messages; // the events point at them
    SDL_SysWMmsg& m = messages.emplace_back();
    SDL_VERSION(&m.version);
    m.subsystem = SDL_SYSWM_X11;
    m.msg.x11.event.type = press ? KeyPress : KeyRelease;
    // The server's own keycode, which is numbered differently from SDL's scancodes. The cases pair
    // 58 with SDL_SCANCODE_M and 38 with SDL_SCANCODE_A.
    m.msg.x11.event.xkey.keycode = keycode;
    m.msg.x11.event.xkey.time = time;
    SDL_Event e{};
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = &m;
    return e;
}

// Key texts standing for the SDL_TEXTINPUT events that follow key-downs.
std::function<bool(std::string&)> textQueue(std::deque<std::string>& texts) {
    // The function holds a reference, so the queue must outlive it. An empty queue gives false and
    // leaves `text` alone, while a queued empty string is still taken and gives true: it stands
    // for a key that types nothing.
    return [&texts](std::string& text) {
        if (texts.empty()) return false;
        text = texts.front();
        texts.pop_front();
        return true;
    };
}

// An SdlInput whose bridge calls are written to a log, with a queue of key
// texts standing for the SDL_TEXTINPUT events that follow key-downs.
struct Recorder {
    // The callbacks capture `this`, so a Recorder must stay where it was built and not be copied.
    // They use `log` and `texts`, which are declared after `input`; that works because the body
    // runs once all members exist.
    Recorder() {
        input.bridge.click = [this](float x, float y, bool up, int b, int m) {
            // %g writes whole floats without decimals, so 580.0f is logged as 580 and the expected
            // strings stay short.
            log.push_back(fmt("click %g,%g %s b%d m%d", x, y, up ? "up" : "down", b, m));
        };
        input.bridge.move = [this](float x, float y, int b) { log.push_back(fmt("move %g,%g b%d", x, y, b)); };
        input.bridge.wheel = [this](float x, float y, float dx, float dy) {
            log.push_back(fmt("wheel %g,%g %g,%g", x, y, dx, dy));
        };
        input.bridge.key = [this](int k, const char* text, bool up) {
            // The quotes make an empty text visible as '', which tells a key that types nothing
            // from one whose text was lost.
            log.push_back(fmt("key 0x%x '%s' %s", k, text, up ? "up" : "down"));
        };
        input.takeText = textQueue(texts);
    }
    SdlInput input{kWindow};
    std::vector<std::string> log;
    std::deque<std::string> texts;
};

class InputBridge : public fetest::FrontEndFixture {
protected:
    // Runs once for the whole suite, so the tests share one started video subsystem.
    // TearDownTestSuite stops it again.
    static void SetUpTestSuite() {
        // The dummy driver gives SDL its keyboard layout without a display.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

// ---- the event table ----
TEST_F(InputBridge, SdlEventsBecomeTheBridgeCallsOfTheTable) {
    // A global of the front end that the y flip depends on, so it has to be set before the first
    // event is handled.
    frontend::screenHeight = kHeight;
    struct Case {
        const char* what;
        std::vector<SDL_Event> events;
        // One entry for each key-down among the events, with repeats and another window's
        // key-downs counted too: the case with window 99 queues "a" and still expects it to be
        // taken.
        std::vector<std::string> texts;
        // The complete log in order, so a call too many fails the case just as a missing one does.
        std::vector<std::string> calls;
    };
    // The two cases with server events differ in what lies between the presses. In "mmam" a server
    // release of 58 precedes the repeated press of m, so the bridge gets an up and then a new
    // down. For the held key no release of 38 comes until time 700, so the repeats at 500 and 540
    // add nothing.
    const Case cases[] = {
        {"double click: press 1 then 4, release 1 then 4",
         {button(true, SDL_BUTTON_LEFT, 10, 20, 2), button(false, SDL_BUTTON_LEFT, 10, 20, 2)},
         {},
         {"click 10,580 down b1 m0", "click 10,580 down b4 m0", "click 10,580 up b1 m0", "click 10,580 up b4 m0"}},
        {"control (the Super key) with a right click: button 2, modifier 8",
         {key(true, SDL_SCANCODE_LGUI, KMOD_LGUI), button(true, SDL_BUTTON_RIGHT, 5, 5),
          button(false, SDL_BUTTON_RIGHT, 5, 5), key(false, SDL_SCANCODE_LGUI)},
         {""},
         {"key 0x3b '' down", "click 5,595 down b2 m8", "click 5,595 up b2 m8", "key 0x3b '' up"}},
        {"control with a left click: button 1, modifier 8",
         {key(true, SDL_SCANCODE_RGUI, KMOD_RGUI), button(true, SDL_BUTTON_LEFT, 5, 5)},
         {""},
         {"key 0x3e '' down", "click 5,595 down b1 m8"}},
        {"middle button and the moves with the held button",
         {button(true, SDL_BUTTON_MIDDLE, 1, 2), motion(3, 4, SDL_BUTTON_MMASK), motion(5, 6, SDL_BUTTON_RMASK),
          motion(7, 8, SDL_BUTTON_LMASK), motion(9, 10)},
         {},
         {"click 1,598 down b3 m0", "move 3,596 b3", "move 5,594 b2", "move 7,592 b1", "move 9,590 b0"}},
        {"wheel away from the user scrolls up (positive y); tilt right gives negative x",
         {wheel(50, 60, 0, 1.5f), wheel(50, 60, 2, 0)},
         {},
         {"wheel 50,540 0,1.5", "wheel 50,540 -2,0"}},
        {"zero wheel deltas and events of another window change nothing",
         {wheel(50, 60, 0, 0), button(true, SDL_BUTTON_LEFT, 1, 1, 1, 99), wheel(1, 1, 0, 1, 99),
          key(true, SDL_SCANCODE_A, 0, false, 99)},
         {"a"},
         {}},
        {"a held key gives one press with its text and one release with the same text",
         {key(true, SDL_SCANCODE_A), key(true, SDL_SCANCODE_A, 0, true), key(true, SDL_SCANCODE_A, 0, true),
          key(false, SDL_SCANCODE_A)},
         {"a", "a", "a"},
         {"key 0x0 'a' down", "key 0x0 'a' up"}},
        // "mmam" typed within a millisecond: SDL dropped the releases of m
        // and a (a press of the same key waits right behind them) and marks
        // their next presses repeats; the server's own events show the
        // releases (some senders release a key once more before pressing it).
        {"keys typed faster than SDL's auto-repeat guess: each press and release reaches the bridge, in order",
         {serverKey(true, 58, 1), key(true, SDL_SCANCODE_M), serverKey(false, 58, 1), serverKey(true, 58, 1),
          key(true, SDL_SCANCODE_M, 0, true), serverKey(false, 58, 1), serverKey(true, 38, 1),
          key(true, SDL_SCANCODE_A), serverKey(false, 38, 1), serverKey(false, 58, 2), serverKey(true, 58, 2),
          key(true, SDL_SCANCODE_M, 0, true), serverKey(false, 58, 2), key(false, SDL_SCANCODE_M),
          key(false, SDL_SCANCODE_A)},
         {"m", "m", "a", "m"},
         {"key 0x2e 'm' down", "key 0x2e 'm' up", "key 0x2e 'm' down", "key 0x0 'a' down", "key 0x2e 'm' up",
          "key 0x2e 'm' down", "key 0x2e 'm' up", "key 0x0 'a' up"}},
        {"a key held on the server (auto-repeat brings presses only): one press and one release",
         {serverKey(true, 38, 10), key(true, SDL_SCANCODE_A), serverKey(true, 38, 500),
          key(true, SDL_SCANCODE_A, 0, true), serverKey(true, 38, 540), key(true, SDL_SCANCODE_A, 0, true),
          serverKey(false, 38, 700), key(false, SDL_SCANCODE_A)},
         {"a", "a", "a"},
         {"key 0x0 'a' down", "key 0x0 'a' up"}},
        {"shifted text and named keys",
         {key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_B, KMOD_LSHIFT),
          key(false, SDL_SCANCODE_B, KMOD_LSHIFT), key(false, SDL_SCANCODE_LSHIFT), key(true, SDL_SCANCODE_RETURN),
          key(true, SDL_SCANCODE_ESCAPE), key(true, SDL_SCANCODE_BACKSPACE)},
         {"", "B", "", "", ""},
         {"key 0x38 '' down", "key 0xb 'B' down", "key 0xb 'B' up", "key 0x38 '' up", "key 0x24 '' down",
          "key 0x35 '' down", "key 0x33 '' down"}},
        {"modifier edges go option, control, command, shift",
         {key(true, SDL_SCANCODE_LALT, KMOD_LALT | KMOD_LGUI | KMOD_LCTRL | KMOD_LSHIFT)},
         {""},
         {"key 0x3a '' down", "key 0x3a '' down", "key 0x3a '' down", "key 0x3a '' down"}},
        {"Ctrl (Command) seen before the key: one press and one release, text without modifiers",
         {key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_C, KMOD_LCTRL),
          key(false, SDL_SCANCODE_C, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL)},
         {"", ""},
         {"key 0x37 '' down", "key 0x8 'c' down", "key 0x8 'c' up", "key 0x37 '' up"}},
        {"Ctrl not seen: the key's own code is pressed once more as the command edge; A goes by its character",
         {key(true, SDL_SCANCODE_A, KMOD_RCTRL)},
         {""},
         {"key 0x0 'a' down", "key 0x61 'a' down", "key 0x61 'a' up"}},
        {"keys with no Mac code are dropped; Insert and Pause take the program's codes",
         {key(true, SDL_SCANCODE_APPLICATION), key(true, SDL_SCANCODE_INSERT), key(true, SDL_SCANCODE_PAUSE)},
         {"", "", ""},
         {"key 0x3d6 '' down", "key 0x3d7 '' down"}},
    };
    for (const Case& c : cases) {
        // A new Recorder for each case keeps held keys and modifiers from leaking into the next
        // one; several cases end with a key or button still down.
        Recorder r;
        // Copied because taking a text removes it from the queue, while the table is const.
        r.texts.assign(c.texts.begin(), c.texts.end());
        for (const SDL_Event& e : c.events) r.input.handleEvent(e);
        EXPECT_EQ(r.log, c.calls) << c.what;
        // A text left over would be handed to the next key-down, and every later key would then
        // carry the text of the one before it.
        EXPECT_TRUE(r.texts.empty()) << c.what << ": every key-down takes the text queued after it";
    }
}

// ---- the key table ----
TEST(KeyTable, NamedKeysGiveCodesWhoseNamesMatch) {
    struct Named {
        SDL_Scancode scancode;
        const char* name;
    };
    // Each row checks two tables against each other: macKeyCode turns the scancode into a code and
    // getKeyCodeString turns that code into a name. Return, for instance, gives 0x24, which must
    // be called "ENTER".
    const Named named[] = {
        {SDL_SCANCODE_RETURN, "ENTER"}, {SDL_SCANCODE_TAB, "TAB"},       {SDL_SCANCODE_SPACE, "SPACE"},
        {SDL_SCANCODE_BACKSPACE, "BACK"}, {SDL_SCANCODE_ESCAPE, "ESCAPE"}, {SDL_SCANCODE_LCTRL, "CTRL"},
        {SDL_SCANCODE_LSHIFT, "SHIFT"}, {SDL_SCANCODE_LALT, "ALT"},       {SDL_SCANCODE_F1, "F1"},
        {SDL_SCANCODE_F2, "F2"},         {SDL_SCANCODE_F3, "F3"},         {SDL_SCANCODE_F4, "F4"},
        {SDL_SCANCODE_F5, "F5"},         {SDL_SCANCODE_F6, "F6"},         {SDL_SCANCODE_F7, "F7"},
        {SDL_SCANCODE_F9, "F9"},         {SDL_SCANCODE_F10, "F10"},       {SDL_SCANCODE_F11, "F11"},
        {SDL_SCANCODE_F12, "F12"},       {SDL_SCANCODE_HOME, "HOME"},     {SDL_SCANCODE_END, "END"},
        {SDL_SCANCODE_PAGEUP, "PGUP"},   {SDL_SCANCODE_PAGEDOWN, "PGDN"}, {SDL_SCANCODE_DELETE, "DEL"},
        {SDL_SCANCODE_LEFT, "LEFT"},     {SDL_SCANCODE_RIGHT, "RIGHT"},   {SDL_SCANCODE_DOWN, "DOWN"},
        {SDL_SCANCODE_UP, "UP"},         {SDL_SCANCODE_INSERT, "INSERT"}, {SDL_SCANCODE_PAUSE, "PAUSE"},
    };
    for (const Named& n : named) EXPECT_EQ(getKeyCodeString(macKeyCode(n.scancode)), n.name) << n.name;
    // The codes the core's key handling tests by number.
    EXPECT_EQ(macKeyCode(SDL_SCANCODE_A), 0x00);
    EXPECT_EQ(macKeyCode(SDL_SCANCODE_KP_0), 0x52);
    EXPECT_EQ(macKeyCode(SDL_SCANCODE_KP_ENTER), 0x4C);
    EXPECT_EQ(macKeyCode(SDL_SCANCODE_RGUI), 0x3E);
    // A negative code means the key has none; the event table expects such a key to be dropped.
    EXPECT_EQ(macKeyCode(SDL_SCANCODE_APPLICATION), -1);
    // One code per key: no two scancodes share a code.
    std::vector<int> seen;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
        const int code = macKeyCode(SDL_Scancode(s));
        // Keys without a code share the same negative value and would otherwise be reported as
        // duplicates.
        if (code < 0) continue;
        // On a clash the message names the later scancode of the pair, and the shared code appears
        // as the compared value.
        for (int other : seen) EXPECT_NE(other, code) << "scancode " << s;
        seen.push_back(code);
    }
}

// ---- through the bridge into a loaded skin ----
class RecordingObjects : public fetest::RecordingInterface {
public:
    using RecordingInterface::RecordingInterface;
    // The base class is not called, so a click on the "play" object is written down and nothing
    // else happens. The unnamed int and the window are left out of the log.
    void handleMouseClick(SkinObject* object, float x, float y, int, int button, int modifiers, SkinWindow*,
                          int player, bool up) override {
        log.push_back(fmt("%s click %g,%g %s b%d m%d p%d", object->name.c_str(), x, y, up ? "up" : "down", button,
                          modifiers, player));
    }
    void handleScrollWheel(SkinObject* object, float x, float y, float dx, float dy) override {
        log.push_back(fmt("%s wheel %g,%g %g,%g", object->name.c_str(), x, y, dx, dy));
    }
    bool handleKeyPress(SkinObject* object, int code, const std::string& text, bool up, int player) override {
        // `object` is null when no window has the keyboard focus, which the log shows as "-".
        log.push_back(fmt("%s key 0x%x '%s' %s p%d", object ? object->name.c_str() : "-", code, text.c_str(),
                          up ? "up" : "down", player));
        return true;
    }
    // Read directly by the test, which clears it between phases so that each comparison covers its
    // own events.
    std::vector<std::string> log;
};

TEST_F(InputBridge, PointsKeysFocusAndPopupReachTheSkin) {
    RecordingObjects* ui = nullptr;
    // The factory stores the interface it makes in a local of this test, so it may be called only
    // while the test runs. initVLX is expected to call it, which the check of `ui` below confirms.
    frontend::makeSkinInterface = [&ui](Vellmix* v) {
        ui = new RecordingObjects(v);
        return ui;
    };
    const std::string object = "<object><name>pad</name><type>button</type><value>play</value>"
                               "<position><x>0</x><y>0</y><width>100</width><height>100</height></position></object>";
    useSkin(fetest::skinText({{"main", 20, 30, 300, 200, 1, 1, 1}, {"_popupwindow", 0, 600, 50, 50, 2, 2, 2}},
                             object));
    testing::internal::CaptureStdout();
    frontend::initVLX();
    // Ends the capture before the first ASSERT, so a failing check cannot return with stdout still
    // redirected.
    testing::internal::GetCapturedStdout();
    ASSERT_NE(ui, nullptr);
    Skin* skin = frontend::vlx->skin;
    SkinWindow* main = skin->getWindow("main");
    SkinWindow* popup = skin->getWindow("_popupwindow");
    ASSERT_TRUE(main && popup);
    frontend::screenHeight = kHeight;
    // One skin unit covers two view pixels from here on, and the window's position is scaled as
    // well. Every point expected below depends on this and on the position 20, 30.
    main->displayZoom = 2;
    main->states[0].shown = true;
    main->states[0].posX = 20;
    main->states[0].posY = 30;
    std::vector<std::string> hidden;
    // The second hook notes the window's name and player number. It refers to the local `hidden`,
    // so it has to be removed before the test ends.
    setSkinWindowHooks({nullptr, [&hidden](SkinWindow* w, int p) { hidden.push_back(w->name + fmt(" %d", p)); }});
    // Its bridge callbacks are left as built, unlike the Recorder's, so events run through the
    // real bridge into the skin.
    SdlInput input(kWindow);
    std::deque<std::string> texts;
    input.takeText = textQueue(texts);

    // Before the skin's loaded flag: dropped, but the pointer is kept.
    skin->loaded = false;
    input.handleEvent(button(true, SDL_BUTTON_LEFT, 50, 70));
    EXPECT_TRUE(ui->log.empty());
    EXPECT_EQ(frontend::lastX, 50);
    // The pointer is kept in SDL's own coordinates: y stays 70 and is not flipped to 530.
    EXPECT_EQ(frontend::lastY, 70);
    skin->loaded = true;

    // No window has the keys yet (none was pressed): they still reach the
    // interface, which hands them to the keyboard commands.
    skin->focusWindow = nullptr;
    // One text is enough for two events: the release repeats the text its press took.
    texts = {"q"};
    input.handleEvent(key(true, SDL_SCANCODE_Q));
    input.handleEvent(key(false, SDL_SCANCODE_Q));
    EXPECT_EQ(ui->log, (std::vector<std::string>{"- key 0xc 'q' down p0", "- key 0xc 'q' up p0"}));

    // The popup has the focus: a press on the main window closes it first.
    popup->states[0].shown = true;
    popup->states[0].posY = 600; // below the view: not under the pointer
    skin->focusWindow = popup;
    skin->focusPlayer = 0;
    // Drops the two "q" lines, so that `expected` below starts with the click.
    ui->log.clear();
    // Zoom 2: view pixel (2*20 + 10, 2*30 + 10) is (5, 5) skin units in main.
    input.handleEvent(button(true, SDL_BUTTON_LEFT, 50, 70));
    // Exactly one entry: the popup is hidden once, for player 0.
    EXPECT_EQ(hidden, std::vector<std::string>{"_popupwindow 0"});
    EXPECT_FALSE(popup->states[0].shown);
    // The press also moves the focus to main, which the "x" keys below rely on to reach the pad.
    EXPECT_EQ(skin->focusWindow, main);
    // A release far outside every copy still releases the pressed object.
    input.handleEvent(button(false, SDL_BUTTON_LEFT, 1000, 590));
    input.handleEvent(wheel(50, 70, 0, 3));
    // Of the four wheel events only the first reaches the pad. This one has no delta, the next
    // lies outside the window, and the last carries another window's id.
    input.handleEvent(wheel(50, 70, 0, 0));
    input.handleEvent(wheel(1000, 590, 0, 3)); // outside every copy
    input.handleEvent(wheel(50, 70, 0, 3, 99)); // a closed window
    // Keys go to the focused window's key-focus object.
    texts = {"x", "x"};
    input.handleEvent(key(true, SDL_SCANCODE_X));
    // The repeat takes the second "x" from the queue but causes no call, so the pad sees one press
    // and one release.
    input.handleEvent(key(true, SDL_SCANCODE_X, 0, true));
    input.handleEvent(key(false, SDL_SCANCODE_X));
    // The release lands at ((1000 - 40) / 2, (590 - 60) / 2) = (480, 265), beyond main's 300 by
    // 200 units, and still goes to the pad. The wheel delta of 3 arrives as 1; since the event
    // table passes 1.5 through unchanged, that happens behind SdlInput.
    const std::vector<std::string> expected = {
        "pad click 5,5 down b1 m0 p0", "pad click 480,265 up b1 m0 p0", "pad wheel 5,5 0,1",
        "pad key 0x7 'x' down p0", "pad key 0x7 'x' up p0"};
    EXPECT_EQ(ui->log, expected);
    // Removes the hook that refers to `hidden` before that vector is destroyed. No ASSERT stands
    // between setting the hooks and this line, so a failed check cannot skip it.
    setSkinWindowHooks({});
}

} // namespace
