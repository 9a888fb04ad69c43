// The main view's SDL input: mouse, wheel and key events of the main window
// become calls of the input bridge (InputBridge.h), with the keys translated
// from SDL scancodes to the Mac virtual key codes the core expects.
//
// Ctrl plays Command (mask 2), Alt Option (4), Shift Shift (1) and the Super
// key Control (8). Modifier keys give press and release edges in the order
// option, control, command, shift; a key pressed with Ctrl held is a key
// equivalent: one press and one release at once, with the key's text
// ignoring modifiers; Ctrl+Comma is the preferences command instead. A
// key's text (SDL_TEXTINPUT, which SDL queues right after its key-down) is
// joined to the key-down: the core gets code and text in one call.
// Auto-repeats are dropped. Main thread only.
//
// On X11 the display server's own key events (SDL_SYSWMEVENT, which the
// main view switches on) are followed too. SDL takes a key's release for
// half of an auto-repeat, and drops it, whenever a press of the same key
// waits within 2 ms behind it anywhere in the server's queue; keys typed
// that fast (a paste, xdotool) lose their releases, and SDL marks the key's
// next press a repeat. SDL also switches the server to detectable
// auto-repeat (XKB), so a held key brings presses only and every release the
// server sends is real: a press SDL marks as a repeat is a new press when the
// server released the key since, and the release it owes goes to the bridge
// first.
#pragma once

#include <SDL.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "InputBridge.h"
#include "PreferencesBridge.h"

// The Mac virtual key code of a scancode, or -1 for a key that has none.
// Keys a Mac keyboard lacks take the program's own codes (Insert 982,
// Pause 983).
int macKeyCode(SDL_Scancode scancode);

class SdlInput {
public:
    // The main window's id: events of other windows are ignored.
    explicit SdlInput(Uint32 windowId = 0) : windowId(windowId) {}

    // Takes a mouse, wheel, key or text event; false when it is none of them.
    bool handleEvent(const SDL_Event& event);
    // The modifier mask of the keys seen so far (shift 1, command 2, option 4,
    // control 8).
    int modifiers() const;

    Uint32 windowId;
    // Where the calls go: the input bridge (tests record them instead).
    struct tBridge {
        std::function<void(float x, float y, bool up, int button, int modifiers)> click = frontend::doMouseClick;
        std::function<void(float x, float y, int button)> move = frontend::doMouseMove;
        std::function<void(float x, float y, float deltaX, float deltaY)> wheel = frontend::doScrollWheel;
        std::function<void(int key, const char* characters, bool up)> key = frontend::doKeyPress;
        // The application menu's preferences command (Ctrl+Comma): the
        // skin's options window; the key itself does not reach the skin.
        std::function<void()> preferences = [] { frontend::showSkinnedPreferenceWindow(); };
    } bridge;
    bool keyShift = false, keyCmd = false, keyOpt = false, keyCtrl = false;
    // The height of the window the events come from (y is turned upwards
    // from its bottom edge); empty: the main view's height.
    std::function<float()> viewHeight;
    // Auto-repeated key-downs are passed on as presses (separate windows).
    bool passRepeats = false;
    // The text of the key-down just taken, removed from the event queue when
    // it is the next event. Tests put their own queue here.
    std::function<bool(std::string& text)> takeText;
    // A key event of the display server (X11 keycode), in the server's
    // order; it comes before SDL's event for the same key.
    void serverKey(bool press, unsigned keycode);

private:
    void keyEvent(const SDL_KeyboardEvent& key);
    void modifierEdges(int code, Uint16 mod);
    void keyEquivalent(const SDL_KeyboardEvent& key, int code, Uint16 mod);
    std::string nextText();

    std::set<int> equivalentKeys_; // key-downs taken as key equivalents: their key-ups are dropped
    std::map<int, std::string> pressedText_; // text of each key held down, given again with its release
    // The keys the display server holds down, from its own events.
    struct tServerKeys {
        std::set<unsigned> held;   // X keycodes
        bool reported = false;     // the server's presses are seen (X11)
        bool lastPressNew = false; // its last press found the key up
    } server_;
};
