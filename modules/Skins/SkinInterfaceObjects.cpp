// Object drawing of the base skin interface: what makes an object dirty, and
// the looks of texts, buttons, sliders, knobs and LED bars by draw type.
//
// Two players are in play for every object: the window player (the window
// copy being drawn), which selects the object's state, and the value player
// (the object's own player when it has a valid one, else the window player),
// for which values are asked. Coordinates handed to the integer primitives
// are truncated after the arithmetic. Main thread, inside window drawing.
#include "SkinInterface.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ColorFloat.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"
#include "modTools.h"

namespace {

bool usable(const SkinImageRef* ref) { return ref && ref->picture; }

// The bound 4 is the size of the per-player state slots read here. The result is null for a player
// outside 0 to 3 and for an empty slot, so callers test it before use.
SkinObjectStateInfo* stateOf(SkinObject* object, int player) {
    return player >= 0 && player < 4 ? object->states[player] : nullptr;
}

// The list box kept in a player's state of a list object; null when there
// is none yet (or the state holds another control).
SkinListBox* listBoxOf(SkinObject* object, int player) {
    SkinObjectStateInfo* state = stateOf(object, player);
    // dynamic_cast gives null both for a null control and for a control of another class, so
    // callers need one test for the two cases.
    return state ? dynamic_cast<SkinListBox*>(state->control) : nullptr;
}

// The object's font, or the skin's "default" when it has none (null when
// the object belongs to no skin).
SkinFont* fontOf(SkinObject* object) {
    // The font found by name is returned without being stored in the object. drawObjectText does
    // store it.
    if (object->font) return object->font;
    if (object->window && object->window->skin) return object->window->skin->getFontHandle("default");
    return nullptr;
}

// The LEDs of an LED bar (slider draw types 10 to 12): how many fit, and
// which are lit at a position. The drawing and the change test share them,
// so that a value that moves within one LED is seen to change nothing.
struct LedBar {
    // n keeps its fraction, since the LED boundaries are computed as i / n. A bar 100 pixels long
    // with LEDs of 8 pixels gives n = 12.5 and count = 13.
    float n = 0;   // LEDs along the bar (the last may be cut)
    int count = 0; // LEDs drawn
};

// Fills the bar and returns true when there is a usable LED picture and both sizes are above zero.
// The size tests come before the division, which would otherwise give an infinite or undefined
// count. On false the bar keeps its zeros, so callers must not divide by its n.
bool ledBarOf(const SkinObject* object, LedBar* bar) {
    const SkinImageRef* led = object->additionalPics[0];
    const SkinRect* r = object->rect;
    if (!usable(led) || led->rect->width <= 0 || led->rect->height <= 0 || r->width <= 0 || r->height <= 0)
        return false;
    // Positions and boundaries in single precision, as the position is.
    bar->n = r->direction == 0 ? r->width / led->rect->width : r->height / led->rect->height;
    // Bounded: a rectangle can hold at most as many LEDs as it has pixels.
    bar->count = std::max(1, int(std::ceil(std::min(bar->n, 65536.0f))));
    return true;
}

// Type 11 lights the LED that contains the position, the other types light a run from the start.
// With n = 10 and f = 0.35, type 11 lights LED 3 and the others LEDs 0 to 3. Both ends count for
// type 11, so f = 0.5 lights LEDs 4 and 5. For the run, f = 0 lights none, because the test is a
// strict "greater".
bool ledLit(int type, const LedBar& bar, int i, float f) {
    const float from = float(i) / bar.n, to = float(i + 1) / bar.n;
    return type == 11 ? (from <= f && f <= to) : f > from;
}

// A picture knob's turn (radians) at a position from 0 to 1, and the turn
// by which its turned picture may lag behind before it is turned again.
double knobTurn(double position) { return 6.28318 * position + 3.14159; }
// This is a thirty-sixth of the full turn used above, about 10 degrees, so a position must move by
// more than about 0.028 before the picture is turned again.
constexpr double kKnobTurnStep = 0.17453278;

// Blits a reference's region at its own size at (x, y).
void blitRef(SkinInterface* skin, CPicture* target, float x, float y, const SkinImageRef* ref) {
    skin->bitblt(target, int(x), int(y), int(ref->rect->width), int(ref->rect->height), ref->picture,
                 int(ref->rect->x1), int(ref->rect->y1));
}

} // namespace

// The limit comes from the value, not from the object, because the number of players can differ
// between values. If getMaxPlayer gives 2, an object player of 2 is out of range and the window
// player is used.
int SkinInterface::valuePlayerOf(SkinObject* object, int windowPlayer) {
    if (object->player >= 0 && object->player < getMaxPlayer(object->value)) return object->player;
    return windowPlayer;
}

