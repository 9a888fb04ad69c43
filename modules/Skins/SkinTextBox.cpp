// The skin's text box (see SkinTextBox.h): editing keys, mouse selection,
// clipboard, held-key repeat, focus walk with Tab, drawing with caret,
// selection and scroll mark, and the masked card number.
#include "SkinTextBox.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ColorFloat.h"
#include "DesktopServices.h"
#include "KeyCodes.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "modTools.h"

namespace {

// Mac virtual key codes the box acts on.
enum {
    KEY_RETURN = 0x24, KEY_TAB = 0x30, KEY_BACKSPACE = 0x33, KEY_ESCAPE = 0x35, KEY_COMMAND_RIGHT = 0x36,
    KEY_COMMAND = 0x37, KEY_SHIFT = 0x38, KEY_SHIFT_RIGHT = 0x3C, KEY_HOME = 0x73, KEY_DELETE = 0x75,
    KEY_END = 0x77, KEY_LEFT = 0x7B, KEY_RIGHT = 0x7C
};

// What Command with a key does: the letter keys of the Mac layout (A 0x00,
// X 0x07, C 0x08, V 0x09), the codes 0x41, 0x58, 0x43 and 0x56, and 0x61:
// a key equivalent whose key code is 0 (the A key) arrives as its unshifted
// character, so Command (Ctrl) with A reaches the box as "a".
enum enCommandEdit { EDIT_SELECT_ALL, EDIT_COPY, EDIT_CUT, EDIT_PASTE };
struct tCommandKey {
    int code;
    enCommandEdit edit;
};
constexpr tCommandKey kCommandKeys[] = {
    {0x00, EDIT_SELECT_ALL}, {0x41, EDIT_SELECT_ALL}, {0x61, EDIT_SELECT_ALL}, {0x08, EDIT_COPY},
    {0x43, EDIT_COPY},       {0x07, EDIT_CUT},        {0x58, EDIT_CUT},        {0x09, EDIT_PASTE},
    {0x56, EDIT_PASTE},
};

constexpr char kCardMask[] = "****-****-****-";
constexpr uint32_t kSelectionTint = 0xFF4040;
constexpr uint32_t kScrollMarkColor = 0xF05F37;

// The parameter is unsigned so that bytes from a std::string, whose char may be signed, compare as
// 0x80 to 0xBF and not as negative numbers.
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The text's size is a valid result, as the caret may stand behind the last character. Positions
// are byte offsets, and clamping doesn't move one to a character start.
int clampTo(int position, const std::string& text) { return std::clamp(position, 0, int(text.size())); }

// The box whose held key repeats, and the clock of its last step.
SkinTextBox* gRepeating = nullptr;
// Shared by the boxes, like gRepeating: startTextBoxRepeat sets it to the time of the key press,
// and keyRepeatTick moves it on at each tick.
double gLastRepeatStep = 0;

} // namespace

// Both are in the units of timeGetExactTime. The first repeat comes once delay plus speed have
// passed since the press (more than 250 with these values), later ones follow 150 apart.
int SkinTextBox::textBoxRepeatDelay = 100;
int SkinTextBox::textBoxRepeatSpeed = 150;

// ---- UTF-8 steps ----

int SkinTextBox::strMoveRight(const std::string& text, int p, int count) {
    p = clampTo(p, text);
    const int length = int(text.size());
    for (int i = 0; i < count; ++i) {
        if (p < length) ++p;
        while (p < length && isContinuation(text[size_t(p)])) ++p;
    }
    return p;
}

// Mirror of strMoveRight: passes the continuation bytes before p, then the lead byte. In "aéb" a
// step from 3 skips A9 and then C3, ending at 1. Position 0 stays 0.
int SkinTextBox::strMoveLeft(const std::string& text, int p) {
    p = clampTo(p, text);
    while (p > 0 && isContinuation(text[size_t(p - 1)])) --p;
    if (p > 0) --p;
    return p;
}

