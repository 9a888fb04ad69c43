// SDL events of the main window into the input bridge (see SdlInput.h).
#include "SdlInput.h"

#include <SDL_syswm.h>

#include "FrontEndBridge.h"
#include "SkinVocabulary.h"

namespace {

struct tKeyCode {
    SDL_Scancode scancode;
    int code;
};

// SDL scancode -> Mac virtual key code (US layout positions).
constexpr tKeyCode kKeyCodes[] = {
    {SDL_SCANCODE_A, 0x00}, {SDL_SCANCODE_S, 0x01}, {SDL_SCANCODE_D, 0x02}, {SDL_SCANCODE_F, 0x03},
    {SDL_SCANCODE_H, 0x04}, {SDL_SCANCODE_G, 0x05}, {SDL_SCANCODE_Z, 0x06}, {SDL_SCANCODE_X, 0x07},
    {SDL_SCANCODE_C, 0x08}, {SDL_SCANCODE_V, 0x09}, {SDL_SCANCODE_NONUSBACKSLASH, 0x0A}, {SDL_SCANCODE_B, 0x0B},
    {SDL_SCANCODE_Q, 0x0C}, {SDL_SCANCODE_W, 0x0D}, {SDL_SCANCODE_E, 0x0E}, {SDL_SCANCODE_R, 0x0F},
    {SDL_SCANCODE_Y, 0x10}, {SDL_SCANCODE_T, 0x11}, {SDL_SCANCODE_1, 0x12}, {SDL_SCANCODE_2, 0x13},
    {SDL_SCANCODE_3, 0x14}, {SDL_SCANCODE_4, 0x15}, {SDL_SCANCODE_6, 0x16}, {SDL_SCANCODE_5, 0x17},
    {SDL_SCANCODE_EQUALS, 0x18}, {SDL_SCANCODE_9, 0x19}, {SDL_SCANCODE_7, 0x1A}, {SDL_SCANCODE_MINUS, 0x1B},
    {SDL_SCANCODE_8, 0x1C}, {SDL_SCANCODE_0, 0x1D}, {SDL_SCANCODE_RIGHTBRACKET, 0x1E}, {SDL_SCANCODE_O, 0x1F},
    {SDL_SCANCODE_U, 0x20}, {SDL_SCANCODE_LEFTBRACKET, 0x21}, {SDL_SCANCODE_I, 0x22}, {SDL_SCANCODE_P, 0x23},
    {SDL_SCANCODE_RETURN, 0x24}, {SDL_SCANCODE_L, 0x25}, {SDL_SCANCODE_J, 0x26}, {SDL_SCANCODE_APOSTROPHE, 0x27},
    {SDL_SCANCODE_K, 0x28}, {SDL_SCANCODE_SEMICOLON, 0x29}, {SDL_SCANCODE_BACKSLASH, 0x2A},
    {SDL_SCANCODE_COMMA, 0x2B}, {SDL_SCANCODE_SLASH, 0x2C}, {SDL_SCANCODE_N, 0x2D}, {SDL_SCANCODE_M, 0x2E},
    {SDL_SCANCODE_PERIOD, 0x2F}, {SDL_SCANCODE_TAB, 0x30}, {SDL_SCANCODE_SPACE, 0x31}, {SDL_SCANCODE_GRAVE, 0x32},
    {SDL_SCANCODE_BACKSPACE, 0x33}, {SDL_SCANCODE_ESCAPE, 0x35},
    // Ctrl plays Command, Alt Option, the Super key Control.
    {SDL_SCANCODE_RCTRL, 0x36}, {SDL_SCANCODE_LCTRL, 0x37}, {SDL_SCANCODE_LSHIFT, 0x38},
    {SDL_SCANCODE_CAPSLOCK, 0x39}, {SDL_SCANCODE_LALT, 0x3A}, {SDL_SCANCODE_LGUI, 0x3B},
    {SDL_SCANCODE_RSHIFT, 0x3C}, {SDL_SCANCODE_RALT, 0x3D}, {SDL_SCANCODE_RGUI, 0x3E},
    {SDL_SCANCODE_F17, 0x40}, {SDL_SCANCODE_KP_PERIOD, 0x41}, {SDL_SCANCODE_KP_MULTIPLY, 0x43},
    {SDL_SCANCODE_KP_PLUS, 0x45}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x47}, {SDL_SCANCODE_VOLUMEUP, 0x48},
    {SDL_SCANCODE_VOLUMEDOWN, 0x49}, {SDL_SCANCODE_MUTE, 0x4A}, {SDL_SCANCODE_KP_DIVIDE, 0x4B},
    {SDL_SCANCODE_KP_ENTER, 0x4C}, {SDL_SCANCODE_KP_MINUS, 0x4E}, {SDL_SCANCODE_F18, 0x4F},
    {SDL_SCANCODE_F19, 0x50}, {SDL_SCANCODE_KP_EQUALS, 0x51}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_1, 0x53},
    {SDL_SCANCODE_KP_2, 0x54}, {SDL_SCANCODE_KP_3, 0x55}, {SDL_SCANCODE_KP_4, 0x56}, {SDL_SCANCODE_KP_5, 0x57},
    {SDL_SCANCODE_KP_6, 0x58}, {SDL_SCANCODE_KP_7, 0x59}, {SDL_SCANCODE_F20, 0x5A}, {SDL_SCANCODE_KP_8, 0x5B},
    {SDL_SCANCODE_KP_9, 0x5C}, {SDL_SCANCODE_F5, 0x60}, {SDL_SCANCODE_F6, 0x61}, {SDL_SCANCODE_F7, 0x62},
    {SDL_SCANCODE_F3, 0x63}, {SDL_SCANCODE_F8, 0x64}, {SDL_SCANCODE_F9, 0x65}, {SDL_SCANCODE_F11, 0x67},
    {SDL_SCANCODE_F13, 0x69}, {SDL_SCANCODE_F16, 0x6A}, {SDL_SCANCODE_F14, 0x6B}, {SDL_SCANCODE_F10, 0x6D},
    {SDL_SCANCODE_F12, 0x6F}, {SDL_SCANCODE_F15, 0x71}, {SDL_SCANCODE_HELP, 0x72}, {SDL_SCANCODE_HOME, 0x73},
    {SDL_SCANCODE_PAGEUP, 0x74}, {SDL_SCANCODE_DELETE, 0x75}, {SDL_SCANCODE_F4, 0x76}, {SDL_SCANCODE_END, 0x77},
    {SDL_SCANCODE_F2, 0x78}, {SDL_SCANCODE_PAGEDOWN, 0x79}, {SDL_SCANCODE_F1, 0x7A}, {SDL_SCANCODE_LEFT, 0x7B},
    {SDL_SCANCODE_RIGHT, 0x7C}, {SDL_SCANCODE_DOWN, 0x7D}, {SDL_SCANCODE_UP, 0x7E},
    // Keys a Mac keyboard lacks: the program's own codes.
    {SDL_SCANCODE_INSERT, 982}, {SDL_SCANCODE_PAUSE, 983},
};