bool SkinInterface::ledStateOf(SkinObject* object, int valuePlayer, double* state) {
    const int type = object->drawType;
    LedBar bar;
    if (object->type != SKINTYPE_SLIDER || type < 10 || type > 12 || !ledBarOf(object, &bar) || bar.count > 52)
        return false;
    // The position must be derived just as in drawObjectSlider, with the same narrowing to float
    // and the same inversion. Otherwise the bits could differ from the LEDs drawn near a boundary.
    float f = float(getValueDblRelative(object->value, &object->specifier, valuePlayer));
    if (object->invert) f = 1 - f;
    if (!std::isfinite(f)) {
        *state = std::nan(""); // drawn as nothing, and compared as changed, as a number that is not one
        return true;
    }
    double lit = 0; // bit i for LED i: exact in a double up to 52 LEDs
    for (int i = 0; i < bar.count; ++i)
        if (ledLit(type, bar, i, f)) lit += std::ldexp(1.0, i);
    *state = lit;
    return true;
}

// Draws one object for one window copy and then clears its dirty flag. The state of the window
// player decides whether drawing is needed, while the valuePlayer worked out here is handed on for
// asking values. A null object or a player without a state draws nothing.
void SkinInterface::drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window) {
    SkinObjectStateInfo* state = object ? stateOf(object, windowPlayer) : nullptr;
    if (!state) return;
    const int valuePlayer = valuePlayerOf(object, windowPlayer);
    // In a partial redraw a clean object keeps the pixels it has. In a full redraw the flag is
    // ignored.
    if (partialRedraw && !state->dirty) return;
    switch (object->type) {
    case SKINTYPE_TEXT:
    case SKINTYPE_TEXTPERCENTAGE:
        drawObjectText(target, object, valuePlayer, windowPlayer);
        break;
    case SKINTYPE_BUTTON:
        drawObjectButton(target, object, valuePlayer, windowPlayer, window);
        break;
    case SKINTYPE_SLIDER:
        drawObjectSlider(target, object, valuePlayer, windowPlayer);
        break;
    case SKINTYPE_KNOB:
        // The negative position tells drawObjectKnob to ask for the value itself. Sliders of draw
        // type 3 pass their own position instead.
        drawObjectKnob(target, object, valuePlayer, windowPlayer, -1.0);
        break;
    case SKINTYPE_LISTBOX: {
        // The list lives in the value player's state; without one it is asked
        // for and nothing is drawn in this frame.
        SkinObjectStateInfo* valueState = stateOf(object, valuePlayer);
        if (!valueState) break;
        // The list is resized before each drawing, so it follows a changed object rectangle. A
        // control of another class is neither drawn nor replaced, since a new list is stored only
        // in an empty slot.
        if (SkinListBox* list = listBoxOf(object, valuePlayer)) {
            list->resize(object->rect);
            list->draw(target, object);
        } else if (!valueState->control) {
            valueState->control = getListBox(object);
        }
        break;
    }
    case SKINTYPE_TEXTBOX:
        // The text box lives in the window player's state.
        if (SkinTextBox* box = SkinTextBox::obtain(this, object, windowPlayer)) box->draw(target);
        break;
    default:
        break;
    }
    // The flag is cleared even if the object drew nothing, for example for want of a picture. It
    // takes another call of setDirty before a partial redraw tries again.
    state->dirty = false;
}