// Removes the character that starts at p, lead byte and continuation bytes together, so no half
// character is left behind. At the end of the text nothing is removed. The position stays valid,
// since only bytes from p on go.
std::string SkinTextBox::strDelete(std::string text, int p) {
    p = clampTo(p, text);
    if (p >= int(text.size())) return text;
    size_t end = size_t(p) + 1;
    while (end < text.size() && isContinuation(text[end])) ++end;
    text.erase(size_t(p), end - size_t(p));
    return text;
}

// Finds the start of the character before p as strMoveLeft does, and erases from there to p. The
// new position is that start. Callers pass the caret as both p and newPosition, which works
// because p is a copy.
std::string SkinTextBox::strBackSpace(std::string text, int p, int* newPosition) {
    p = clampTo(p, text);
    int start = p;
    while (start > 0 && isContinuation(text[size_t(start - 1)])) --start;
    if (start > 0) --start;
    text.erase(size_t(start), size_t(p - start));
    if (newPosition) *newPosition = start;
    return text;
}

// ---- life ----

SkinTextBox::SkinTextBox(SkinInterface* skinInterface, SkinObject* textObject, int windowPlayer)
    : interface(skinInterface), object(textObject), player(windowPlayer) {
    // The mode is settled once here: 2 shows a card number through maskedCardText, 3 shows one
    // star for each byte. The card test comes first, so a card number gets mode 2 even if its
    // value is secret as well.
    if (object) {
        object->opaque = true;
        if (strIsEqualCI(object->specifier, "CreditCardNumber"))
            mode = 2;
        else if (skinInterface && skinInterface->isSecretValue(object->value, &object->specifier))
            mode = 3;
    }
}

SkinTextBox::~SkinTextBox() {
    // gRepeating is a plain pointer and may name this box. Clearing it keeps keyRepeatTick from
    // reaching a destroyed object. It is cleared whichever box it names.
    keyRepeatStop();
    // The copies may hold a card number: overwrite them before they are freed.
    std::fill(clearText.begin(), clearText.end(), '\0');
    std::fill(typedText.begin(), typedText.end(), '\0');
}

// Looks up the box without creating one. Null for a player outside 0 to 3, for a player without a
// state, and when the state's control is of another class.
SkinTextBox* SkinTextBox::of(SkinObject* textObject, int windowPlayer) {
    if (!textObject || windowPlayer < 0 || windowPlayer > 3 || !textObject->states[windowPlayer]) return nullptr;
    return dynamic_cast<SkinTextBox*>(textObject->states[windowPlayer]->control);
}

// Like of(), but makes the box on first use and keeps it in the player's state, so caret and
// selection last from one event to the next. A control of another class is left in place and gives
// null.
SkinTextBox* SkinTextBox::obtain(SkinInterface* skinInterface, SkinObject* textObject, int windowPlayer) {
    if (!textObject || windowPlayer < 0 || windowPlayer > 3 || !textObject->states[windowPlayer]) return nullptr;
    SkinObjectStateInfo* state = textObject->states[windowPlayer];
    if (!state->control) state->control = new SkinTextBox(skinInterface, textObject, windowPlayer);
    return dynamic_cast<SkinTextBox*>(state->control);
}

// ---- value and measuring ----

int SkinTextBox::valuePlayer() const { return object->player >= 0 ? object->player : player; }

// Read anew from the interface at each call; the box keeps no text of its own to edit. Positions
// from an earlier call may therefore lie beyond the text and need clampPositions.
std::string SkinTextBox::value() const {
    return interface->getEditableValueStr(object->value, &object->specifier, valuePlayer());
}

// Writes the text only. Callers set caret and selection themselves, and call
// ensureSelectionVisible afterwards, because that reads the value back.
void SkinTextBox::store(const std::string& text) {
    interface->setValueStr(object->value, &object->specifier, valuePlayer(), text);
}

// An object without a font gets the skin's "default" one, which is kept in the object, so the
// lookup is not repeated once it has succeeded. The result stays null while the object has no
// window or skin.
SkinFont* SkinTextBox::font() {
    if (!object->font && object->window && object->window->skin)
        object->font = object->window->skin->getFontHandle("default");
    return object->font;
}

