// Reading an object element, copying presets, and dirty marking with
// overlapping objects (see SkinObject.h).
#include "SkinObject.h"

#include "Picture.h"
#include "Skin.h"
#include "SkinControl.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "modTools.h"

// Builds skin objects from element text, lets one object take over another's settings, and spreads
// redraw marks between objects that overlap. The reading constructor applies a preset through
// initFromObj first, then lets the element's own children override it, and resolves links through
// getObject. After that, setDirty drives the redraw state: it flags one slot, gathers the
// overlapping objects once into a kept list, and calls itself on each of them. That list and the
// containment flag stay valid only while rectangles and tabs stay put, so resetOverLappingObjects
// has to run after a layout change.
SkinObject::SkinObject() : player(-1), rect(new SkinRect()) {
    for (SkinObjectStateInfo*& state : states) state = new SkinObjectStateInfo();
}

namespace {

// Kind of a link text: 0 none, 1 an object, 2 "side", or `specialKind` for
// the `special` word ("rightside" for the left edge, "bottomside" for the
// top). Only the left edge knows "previous": the tab's last object so far.
int readLink(const std::string& link, const char* special, int specialKind, bool knowsPrevious, SkinObject* self,
             SkinWindow* window, SkinTab* tab, SkinObject** target) {
    *target = nullptr;
    if (link.empty()) return 0;
    if (link == "side") return 2;
    if (special && link == special) return specialKind;
    SkinObject* found = nullptr;
    // On an empty tab, or without one, "previous" is looked up like an ordinary object name.
    if (knowsPrevious && link == "previous" && tab && !tab->objects.empty())
        found = tab->objects.back();
    else
        found = SkinObject::getObject(link, window, tab);
    // A link to the object itself counts as no link, so the kind becomes 0 and the target stays
    // null.
    if (found == self) found = nullptr;
    *target = found;
    return found ? 1 : 0;
}

} // namespace

