// Tabs (see SkinTab.h).
#include "SkinTab.h"

#include "Skin.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinWindow.h"
#include "modTools.h"

// Builds a tab's objects from its element text, scales them and reacts when the tab is shown. The
// text constructor passes each "object" element to addObjectFromXML, which adds it to the owned
// list that the destructor frees. handleOnLoad works through the window's skin interface: list
// boxes are flagged and onload objects clicked first, then what needs redrawing is marked.
SkinTab::SkinTab(SkinTabGroup* owner, SkinWindow* parent) : window(parent), group(owner) {}

SkinTab::SkinTab(const std::string& text, SkinTabGroup* owner, SkinWindow* parent) : window(parent), group(owner) {
    std::string lower = strtolower(text);
    const std::string defaultText = getXMLElementCIFast(text, lower, "default", std::string());
    isDefault = !defaultText.empty() && strToBool(defaultText);
    name = getXMLElementCIFast(text, lower, "name", std::string());
    for (const std::string& objectText : getXMLElementsCIFast(text, lower, "object")) addObjectFromXML(objectText);
}

SkinTab::~SkinTab() {
    for (SkinObject* object : objects) delete object;
}

SkinObject* SkinTab::addObjectFromXML(const std::string& text) {
    SkinObject* object = new SkinObject(text, window, this);
    objects.push_back(object);
    std::string lower = strtolower(text);
    // Each such object goes to the very front, so two of them end up reversed: A then B gives B,
    // A.
    if (strToBool(getXMLElementCIFast(text, lower, "movetobottom", std::string("no")))) {
        objects.pop_back();
        objects.insert(objects.begin(), object);
    }
    return object;
}

SkinObject* SkinTab::getObject(const std::string& objectName) const {
    for (SkinObject* object : objects)
        if (object->name == objectName) return object;
    return nullptr;
}

void resizeSkinRect(SkinRect* rect, double factor) {
    if (!rect) return;
    const float f = float(factor);
    // The percentages are left out because a fraction of the window does not change with scale;
    // with factor 1.5 an x1 of 10 becomes 15.
    for (float* field : {&rect->x1, &rect->x2, &rect->y1, &rect->y2, &rect->width, &rect->height, &rect->baseX,
                         &rect->baseWidth, &rect->baseY, &rect->baseHeight})
        *field *= f;
}

void SkinTab::resizeTab(double factor) {
    for (SkinObject* object : objects) {
        resizeSkinRect(object->rect, factor);
        for (SkinImageRef* pic : object->additionalPics)
            if (pic) resizeSkinRect(pic->rect, factor);
    }
}

void SkinTab::handleOnLoad(int player, SkinTab* previous) {
    SkinInterface* skinInterface = window && window->skin ? window->skin->skinInterface : nullptr;
    if (skinInterface) {
        for (SkinObject* object : objects) {
            if (object->type == SKINTYPE_LISTBOX) {
                // Redrawn, not laid out again: the rows have not changed.
                if (SkinListBox* list = skinInterface->getListBox(object)) list->dirty = true;
            } else if (object->type == SKINTYPE_ONLOAD) {
                skinInterface->handleMouseClickSimple(object->value, &object->specifier, player, false,
                                                      SKINBUTTON_LEFT);
            }
        }
    }
    // Reached after the clicks; without partial redraw no object or window is marked here.
    if (!skinInterface || !skinInterface->partialRedraw) return;
    if (!previous) {
        if (window) window->setDirty(player, false);
    } else if (previous != this) {
        // Both tabs' objects are marked: the new ones have to appear and the old ones have to go.
        // Choosing the tab already current marks nothing.
        for (SkinObject* object : objects) object->setDirty(player);
        for (SkinObject* object : previous->objects) object->setDirty(player);
    }
}
