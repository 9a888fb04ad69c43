// Base values (codes 1 to 45) and base input handling of the skin interface:
// window positions and sizes, tabs, window visibility, decks, clock, battery,
// frame rate; slider, knob, moveable, window move and resize, button actions,
// jog and relative changes, keys.
//
// Threads: main thread. Controller input may arrive on the MIDI thread
// through handleMouseClickSimple, handleJogWheel, handleSliderRelative and
// setValueDblRelative; off the main thread these queue themselves for
// runQueuedCalls (SkinInterface.h).
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include "DesktopServices.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinFrontEnd.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinScript.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"
#include "modTools.h"

namespace {

// A null specifier and an empty one read alike from here on; the result is a copy, so callers can
// cut it up freely.
std::string spec(const std::string* specifier) { return specifier ? *specifier : std::string(); }

// A tab address that is a name: no "|" and not made of digits and points only.
bool isTabName(const std::string& address) { return address.find('|') == std::string::npos && !strIsNumeric(address); }

// The first window of the skin whose name equals the name, case ignored.
SkinWindow* windowNamed(Skin* skin, const std::string& name) {
    if (!skin) return nullptr;
    for (SkinWindow* window : skin->windows)
        if (strIsEqualCI(window->name, name)) return window;
    return nullptr;
}

// "name|player": the window and the player (the given one unless replaced).
SkinWindow* windowAndPlayer(Skin* skin, const std::string& specifier, int* player) {
    std::vector<std::string> pieces = strsplit(specifier, "|", -1);
    if (pieces.empty()) return nullptr;
    // The number counts from 0 and is stored unchecked: "mixer|2" means states[2]. Callers reach
    // the state through instance(), which answers null for a number outside 0 to 3.
    if (pieces.size() > 1) *player = strToInt(strtrim(pieces[1]));
    return windowNamed(skin, strtrim(pieces[0]));
}

// The list box that a list object keeps in its value player's state; null
// when it has none yet.
SkinListBox* listBoxIn(SkinObject* object, int player) {
    // The range test comes before states[player] is read. A state whose control is of another type
    // gives null through the cast.
    if (!object || object->type != SKINTYPE_LISTBOX || player < 0 || player > 3 || !object->states[player])
        return nullptr;
    return dynamic_cast<SkinListBox*>(object->states[player]->control);
}

// Turns a null window or a player outside 0 to 3 into null, so callers test one pointer. The
// result points into the window and is valid only as long as the window is.
SkinWindowStateInfo* instance(SkinWindow* window, int player) {
    return window && player >= 0 && player < 4 ? &window->states[player] : nullptr;
}

// The window and tab address of a tabselect specifier.
SkinWindow* tabWindow(Skin* skin, const std::string& specifier, SkinWindow* fallback, std::string* address) {
    *address = specifier;
    // Splits at the first colon, and only if the part before it names a window. "mixer:eq" gives
    // window mixer and address "eq"; without such a window the address stays "mixer:eq" and the
    // fallback is returned.
    const size_t colon = specifier.find(':');
    if (colon != std::string::npos) {
        if (SkinWindow* named = windowNamed(skin, specifier.substr(0, colon))) {
            *address = specifier.substr(colon + 1);
            return named;
        }
    }
    return fallback;
}

// The tab at a position (from 1) of group 1 in its current order; null when
// there is none.
SkinTab* tabAtPosition(SkinWindow* window, const std::string& address, int* index) {
    // Group 1 is read below, so the window needs at least two groups.
    if (!window || window->tabGroups.size() < 2) return nullptr;
    const std::vector<std::string> pieces = strsplit(address, "|", -1);
    // Only the piece before the first "|" counts.
    const int n = pieces.empty() ? 0 : strToInt(strtrim(pieces[0]));
    SkinTabGroup* group = window->tabGroups[1];
    if (n < 1 || n > int(group->tabs.size())) return nullptr;
    // The position on screen is not the index of the tab: the group's order translates it. Callers
    // get the index in tabs, which is what getCurTab and setCurTab work with.
    const int tab = group->getTabOrder(n - 1);
    if (tab < 0 || tab >= int(group->tabs.size())) return nullptr;
    *index = tab;
    return group->tabs[size_t(tab)];
}

} // namespace

// ---- values ----

bool SkinInterface::isSecretValue(int, const std::string*) { return false; }

std::string SkinInterface::getEditableValueStr(int value, const std::string* specifier, int player) {
    return getValueStr(value, specifier, player);
}