// A modifier key: its group in SDL's state and its bit in the skin's mask.
struct tModifier {
    Uint16 sdlMask;
    int skinMask;
    bool SdlInput::*member;
};
// Edges follow this order: option, control, command, shift.
const tModifier kModifiers[] = {
    {KMOD_ALT, SKINMOD_OPTION, &SdlInput::keyOpt},
    {KMOD_GUI, SKINMOD_CONTROL, &SdlInput::keyCtrl},
    {KMOD_CTRL, SKINMOD_COMMAND, &SdlInput::keyCmd},
    {KMOD_SHIFT, SKINMOD_SHIFT, &SdlInput::keyShift},
};

// The SDL modifier bit of one modifier key, 0 for other keys.
Uint16 modifierBit(SDL_Scancode scancode) {
    switch (scancode) {
    case SDL_SCANCODE_LCTRL: return KMOD_LCTRL;
    case SDL_SCANCODE_RCTRL: return KMOD_RCTRL;
    case SDL_SCANCODE_LALT: return KMOD_LALT;
    case SDL_SCANCODE_RALT: return KMOD_RALT;
    case SDL_SCANCODE_LSHIFT: return KMOD_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return KMOD_RSHIFT;
    case SDL_SCANCODE_LGUI: return KMOD_LGUI;
    case SDL_SCANCODE_RGUI: return KMOD_RGUI;
    default: return 0;
    }
}