// The order of the steps matters: type must be known before the knob and action rules, the
// rectangle must be settled before pictures are requested at its size, and the pictures must exist
// before a button can grow to fit one.
SkinObject::SkinObject(const std::string& text, SkinWindow* parent, SkinTab* ownerTab)
    : player(-1), window(parent), tab(ownerTab) {
    Skin* skin = window ? window->skin : nullptr;
    SkinInterface* skinInterface = skin ? skin->skinInterface : nullptr;
    std::string lower = strtolower(text);
    // The lower-cased copy serves the search while the returned content keeps its case. A missing
    // child and an empty one both give an empty string, which most steps below take as "keep the
    // current value".
    auto child = [&](const char* element) { return getXMLElementCIFast(text, lower, element, std::string()); };

    bool presetRect = false, presetFont = false;
    const std::string presetName = strtolower(child("loadpreset"));
    if (!presetName.empty() && window) {
        // Names are compared without regard to case and the first match wins. Only presets already
        // in the window's list at this moment can be found.
        for (SkinObject* preset : window->presets) {
            if (strtolower(preset->name) != presetName) continue;
            initFromObj(preset);
            presetRect = rect != nullptr;
            presetFont = font != nullptr;
            break;
        }
    }

    const std::string nameText = child("name");
    if (!nameText.empty()) name = nameText;
    const std::string typeText = child("type");
    if (!typeText.empty() && skinInterface) type = skinInterface->getType(typeText);
    const std::string valueText = child("value");
    if (!valueText.empty() && skinInterface) value = skinInterface->getValue(valueText);
    const std::string specifierText = child("valuespecifier");
    if (!specifierText.empty()) specifier = specifierText;
    // initFromObj does not copy invert, so it comes from this element alone and is not inherited
    // from a preset.
    invert = strToBool(child("invert"));
    const std::string variableText = child("typevariable");
    if (!variableText.empty()) typeVariable = strToDbl(variableText);
    // For a knob the scale comes from the specifier and replaces whatever the typevariable child
    // gave. "abc|2.5" leaves specifier "abc" and typeVariable 2.5; "abc" alone gives 1.0.
    if (type == SKINTYPE_KNOB) {
        if (specifier.find('|') != std::string::npos) {
            const std::vector<std::string> parts = strsplit(specifier, "|", -1);
            const std::string first = parts.empty() ? std::string() : strtrim(parts[0]);
            // A specifier ending in "|" has no second part: the scale stays 1.
            typeVariable = parts.size() > 1 ? strToDbl(strtrim(parts[1])) : 1.0;
            specifier = first;
        } else {
            typeVariable = 1.0;
        }
    }

    if (window && skinInterface) {
        struct Action {
            const char* element;
            int* field;
            bool textBoxRule;
        };
        const Action actions[] = {{"left-action", &leftAction, true},
                                  {"center-action", &centerAction, false},
                                  {"right-action", &rightAction, true},
                                  {"doubleclick-action", &doubleClickAction, true}};
        // A text box without its own left, right or double-click action gets the default one, even
        // over an action copied from a preset. The centre action has no such rule and keeps its
        // value.
        for (const Action& action : actions) {
            const std::string actionText = child(action.element);
            if (!actionText.empty())
                *action.field = skinInterface->getAction(actionText);
            else if (action.textBoxRule && type == SKINTYPE_TEXTBOX)
                *action.field = SKINACTION_DEFAULT;
        }
    }

    const std::string drawTypeText = child("drawtype");
    if (!drawTypeText.empty()) drawType = strToInt(drawTypeText);
    const std::string playerText = strtolower(child("player"));
    // Unlike most children, a missing player resets the value: -1 replaces the player copied from
    // a preset.
    if (playerText.empty() || playerText == "auto")
        player = -1;
    else if (playerText == "active")
        player = -2;
    else
        player = strToInt(playerText);

    const std::string position = child("position");
    // An element with its own position drops the preset's rectangle entirely; the two are not
    // merged.
    if (!position.empty()) {
        delete rect;
        rect = new SkinRect(&position);
        std::string positionLower = strtolower(position);
        if (positionLower.find("link") != std::string::npos) {
            auto link = [&](const char* element) {
                return getXMLElementCIFast(position, positionLower, element, std::string());
            };
            linkLeft = readLink(link("linkleft"), "rightside", 3, true, this, window, tab, &linkLeftObject);
            linkRight = readLink(link("linkright"), nullptr, 0, false, this, window, tab, &linkRightObject);
            linkTop = readLink(link("linktop"), "bottomside", 4, false, this, window, tab, &linkTopObject);
            linkBottom = readLink(link("linkbottom"), nullptr, 0, false, this, window, tab, &linkBottomObject);
        }
    } else if (!presetRect) {
        // Guarantees a rectangle from here on, since the picture and button steps read it without
        // a null check.
        delete rect;
        rect = new SkinRect();
    }

    static const char* const colorElements[4] = {"color", "color2", "color3", "color4"};
    for (int i = 0; i < 4; ++i) {
        const std::string colorText = child(colorElements[i]);
        // A colour that is not given keeps the preset's value and its colorSet flag. The flag is
        // needed because 0 is also a possible colour.
        if (colorText.empty() || !skin) continue;
        colors[i] = skin->getColor(colorText);
        colorSet[i] = true;
    }
    tooltip = child("tooltip");

    for (int n = 0; n < 4; ++n) {
        const std::string element = "additionalpic_" + std::to_string(n + 1);
        const std::string picText = child(element.c_str());
        if (picText.empty()) continue;
        std::string picLower = strtolower(picText);
        const std::string ref = getXMLElementCIFast(picText, picLower, "ref", std::string());
        CPicture* windowPicture = nullptr;
        bool fromWindow = true;
        if (ref == "background")
            windowPicture = window ? window->backgroundPicture : nullptr;
        else if (ref == "selected")
            windowPicture = window ? window->selectedPicture : nullptr;
        else if (ref == "mouseover")
            windowPicture = window ? window->mouseOverPicture : nullptr;
        else if (ref == "active")
            windowPicture = window ? window->activePicture : nullptr;
        else
            fromWindow = false;
        // Once the element names a picture, the preset's reference in that place is released, even
        // if no new one can be made.
        delete additionalPics[n];
        additionalPics[n] = nullptr;
        if (fromWindow)
            additionalPics[n] = new SkinImageRef(windowPicture, rect);
        else if (skin)
            additionalPics[n] = skin->getImageRef(picText, rect->width, rect->height);
    }

    if (window && skin) {
        const std::string fontText = child("font");
        // The skin is asked with an empty name when neither the element nor a preset supplies a
        // font.
        if (!fontText.empty() || !presetFont) font = skin->getFontHandle(fontText);
    }

    for (SkinObjectStateInfo*& state : states) state = new SkinObjectStateInfo();

    if (type == SKINTYPE_BUTTON) {
        const SkinImageRef* third = additionalPics[2];
        // A button only ever grows to its third picture, and the far edge moves with the size: x1
        // 10 and width 20 with a picture 32 wide gives width 32 and x2 42. Buttons in the window
        // named "playlist" keep their size.
        if (third && !(window && window->name == "playlist")) {
            if (third->rect->width > rect->width) {
                rect->width = third->rect->width;
                rect->x2 = rect->x1 + rect->width;
            }
            if (third->rect->height > rect->height) {
                rect->height = third->rect->height;
                rect->y2 = rect->y1 + rect->height;
            }
        }
        const SkinImageRef* first = additionalPics[0];
        // Draw type 100 is opaque only if its first picture is; 101 always is. opaqueByContainment
        // stays false here, so setDirty will not undo this setting.
        if ((drawType == 100 && first && first->picture && first->picture->mode == TRANSPARENCY_OPAQUE) ||
            drawType == 101)
            opaque = true;
    }
}