// Empty text has width 0 but still needs a line height for the caret, so "T" is measured in its
// place when a height is asked for. Without a height, empty text costs no measuring at all.
float SkinTextBox::measure(const std::string& text, float* height) {
    float w = 0, h = 0;
    if (!text.empty() || height) interface->getTextSize(surface, text.empty() ? "T" : text, &w, &h, font());
    if (height) *height = h;
    return text.empty() ? 0 : w;
}

// Brings the four stored positions into 0 to text.size(). It has to run before they are used in
// substr or insert, which throw when a start lies beyond the text.
void SkinTextBox::clampPositions(const std::string& text) {
    caret = clampTo(caret, text);
    selStart = clampTo(selStart, text);
    selEnd = clampTo(selEnd, text);
    firstShown = clampTo(firstShown, text);
}

// Returns the text without the selection and leaves the caret where the selection began. The ends
// may come in either order, as a selection made leftwards has selEnd below selStart. The caller
// stores the result.
std::string SkinTextBox::removeSelection(const std::string& text) {
    const int low = clampTo(std::min(selStart, selEnd), text), high = clampTo(std::max(selStart, selEnd), text);
    caret = low;
    selStart = selEnd = 0;
    return text.substr(0, size_t(low)) + text.substr(size_t(high));
}

// ---- caret moves ----

void SkinTextBox::pressRight(const std::string& text) {
    if (shiftDown && !hasSelection()) selStart = selEnd = caret;
    caret = strMoveRight(text, caret, 1);
    // With Command the caret runs on to the next blank or the end. In "ab cd" it goes from 0 to 2,
    // then from 2 to 5: the first single step takes it off the blank it stood on.
    if (commandDown)
        while (caret < int(text.size()) && text[size_t(caret)] != ' ') caret = strMoveRight(text, caret, 1);
    if (shiftDown)
        selEnd = caret;
    else
        selStart = selEnd = 0;
    ensureSelectionVisible();
}

void SkinTextBox::pressLeft(const std::string& text) {
    if (shiftDown && !hasSelection()) selStart = selEnd = caret;
    caret = strMoveLeft(text, caret);
    // With Command the caret runs back to the start of the word. In "ab cd" from 5 it passes d and
    // c, meets the blank at 2 and steps forward to 3. From 3 the first step lands on the blank, so
    // it stays at 2; from 2 it reaches 0.
    if (commandDown && caret > 0 && caret < int(text.size()) && text[size_t(caret)] != ' ') {
        while (caret > 0 && text[size_t(caret)] != ' ') caret = strMoveLeft(text, caret);
        // The loop may also have ended at 0 on a letter. Only when it stopped on a blank must the
        // caret go one byte forward to the word's first character.
        if (text[size_t(caret)] == ' ') ++caret;
    }
    if (shiftDown)
        selEnd = caret;
    else
        selStart = selEnd = 0;
    ensureSelectionVisible();
}

// Leaves the caret and the scroll position where they are, unlike Command with A in
// handleKeyPress, which also moves the caret to the end.
void SkinTextBox::selectAll() {
    const std::string text = value();
    clampPositions(text);
    selStart = 0;
    selEnd = int(text.size());
    dirty = true;
}

void SkinTextBox::ensureSelectionVisible() {
    // Measuring needs the surface that draw() hands over. Before the first draw the scroll
    // position is left as it is.
    if (!surface) return;
    if (caret < 0) caret = 0;
    // With the caret at the start, the text is shown from its first byte, and nothing needs to be
    // measured.
    if (caret == 0) {
        if (firstShown != 0) dirty = true;
        firstShown = 0;
        return;
    }
    const std::string text = value();
    clampPositions(text);
    // The smallest character start from which the text up to the caret fits
    // the width (the caret itself at the latest). Only the end of the text
    // before the caret can fit, so a window of it ending at the caret is
    // measured from every start at once, twice as long each time until its
    // first start is too wide or it reaches the text's start: time in
    // proportion to what fits, not to the text.
    const float width = object->rect->width;
    // widths[i] is used as the width from byte from + i up to the caret. With the caret at 200 the
    // windows start at 136, then at 72, then at 0, unless one is already wider than the box.
    std::vector<float> widths;
    int from = caret;
    for (int length = 64;; length *= 2) {
        from = std::max(0, caret - length);
        while (from > 0 && isContinuation(text[size_t(from)])) --from;
        if (interface)
            interface->getTextSuffixWidths(surface, text.substr(size_t(from), size_t(caret - from)), &widths, font());
        // Guarantees an entry for every index read below, including the one at the caret. Entries
        // that were not filled in count as 0, which means they fit.
        widths.resize(size_t(caret - from) + 1, 0.0f);
        if (from == 0 || widths[0] > width) break;
    }
    // Moves right past starts that are inside a character or still too wide. It stops at the caret
    // at the latest, so firstShown never passes the caret.
    int first = from;
    while (first < caret &&
           ((first > 0 && isContinuation(text[size_t(first)])) || widths[size_t(first - from)] > width))
        ++first;
    if (firstShown != first) dirty = true;
    firstShown = first;
}

