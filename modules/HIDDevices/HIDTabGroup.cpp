// See HIDTabGroup.h.
#include "HIDTabGroup.h"

#include "HIDObject.h"

#include <algorithm>

namespace {
bool validSlot(int slot) { return slot >= 0 && slot < 4; }
} // namespace

HIDTab::HIDTab(SkinInterface* skinInterface_) : skinInterface(skinInterface_) {}

HIDTab::~HIDTab() {
    for (HIDObject* object : inputs)
        delete object;
    for (HIDObject* object : outputs)
        delete object;
}

bool HIDTab::removeObject(HIDObject* object) {
    for (std::vector<HIDObject*>* list : {&inputs, &outputs}) {
        auto it = std::find(list->begin(), list->end(), object);
        if (it != list->end()) {
            list->erase(it);
            return true;
        }
    }
    return false;
}

HIDTabGroup::HIDTabGroup(SkinInterface* skinInterface_) : skinInterface(skinInterface_) {}

HIDTabGroup::~HIDTabGroup() {
    for (HIDTab* tab : tabs)
        delete tab;
}

int HIDTabGroup::getCurTab(int slot) const { return validSlot(slot) ? currentTab[slot] : -1; }

int HIDTabGroup::getPrevTab(int slot) const { return validSlot(slot) ? previousTab[slot] : -1; }

HIDTab* HIDTabGroup::getCurrentTab(int slot) const {
    if (!validSlot(slot))
        return nullptr;
    const int index = currentTab[slot];
    return index >= 0 && index < static_cast<int>(tabs.size()) ? tabs[index] : nullptr;
}

HIDTab* HIDTabGroup::getPreviousTab(int slot) const {
    if (!validSlot(slot))
        return nullptr;
    const int index = previousTab[slot];
    return index >= 0 && index < static_cast<int>(tabs.size()) ? tabs[index] : nullptr;
}

void HIDTabGroup::setCurrentTab(int slot, int index) {
    if (!validSlot(slot))
        return;
    if (index >= 0 && index < static_cast<int>(tabs.size()))
        currentTab[slot] = index;
    refreshCurrentTab(slot);
}

void HIDTabGroup::setPreviousTab(int slot, int index) {
    if (validSlot(slot) && index < static_cast<int>(tabs.size()))
        previousTab[slot] = index;
}

void HIDTabGroup::refreshCurrentTab(int) {}