// Cases with a text of their own return it; a case that breaks out ends at the last line, which
// formats getValueDbl. A new value that has only a number therefore needs no case here.
std::string SkinInterface::getValueStr(int value, const std::string* specifier, int player) {
    const std::string s = spec(specifier);
    switch (value) {
    case SKINVALUE_CONSTANT:
        return s;
    case SKINVALUE_TABSELECT: {
        std::string address;
        // No window is passed to this method, so a specifier without a window prefix is looked up
        // in the window "fx".
        SkinWindow* window = tabWindow(skin, s, skin ? skin->getWindow("fx") : nullptr, &address);
        if (window && isTabName(address)) {
            // The answer is the tab's name in its own spelling, whether or not the tab is current.
            // If none matches, the end of the method formats the 0 that getValueDbl gives for this
            // value.
            for (SkinTabGroup* group : window->tabGroups)
                for (SkinTab* tab : group->tabs)
                    if (strIsEqualCI(tab->name, address)) return tab->name;
        } else if (window) {
            int index = 0;
            if (SkinTab* tab = tabAtPosition(window, strtolower(address), &index)) return tab->name;
        }
        break;
    }
    case SKINVALUE_CURRENTDECK:
        // The start of the specifier chooses the notation: for player 2, "ab" gives "c", "AB"
        // gives "C" and anything else gives "3".
        if (isLeft(s, "ab")) return std::string(1, char('a' + player));
        if (isLeft(s, "AB")) return std::string(1, char('A' + player));
        return intToStr(player + 1);
    case SKINVALUE_EXECUTESCRIPT: {
        SkinScript* script = skin ? skin->getScript(s) : nullptr;
        return script ? script->getValueStr(player) : std::string();
    }
    case SKINVALUE_VARIABLE:
        return skin ? skin->getVariable(s) : std::string();
    case SKINVALUE_CURRENTTIME: {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        // The remainders by 100 hold each field to two digits, so the text takes five characters
        // and its terminator and fits the buffer.
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour % 100, local.tm_min % 100);
        return text;
    }
    case SKINVALUE_TIMEUSED: {
        // Times are in milliseconds: the division by 1000 hands seconds to strFromTime, and
        // 3600000 is one hour, after which only the first five characters are kept.
        const double used = timeGetExactTime() - startTime;
        const std::string text = strFromTime(used / 1000.0, 0);
        return used > 3600000.0 ? text.substr(0, 5) : text;
    }
    case SKINVALUE_BATTERYSTATUS: {
        const double level = getBatteryStatus();
        // A level above 1 is shown as "-". Otherwise the percentage is cut to a whole number:
        // 0.0625 gives "06%", 1 gives "100%".
        if (level > 1) return "-";
        return prePad(intToStr(int(level * 100)), 2, "0") + "%";
    }
    case SKINVALUE_POPUPMENU:
        // Returned here so that the end of the method does not show the number 0 as text.
        return std::string();
    case SKINVALUE_OPTION:
        if (s == "inputbox") return inputText();
        break;
    case SKINVALUE_PRODUCTNAME:
        return "Harnwick Skin Interface";
    case SKINVALUE_ACTIVEDECK:
        // The text counts decks from 1, while getValueDbl and setValueDbl use the stored number,
        // which counts from 0.
        return intToStr(activeDeck + 1);
    case SKINVALUE_FPS:
        return prePad(intToStr(int(fps)), 2, "0");
    default:
        break;
    }
    return dblToStr(getValueDbl(value, specifier, player), 1);
}

// Answers on or off for a player. Values without a case of their own are on when their number is
// above 0.
bool SkinInterface::getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) {
    // A player at or past the value's limit reads as off before anything is looked up.
    if (player >= getMaxPlayer(value)) return false;
    const std::string s = spec(specifier);
    switch (value) {
    case SKINVALUE_TABSELECT: {
        std::string address;
        // Without a window prefix the caller's window is searched, not "fx" as in getValueStr.
        SkinWindow* target = tabWindow(skin, s, window, &address);
        if (!target) return false;
        if (isTabName(address)) {
            // A name may sit in several groups; it is on as soon as one of them has it as this
            // player's current tab.
            for (SkinTabGroup* group : target->tabGroups) {
                SkinTab* tab = group->getCurrentTab(player);
                if (tab && strIsEqualCI(tab->name, address)) return true;
            }
            return false;
        }
        int index = 0;
        // A tab found by tabAtPosition proves that group 1 exists and sets index, so the order of
        // the two conditions matters.
        return tabAtPosition(target, address, &index) && target->tabGroups[1]->getCurTab(player) == index;
    }
    case SKINVALUE_SHOWWINDOW: {
        if (s.empty()) return false;
        // A copy, because a "|player" part in the specifier replaces it.
        int p = player;
        SkinWindowStateInfo* state = instance(windowAndPlayer(skin, s, &p), p);
        return state && state->shown;
    }
    case SKINVALUE_CURRENTDECK:
        // Compared with the player counted from 0: "0" is on for the first player, for whom
        // getValueStr and getValueDbl give 1.
        return !s.empty() && strToInt(s) == player;
    case SKINVALUE_EXECUTESCRIPT: {
        SkinScript* script = skin ? skin->getScript(s) : nullptr;
        return script && script->getValueBool(player);
    }
    case SKINVALUE_BATTERYSTATUS:
        return getBatteryStatus() < 0.35;
    case SKINVALUE_ACTIVEDECK:
        return activeDeck == player;
    case SKINVALUE_LOCKWINDOWS:
        return lockWindows;
    case SKINVALUE_HASWINDOW:
        // Without the test for empty, a window with an empty name would count as a match.
        return !s.empty() && windowNamed(skin, s) != nullptr;
    default:
        return getValueDbl(value, specifier, player) > 0;
    }
}