// Compares what the object would show now with what was seen at the last check, and marks it dirty
// on a difference. The last seen values are stored here and not on drawing, so one change is
// reported once and the dirty flag carries it until drawObject clears it.
void SkinInterface::updateDirty(SkinObject* object, int windowPlayer) {
    SkinObjectStateInfo* state = object ? stateOf(object, windowPlayer) : nullptr;
    if (!state) return;
    const int valuePlayer = valuePlayerOf(object, windowPlayer);
    bool changed = state->mouseOver != state->lastMouseOver || state->pressed != state->lastPressed;
    state->lastMouseOver = state->mouseOver;
    state->lastPressed = state->pressed;

    // Stores the new text as well as comparing it. The stored text is also read below, by the test
    // for text wider than its rectangle.
    auto compareText = [&] {
        const std::string text = getValueStr(object->value, &object->specifier, valuePlayer);
        if (text != state->lastText) {
            state->lastText = text;
            changed = true;
        }
    };
    switch (object->type) {
    case SKINTYPE_TEXT:
    case SKINTYPE_TEXTBOX: {
        compareText();
        // The value and the focus are added into one number from 0 to 2, so that gaining or losing
        // the focus alone also counts as a change. A constant counts as off without being asked.
        int on = object->value == SKINVALUE_CONSTANT
                     ? 0
                     : (getValueBool(object->value, &object->specifier, valuePlayer, object->window) ? 1 : 0);
        // The focus object is recorded per window player by the input.
        if (object->window && object->window->focusObject[windowPlayer] == object) ++on;
        if (on != state->lastOnState) {
            state->lastOnState = on;
            changed = true;
        }
        // The text box is asked only while nothing else has changed, so this assignment cannot
        // overwrite an earlier true.
        if (!changed && object->type == SKINTYPE_TEXTBOX)
            if (SkinTextBox* box = SkinTextBox::obtain(this, object, windowPlayer)) changed = box->isDirty();
        // For these draw types a text wider than its rectangle is redrawn at every check, even
        // when the text itself stays the same. An empty text is left out, whatever width is still
        // stored.
        if ((object->drawType == 3 || object->drawType == 8 || object->drawType == 9) && !state->lastText.empty() &&
            state->textWidth > object->rect->width)
            changed = true;
        break;
    }
    case SKINTYPE_BUTTON: {
        const int on = getValueBool(object->value, &object->specifier, valuePlayer, object->window) ? 1 : 0;
        if (on != state->lastOnState) {
            state->lastOnState = on;
            changed = true;
        }
        // With an empty name the caption can come from the value, so its text has to be compared
        // too. With a name set, the value's text is not shown and asking for it would be wasted.
        if ((object->drawType == 6 || object->drawType == 7) && object->name.empty()) compareText();
        break;
    }
    case SKINTYPE_SLIDER:
    case SKINTYPE_KNOB: {
        // An LED bar compares which of its LEDs are lit, other objects the number.
        double number = 0;
        if (!ledStateOf(object, valuePlayer, &number))
            number = getValueDbl(object->value, &object->specifier, valuePlayer);
        // NaN differs from everything, itself included, so an object whose number is NaN is marked
        // at every check. When the number is the same, the mouse comparison made at the top still
        // decides after the switch.
        if (number != state->lastNumber || std::isnan(number)) {
            state->lastNumber = number;
            object->setDirty(windowPlayer);
            return;
        }
        break;
    }
    case SKINTYPE_LISTBOX: {
        // The list is looked up under the value player, but the dirty mark goes to the window
        // player, whose flag drawObject tests. A missing list counts as dirty, because drawObject
        // is where it gets created.
        SkinListBox* list = listBoxOf(object, valuePlayer);
        if (list) list->lastDrawTime = timeGetExactTime(); // the application's "shown recently"
        if (!list || list->isDirty()) {
            object->setDirty(windowPlayer);
            return;
        }
        break;
    }
    default:
        // Types without a comparison of their own, percentage texts among them, are marked at
        // every check if canGetDirty allows it. The mouse comparison plays no part here, because
        // of the return that follows.
        if (canGetDirty(object)) object->setDirty(windowPlayer);
        return;
    }
    if (changed) object->setDirty(windowPlayer);
}

void SkinInterface::drawObjectText(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer) {
    if (object->drawType < 0) return;
    SkinObjectStateInfo* state = stateOf(object, windowPlayer);
    if (!state) return;
    // The default font is stored in the object, so the lookup by name is done once as long as it
    // succeeds.
    if (!object->font && object->window && object->window->skin)
        object->font = object->window->skin->getFontHandle("default");
    std::string text;
    if (object->type == SKINTYPE_TEXTPERCENTAGE) {
        const double r = getValueDblRelative(object->value, &object->specifier, valuePlayer);
        const double percent = r * 100;
        // The clamp comes before the conversion, since converting a double beyond the int range is
        // undefined; NaN and infinity become 0. The fraction is cut, not rounded: 0.056 gives 5,
        // and 0.999 gives 99, so 100 appears only when the value is really reached.
        const int whole = std::isfinite(percent) ? int(std::clamp(percent, -1e9, 1e9)) : 0;
        text = prePad(intToStr(whole), 2, "0") + "%";
    } else {
        text = getValueStr(object->value, &object->specifier, valuePlayer);
    }
    const uint32_t color = objectTextColor(object, valuePlayer, windowPlayer, true);
    if (object->font) drawText(target, text, object, windowPlayer, color, object->font);
}

// Picks the text colour by draw type and state. A state whose colour is not set is passed over and
// the next one is tried, ending at colour 0. With just colours 0 and 1 set, a pressed object of
// type 5 under the mouse gets colour 1, as the rule for pressed needs colour 3.
uint32_t SkinInterface::objectTextColor(SkinObject* object, int valuePlayer, int windowPlayer, bool constantIsOff) {
    const uint32_t* c = object->colors;
    const bool* set = object->colorSet;
    const SkinObjectStateInfo* state = stateOf(object, windowPlayer);
    auto on = [&] { return getValueBool(object->value, &object->specifier, valuePlayer, object->window); };
    switch (object->drawType) {
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
        // The set flag is tested first, so the value is not asked when its answer could not change
        // the colour.
        return set[1] && on() ? c[1] : c[0];
    case 5:
    case 6:
    case 7:
        if (state && state->pressed && set[3]) return c[3];
        if (state && state->mouseOver && set[1]) return c[1];
        // Being on has its own colour 2 and falls back to colour 1, the one for mouse over.
        // constantIsOff lets a caller treat constant texts as off, as drawObjectText does.
        if ((set[1] || set[2]) && !(constantIsOff && object->value == SKINVALUE_CONSTANT) && on())
            return set[2] ? c[2] : c[1];
        return c[0];
    default:
        return c[0];
    }
}

