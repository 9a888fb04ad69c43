// Window input dispatch: presses, releases, moves, wheel turns, keys and file
// drops reach every object under the point on the current tab of each tab
// group (no topmost-only rule), and the skin interface carries them out.
// The window keeps the per-player press state, the keyboard focus and the
// mouse-over flags. Main thread, between frames.
#include <cctype>

#include "Skin.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"

namespace {

// All four edges are exclusive: with x1 = 10 and x2 = 20, x = 10 and x = 20 miss while 10.5 hits.
// A point on the shared border of two objects hits neither, and a rectangle of no width or height
// is never hit.
bool hits(const SkinObject* object, float x, float y) {
    const SkinRect* r = object->rect;
    return r->x1 < x && x < r->x2 && r->y1 < y && y < r->y2;
}

// Every object on the current tab of each group for a player, in hit order,
// with its group and its index in the tab. A handler may change a tab's
// objects, so each tab is walked from a copy.
template <class Visit> void forEachCurrentObject(const std::vector<SkinTabGroup*>& groups, int player, Visit visit) {
    for (size_t g = 0; g < groups.size(); ++g) {
        SkinTab* tab = groups[g]->getCurrentTab(player);
        if (!tab) continue;
        // The copy fixes which objects this pass visits: one that a handler adds to the tab is not
        // visited until the next event, and the index passed on is the one from before any change.
        const std::vector<SkinObject*> objects = tab->objects;
        for (size_t i = 0; i < objects.size(); ++i) visit(g, i, objects[i]);
    }
}

int actionFor(const SkinObject* object, int button) {
    switch (button) {
    case SKINBUTTON_LEFT: return object->leftAction;
    case SKINBUTTON_RIGHT: return object->rightAction;
    case SKINBUTTON_CENTER: return object->centerAction;
    case SKINBUTTON_DOUBLECLICK: return object->doubleClickAction;
    // Any other button code, such as that of a plain move, yields action 0.
    default: return 0;
    }
}

// A drag over a list object: the list it left hears of it, the new one gets
// the pointer (its auto-scroll bands).
void dragOverList(SkinInterface* ui, SkinObject* object, float x, float y) {
    if (ui->dragOverList != object) {
        // The old list gets its exit before the pointer to it is replaced. While the drag stays on
        // one list this is skipped, and only the new position is passed on below.
        if (ui->dragOverList)
            if (SkinListBox* old = ui->getListBox(ui->dragOverList)) old->handleMouseDragExit();
        ui->dragOverList = object;
    }
    if (SkinListBox* list = ui->getListBox(object)) list->handleMouseDragOver(x, y);
}

} // namespace

bool SkinWindow::acceptInput(int player, float& x, float& y) const {
    // The test comes before the division, so a refused event leaves x and y untouched. Callers
    // index their four-entry arrays and use skin->skinInterface relying on this result.
    if (player < 0 || player > 3 || !skin || !skin->skinInterface) return false;
    x /= float(displayZoom);
    y /= float(displayZoom);
    return true;
}

void SkinWindow::pressFlags(int& button, int& modifiers) const {
    SkinInterface* ui = skin ? skin->skinInterface : nullptr;
    // Flags given by the caller win; the tracked keys only fill in when there are none. Control is
    // not among them, so the left-to-right change below needs a control flag from the caller.
    if (modifiers == 0 && ui) {
        if (ui->shiftKeyDown) modifiers |= SKINMOD_SHIFT;
        if (ui->commandKeyDown) modifiers |= SKINMOD_COMMAND;
        if (ui->optionKeyDown) modifiers |= SKINMOD_OPTION;
    }
    // The comparison is exact: control with shift stays a left press. The control flag itself is
    // kept for the handler.
    if (button == SKINBUTTON_LEFT && modifiers == SKINMOD_CONTROL) button = SKINBUTTON_RIGHT;
}