double SkinInterface::getValueDbl(int value, const std::string* specifier, int player) {
    const std::string s = spec(specifier);
    switch (value) {
    case SKINVALUE_CONSTANT:
        return strToDbl(s);
    case SKINVALUE_WINDOWPOSLEFT:
    case SKINVALUE_WINDOWPOSTOP:
    case SKINVALUE_WINDOWHEIGHT:
    case SKINVALUE_WINDOWWIDTH: {
        int p = player;
        SkinWindow* window = windowAndPlayer(skin, s, &p);
        // The scale divides everything below, so a scale of 0 ends here with 0.
        if (!window || window->objectScale == 0) return 0;
        const double scale = window->objectScale;
        // Size belongs to the window and is answered even when the player is out of range;
        // position belongs to the player's state. Both are stored scaled and returned unscaled: a
        // width of 600 at scale 1.5 reads as 400.
        if (value == SKINVALUE_WINDOWHEIGHT) return window->height / scale;
        if (value == SKINVALUE_WINDOWWIDTH) return window->width / scale;
        SkinWindowStateInfo* state = instance(window, p);
        if (!state) return 0;
        return (value == SKINVALUE_WINDOWPOSLEFT ? state->posX : state->posY) / scale;
    }
    case SKINVALUE_CURRENTDECK:
        return player + 1;
    case SKINVALUE_BATTERYSTATUS:
        return getBatteryStatus();
    case SKINVALUE_EXECUTESCRIPT: {
        SkinScript* script = skin ? skin->getScript(s) : nullptr;
        return script ? script->getValueDbl(player, false) : 0;
    }
    case SKINVALUE_VARIABLE:
        return skin ? strToDbl(skin->getVariable(s)) : 0;
    case SKINVALUE_ACTIVEDECK:
        return activeDeck;
    default:
        return 0; // scripts come with the script language
    }
}

// Maps the value onto 0 to 1 between its minimum and maximum, holding it inside them first: 6 in a
// range of -12 to 12 gives 18 / 24 = 0.75. A script works out its own relative number, which is
// returned as it is.
double SkinInterface::getValueDblRelative(int value, const std::string* specifier, int player) {
    if (value == SKINVALUE_EXECUTESCRIPT) {
        SkinScript* script = skin ? skin->getScript(spec(specifier)) : nullptr;
        return script ? script->getValueDbl(player, true) : 0;
    }
    const double low = getValueDblMin(value, specifier, player), high = getValueDblMax(value, specifier, player);
    // An empty range would divide by 0.
    if (high == low) return 0;
    const double v = getValueDbl(value, specifier, player);
    return (std::min(high, std::max(low, v)) - low) / (high - low);
}

// Window numbers arrive unscaled, as getValueDbl returns them, and are multiplied by the window's
// scale before they are stored or passed to resize. Values without a case are ignored.
void SkinInterface::setValueDbl(int value, const std::string* specifier, int player, double number) {
    const std::string s = spec(specifier);
    switch (value) {
    case SKINVALUE_WINDOWPOSLEFT:
    case SKINVALUE_WINDOWPOSTOP:
    case SKINVALUE_WINDOWHEIGHT:
    case SKINVALUE_WINDOWWIDTH: {
        int p = player;
        SkinWindow* window = windowAndPlayer(skin, s, &p);
        SkinWindowStateInfo* state = instance(window, p);
        // NaN and infinity are turned away before they can reach a position or a size.
        if (!window || !state || !std::isfinite(number)) return;
        // Three units meet here: scale leads from the caller's units to the window's, zoom from
        // the window's to the screen's. A zoom that is not positive counts as 1.
        const double scale = window->objectScale, zoom = window->displayZoom > 0 ? window->displayZoom : 1.0;
        tagRECT visible;
        // This is the screen area at the present position, used by the two size branches; a move
        // to a new top asks again, since another area may apply there.
        const bool onScreen = getScreenSize(float(state->posX * zoom), float(state->posY * zoom), true, visible);
        if (value == SKINVALUE_WINDOWPOSLEFT) {
            state->posX = float(number * scale);
        } else if (value == SKINVALUE_WINDOWPOSTOP) {
            state->posY = float(number * scale);
            tagRECT atNew;
            // A window moved so that its bottom edge leaves the area is shortened to fit. With
            // bottom 1000, zoom 2, top 300 and height 250, the edge would be at 1100, so the
            // height becomes (1000 - 600) / 2 = 200.
            if (getScreenSize(float(state->posX * zoom), float(state->posY * zoom), true, atNew) &&
                (window->height + state->posY) * zoom > atNew.bottom)
                window->resize(window->width, float((atNew.bottom - state->posY * zoom) / zoom));
        } else if (value == SKINVALUE_WINDOWHEIGHT) {
            // The limit is turned back into the caller's units, because the resize below scales it
            // again. With bottom 1000, zoom 2, scale 1.5 and top 200, the number becomes 600 / 2 /
            // 1.5 = 200, and resize gets 300.
            if (onScreen && (number * scale + state->posY) * zoom > visible.bottom)
                number = (visible.bottom - state->posY * zoom) / zoom / scale;
            window->resize(window->width, float(number * scale));
        } else {
            // The same limit for the right edge; the left edge stays where it is.
            if (onScreen && (number * scale + state->posX) * zoom > visible.right)
                number = (visible.right - state->posX * zoom) / zoom / scale;
            window->resize(float(number * scale), window->height);
        }
        return;
    }
    case SKINVALUE_EXECUTESCRIPT:
        // The third argument is true here and the number goes with it; button presses and releases
        // pass false and 0.
        if (SkinScript* script = skin ? skin->getScript(s) : nullptr) script->executeScript(false, player, true, number, 0);
        return;
    case SKINVALUE_VARIABLE:
        if (skin) skin->setVariable(s, dblToStr(number)); // shortest general form
        return;
    case SKINVALUE_ACTIVEDECK:
        // Numbers outside the four decks are ignored, not clamped, and NaN fails both tests. A
        // fraction is cut off: 2.9 selects deck 2.
        if (number >= 0 && number < 4) activeDeck = int(number);
        return;
    default:
        return; // scripts come with the script language
    }
}

