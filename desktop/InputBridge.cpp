// The input bridge (see InputBridge.h).
#include "InputBridge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "FrontEndBridge.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinFrontEnd.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"

namespace frontend {

float lastX = 0, lastY = 0;

// Calls visit(window, player, relX, relY, inside) for every copy drawn in the
// main view (windows in list order, players 0 to 3), with the point relative
// to the copy and whether the copy's rectangle holds it. Double precision,
// handed over as float.
void forEachCopy(Skin* skin, double x, double y, const CopyVisit& visit) {
    const std::vector<SkinWindow*> windows = skin->windows; // a handler may change the list
    for (SkinWindow* w : windows)
        for (int p = 0; p < 4; ++p) {
            const SkinWindowStateInfo& s = w->states[p];
            if (!s.shown || s.separateWindow) continue;
            const double z = w->displayZoom > 0 ? w->displayZoom : 1.0;
            const double left = double(s.posX) * z, top = double(s.posY) * z;
            const bool inside =
                x >= left && x < left + double(w->width) * z && y >= top && y < top + double(w->height) * z;
            visit(w, p, float(x - left), float(y - top), inside);
        }
}

namespace {

// The skin that takes input, or null before the core has a loaded skin.
Skin* inputSkin() {
    if (!vlx || !vlx->skin || !vlx->skin->loaded) return nullptr;
    return vlx->skin;
}

} // namespace

// A press on a copy closes an open popup list window and moves the
// keyboard focus to the pressed copy.
void focusCopy(Skin* skin, SkinWindow* window, int player) {
    SkinWindow* focused = skin->focusWindow;
    if (focused && focused != window && focused->name == "_popupwindow" && focused->states[0].shown) {
        focused->states[0].shown = false;
        myLBHide(focused, 0);
    }
    if (skin->focusWindow == window && skin->focusPlayer == player) return;
    if (SkinWindow* previous = skin->focusWindow) {
        if (SkinObject* old = previous->focusObject[skin->focusPlayer]) old->setDirty(skin->focusPlayer);
        previous->focusObject[skin->focusPlayer] = nullptr;
    }
    skin->focusWindow = window;
    skin->focusPlayer = player;
}

namespace {

// The copy drawn on top at the point (the last one the walk finds holding
// it), with the point relative to it; window null when no copy holds it.
struct TopCopy {
    SkinWindow* window = nullptr;
    int player = 0;
    float x = 0, y = 0;
};
TopCopy topCopyAt(Skin* skin, double x, double y) {
    TopCopy top;
    forEachCopy(skin, x, y, [&](SkinWindow* w, int p, float rx, float ry, bool inside) {
        if (inside) top = {w, p, rx, ry};
    });
    return top;
}

} // namespace

// Presses, wheel turns and moves without a press in progress reach only the
// copy drawn on top at the pointer: a window shown over another (the effects
// over the browser) takes its clicks, and the hidden objects under it do
// not act on what the performer cannot see. A press in progress keeps
// reaching the copy where it started.
void doMouseClick(float x, float y, bool up, int button, int modifiers) {
    lastX = x;
    lastY = screenHeight - y;
    Skin* skin = inputSkin();
    if (!skin) return;
    const TopCopy top = topCopyAt(skin, x, double(screenHeight) - y);
    if (!up) {
        if (!top.window) return;
        focusCopy(skin, top.window, top.player);
        top.window->mouseDown(top.x, top.y, button, modifiers, top.player);
        return;
    }
    bool released = false;
    forEachCopy(skin, x, double(screenHeight) - y, [&](SkinWindow* w, int p, float rx, float ry, bool) {
        if (!w->states[p].pressedObject) return;
        w->mouseUp(rx, ry, button, modifiers, p);
        released = true;
    });
    if (!released && top.window) top.window->mouseUp(top.x, top.y, button, modifiers, top.player);
}

void doMouseMove(float x, float y, int button) {
    lastX = x;
    lastY = screenHeight - y;
    Skin* skin = inputSkin();
    if (!skin) return;
    const TopCopy top = topCopyAt(skin, x, double(screenHeight) - y);
    // The copy the pointer was over at the last move (compared, never
    // followed: the skin may have dropped it since).
    static const SkinWindow* pointedWindow = nullptr;
    static int pointedPlayer = 0;
    forEachCopy(skin, x, double(screenHeight) - y, [&](SkinWindow* w, int p, float rx, float ry, bool inside) {
        const bool left = w == pointedWindow && p == pointedPlayer;
        if (w->states[p].pressedObject || (w == top.window && p == top.player))
            w->mouseMove(rx, ry, button, 0, p);
        else if (inside || left)
            w->mouseMove(-1, -1, button, 0, p); // covered or left: no object of it stays under the pointer
    });
    pointedWindow = top.window;
    pointedPlayer = top.player;
}

void doScrollWheel(float x, float y, float deltaX, float deltaY) {
    Skin* skin = inputSkin();
    if (!skin) return;
    const TopCopy top = topCopyAt(skin, x, double(screenHeight) - y);
    if (top.window) top.window->scrollWheel(top.x, top.y, deltaX, deltaY, top.player);
}

void returnKeyFocus(Skin* skin) {
    SkinWindow* focused = skin->focusWindow;
    const int player = skin->focusPlayer;
    if (!focused || focused->name != "_popupwindow" || (player >= 0 && player < 4 && focused->states[player].shown))
        return;
    SkinWindow* back = skin->focusBeforePopup;
    const int backPlayer = skin->focusPlayerBeforePopup;
    const bool usable = back && back != focused && backPlayer >= 0 && backPlayer < 4 &&
                        std::find(skin->windows.begin(), skin->windows.end(), back) != skin->windows.end() &&
                        back->states[backPlayer].shown;
    skin->focusWindow = usable ? back : nullptr;
    skin->focusPlayer = usable ? backPlayer : 0;
    skin->focusBeforePopup = nullptr;
}

void doKeyPress(int key, const char* characters, bool up) {
    Skin* skin = inputSkin();
    if (!skin) return;
    returnKeyFocus(skin);
    const std::string text = characters ? std::string(characters) : std::string();
    // Before any copy was pressed no window has the keys: they still reach
    // the skin interface, which hands them to the keyboard commands.
    if (!skin->focusWindow) {
        if (skin->skinInterface) skin->skinInterface->handleKeyPress(nullptr, key, text, up, 0);
        return;
    }
    skin->focusWindow->keyPress(key, text, up, skin->focusPlayer);
}

} // namespace frontend