// ---- mouse ----

void SkinTextBox::handleMouseMove(float, float, int, int) {}

// Ends the state before first focus. For a card number it keeps the text as it was at that moment,
// which maskedCardText later compares with the edited text.
void SkinTextBox::takeFocus(const std::string& text) {
    notYetFocused = false;
    if (mode == 2) clearText = text;
}

void SkinTextBox::handleMouseClick(float x, float, int button, int, bool up) {
    if (interface) shiftDown = interface->shiftKeyDown;
    const std::string text = value();
    clampPositions(text);
    // The first click puts the caret at the end before anything else, so a Shift click selects
    // from the end of the text to the pointer.
    if (notYetFocused) {
        caret = int(text.size());
        selStart = selEnd = 0;
        takeFocus(text);
    }
    // Kept because the caret is overwritten below, while a Shift click needs the old place as the
    // fixed end of its selection.
    const int before = caret;
    // Caret to the nearer character boundary of the shown text; right of the
    // last one, or left of the box, to the end.
    const size_t base = firstShown > 0 && firstShown < int(text.size()) ? size_t(firstShown) : 0;
    const size_t shown = text.size() - base;  // bytes from base on
    const float left = object->rect->x1;
    // The width of every prefix of the shown text up to the pointer, from
    // one measuring of a window of it, twice as long each time until it
    // reaches past the pointer or holds the whole text: time in proportion
    // to the text left of the pointer (the rest is not even copied).
    std::vector<float> widths;
    // The window is a byte count from base, lengthened to a character end so that no character is
    // cut. For 100 bytes shown, the first pass measures 64 and the second, if the pointer lies
    // further right, all 100.
    size_t window = 0;
    for (size_t length = 64;; length *= 2) {
        window = std::min(shown, length);
        while (window < shown && isContinuation(text[base + window])) ++window;
        if (interface) interface->getTextPrefixWidths(surface, text.substr(base, window), &widths, font());
        widths.resize(window + 1, 0.0f);
        if (window == shown || left + widths[window] > x) break;
    }
    // The end of the text is the default, and stays if no character's span holds x.
    int at = int(text.size());
    float previous = left;
    for (int i = int(base), end = i; end < int(base + window); i = end) {
        end = strMoveRight(text, i, 1);
        const float boundary = left + widths[size_t(end) - base];
        // The nearer edge wins, and a tie goes to the right. With an edge at 10 and the next at
        // 18, x = 13 gives the left one (3 against 5), x = 15 the right one (5 against 3).
        if (x >= previous && x <= boundary) {
            at = x - previous < boundary - x ? i : end;
            break;
        }
        previous = boundary;
    }
    caret = at;
    // Selects the whole text, while the caret stays at the clicked place.
    if (button == 4) {
        selStart = 0;
        selEnd = int(text.size());
    } else if (shiftDown) {
        if (!hasSelection()) selStart = before;
        selEnd = caret;
    } else if (!up) {
        // A press starts an empty selection at the caret. The release then moves selEnd if nothing
        // is selected yet, so pressing at 2 and releasing at 6 selects 2 to 6.
        selStart = selEnd = caret;
    } else if (!hasSelection()) {
        selEnd = caret;
    }
    dirty = true;
}

// ---- keys ----