void SkinInterface::drawObjectButton(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer,
                                     SkinWindow* window) {
    SkinObjectStateInfo* state = stateOf(object, windowPlayer);
    if (!state) return;
    const SkinRect* r = object->rect;
    const float L = r->x1, T = r->y1, R = r->x2, B = r->y2, W = r->width, H = r->height;
    SkinImageRef* const* pic = object->additionalPics; // P1..P4 are pic[0]..pic[3]
    const bool pressed = state->pressed, over = state->mouseOver;
    // The value is asked when the lambda is called, so draw types and rules that do not depend on
    // it cost no query.
    auto on = [&] { return getValueBool(object->value, &object->specifier, valuePlayer, window); };
    // The caption is the tooltip after its "*-*" mark, else the name, else the value's text. A
    // tooltip "*-*Play" shows "Play" even if the object has a name.
    auto caption = [&] {
        if (isLeft(object->tooltip, "*-*")) return object->tooltip.substr(3);
        if (!object->name.empty()) return object->name;
        return getValueStr(object->value, &object->specifier, valuePlayer);
    };
    auto fill = [&](double x1, double y1, double x2, double y2, uint32_t color) {
        fillRectangle(target, int(x1), int(y1), int(x2), int(y2), color);
    };
    auto gradient = [&](double x1, double y1, double x2, double y2, uint32_t c1, uint32_t c2, bool horizontal) {
        fillRectangleGradient(target, int(x1), int(y1), int(x2), int(y2), c1, c2, horizontal);
    };

    switch (object->drawType) {
    case 0:
    case 1:
    case 3: {
        // Picture states: the first rule whose picture is usable.
        struct Rule {
            int when; // 0 always, 1 pressed, 2 over, 3 on
            int pic;
        };
        // The rows serve draw types 0, 1 and 3, and their order is the priority. Type 1 reads:
        // pressed P2, on P3, over P1, otherwise P4. A pressed button without a usable P2 goes on
        // to the next rules, so it may show its on or over picture. The -1 ends the shorter row.
        static const Rule rules[3][4] = {{{1, 1}, {2, 0}, {0, 2}, {0, -1}},
                                         {{1, 1}, {3, 2}, {2, 0}, {0, 3}},
                                         {{1, 3}, {3, 2}, {2, 0}, {0, 1}}};
        const Rule* row = rules[object->drawType == 0 ? 0 : object->drawType == 1 ? 1 : 2];
        for (int i = 0; i < 4; ++i) {
            const Rule& rule = row[i];
            if (rule.pic < 0) break;
            const bool applies = rule.when == 0 || (rule.when == 1 && pressed) || (rule.when == 2 && over) ||
                                 (rule.when == 3 && on());
            if (applies && usable(pic[rule.pic])) {
                blitRef(this, target, L, T, pic[rule.pic]);
                return;
            }
        }
        return;
    }
    case 2:
        // The status square goes through the GL fill so it reaches the screen.
        fill(L + 4, T + 4, R - 4, B - 4, on() ? 0x00FF00u : 0x0000FFu);
        return;
    case 4: {
        const SkinImageRef* strip = pic[0];
        if (!usable(strip) || W <= 0 || H <= 0) return;
        const double rw = strip->rect->width, rh = strip->rect->height;
        // The number of frames is the strip's size divided by the button's, rounded so that a
        // strip a pixel off still counts right. A button 20 high with a strip 80 high has 4 frames
        // below each other. With fewer than two in height, the frames are taken to lie side by
        // side.
        const int nv = int(rh / H + 0.5);
        const bool vertical = nv >= 2;
        const int n = vertical ? nv : int(rw / W + 0.5);
        // Frames are 0 for over, 1 for on, 2 for pressed and 3 for idle. A state whose frame the
        // strip lacks falls through to the next test, and -1 means nothing is drawn, as for an
        // idle button with a strip of three.
        int frame = -1;
        if (pressed && n >= 3) frame = 2;
        else if (on() && n >= 2) frame = 1;
        else if (over && n > 0) frame = 0;
        else if (n >= 4) frame = 3;
        if (frame < 0) return;
        const double sx = strip->rect->x1 + (vertical ? 0 : frame * W);
        const double sy = strip->rect->y1 + (vertical ? frame * H : 0);
        bitblt(target, int(L), int(T), int(W), int(H), strip->picture, int(sx), int(sy));
        return;
    }
    case 5: {
        // The value is asked once and kept, because both the picture choice and the face colour
        // need it.
        const bool isOn = on();
        const SkinImageRef* chosen = nullptr;
        if (pressed && usable(pic[2])) chosen = pic[2];
        else if (isOn && usable(pic[3])) chosen = pic[3];
        else if (over && usable(pic[1])) chosen = pic[1];
        else if (usable(pic[0])) chosen = pic[0];
        if (chosen) {
            // The width comes from the object but the height from the reference, so the picture
            // may be lower or higher than the button.
            bitblt(target, int(L), int(T), int(W), int(chosen->rect->height), chosen->picture, int(chosen->rect->x1),
                   int(chosen->rect->y1));
            return;
        }
        // A pressed button moves its frame, face and caption one pixel right and down. The shadow
        // stays where it is, which gives the impression of depth.
        const float d = pressed ? 1.0f : 0.0f;
        // The first four numbers of a row are added to the left, top, right and bottom edges, and
        // the last is the strength handed to fillTransparent. The rectangles overlap, so their
        // effects add up towards the middle.
        static const float shadow[9][5] = {{1, 1, 0, 0, 220}, {2, 1, 0, -1, 190}, {1, 2, -1, 0, 190},
                                           {3, 1, 0, -2, 180}, {1, 3, -2, 0, 180}, {2, 2, -1, -1, 150},
                                           {3, 2, -1, -2, 95}, {2, 3, -2, -1, 95},  {3, 3, -2, -2, 25}};
        // One blended batch for the shadow, the frame and the face: the
        // driver draws it at once (an opaque colour blends to itself).
        fillRectangleBegin(target, true);
        for (const auto& q : shadow)
            fillTransparent(target, L + q[0], T + q[1], R + q[2], B + q[3], 0x403530u, int(q[4]));
        // The frame ends 3 pixels short of the right and bottom edges to leave room for the
        // shadow, and the face lies one pixel inside it.
        fill(L + d, T + d, R - 3 + d, B - 3 + d, 0x808080u);
        uint32_t face = 0xFFF0E0u;
        if (isOn) face = getColorMix(0xFFF0E0u, 0x80FF80u, 0.65f);
        if (over) face = getColorMix(face, 0xFFFFFFu, 0.65f);
        // The darker end of the gradient is mixed from the final face colour, so it follows the
        // tints for on and over. Mixing it earlier would lose them.
        const uint32_t dark = getColorMix(face, 0x202020u, 0.5f);
        gradient(L + 1 + d, T + 1 + d, R - 4 + d, B - 4 + d, dark, face, false);
        fillRectangleEnd(target, true);
        if (SkinFont* font = fontOf(object))
            drawText(target, caption(), L + 1 + d, T + 1 + d, R - 2 + d, B - 1 + d, 0, font, 1, state, false);
        return;
    }
    case 6: {
        fillRectangleBegin(target, true); // one batch, as above
        // The box is 12 pixels high and centred: with H = 20 it runs from T + 4 to T + 16. The
        // face inside is 10 pixels, and the mark for on is drawn last, on top of it.
        fill(L + 2, T + (H - 12) / 2, L + 14, T + (H + 12) / 2, 0x808080u);
        const double x1 = L + 3, y1 = T + (H - 10) / 2, x2 = L + 13, y2 = T + (H + 10) / 2;
        if (over)
            gradient(x1, y1, x2, y2, 0x50B4F0u, pressed ? 0x96DCF5u : 0x328CE6u, true);
        else
            gradient(x1, y1, x2, y2, pressed ? 0xFAFFFFu : 0xF8EBEBu, 0xFFFFFFu, false);
        if (on()) gradient(L + 5, T + (H - 7) / 2, L + 11, T + (H + 7) / 2, 0x32B43Cu, 0x28963Cu, false);
        fillRectangleEnd(target, true);
        SkinFont* font = fontOf(object);
        if (!font) return;
        float th = 10;
        // A fixed sample with a tall letter and a descender is measured instead of the caption, so
        // captions with different letters sit at the same height.
        getTextSize(target, "Ty", nullptr, &th, font);
        const bool fromTooltip = isLeft(object->tooltip, "*-*");
        drawText(target, caption(), L + 17, T + (H - th) / 2, R - 2, fromTooltip ? B : B - 1, object->colors[0], font,
                 0, state, false);
        return;
    }
    case 7:
    case 8: {
        const uint32_t base = object->colorSet[1] ? object->colors[1] : 0xFFFFFFu;
        const uint32_t frame = object->colorSet[2] ? object->colors[2] : 0x606060u;
        uint32_t face = base, arrow = 0xC0C0C0u;
        if (pressed) {
            face = getColorMix(0x000000u, base, 0.86f);
            arrow = 0xFFFFFFu;
        } else if (over) {
            face = getColorMix(0xFF0000u, base, 0.86f);
            arrow = 0xDCDCDCu;
        }
        fillRectangleBegin(target, false); // the fills in one batch
        fill(L, T, R, B, face);
        // The square for the arrow is as wide as the button is high, and the caption below ends 2
        // pixels before it.
        fill(R - H, T, R, B, frame);
        // n is the number of arrow steps. With H = 20 it is 6, and for type 7 the rows are 11, 9,
        // 7, 5, 3 and 1 pixels wide, which makes an arrow pointing down. Type 8 builds the same
        // shape from columns, pointing right.
        const int n = int(0.3 * double(H));
        if (object->drawType == 7) {
            const int x0 = int(double(R) - H + 0.15 * H + 1), y0 = int(double(T) + 0.3 * H);
            for (int k = 0; k < n; ++k) fill(x0 + k, y0 + k, x0 + 2 * n - 1 - k, y0 + k + 1, arrow);
        } else {
            const int x0 = int(double(R) - H + 0.3 * H), y0 = int(double(T) + 0.15 * H + 1);
            for (int k = 0; k < n; ++k) fill(x0 + k, y0 + k, x0 + k + 1, y0 + 2 * n - 1 - k, arrow);
        }
        // The border lines come after the face and the square, which reach to the edges and would
        // cover them.
        fill(L, T, R, T + 1, frame);
        fill(L, B - 1, R, B, frame);
        fill(L, T, L + 1, B, frame);
        fill(R - 1, T, R, B, frame);
        fillRectangleEnd(target, false);
        if (SkinFont* font = fontOf(object))
            drawText(target, caption(), L + 2, T + 1, R - H - 2, B - 1, object->colors[0], font, 0, state, false);
        return;
    }
    case 100: {
        const SkinImageRef* tile = pic[0];
        if (!usable(tile)) return;
        const float rw = tile->rect->width, rh = tile->rect->height;
        // A tile without width or height would keep the loops below from advancing, so they would
        // not end.
        if (rw <= 0 || rh <= 0) return;
        // The last column and row are cut to what is left: an object 50 wide with tiles of 20 gets
        // widths 20, 20 and 10.
        for (float x = L; x < R; x += rw)
            for (float y = T; y < B; y += rh)
                bitblt(target, int(x), int(y), int(std::min(rw, R - x)), int(std::min(rh, B - y)), tile->picture,
                       int(tile->rect->x1), int(tile->rect->y1));
        return;
    }
    case 101:
        fill(L, T, R, B, object->colors[0]);
        return;
    default:
        return;
    }
}