// UTF-8 of one code point (empty for none).
std::string utf8(Uint32 c) {
    std::string s;
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// Mouse buttons: SDL's to the skin's.
int skinButton(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return SKINBUTTON_LEFT;
    case SDL_BUTTON_RIGHT: return SKINBUTTON_RIGHT;
    case SDL_BUTTON_MIDDLE: return SKINBUTTON_CENTER;
    default: return SKINBUTTON_NONE;
    }
}

int heldButton(Uint32 state) {
    if (state & SDL_BUTTON_LMASK) return SKINBUTTON_LEFT;
    if (state & SDL_BUTTON_RMASK) return SKINBUTTON_RIGHT;
    if (state & SDL_BUTTON_MMASK) return SKINBUTTON_CENTER;
    return SKINBUTTON_NONE;
}

} // namespace

int macKeyCode(SDL_Scancode scancode) {
    for (const tKeyCode& k : kKeyCodes)
        if (k.scancode == scancode) return k.code;
    return -1;
}

int SdlInput::modifiers() const {
    int mask = 0;
    for (const tModifier& m : kModifiers)
        if (this->*m.member) mask |= m.skinMask;
    return mask;
}

bool SdlInput::handleEvent(const SDL_Event& event) {
    // The view's y is up from its bottom edge; SDL's is down from the top.
    const float height = viewHeight ? viewHeight() : frontend::screenHeight;
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const SDL_MouseButtonEvent& b = event.button;
        if (b.windowID != windowId || b.which == SDL_TOUCH_MOUSEID) return true;
        const int button = skinButton(b.button);
        if (button == SKINBUTTON_NONE) return true;
        const bool up = event.type == SDL_MOUSEBUTTONUP;
        const float x = float(b.x), y = height - float(b.y);
        bridge.click(x, y, up, button, modifiers());
        if (button == SKINBUTTON_LEFT && b.clicks >= 2)
            bridge.click(x, y, up, SKINBUTTON_DOUBLECLICK, modifiers());
        return true;
    }
    case SDL_MOUSEMOTION:
        if (event.motion.windowID != windowId || event.motion.which == SDL_TOUCH_MOUSEID) return true;
        bridge.move(float(event.motion.x), height - float(event.motion.y), heldButton(event.motion.state));
        return true;
    case SDL_MOUSEWHEEL: {
        const SDL_MouseWheelEvent& w = event.wheel;
        if (w.windowID != windowId || w.which == SDL_TOUCH_MOUSEID) return true;
        // SDL: y > 0 away from the user, x > 0 to the right. The core's deltas:
        // y > 0 away from the user (a list scrolls up), x > 0 to the left.
        const float flip = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        const float dx = 0.0f - w.preciseX * flip, dy = w.preciseY * flip;
        if (dx == 0 && dy == 0) return true;
        bridge.wheel(float(w.mouseX), height - float(w.mouseY), dx, dy);
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (event.key.windowID == windowId) keyEvent(event.key);
        else if (event.type == SDL_KEYDOWN) nextText(); // its text goes with it
        return true;
    case SDL_TEXTINPUT:
        return true; // text without a key-down of ours (joined texts were taken with theirs)
    case SDL_SYSWMEVENT: {
        const SDL_SysWMmsg* message = event.syswm.msg;
        if (!message || message->subsystem != SDL_SYSWM_X11) return false;
        const XEvent& x = message->msg.x11.event;
        if (x.type == KeyPress || x.type == KeyRelease) serverKey(x.type == KeyPress, x.xkey.keycode);
        return false; // the server's events of every window pass by here
    }
    default:
        return false;
    }
}