// Inverse of getValueDblRelative: 0.25 in a range of -12 to 12 sets -6. The fraction is not
// clamped here; the knob and the slider clamp theirs before they call.
void SkinInterface::setValueDblRelative(int value, const std::string* specifier, int player, double fraction) {
    if (!onMainThread()) {
        // The caller's string may be gone when the queue runs, so the text is copied into the
        // queued call; the flag lets a null specifier arrive as null again.
        const std::string s = spec(specifier);
        const bool hasSpecifier = specifier != nullptr;
        queueForMainThread([=, this] { setValueDblRelative(value, hasSpecifier ? &s : nullptr, player, fraction); });
        return;
    }
    const double low = getValueDblMin(value, specifier, player), high = getValueDblMax(value, specifier, player);
    setValueDbl(value, specifier, player, low + (high - low) * fraction);
}

void SkinInterface::setValueStr(int value, const std::string* specifier, int, const std::string& text) {
    if (value == SKINVALUE_OPTION && spec(specifier) == "inputbox") setInputText(text);
}

void SkinInterface::resetValue(int value, const std::string* specifier, int player) {
    // Reset means the absolute number 0, not the lower end or the middle of the range.
    setValueDbl(value, specifier, player, 0);
}

// ---- input ----

void SkinInterface::startDragOperation(SkinObject* object, int player, const std::vector<std::string>& paths) {
    // A new drag replaces whatever the fields held. The paths are copied, but the source object is
    // only pointed to.
    dragSource = object;
    dragPlayer = player;
    dragPaths = paths;
    dragging = true;
}