void SkinInterface::drawObjectSlider(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer) {
    const SkinRect* r = object->rect;
    const float L = r->x1, T = r->y1, R = r->x2, B = r->y2, W = r->width, H = r->height;
    const bool horizontal = r->direction == 0;
    float f = float(getValueDblRelative(object->value, &object->specifier, valuePlayer));
    if (object->invert) f = 1 - f;
    // The test must precede the drawing, because the positions below are converted to int, which
    // is undefined for NaN and infinity.
    if (!std::isfinite(f)) return; // nothing sensible to show for NaN or infinite positions
    SkinImageRef* const* pic = object->additionalPics;
    const int type = object->drawType;

    auto fill = [&](double x1, double y1, double x2, double y2, uint32_t color) {
        fillRectangle(target, int(x1), int(y1), int(x2), int(y2), color);
    };
    // Handle position of a region hw x hh.
    auto handle = [&](const SkinImageRef* ref, double* x, double* y) {
        // The handle travels over the length less its own size, so it stays inside the object for
        // f from 0 to 1. With W = 100 and a handle of 20, f = 0.5 puts it at L + 40. Vertical
        // sliders count from the bottom. The position is handed back because type 5 writes its
        // text over the handle.
        const double hw = ref->rect->width, hh = ref->rect->height;
        if (horizontal) {
            *x = L + f * (W - hw);
            *y = T + H / 2 - hh / 2;
        } else {
            *x = L + W / 2 - hw / 2;
            *y = B - hh - f * (H - hh);
        }
        blitRef(this, target, float(*x), float(*y), ref);
    };
    auto colourBar = [&] {
        const bool haveColor = object->colorSet[0], haveTrack = object->colorSet[1];
        if (horizontal) {
            const double a = type == 4 ? L + W / 2.0 : L;
            double e = L + double(W) * f;
            // Compared after truncation, as the fill sees them: ends on the same pixel would give
            // an empty bar, so it is made one pixel wide.
            if (int(e) == int(a)) e = a + 1;
            const double y1 = type == 2 ? T + H / 2.0 - 1 : T;
            const double y2 = type == 2 ? y1 + 2 : B;
            if (haveTrack && haveColor) fill(L, T, R, B, object->colors[1]);
            else if (haveTrack) fill(e, T, R, B, object->colors[1]); // the part right of the bar's end
            if (haveColor || haveTrack) fill(std::min(a, e), y1, std::max(a, e), y2, object->colors[0]);
        } else {
            const double e = B - double(H) * f;
            const double a = type == 4 ? T + H / 2.0 : B;
            const double x1 = type == 2 ? L + W / 2.0 - 1 : L;
            const double x2 = type == 2 ? x1 + 2 : R;
            if (haveTrack && haveColor) fill(L, T, R, B, object->colors[1]);
            else if (haveTrack) fill(L, T, R, e, object->colors[1]); // the part above the bar
            if (haveColor || haveTrack) fill(x1, std::min(a, e), x2, std::max(a, e), object->colors[0]);
        }
    };

    switch (type) {
    case 0:
    case 4:
        colourBar();
        return;
    case 2:
        colourBar();
        [[fallthrough]];
    case 1:
    case 5: {
        if (!usable(pic[0])) return;
        double x = 0, y = 0;
        handle(pic[0], &x, &y);
        if (type != 5) return;
        // The text is the value itself with one decimal, not the relative position that places the
        // handle.
        const std::string text = dblToStr(getValueDbl(object->value, &object->specifier, valuePlayer), 1);
        SkinFont* font = fontOf(object);
        SkinObjectStateInfo* state = stateOf(object, windowPlayer);
        if (!font || !state) return;
        float th = 0;
        getTextSize(target, text, nullptr, &th, font);
        const double hw = pic[0]->rect->width, hh = pic[0]->rect->height;
        drawText(target, text, float(x), float(y + (hh - th) / 2), float(x + hw), float(y + hh), object->colors[0], font,
                 1, state, false);
        return;
    }
    case 3:
        drawObjectKnob(target, object, valuePlayer, windowPlayer, f);
        return;
    case 6: {
        const SkinImageRef* ref = pic[0];
        if (!usable(ref)) return;
        const SkinRect* s = ref->rect;
        // The picture's shape decides the way it is uncovered, not the slider's direction. A wide
        // one is shown from the left. Another one is shown from the bottom, with source and target
        // moved alike: with H = 100 and f = 0.25, the lowest 25 rows land at B - 25.
        if (s->width > s->height) {
            bitblt(target, int(L), int(T), int(s->width * f), int(H), ref->picture, int(s->x1), int(s->y1));
        } else {
            const double hf = double(f) * H;
            bitblt(target, int(L), int(B - hf), int(s->width), int(hf), ref->picture, int(s->x1), int(s->y2 - hf));
        }
        return;
    }
    case 10:
    case 11:
    case 12: {
        LedBar bar;
        if (!ledBarOf(object, &bar)) return;
        for (int i = 0; i < bar.count; ++i) {
            // As n is the length divided by the LED size, from * W is i times the LED width: LED 3
            // of 8 pixels on a bar of 100 starts at 3 / 12.5 * 100 = 24. Vertical bars use the
            // upper boundary, since LED 0 sits at the bottom and blits start at the top.
            const float from = float(i) / bar.n, to = float(i + 1) / bar.n;
            const double x = horizontal ? L + from * W : L;
            const double y = horizontal ? T : B - to * H;
            drawLed(target, pic[0], float(x), float(y), ledLit(type, bar, i, f), type == 12);
        }
        return;
    }
    default:
        // Types 20 to 29 start with a background picture. Type 20 adds a full bar, 21 a handle
        // from the second picture, 22 a thin line and a handle; the rest of the range shows the
        // background alone.
        if (type < 20 || type > 29 || !usable(pic[0])) return;
        blitRef(this, target, L, T, pic[0]);
        if (type == 20 || type == 22) {
            if (horizontal) {
                const double y1 = type == 20 ? T : T + H / 2.0 - 1, y2 = type == 20 ? B : y1 + 2;
                fill(L + 1, y1, L + double(W) * f, y2, object->colors[0]);
            } else {
                const double x1 = type == 20 ? L : L + W / 2.0 - 1, x2 = type == 20 ? R : x1 + 2;
                fill(x1, B - double(H) * f, x2, B, object->colors[0]);
            }
        }
        if ((type == 21 || type == 22) && usable(pic[1])) {
            double x = 0, y = 0;
            handle(pic[1], &x, &y);
        }
        return;
    }
}

