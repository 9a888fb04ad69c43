// Tab groups (see SkinTabGroup.h).
#include "SkinTabGroup.h"

#include "SkinTab.h"
#include "modTools.h"

// Owns a set of tabs and records, per player slot, which one is current. Tabs enter through
// addTab, which adds a tabOrder entry for each, and setCurTab hands the newly chosen tab the one
// it replaces so that both can be marked for redraw. Slots start at index 0, and getCurrentTab
// gives null while there are no tabs.
SkinTabGroup::SkinTabGroup() = default;

SkinTabGroup::SkinTabGroup(const std::string& text, SkinWindow* window) {
    std::string lower = strtolower(text);
    for (const std::string& tabText : getXMLElementsCIFast(text, lower, "tab"))
        addTab(new SkinTab(tabText, this, window));
    // A "tabs" element without any "tab" still gets one empty tab, so the
    // window can always show a current tab of every group.
    if (tabs.empty()) addTab(new SkinTab(this, window));
    setDefaultTab(false);
}

SkinTabGroup::~SkinTabGroup() {
    for (SkinTab* tab : tabs) delete tab;
}

void SkinTabGroup::addTab(SkinTab* tab) {
    tabs.push_back(tab);
    // A new tab's entry starts as its own index: the third tab gets 2.
    tabOrder.push_back(int(tabOrder.size()));
}

int SkinTabGroup::getCurTab(int player) const { return player >= 0 && player < 4 ? curTab[player] : 0; }

SkinTab* SkinTabGroup::getCurrentTab(int player) const {
    const int index = getCurTab(player);
    return index >= 0 && size_t(index) < tabs.size() ? tabs[size_t(index)] : nullptr;
}

void SkinTabGroup::setCurTab(int player, int index) {
    if (player < 0 || player > 3 || index < 0 || size_t(index) >= tabs.size()) return;
    // Read before curTab changes, or handleOnLoad could not be told which tab is being left.
    SkinTab* previous = getCurrentTab(player);
    curTab[player] = index;
    tabs[size_t(index)]->handleOnLoad(player, previous);
}

void SkinTabGroup::setTabOrder(int position, int value) {
    if (position >= 0 && size_t(position) < tabOrder.size()) tabOrder[size_t(position)] = value;
}

int SkinTabGroup::getTabOrder(int position) const {
    return position >= 0 && size_t(position) < tabOrder.size() ? tabOrder[size_t(position)] : 0;
}

void SkinTabGroup::setDefaultTab(bool runOnLoad) {
    for (size_t i = 0; i < tabs.size(); ++i) {
        if (!tabs[i]->isDefaultTab()) continue;
        for (int player = 0; player < 4; ++player) {
            // A later default tab overwrites an earlier one; without any default tab the slots
            // keep their values.
            curTab[player] = int(i);
            if (runOnLoad) tabs[i]->handleOnLoad(player, nullptr);
        }
    }
}

void SkinTabGroup::resizeTabGroup(double factor) {
    for (SkinTab* tab : tabs) tab->resizeTab(factor);
}