void SdlInput::serverKey(bool press, unsigned keycode) {
    if (!press) {
        server_.held.erase(keycode);
        return;
    }
    server_.reported = true;
    server_.lastPressNew = server_.held.insert(keycode).second;
}

std::string SdlInput::nextText() {
    std::string text;
    if (takeText) {
        takeText(text);
        return text;
    }
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT &&
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
        text = next.text.text;
    return text;
}

void SdlInput::keyEvent(const SDL_KeyboardEvent& key) {
    const bool down = key.state == SDL_PRESSED;
    const std::string text = down ? nextText() : std::string();
    const int code = macKeyCode(key.keysym.scancode);
    if (down && key.repeat && !passRepeats) {
        // An auto-repeat, unless the server released the key since its last
        // press (SDL dropped that release).
        if (!server_.reported || !server_.lastPressNew) return;
        server_.lastPressNew = false;
        equivalentKeys_.erase(key.keysym.scancode);
        if (auto held = pressedText_.find(key.keysym.scancode); held != pressedText_.end()) {
            const std::string pressed = held->second;
            pressedText_.erase(held);
            if (code >= 0) bridge.key(code, pressed.c_str(), true);
        }
    }
    if (code < 0) return;
    if (const Uint16 bit = modifierBit(key.keysym.scancode)) {
        // SDL's state holds this key's change already; make sure of it.
        const Uint16 mod = down ? Uint16(key.keysym.mod | bit) : Uint16(key.keysym.mod & ~bit);
        modifierEdges(code, mod);
        return;
    }
    if (!down) {
        if (equivalentKeys_.erase(key.keysym.scancode)) return; // its press and release went with the key-down
        // The release carries the text of its press: keys without a name
        // (letters) are known to the keyboard controller by their text.
        std::string pressed;
        if (auto held = pressedText_.find(key.keysym.scancode); held != pressedText_.end()) {
            pressed = held->second;
            pressedText_.erase(held);
        }
        bridge.key(code, pressed.c_str(), true);
        return;
    }
    if (key.keysym.mod & KMOD_CTRL) {
        if (key.keysym.scancode == SDL_SCANCODE_COMMA) {
            equivalentKeys_.insert(key.keysym.scancode);
            if (bridge.preferences) bridge.preferences();
            return;
        }
        keyEquivalent(key, code, key.keysym.mod);
        return;
    }
    if (!key.repeat || !pressedText_.count(key.keysym.scancode)) pressedText_[key.keysym.scancode] = text;
    bridge.key(code, text.c_str(), false);
}

void SdlInput::modifierEdges(int code, Uint16 mod) {
    for (const tModifier& m : kModifiers) {
        bool& member = this->*m.member;
        const bool set = (mod & m.sdlMask) != 0;
        if (set == member) continue;
        member = set;
        bridge.key(code, "", !set);
    }
}

void SdlInput::keyEquivalent(const SDL_KeyboardEvent& key, int code, Uint16 mod) {
    // The key's text ignoring modifiers: the layout's unshifted character.
    const SDL_Keycode plain = SDL_GetKeyFromScancode(key.keysym.scancode);
    std::string characters = (plain & SDLK_SCANCODE_MASK) || plain < 0x20 || plain == 0x7F ? std::string()
                                                                                           : utf8(Uint32(plain));
    // The A key's code is 0: the key then goes by its character.
    if (code == 0) code = characters.empty() ? 0 : int(static_cast<signed char>(characters[0]));
    if (!keyCmd && (mod & KMOD_CTRL)) {
        bridge.key(macKeyCode(key.keysym.scancode), characters.c_str(), false);
        keyCmd = true;
    }
    bridge.key(code, characters.c_str(), false);
    bridge.key(code, characters.c_str(), true);
    equivalentKeys_.insert(key.keysym.scancode);
}