// Draws a knob at a position from 0 to 1, or at the value's own when the position is negative. It
// is also reached from sliders of draw type 3, which land in the frame strip case below, as the
// switch reads the same draw type.
void SkinInterface::drawObjectKnob(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer,
                                   double position) {
    const SkinRect* r = object->rect;
    const float L = r->x1, T = r->y1, W = r->width, H = r->height;
    double x = position;
    if (x < 0) x = getValueDblRelative(object->value, &object->specifier, valuePlayer);
    if (!std::isfinite(x)) return;
    SkinImageRef* p1 = object->additionalPics[0];
    switch (object->drawType) {
    case 0: {
        // The line sweeps 270 degrees, starting at 135. As y grows downwards, 0 points to the
        // lower left, 0.5 straight up and 1 to the lower right.
        const double a = 4.712385 * x + 2.3561925;
        const int cx = int(L + W / 2.0), cy = int(T + H / 2.0);
        const int ex = int(cx + (W / 2.0 - 0.5) * std::cos(a)), ey = int(cy + (H / 2.0 - 0.5) * std::sin(a));
        drawLine(target, cx, cy, ex, ey, 2.0f, object->colors[0], 0.0f);
        return;
    }
    case 1:
    case 2: {
        SkinObjectStateInfo* state = stateOf(object, windowPlayer);
        if (!usable(p1) || !state || W < 1 || H < 1) return;
        const double a = knobTurn(x);
        const int w = int(W), h = int(H);
        // The turned picture is kept per window player and created on first use. The angle -999 is
        // far from any real one, so the test below is sure to turn the picture the first time.
        if (!state->cachedPicture) {
            state->cachedPicture = new CPicture();
            if (!state->cachedPicture->create(w, h)) return;
            state->knobAngle = -999;
        }
        CPicture* knob = state->cachedPicture;
        // Turning is costly, so the kept picture is reused while the angle is close to the one it
        // was turned to. From position 0.50 a move to 0.52 changes the angle by 0.126 and is
        // skipped, one to 0.53 by 0.188 and is drawn. Small moves add up, as the stored angle
        // changes only on turning.
        if (std::fabs(state->knobAngle - a) > kKnobTurnStep) {
            CPicture* source = p1->picture;
            const SkinRect* s = p1->rect;
            std::unique_ptr<CPicture> copy;
            // rotate is given a whole picture and no region, so a reference that is just a part of
            // its picture, or has another size than the knob, is first copied out.
            if (!(s->x1 <= 0 && s->y1 <= 0 && source->width == w && source->height == h)) {
                copy = std::make_unique<CPicture>();
                if (!copy->create(w, h)) return;
                const int mode = source->mode;
                // The mode is switched for the copy and put back at once, because the picture
                // belongs to the reference and later blits would otherwise use the opaque mode.
                // The copy then gets the original mode for the turning.
                source->mode = TRANSPARENCY_OPAQUE;
                CPicture::bitblt(copy.get(), 0, 0, w, h, source, int(s->x1), int(s->y1));
                source->mode = mode;
                copy->mode = mode;
                source = copy.get();
            }
            if (knob->width != w || knob->height != h) knob->create(w, h);
            CPicture::rotate(source, knob, a, object->drawType == 2 ? 1 : 0);
            knob->uploadPending = true;
            // Stored after the turning, so when the copy above fails the old angle stays and the
            // next drawing tries again.
            state->knobAngle = float(a);
        }
        bitblt(target, int(L), int(T), int(W), int(H), knob, 0, 0);
        return;
    }
    case 3: {
        if (!usable(p1) || W <= 0 || H <= 0) return;
        const double nx = p1->rect->width / W, ny = p1->rect->height / H;
        // Frames lie below each other when the strip is at most 2 knobs wide or clearly taller
        // than wide. A knob of 32 pixels with a strip of 32 by 2048 has nx = 1 and ny = 64, so x =
        // 0.5 gives frame 32, which starts 1024 rows down.
        const bool vertical = nx <= 2 || ny > 2 * nx;
        const double count = vertical ? ny : nx;
        int k = int(std::min(count * x, 1e9));
        // x = 1 would select the frame after the last, so 64 becomes 63. The upper limit comes
        // first: with less than one whole frame it yields -1, which the next line raises to 0.
        if (k > int(count) - 1) k = int(count) - 1;
        if (k < 0) k = 0;
        const int sx = int(p1->rect->x1) + (vertical ? 0 : int(k * W));
        const int sy = int(p1->rect->y1) + (vertical ? int(k * H) : 0);
        bitblt(target, int(L), int(T), int(W), int(H), p1->picture, sx, sy);
        return;
    }
    default:
        return;
    }
}

