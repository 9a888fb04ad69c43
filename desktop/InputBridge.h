// The input bridge: mouse presses, releases, moves, wheel turns and keys of
// the main view reach the skin window copies drawn in it. The shell (SdlInput)
// turns SDL events into these calls; they find the copies under the pointer
// (or the copy with the keyboard focus), convert the point to that copy and
// call the skin engine's SkinWindow input operations. Main thread only.
//
// Units: x and y are main-view pixels with the origin at the bottom left
// (y up), as the view reports them; the skin works top-left. Buttons are
// SkinMouseButton codes, modifiers SkinModifierFlags, keys Mac virtual key
// codes (plus the program's own codes 982 and up).
#pragma once

#include <functional>

class Skin;
class SkinWindow;

namespace frontend {

// The pointer at the last press, release or move, main-view pixels from the
// top left (the file drag-out reads them).
extern float lastX, lastY;

// Calls visit(window, player, relX, relY, inside) for every copy drawn in the
// main view (windows in list order, players 0 to 3), with the point (main-view
// pixels from the top left) relative to the copy and whether the copy's
// rectangle holds it.
using CopyVisit = std::function<void(SkinWindow* window, int player, float x, float y, bool inside)>;
void forEachCopy(Skin* skin, double x, double y, const CopyVisit& visit);

// A press (and a wheel turn, and a move without a press) reaches only the
// copy drawn on top at the pointer; a release goes to the copies with a
// press in progress, else to the top one.
void doMouseClick(float x, float y, bool up, int button, int modifiers);
// A press on a copy: an open popup list window (another window) closes, and
// the keyboard focus moves to the copy.
void focusCopy(Skin* skin, SkinWindow* window, int player);
void doMouseMove(float x, float y, int button);
void doScrollWheel(float x, float y, float deltaX, float deltaY);
// Keys go to the focused copy; once the popup list has hidden, to the copy
// that had them before it opened; with no copy focused (none was pressed
// yet), to the skin interface without an object (the keyboard commands).
// characters: the key's UTF-8 text (may be empty).
void doKeyPress(int key, const char* characters, bool up);
// While the popup list holds the keyboard focus but is hidden, the focus goes
// back to the copy that had it before the popup opened (none when that copy
// is hidden too). Called before every key.
void returnKeyFocus(Skin* skin);

} // namespace frontend