// Text boxes, list boxes, knobs and sliders are finished in the first half; only buttons with the
// default action reach the two switches on the value below, the first for releases and the second
// for presses.
void SkinInterface::handleMouseClick(SkinObject* object, float x, float y, int action, int button, int modifiers,
                                     SkinWindow* window, int eventPlayer, bool up) {
    if (!object || action == SKINACTION_NONE) return;
    // Comes before the value player is worked out, because a text box is found by the player of
    // the event.
    if (object->type == SKINTYPE_TEXTBOX) {
        if (SkinTextBox* box = SkinTextBox::of(object, eventPlayer)) box->handleMouseClick(x, y, button, modifiers, up);
        return;
    }
    const int player = valuePlayerOf(object, eventPlayer);
    // A reference, not a copy: the OPENURL and OPTION cases below rewrite the specifier in the
    // object itself, and the next click starts from the rewritten text.
    std::string& s = object->specifier;
    switch (object->type) {
    case SKINTYPE_LISTBOX:
        if (SkinListBox* list = listBoxIn(object, player)) list->handleMouseClick(x, y, button, modifiers, up);
        return;
    case SKINTYPE_KNOB:
        if (action == SKINACTION_RESET && !up) resetValue(object->value, &s, player);
        return;
    case SKINTYPE_SLIDER: {
        if (action == SKINACTION_RESET) {
            if (!up) resetValue(object->value, &s, player);
            return;
        }
        // From here on press and release are treated alike, and handleMouseMove sends moves here
        // as presses, so the slider follows the pointer through the whole drag.
        if (action != SKINACTION_DEFAULT) return;
        const SkinRect* r = object->rect;
        // Draw types 21 and 22 keep their handle picture in the second place, the others in the
        // first. Without a picture the handle has size 0.
        const SkinImageRef* handle = object->additionalPics[object->drawType == 21 || object->drawType == 22 ? 1 : 0];
        const double hw = handle ? handle->rect->width : 0, hh = handle ? handle->rect->height : 0;
        const bool horizontal = r->direction == 0;
        double f = 0;
        switch (object->drawType) {
        case 1:
        case 2:
        case 5:
        case 21:
        case 22:
            // The middle of the handle follows the pointer, so the travel is shorter by one
            // handle: 35 into a width of 120 with a handle of 20 gives (35 - 10) / 100 = 0.25.
            // Vertical sliders have 1 at the top.
            f = horizontal ? ((x - r->x1) - hw / 2) / (r->width - hw) : 1 - ((y - r->y1) - hh / 2) / (r->height - hh);
            break;
        case -1:
        case 0:
        case 3:
        case 4:
        case 6:
            // These draw types use the full length, with no allowance for a handle.
            f = horizontal ? (x - r->x1) / r->width : 1 - (y - r->y1) / r->height;
            break;
        default:
            break;
        }
        // A handle as long as the slider, or a slider of no length, divides by 0. This has to come
        // before the clamp, which would let NaN through.
        if (!std::isfinite(f)) f = 0;
        f = std::clamp(f, 0.0, 1.0);
        if (object->invert) f = 1 - f;
        setValueDblRelative(object->value, &s, player, f);
        return;
    }
    case SKINTYPE_BUTTON:
        if (action != SKINACTION_DEFAULT) return;
        break;
    default:
        // Text boxes and list boxes take their clicks with their controls.
        return;
    }

    // Minimise and quit wait for the release, a script is run on both press and release, and the
    // other values act on the press alone. The return keeps a release out of the second switch.
    if (up) {
        switch (object->value) {
        case SKINVALUE_MINIMIZE:
            requestMinimize();
            break;
        case SKINVALUE_QUIT:
            // Shown windows are marked hidden, and the separate ones taken off the screen, before
            // the quit is requested.
            if (skin)
                for (SkinWindow* w : skin->windows)
                    for (int p = 0; p < 4; ++p)
                        if (w->states[p].shown) {
                            w->states[p].shown = false;
                            if (w->states[p].separateWindow) myLBHide(w, p);
                        }
            requestQuit();
            break;
        case SKINVALUE_EXECUTESCRIPT:
            // The first argument tells the script that this is the release; the press passes
            // false.
            if (SkinScript* script = skin ? skin->getScript(s) : nullptr) script->executeScript(true, player, false, 0, 0);
            break;
        default:
            break;
        }
        return;
    }
    switch (object->value) {
    case SKINVALUE_ACTIVEDECK:
        activeDeck = player;
        break;
    case SKINVALUE_LOCKWINDOWS:
        lockWindows = !lockWindows;
        break;
    case SKINVALUE_TABSELECT: {
        std::string address;
        // The window of the click is the fallback; it is null when the click comes from
        // handleMouseClickSimple.
        SkinWindow* target = tabWindow(skin, s, window, &address);
        const size_t colon = s.find(':');
        if (colon != std::string::npos) address = s.substr(colon + 1); // also when no window has that name
        if (isTabName(address)) {
            if (target) {
                // The break leaves only the loop over one group's tabs, so each group that has a
                // tab of this name switches to it.
                for (SkinTabGroup* group : target->tabGroups)
                    for (size_t t = 0; t < group->tabs.size(); ++t)
                        if (strIsEqualCI(group->tabs[t]->name, address)) {
                            group->setCurTab(player, int(t));
                            break;
                        }
            } else if (skin) {
                // With no window to go by, the name is looked for in all windows of the skin, and
                // each group that has it switches.
                for (SkinWindow* w : skin->windows)
                    for (SkinTabGroup* group : w->tabGroups)
                        for (size_t t = 0; t < group->tabs.size(); ++t)
                            if (strIsEqualCI(group->tabs[t]->name, address)) {
                                group->setCurTab(player, int(t));
                                target = w;
                                break;
                            }
            }
        } else {
            int index = 0;
            // A position needs a window: with a null target tabAtPosition finds nothing and no tab
            // changes.
            if (tabAtPosition(target, address, &index)) target->tabGroups[1]->setCurTab(player, index);
        }
        if (target) target->setDirty(player, false);
        break;
    }
    case SKINVALUE_SHOWWINDOW: {
        if (s.empty() || !skin) break;
        std::vector<std::string> pieces = strsplit(s, "|", -1);
        int p = player;
        if (pieces.size() > 1) p = strToInt(strtrim(pieces[1]));
        // The number may come from the specifier and indexes states directly below, so it is
        // checked here.
        if (p < 0 || p > 3) break;
        const std::string name = strtolower(strtrim(pieces[0]));
        // A copy of the list, because the load and unload objects run inside the loop can start
        // further actions, which must not disturb the iteration if they change the skin's windows.
        const std::vector<SkinWindow*> windows = skin->windows;
        for (SkinWindow* w : windows) {
            // All windows with this name are toggled, not just the first as with windowNamed.
            if (strtolower(w->name) != name) continue;
            SkinWindowStateInfo& state = w->states[p];
            state.shown = !state.shown;
            if (state.shown) {
                w->setDirty(p, false);
                // Only an instance with its own system window is put on the screen or taken off;
                // for the others the flag and the dirty mark are enough here.
                if (state.separateWindow)
                    myLBShow(w, p, int(state.posX), int(state.posY), int(w->width), int(w->height), false, nullptr);
            } else if (state.separateWindow) {
                myLBHide(w, p);
            }
            // The flag has already changed, so an action that asks for this window's visibility
            // sees the new state.
            const int runType = state.shown ? SKINTYPE_ONLOAD : SKINTYPE_ONUNLOAD;
            const std::vector<SkinObject*> own = w->ownTab()->objects;
            for (SkinObject* o : own) {
                if (o->type != runType) continue;
                // A player fixed on the object goes before the player whose instance was toggled.
                const int clickPlayer = o->player >= 0 ? o->player : p;
                // Press and release are both sent, since some values act on the one and some on
                // the other; a script gets both.
                handleMouseClickSimple(o->value, &o->specifier, clickPlayer, false, SKINBUTTON_LEFT);
                handleMouseClickSimple(o->value, &o->specifier, clickPlayer, true, SKINBUTTON_LEFT);
            }
        }
        break;
    }
    case SKINVALUE_WINDOWPOSLEFT:
    case SKINVALUE_WINDOWHEIGHT: {
        // The specifier reads "name|player=argument", for instance "mixer|1=max"; without "="
        // nothing happens.
        const size_t equals = s.find('=');
        if (equals == std::string::npos || !skin) break;
        std::vector<std::string> pieces = strsplit(s.substr(0, equals), "|", -1);
        int p = player;
        if (pieces.size() > 1) p = strToInt(strtrim(pieces[1]));
        if (p < 0 || p > 3 || pieces.empty()) break;
        const std::string name = strtolower(strtrim(pieces[0]));
        const std::string argument = s.substr(equals + 1);
        const std::vector<SkinWindow*> windows = skin->windows;
        for (SkinWindow* w : windows) {
            if (strtolower(w->name) != name) continue;
            const double zoom = w->displayZoom > 0 ? w->displayZoom : 1.0;
            const SkinWindowStateInfo& state = w->states[p];
            tagRECT visible;
            // If the window's own position finds no screen, the second form is asked instead. If
            // both fail, visible holds nothing usable, and "max" and "center" do nothing.
            const bool found = getScreenSize(float(state.posX * zoom), float(state.posY * zoom), true, visible) ||
                               getScreenSize(0, true, &visible);
            // Rebuilt without the "=" part and with the player settled, because setValueDbl takes
            // the specifier apart again.
            const std::string target = w->name + "|" + intToStr(p);
            if (argument == "max") {
                // Stretches the window from its top to the bottom of the area: bottom 900, top 100
                // and zoom 1.5 give (900 - 150) / 1.5 = 500.
                if (found) w->resize(w->width, float((visible.bottom - state.posY * zoom) / zoom));
            } else if (argument == "center") {
                if (found) {
                    const int half = (visible.right - visible.left) / 2;
                    setValueDbl(object->value, &target, p, (half - w->width / 2) / zoom);
                }
            } else if (!argument.empty() && strIsNumeric(argument) && strToDbl(argument) > 10) {
                // Plain numbers of 10 or less have been ignored by the condition; larger ones go
                // through setValueDbl and so keep its scaling and screen limits.
                setValueDbl(object->value, &target, p, strToDbl(argument));
            }
        }
        break;
    }
    case SKINVALUE_OPENURL: {
        // Web addresses are opened as they are. Otherwise only names ending in .html or .htm are
        // looked up as local pages, and anything else does nothing.
        if (isLeftCI(s, "http://") || isLeftCI(s, "https://")) {
            openURL(s);
        } else if (isRightCI(s, ".html") || isRightCI(s, ".htm")) {
            s = strreplace(s, "\\", "/");
            // The bases below have no slash at their end, so the page has to bring its own:
            // "help\index.html" becomes "/help/index.html". Doing this again on the next click
            // changes nothing.
            if (!isLeft(s, "/")) s = "/" + s;
            if (!skin) break;
            std::string folder = skin->skinFolder;
            if (!folder.empty() && folder.back() == '/') folder.pop_back();
            const std::string parent = getFilePath(folder);
            std::string grand = parent;
            if (!grand.empty() && grand.back() == '/') grand.pop_back();
            grand = getFilePath(grand);
            // The skin's folder is tried first, then its parent, then the folder above that; the
            // first one that holds the page wins.
            for (const std::string& base : {folder, parent.empty() ? std::string() : parent.substr(0, parent.size() - 1),
                                            grand.empty() ? std::string() : grand.substr(0, grand.size() - 1)}) {
                const std::string page = base + s;
                if (isRegularFile(page)) {
                    openURL(page);
                    break;
                }
            }
        }
        break;
    }
    case SKINVALUE_OPTION:
        // A path that does not end in "/" is cut back to its folder, so the folder is launched and
        // not the file.
        if (!isRight(s, "/")) s = getFilePath(s);
        launchPath(s);
        break;
    case SKINVALUE_EXECUTESCRIPT:
        if (SkinScript* script = skin ? skin->getScript(s) : nullptr) script->executeScript(false, player, false, 0, 0);
        break;
    case SKINVALUE_POPUPMENU:
    case SKINVALUE_MAINMENU:
    case SKINVALUE_TABORDERSELECT:
        // The menu gets both players: the one the click came from and the one the object's value
        // belongs to.
        handleMenuPress(object, x, y, window, eventPlayer, player);
        break;
    default:
        break;
    }
}