SkinObject::~SkinObject() {
    delete rect;
    for (SkinImageRef* pic : additionalPics) delete pic;
    for (SkinObjectStateInfo* state : states) {
        if (state) {
            delete state->cachedPicture;
            // A control not marked ownedByObject is left alone.
            if (state->control && state->control->ownedByObject) delete state->control;
        }
        delete state;
    }
}

void SkinObject::initFromObj(const SkinObject* other) {
    if (!other) return;
    name = other->name;
    type = other->type;
    value = other->value;
    specifier = other->specifier;
    leftAction = other->leftAction;
    centerAction = other->centerAction;
    rightAction = other->rightAction;
    doubleClickAction = other->doubleClickAction;
    player = other->player;
    drawType = other->drawType;
    font = other->font;
    for (int i = 0; i < 4; ++i) {
        colors[i] = other->colors[i];
        colorSet[i] = other->colorSet[i];
    }
    if (!rect) rect = new SkinRect();
    // Fields are copied one by one, so the base and percentage values of this rectangle stay as
    // they were.
    if (other->rect) {
        rect->x1 = other->rect->x1;
        rect->x2 = other->rect->x2;
        rect->y1 = other->rect->y1;
        rect->y2 = other->rect->y2;
        rect->width = other->rect->width;
        rect->height = other->rect->height;
        rect->direction = other->rect->direction;
    }
    for (int i = 0; i < 4; ++i) {
        // A picture the other object lacks leaves this object's own in place. The reference is
        // newly made because each destructor deletes its own.
        if (!other->additionalPics[i]) continue;
        delete additionalPics[i];
        additionalPics[i] = new SkinImageRef(other->additionalPics[i]->picture, other->additionalPics[i]->rect);
    }
}

SkinObject* SkinObject::getObject(const std::string& objectName, SkinWindow* window, SkinTab* tab) {
    if (tab)
        if (SkinObject* found = tab->getObject(objectName)) return found;
    return window ? window->getObject(objectName) : nullptr;
}

void SkinObject::setDirty(int slot) {
    // The early return on a set flag also ends the recursion when two objects overlap each other.
    // States start out dirty, so overlaps are first collected on a call made after the flag has
    // been cleared.
    if (slot < 0 || slot > 3 || !states[slot] || states[slot]->dirty) return;
    // A preset (a window but no tab) is never drawn, so it is never marked.
    if (window && !tab) return;
    states[slot]->dirty = true;
    if (!overlapsCollected) {
        if (window) {
            // Withdraws only opacity derived from an earlier collection, so that it can be worked
            // out again from the current rectangles.
            if (opaqueByContainment) {
                opaque = false;
                opaqueByContainment = false;
            }
            SkinInterface* skinInterface = window->skin ? window->skin->skinInterface : nullptr;
            for (SkinTabGroup* group : window->tabGroups) {
                const bool ownGroup = tab && tab->group == group;
                for (SkinTab* other : group->tabs) {
                    // Within its own group an object is compared with its own tab only; in other
                    // groups every tab counts, whichever one is showing.
                    if (ownGroup && other != tab) continue;
                    for (SkinObject* object : other->objects) {
                        if (object == this) continue;
                        if (skinInterface && !skinInterface->canGetDirty(object)) continue;
                        // Edges that merely touch do not overlap: one object ending at x 50 and
                        // another starting at 50 stay independent.
                        if (!rect || !object->rect || !rect->hasOverlapWith(object->rect)) continue;
                        overlapping.push_back(object);
                        // Containment is strict on all four sides: 10 to 20 lies within 0 to 30,
                        // but 0 to 20 does not.
                        if (ownGroup && !opaque && rect->isContainedIn(object->rect)) {
                            opaque = true;
                            opaqueByContainment = true;
                        }
                    }
                }
            }
        }
        // A separate flag is kept because an empty list is a valid result and should not trigger a
        // new search.
        overlapsCollected = true;
    }
    // Marks spread in a chain: if A overlaps B and B overlaps C, marking A also marks C. The flag
    // set above must come before this loop, or mutual overlaps would recurse without end.
    for (SkinObject* object : overlapping) object->setDirty(slot);
}

void SkinObject::setDirty(int slot, bool dirty) {
    if (dirty) {
        setDirty(slot);
        return;
    }
    // Clearing does not spread; overlapping objects keep their flags until each is cleared itself.
    if (slot >= 0 && slot < 4 && states[slot]) states[slot]->dirty = false;
}

// The list holds plain pointers, so it must be emptied before a listed object is deleted and this
// one is marked again.
void SkinObject::resetOverLappingObjects() {
    overlapping.clear();
    overlapsCollected = false;
}