void SkinTextBox::focusNextField(bool backwards) {
    SkinWindow* window = object->window;
    if (!window || player < 0 || player > 3) return;
    // The walk follows the order of the window's tab groups and, within each, the objects of the
    // tab current for this player. Objects on other tabs are not reached.
    std::vector<SkinObject*> walk;
    for (SkinTabGroup* group : window->tabGroups)
        if (SkinTab* tab = group ? group->getCurrentTab(player) : nullptr)
            walk.insert(walk.end(), tab->objects.begin(), tab->objects.end());
    // Reversing the list lets the one forward search below serve both directions.
    if (backwards) std::reverse(walk.begin(), walk.end());
    const auto self = std::find(walk.begin(), walk.end(), object);
    if (self == walk.end()) return;
    // The search starts behind this object and does not wrap round: from the last field the focus
    // stays where it is.
    for (auto it = self + 1; it != walk.end(); ++it)
        if ((*it)->type == SKINTYPE_TEXTBOX || (*it)->type == SKINTYPE_PLAYLIST) {
            window->focusObject[player] = *it;
            return;
        }
}

bool SkinTextBox::handleKeyPress(int key, const std::string& keyText, bool up) {
    // Shift and Command are the interface's: released while another object
    // had the keys, they are released here too.
    if (interface) {
        interface->noteModifierKey(key, up);
        shiftDown = interface->shiftKeyDown;
        commandDown = interface->commandKeyDown;
    }
    if (key == KEY_SHIFT || key == KEY_SHIFT_RIGHT) shiftDown = !up;
    if (key == KEY_COMMAND || key == KEY_COMMAND_RIGHT) commandDown = !up;
    // A release of whichever key ends the hold, so the next doUpdates stops the repeat. It returns
    // false and changes no text.
    if (up) {
        heldKey = -1;
        dirty = true;
        return false;
    }
    heldKey = key;
    lastKeyTime = timeGetExactTime();
    std::string text = value();
    clampPositions(text);
    bool used = true;
    switch (key) {
    case KEY_RETURN:
        // Return is left to the caller; handleObjectKey uses the false result to run an input
        // box's command.
        used = false;
        break;
    case KEY_TAB:
        focusNextField(shiftDown);
        break;
    case KEY_BACKSPACE:
    case KEY_DELETE:
        // A selection is removed as a whole and no further character goes with it. Repeats after
        // that delete single characters.
        if (hasSelection())
            text = removeSelection(text);
        else if (key == KEY_BACKSPACE && caret > 0)
            text = strBackSpace(text, caret, &caret);
        else if (key == KEY_DELETE && caret < int(text.size()))
            text = strDelete(text, caret);
        store(text);
        ensureSelectionVisible();
        // Called after the edit, as in the other repeating keys. It counts from lastKeyTime, which
        // was set when the press came in.
        startTextBoxRepeat();
        break;
    case KEY_LEFT:
        pressLeft(text);
        startTextBoxRepeat();
        break;
    case KEY_RIGHT:
        pressRight(text);
        startTextBoxRepeat();
        break;
    case KEY_HOME:
    case KEY_END: {
        const int to = key == KEY_HOME ? 0 : int(text.size());
        if (shiftDown) {
            // Has to come before the caret moves, as the old caret is the fixed end of the
            // selection. An existing selection keeps its start and only changes its end.
            if (!hasSelection()) selStart = caret;
            selEnd = to;
        } else {
            selStart = selEnd = 0;
        }
        caret = to;
        ensureSelectionVisible();
        break;
    }
    default: {
        if (commandDown) {
            const tCommandKey* command = nullptr;
            for (const tCommandKey& k : kCommandKeys)
                if (k.code == key) command = &k;
            // Command with a key outside the table types nothing and is reported as unused.
            if (!command) {
                used = false;
                break;
            }
            // Both lie within the text, since clampPositions ran above, so the substr calls below
            // cannot throw.
            const int low = std::min(selStart, selEnd), high = std::max(selStart, selEnd);
            switch (command->edit) {
            case EDIT_SELECT_ALL:
                caret = int(text.size());
                selStart = 0;
                selEnd = caret;
                ensureSelectionVisible();
                break;
            case EDIT_COPY:
            case EDIT_CUT:
                if (!hasSelection()) break;
                // Cut removes the text only once the clipboard holds it.
                if (setClipboardText(text.substr(size_t(low), size_t(high - low))) && command->edit == EDIT_CUT) {
                    text = removeSelection(text);
                    store(text);
                    ensureSelectionVisible();
                }
                break;
            case EDIT_PASTE: {
                const std::string pasted = getClipboardText();
                // Leaves before the selection is touched: pasting an empty clipboard deletes
                // nothing.
                if (pasted.empty()) break;
                if (hasSelection()) {
                    // Pasted text that replaces a selection becomes the new selection, with the
                    // caret at its end. Pasting "xyz" over bytes 2 to 4 selects 2 to 5. Without a
                    // selection it is inserted at the caret and not selected.
                    text = text.substr(0, size_t(low)) + pasted + text.substr(size_t(high));
                    selStart = low;
                    selEnd = low + int(pasted.size());
                    caret = selEnd;
                } else {
                    text.insert(size_t(caret), pasted);
                    caret += int(pasted.size());
                }
                store(text);
                ensureSelectionVisible();
                break;
            }
            }
            break;
        }
        if (keyText.empty()) {
            used = false;
            break;
        }
        // Named keys (F1, arrows without a use here, ...) type nothing; the
        // space bar's name is long but it types its blank.
        if (getKeyCodeString(key).size() >= 2 && keyText[0] != ' ') return false;
        typedText = keyText;
        // Must precede the insertion, because removeSelection moves the caret to where the new
        // text belongs.
        if (hasSelection()) text = removeSelection(text);
        text.insert(size_t(caret), typedText);
        caret += int(typedText.size());
        store(text);
        ensureSelectionVisible();
        // Starts the time during which maskedCardText treats the number as being edited.
        lastTypeTime = timeGetExactTime();
        startTextBoxRepeat();
        break;
    }
    }
    clampPositions(text);
    dirty = true;
    return used;
}