void SkinWindow::mouseDown(float x, float y, int button, int modifiers, int player) {
    if (!acceptInput(player, x, y)) return;
    SkinInterface* ui = skin->skinInterface;
    pressFlags(button, modifiers);
    SkinWindowStateInfo& state = states[player];
    forEachCurrentObject(tabGroups, player, [&](size_t g, size_t i, SkinObject* object) {
        if (!hits(object, x, y)) return;
        // The press state is written before the handler runs. When objects overlap, each hit
        // overwrites these fields, so the last one in hit order ends up as pressedObject and holds
        // the focus, while the earlier ones keep only their own pressed flag.
        state.mouseDown = true;
        state.pressedGroup = int(g);
        state.pressedTab = tabGroups[g]->getCurTab(player);
        state.pressedIndex = int(i);
        state.pressedObject = object;
        focusObject[player] = object;
        // Keyboard focus belongs to one window and player across the whole skin. When it moves,
        // the object that had it is marked for redraw and the old entry is cleared, so that two
        // copies never both hold it.
        if (skin->focusWindow != this || skin->focusPlayer != player) {
            if (SkinWindow* previous = skin->focusWindow) {
                if (SkinObject* old = previous->focusObject[skin->focusPlayer]) old->setDirty(skin->focusPlayer);
                previous->focusObject[skin->focusPlayer] = nullptr;
            }
            skin->focusWindow = this;
            skin->focusPlayer = player;
            focusObject[player] = object;
        }
        object->states[player]->pressed = true;
        ui->handleMouseClick(object, x, y, actionFor(object, button), button, modifiers, this, player, false);
    });
    state.lastX = x;
    state.lastY = y;
}

void SkinWindow::mouseUp(float x, float y, int button, int modifiers, int player) {
    if (!acceptInput(player, x, y)) return;
    SkinInterface* ui = skin->skinInterface;
    pressFlags(button, modifiers);
    SkinWindowStateInfo& state = states[player];
    forEachCurrentObject(tabGroups, player, [&](size_t, size_t, SkinObject* object) {
        // There is no hit test here: an object that was pressed gets its release even if the
        // pointer has since left it.
        if (!object->states[player]->pressed) return;
        ui->handleMouseClick(object, x, y, actionFor(object, button), button, modifiers, this, player, true);
        // Cleared after the call, so the release handler still sees the object as pressed.
        object->states[player]->pressed = false;
        if (object == state.pressedObject) {
            state.pressedObject = nullptr;
            state.mouseDown = false;
        }
    });
    if (SkinObject* pressed = state.pressedObject) {
        // The press took it off the current tabs: it still gets its release.
        ui->handleMouseClick(pressed, x, y, actionFor(pressed, button), button, modifiers, this, player, true);
        pressed->states[player]->pressed = false;
        state.pressedObject = nullptr;
        state.mouseDown = false;
    }
    // The drag ends only after the release handlers have run, so they can still read which list
    // was under the pointer and that a drag was on.
    if (ui->dragOverList)
        if (SkinListBox* list = ui->getListBox(ui->dragOverList)) list->handleMouseDragExit();
    ui->dragOverList = nullptr;
    ui->dragging = false;
}