void SkinInterface::handleMouseMove(SkinObject* object, float x, float y, float previousX, float previousY,
                                    int action, int button, int modifiers, SkinWindow* window, int eventPlayer) {
    if (!object) return;
    // Each move starts from the arrow; the cases below that want another cursor set it afterwards.
    setMouseCursor(CURSOR_ARROW);
    const int player = valuePlayerOf(object, eventPlayer);
    const bool held = button > 0;
    switch (object->type) {
    case SKINTYPE_LISTBOX:
        if (SkinListBox* list = listBoxIn(object, player)) list->handleMouseMove(x, y, button, modifiers);
        return;
    case SKINTYPE_SLIDER:
        // The button is not looked at: the action alone decides whether a move sets the slider.
        if (action != SKINACTION_NONE)
            handleMouseClick(object, x, y, action, button, modifiers, window, eventPlayer, false);
        return;
    case SKINTYPE_KNOB: {
        if (action != SKINACTION_DEFAULT) return;
        const double scale = object->typeVariable > 0 ? object->typeVariable : 1.0; // 0 would divide by 0
        // Upward movement raises the value, and 60 units times the scale cover the full range: at
        // scale 1, 15 units up add 0.25. Only the step since the last move counts, so pressing a
        // knob does not make it jump.
        const double f = getValueDblRelative(object->value, &object->specifier, player) + (previousY - y) / (scale * 60);
        setValueDblRelative(object->value, &object->specifier, player, std::clamp(f, 0.0, 1.0));
        return;
    }
    case SKINTYPE_MOVEABLE: {
        SkinRect* r = object->rect;
        // This is the direction of movement, not the shape: a "vertical" bar is dragged left and
        // right. Without either word, a bar taller than it is wide counts as vertical.
        const bool horizontal = object->specifier == "vertical" ||
                                (object->specifier != "horizontal" && r->height > r->width);
        const SkinWindowStateInfo* state = window ? instance(window, eventPlayer) : nullptr;
        if (held || (state && (!state->pressedObject || state->pressedObject == object)))
            setMouseCursor(horizontal ? CURSOR_RESIZE_LEFTRIGHT : CURSOR_RESIZE_UPDOWN);
        if (!held || !window) return;
        const float d = horizontal ? x - previousX : y - previousY;
        const float extent = horizontal ? window->width : window->height;
        // References into the object's rectangle let one body serve both axes; writing to them
        // moves the object.
        float& start = horizontal ? r->x1 : r->y1;
        float& end = horizontal ? r->x2 : r->y2;
        float& size = horizontal ? r->width : r->height;
        float& percent = horizontal ? r->xPrcnt : r->yPrcnt;
        // Keeps the bar 8 away from both edges and stores its place also as a share of the window.
        // The far edge is tested last and wins when there is no room: size 10 in an extent of 20
        // ends at 2.
        auto place = [&](float at) {
            start = at;
            if (start < 8) start = 8;
            if (start + size > extent - 8) start = extent - size - 8;
            end = start + size;
            percent = start / extent;
            window->resize(window->width, window->height);
        };
        place(start + d);
        for (SkinTabGroup* group : window->tabGroups)
            for (SkinTab* tab : group->tabs)
                for (SkinObject* other : tab->objects) {
                    // Looked at after the move: each object linked to this one along the axis of
                    // the drag whose size there is below 5 makes the bar go back by d.
                    const bool linked = horizontal ? (other->linkLeftObject == object || other->linkRightObject == object)
                                                   : (other->linkTopObject == object || other->linkBottomObject == object);
                    if (!linked || (horizontal ? other->rect->width : other->rect->height) >= 5) continue;
                    start -= d;
                    end = start + size;
                    percent = start / extent;
                    window->resize(window->width, window->height);
                }
        return;
    }
    case SKINTYPE_RESIZEWINDOW: {
        // The cursor changes every 400 milliseconds between the two directions, as the corner
        // resizes both ways.
        setMouseCursor(int64_t(timeGetExactTime()) % 800 <= 399 ? CURSOR_RESIZE_LEFTRIGHT : CURSOR_RESIZE_UPDOWN);
        if (!held || !window) return;
        float dx = x - previousX, dy = y - previousY;
        // A step that would go below the minimum is dropped whole, not shortened: at width 405
        // with a minimum of 400, a step of -8 leaves 405.
        if (object->specifier == "horizontal" || window->width + dx < window->minWidth) dx = 0;
        if (object->specifier == "vertical" || window->height + dy < window->minHeight) dy = 0;
        SkinWindowStateInfo* state = instance(window, eventPlayer);
        // A separate window only has its steps added up in the state; one inside the frame is
        // resized at once.
        if (state && state->separateWindow) {
            state->resizeDeltaX += dx;
            state->resizeDeltaY += dy;
        } else {
            window->resize(window->width + dx, window->height + dy);
        }
        return;
    }
    case SKINTYPE_MOVEWINDOW: {
        // The window lock stops moving here; the resize case above does not ask for it.
        if (!held || lockWindows || !window) return;
        if (SkinWindowStateInfo* state = instance(window, eventPlayer)) {
            state->posX += x - previousX;
            state->posY += y - previousY;
        }
        return;
    }
    default:
        return; // list boxes and text boxes take their moves with their controls
    }
}