bool SkinTextBox::handleObjectKey(SkinInterface* ui, SkinObject* textObject, int key, const std::string& keyText,
                                  bool up, int windowPlayer) {
    // The box is made here if the key is the first thing to reach this object for the player.
    SkinTextBox* box = obtain(ui, textObject, windowPlayer);
    if (!box) return false;
    const bool used = box->handleKeyPress(key, keyText, up);
    if (!used && !up && key == KEY_RETURN && textObject->value == SKINVALUE_OPTION &&
        textObject->specifier == "inputbox") {
        // Once, on the key going down: the release must not run it again.
        const tSkinDialogRequest command = ui->pendingDialog();
        const std::string specifier = strreplace(command.specifier, "%value%", ui->inputText());
        ui->handleMouseClickSimple(command.value, &specifier, command.player, false, SKINBUTTON_LEFT);
        ui->handleMouseClickSimple(command.value, &specifier, command.player, true, SKINBUTTON_LEFT);
        const std::string inputWindow = "_inputbox";
        ui->handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &inputWindow, 0, false, SKINBUTTON_LEFT);
        ui->handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &inputWindow, 0, true, SKINBUTTON_LEFT);
        return used;
    }
    if (key == KEY_ESCAPE && !up) {
        // The focus may be held in the slot of the window's player or of the object's own. Each is
        // cleared only if it names this object, so another object's focus stays.
        if (SkinWindow* window = textObject->window)
            for (int p : {windowPlayer, textObject->player})
                if (p >= 0 && p < 4 && window->focusObject[p] == textObject) window->focusObject[p] = nullptr;
        // Sends the box a release as well, so that heldKey becomes -1 and no repeat goes on after
        // the focus is gone.
        box->handleKeyPress(key, keyText, true);
        return true;
    }
    return used;
}

// ---- held-key repeat ----

void SkinTextBox::startTextBoxRepeat() {
    // One box repeats at a time; a new press takes over from the previous box. The negative start
    // makes the wait before the first repeat longer than between later ones.
    gRepeating = this;
    repeatTime = -textBoxRepeatDelay;
    gLastRepeatStep = lastKeyTime;
}

bool SkinTextBox::keyRepeatStop() {
    const bool ran = gRepeating != nullptr;
    gRepeating = nullptr;
    return ran;
}

