// A controller's layers: `HIDTabGroup` holds named tabs (`HIDTab`) of which
// one is current for each of the four player slots; input is offered to, and
// output taken from, only the current tab of every group. This file holds the
// containers that the controller device's dispatch walks; the tab-refresh
// work of a selection (LED re-sends, onload objects) and reading from a
// mapping file come with the tab selection and mapping-file work.
//
// A group without tabs has no current tab: `getCurrentTab` gives null and the
// device skips it. Slots outside 0-3 have no tab either.
#pragma once

#include <string>
#include <vector>

class HIDObject;
class SkinInterface;

class HIDTab {
public:
    explicit HIDTab(SkinInterface* skinInterface);
    virtual ~HIDTab();  // deletes every input and output object
    HIDTab(const HIDTab&) = delete;
    HIDTab& operator=(const HIDTab&) = delete;

    // Removes the first occurrence from inputs, else from outputs (not deleted).
    bool removeObject(HIDObject* object);

    SkinInterface* skinInterface;
    std::string name;
    std::vector<HIDObject*> inputs;   // owned
    std::vector<HIDObject*> outputs;  // owned
};

class HIDTabGroup {
public:
    explicit HIDTabGroup(SkinInterface* skinInterface);
    virtual ~HIDTabGroup();  // deletes every tab
    HIDTabGroup(const HIDTabGroup&) = delete;
    HIDTabGroup& operator=(const HIDTabGroup&) = delete;

    int getCurTab(int slot) const;   // -1 for a slot outside 0-3
    int getPrevTab(int slot) const;
    HIDTab* getCurrentTab(int slot) const;   // null: no tabs, or slot outside 0-3
    HIDTab* getPreviousTab(int slot) const;  // null when none is remembered
    // Stores index when 0 <= index < tab count, then refreshes the slot.
    void setCurrentTab(int slot, int index);
    // Stores index when below the tab count (-1 included).
    void setPreviousTab(int slot, int index);

    SkinInterface* skinInterface;
    int currentTab[4] = {0, 0, 0, 0};
    int previousTab[4] = {0, 0, 0, 0};
    bool noSeparateDecks = false;
    std::vector<HIDTab*> tabs;  // owned
    bool fastInputs = false;

private:
    // The work a tab selection does for the new current tab (outputs re-sent,
    // relative inputs reset, onload objects run): the tab-selection work
    // fills it in.
    void refreshCurrentTab(int slot);
};