// Lets controllers, load objects and keys trigger a value as if a button had been clicked. There
// is no window, so a tab name without a window prefix is searched in the whole skin.
void SkinInterface::handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button) {
    if (!onMainThread()) {
        const std::string s = spec(specifier);
        queueForMainThread([=, this] { handleMouseClickSimple(value, &s, player, up, button); });
        return;
    }
    // A temporary button that lives only for this call; changes handleMouseClick makes to its
    // specifier do not reach the caller's string.
    SkinObject button1;
    button1.type = SKINTYPE_BUTTON;
    button1.value = value;
    button1.specifier = spec(specifier);
    button1.player = player;
    handleMouseClick(&button1, 0, 0, SKINACTION_DEFAULT, button, 0, nullptr, player, up);
}

void SkinInterface::handleScrollWheel(SkinObject* object, float, float, float deltaX, float deltaY) {
    if (!object || object->type != SKINTYPE_LISTBOX) return;
    if (SkinListBox* list = getListBox(object)) {
        // Command zooms the list's font while it is held now, wherever its
        // press and release went.
        list->commandDown = commandKeyDown;
        list->shiftDown = shiftKeyDown;
        list->scrollWheel(deltaX, deltaY);
    }
}

void SkinInterface::handleJogWheel(int value, const std::string* specifier, int player, double delta, double factor,
                                   double extra) {
    if (!onMainThread()) {
        const std::string s = spec(specifier);
        queueForMainThread([=, this] { handleJogWheel(value, &s, player, delta, factor, extra); });
        return;
    }
    // The step is in the value's own units and the result is held inside its range: 9 plus 2 times
    // 1.5 with a maximum of 10 gives 10.
    double number = getValueDbl(value, specifier, player) + delta * factor;
    number = std::min(number, getValueDblMax(value, specifier, player));
    number = std::max(number, getValueDblMin(value, specifier, player));
    setValueDbl(value, specifier, player, number);
}