SkinTextBox* SkinTextBox::repeatingBox() { return gRepeating; }

void SkinTextBox::keyRepeatTick() {
    SkinTextBox* box = gRepeating;
    if (!box) return;
    // The elapsed time is taken and the clock moved on before the step, so time is neither lost
    // nor counted twice between ticks.
    const double now = timeGetExactTime();
    const double ms = now - gLastRepeatStep;
    gLastRepeatStep = now;
    // A box that lost the focus gets no release event here, so its key is let go; doUpdates then
    // returns false and the repeat ends.
    if (!box->hasKeyFocus()) box->heldKey = -1;
    // The second test keeps the repeat of a box that became gRepeating during the step.
    if (!box->doUpdates(ms) && gRepeating == box) gRepeating = nullptr;
}

bool SkinTextBox::doUpdates(double ms) {
    repeatTime += ms;
    std::string text = value();
    clampPositions(text);
    if (heldKey != KEY_BACKSPACE && heldKey != KEY_DELETE && heldKey != KEY_LEFT && heldKey != KEY_RIGHT) {
        repeatTime = 0;
        return false;
    }
    // A late tick catches up in several steps. 600 after the press repeatTime is -100 + 600 = 500,
    // which gives steps at 500, 350 and 200 and leaves 50 for the next tick.
    while (repeatTime > textBoxRepeatSpeed) {
        switch (heldKey) {
        case KEY_BACKSPACE:
            if (caret > 0) {
                // The local text is updated along with the stored one, as further steps in this
                // loop go on from it.
                text = strBackSpace(text, caret, &caret);
                store(text);
                ensureSelectionVisible();
            }
            break;
        case KEY_DELETE:
            if (caret < int(text.size())) {
                text = strDelete(text, caret);
                store(text);
                ensureSelectionVisible();
            }
            break;
        case KEY_LEFT:
            pressLeft(text);
            break;
        default:
            pressRight(text);
            break;
        }
        dirty = true;
        repeatTime -= textBoxRepeatSpeed;
    }
    clampPositions(text);
    return true;
}

// ---- focus and drawing ----

bool SkinTextBox::hasKeyFocus() const {
    return object->window && player >= 0 && player < 4 && object->window->focusObject[player] == object;
}

bool SkinTextBox::isDirty() {
    // The caret blinks with the clock alone, without an event, so a focused box asks for redrawing
    // once its state's scrollTime is more than 100 old.
    if (hasKeyFocus() && player >= 0 && player < 4 && object->states[player] &&
        timeGetExactTime() - object->states[player]->scrollTime > 100)
        dirty = true;
    return dirty;
}

bool SkinTextBox::caretShown(double now) const {
    SkinWindow* window = object->window;
    if (!window || !window->skin || window->skin->focusWindow != window || !hasKeyFocus()) return false;
    // Blinks by the clock, shown in the first half of each 1000: at 12300 it shows, at 12700 not.
    // While a key is held, and for 500 after a press, it stays on so that it can be followed as it
    // moves.
    return heldKey != -1 || now - lastKeyTime < 500 || std::fmod(std::floor(now), 1000.0) <= 499;
}

std::string SkinTextBox::maskedCardText(const std::string& shown, double now) const {
    // A number never typed into here counts as untouched, also in the
    // program's first seconds.
    const bool untouched = lastTypeTime <= 0 || now - lastTypeTime > 7000;
    // At least 19 characters are needed, as in four groups of four with dashes: 15 from the mask
    // and the last 4 in clear.
    if (untouched && shown.size() > 18) return kCardMask + shown.substr(shown.size() - 4);
    if (isLeft(shown, clearText) || isLeft(clearText, shown)) {
        // When one text begins the other, their common part is masked, up to the mask's 15
        // characters, and the length is kept. With 19 characters at focus and 10 left, 10 are
        // masked. With an empty clearText n is 0 and the typed digits show.
        const size_t n = std::min({size_t(15), clearText.size(), shown.size()});
        return std::string(kCardMask, n) + shown.substr(n);
    }
    return shown;
}