// Tells whether drawing a knob of type 1 or 2 at this position would reuse the kept picture,
// without changing anything. It must keep the same step and truncated sizes as drawObjectKnob. The
// position has to be a real one, since a negative number is not replaced by the value here.
bool SkinInterface::knobPictureStill(SkinObject* object, int windowPlayer, double position) {
    const SkinObjectStateInfo* state = stateOf(object, windowPlayer);
    const SkinRect* r = object->rect;
    if ((object->drawType != 1 && object->drawType != 2) || !usable(object->additionalPics[0]) || !state ||
        !state->cachedPicture || r->width < 1 || r->height < 1 || !std::isfinite(position))
        return false;
    const CPicture* knob = state->cachedPicture;
    return knob->width == int(r->width) && knob->height == int(r->height) &&
           std::fabs(state->knobAngle - knobTurn(position)) <= kKnobTurnStep;
}

void SkinInterface::drawLed(CPicture* target, SkinImageRef* led, float x, float y, bool lit, bool) {
    if (!usable(led)) return;
    const SkinRect* s = led->rect;
    // The picture holds the lit LED at the region's start and the unlit one two widths further
    // right. For a region 8 wide starting at 0, they are read from 0 and 16.
    bitblt(target, int(x), int(y), int(s->width), int(s->height), led->picture,
           int(s->x1 + (lit ? 0 : 2 * s->width)), int(s->y1));
}