void SkinInterface::handleSliderRelative(int value, const std::string* specifier, int player, double delta) {
    if (!onMainThread()) {
        const std::string s = spec(specifier);
        queueForMainThread([=, this] { handleSliderRelative(value, &s, player, delta); });
        return;
    }
    // Here the step is a share of the range: 0.1 on a range of -12 to 12 moves the value by 2.4.
    setValueDblRelative(value, specifier, player, getValueDblRelative(value, specifier, player) + delta);
}

void SkinInterface::noteModifierKey(int keyCode, bool up) {
    // Mac key codes; each modifier has a left and a right key that share one flag, so the flag
    // follows the latest event of either.
    if (keyCode == 58 || keyCode == 61) optionKeyDown = !up;
    if (keyCode == 54 || keyCode == 55) commandKeyDown = !up;
    if (keyCode == 56 || keyCode == 60) shiftKeyDown = !up;
}

bool SkinInterface::handleKeyPress(SkinObject* object, int keyCode, const std::string& characters, bool up,
                                   int givenPlayer) {
    // Done first, so that the flags stay right even when no object takes the key.
    noteModifierKey(keyCode, up);
    // A text box lives in the state of the player the key came for.
    if (object && object->type == SKINTYPE_TEXTBOX)
        return SkinTextBox::handleObjectKey(this, object, keyCode, characters, up, givenPlayer);
    if (!object) return false;
    if (object->type == SKINTYPE_LISTBOX) {
        SkinListBox* list = getListBox(object);
        if (!list) return false;
        if (keyCode != 53) return list->handleKeyPress(keyCode, characters.c_str(), up);
        // Escape closes the popup list, or leaves any other list.
        const int player = object->player >= 0 ? object->player : givenPlayer;
        SkinWindow* window = object->window;
        if (window && window->name == "_popupwindow") {
            // SHOWWINDOW toggles, so the popup is only told to close while it is shown; otherwise
            // the release of Escape would open it again.
            if (window->states[0].shown) {
                const std::string popup = "_popupwindow";
                handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &popup, 0, false, 1);
                handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &popup, 0, true, 1);
            }
        } else if (window && player >= 0 && player < 4) {
            window->focusObject[player] = nullptr;
        }
        // Escape counts as handled on press and release, even when there was nothing to close.
        return true;
    }
    // List boxes and text boxes take their keys with their controls.
    return false;
}