void SkinWindow::mouseMove(float x, float y, int button, int modifiers, int player) {
    if (!acceptInput(player, x, y)) return;
    SkinInterface* ui = skin->skinInterface;
    SkinWindowStateInfo& state = states[player];
    bool anyUnder = false;
    forEachCurrentObject(tabGroups, player, [&](size_t, size_t, SkinObject* object) {
        SkinObjectStateInfo* objectState = object->states[player];
        // Overlapping objects pressed together with the main one follow the move with their
        // button's action, wherever the pointer is. The main one is left out here and served after
        // the walk.
        if (objectState->pressed && object != state.pressedObject)
            ui->handleMouseMove(object, x, y, state.lastX, state.lastY, actionFor(object, button), button, modifiers,
                                this, player);
        if (hits(object, x, y)) {
            // With a button held and an object pressed, objects the pointer enters do not light
            // up; leaving one still clears its flag below.
            if (button == 0 || !state.pressedObject) objectState->mouseOver = true;
            // This is the hover call, with action and button 0. An object pressed alongside the
            // main one and still under the pointer gets it in addition to the call above.
            if (object != state.pressedObject)
                ui->handleMouseMove(object, x, y, state.lastX, state.lastY, 0, 0, modifiers, this, player);
            if (object->type == SKINTYPE_LISTBOX && ui->dragging) dragOverList(ui, object, x, y);
            anyUnder = true;
        } else {
            objectState->mouseOver = false;
        }
    });
    // The main pressed object gets one move per event, inside its rectangle or not, which keeps a
    // drag going beyond its edges.
    if (SkinObject* pressed = state.pressedObject) {
        ui->handleMouseMove(pressed, x, y, state.lastX, state.lastY, actionFor(pressed, button), button, modifiers,
                            this, player);
        // Over empty space no object calls dragOverList, so the list left behind must be told
        // here.
        if (!anyUnder && pressed->type == SKINTYPE_LISTBOX && ui->dragging && ui->dragOverList) {
            if (SkinListBox* list = ui->getListBox(ui->dragOverList)) list->handleMouseDragExit();
            ui->dragOverList = nullptr;
        }
    }
    // Stored last, because the handlers need the previous point to work out the distance: from 40
    // to 46 they see lastX 40 and x 46.
    state.lastX = x;
    state.lastY = y;
}

void SkinWindow::scrollWheel(float x, float y, float deltaX, float deltaY, int player) {
    if (!acceptInput(player, x, y)) return;
    forEachCurrentObject(tabGroups, player, [&](size_t, size_t, SkinObject* object) {
        // The turn is cut to a third, so a delta of 6 arrives as 2. Unlike the position, it is not
        // divided by the display zoom.
        if (hits(object, x, y)) skin->skinInterface->handleScrollWheel(object, x, y, deltaX / 3, deltaY / 3);
    });
}

void SkinWindow::keyPress(int keyCode, const std::string& characters, bool up, int player) {
    if (player < 0 || player > 3 || !skin || !skin->skinInterface) return;
    SkinInterface* ui = skin->skinInterface;
    // These three flags follow press and release and are what pressFlags falls back on for mouse
    // events without modifiers.
    if (keyCode == 58) ui->optionKeyDown = !up;
    if (keyCode == 56) ui->shiftKeyDown = !up;
    if (keyCode == 55) ui->commandKeyDown = !up;
    // The skin's focused window wins over the window that received the key; this window's own
    // focus counts only while no window has the skin's focus. The target may be null and is passed
    // on as it is.
    SkinObject* target = skin->focusWindow ? skin->focusWindow->focusObject[skin->focusPlayer] : focusObject[player];
    ui->handleKeyPress(target, keyCode, characters, up, player);
}

void SkinWindow::handleFileDrop(float x, float y, int player, const std::vector<std::string>& paths) {
    if (!acceptInput(player, x, y)) return;
    SkinInterface* ui = skin->skinInterface;
    const int dropbox = ui->getValue("dropbox");
    bool haveDropBox = false;
    forEachCurrentObject(tabGroups, player, [&](size_t, size_t, SkinObject* object) {
        if (hits(object, x, y)) ui->handleFileDrop(object, player, paths, x, y);
        // Position does not matter here: a drop box anywhere on the current tabs prevents a new
        // one from being added below.
        if (dropbox != 0 && object->value == dropbox) haveDropBox = true;
    });
    if (haveDropBox || (name != "player" && name != "fx")) return;
    // The new box spans the window from its top left corner, with the size cut to whole units:
    // 640.7 becomes 640.
    SkinObject* box = ownTab()->addObjectFromXML("<VALUE>dropbox</VALUE><POSITION><X>0</X><Y>0</Y><WIDTH>" +
                                                 std::to_string(int(width)) + "</WIDTH><HEIGHT>" +
                                                 std::to_string(int(height)) + "</HEIGHT></POSITION>");
    // The object is shared by all four players, so each copy has to be told to redraw it.
    for (int p = 0; p < 4; ++p) box->setDirty(p, false);
    // The walk above ended before the box existed, so the drop is handed to it directly.
    ui->handleFileDrop(box, player, paths, x, y);
}