void SkinTextBox::draw(CPicture* target) {
    // Comes first, since ensureSelectionVisible and measure below use it, as do key and mouse
    // events until the next draw.
    surface = target;
    if (object->drawType < 0) {
        dirty = false;
        return;
    }
    const double now = timeGetExactTime();
    std::string text = value();
    clampPositions(text);
    const bool showCaret = caretShown(now);
    // Focus that came without a click, by Tab for instance, is noticed here when the caret first
    // shows, and puts the caret at the end.
    if (showCaret && notYetFocused) {
        caret = int(text.size());
        ensureSelectionVisible();
        takeFocus(text);
    }
    // The value may have become shorter since the last draw; showing it from its start avoids an
    // empty box.
    if (firstShown >= int(text.size())) firstShown = 0;
    std::string shown = text.substr(size_t(firstShown));
    if (mode == 2) shown = maskedCardText(shown, now);
    if (mode == 3) shown.assign(shown.size(), '*'); // byte for byte: caret positions stay valid
    const int shownLength = int(shown.size());

    const SkinRect* r = object->rect;
    const float x1 = r->x1, y1 = r->y1, x2 = r->x2, y2 = r->y2, width = r->width;
    if (!object->colorSet[1]) object->colors[1] = 0xFFFFFF;
    const uint32_t background = object->colors[1];
    interface->fillRectangle(target, int(x1), int(y1), int(x2), int(y2), background);

    if (hasSelection()) {
        // Positions count from the start of the whole text, shown from firstShown. With firstShown
        // 3, a selection from 1 to 5 becomes 0 to 2.
        const int a = std::clamp(std::min(selStart, selEnd) - firstShown, 0, shownLength);
        const int b = std::clamp(std::max(selStart, selEnd) - firstShown, 0, shownLength);
        float h = 0;
        float wa = measure(shown.substr(0, size_t(a)));
        float wb = measure(shown.substr(0, size_t(b)), &h);
        if (wa >= width) wa = width - 1;
        if (wb >= width) wb = width - 1;
        interface->fillRectangle(target, int(x1 + wa), int(y1) + 1, int(x1 + wb) + 1, int(y1 + h) - 1,
                                 getColorMix(background, kSelectionTint, 0.5f));
    }

    if (showCaret) {
        const int d = caret - firstShown;
        float ch = 0;
        float cx = measure(d <= 0 ? std::string() : shown.substr(0, size_t(std::min(d, shownLength))), &ch);
        // Without a usable text height the caret takes the box's height, and it is never taller
        // than the box.
        if (ch < 1) ch = (y2 - y1) - 1;
        if (ch > y2 - y1) ch = y2 - y1;
        if (cx >= width - 1) cx = width - 2;
        cx = std::max(0.0f, cx - 2);
        const int dt = object->drawType;
        // These draw types count from the middle of the box and add half the measured width: for a
        // width of 200 and cx 40 the caret is at 120, for others at 40.
        const int left = dt == 1 || dt == 2 || dt == 3 || dt == 7 ? int(x1 + width / 2 + cx / 2) : int(x1 + cx);
        interface->fillRectangle(target, left, int(y1) + 1, left + 1, int(y1 + ch) - 1, object->colors[0]);
    }

    const float tw = measure(shown);
    if (tw >= width || (firstShown > 0 && tw > 0)) {
        // The mark shows which part of the text is in view. With 100 bytes from byte 20 on, width
        // 200 and tw 400, f0 is 0.2 and f1 is 0.8 * 200 / 400 = 0.4, so it runs from 40 to 120.
        const double f0 = double(firstShown) / double(shownLength + firstShown);
        double f1 = (1 - f0) * width / tw;
        if (f0 + f1 > 0.999) f1 = 0.999 - f0;
        interface->fillRectangle(target, int(x1 + width * f0), int(y2 - 1), int(x1 + width * (f0 + f1)), int(y2),
                                 getColorMix(kScrollMarkColor, background, 0.7f));
    }

    // Drawn last, so the text lies over the background, selection and caret.
    if (SkinFont* f = font()) interface->drawText(target, shown, object, player, interface->objectTextColor(object, valuePlayer(), player, false), f);
    // Cleared at the end because ensureSelectionVisible may have set it during this draw.
    dirty = false;
}
