// A controller's layers: `HIDTabGroup` holds named tabs (`HIDTab`) of which
// one is current for each of the four player slots; input is offered to, and
// output taken from, only the current tab of every group. Groups and tabs are
// read from, and written back to, the tabs and tab blocks of a mapping file.
//
// Making a tab current (`setCurrentTab`) refreshes it: its outputs send
// again on the next frame, text outputs whose display clears on a tab change
// are cleared, its relative inputs start measuring afresh and its onload
// objects run at once. Onload objects that select tabs may select further
// tabs; such chains stop after a few levels, so two tabs that select each
// other cannot loop. A mapping file may still make every level branch (an
// onload object selecting a name held by many groups, for all four slots,
// and back): every selection from outside therefore does a bounded amount
// of onload work however it nests (`HIDTabSelection`), so no mapping file
// can hold the thread that selects a tab.
//
// A group without tabs has no current tab: `getCurrentTab` gives null and the
// device skips it in dispatch and output. Slots outside 0-3 have no tab
// either. Main thread (tab selection) and the MIDI read thread (dispatch,
// under the controls lock).
#pragma once

#include <string>
#include <vector>

class HIDDevice;
class HIDObject;
class SkinInterface;

// One tab selection from outside the tabs (a mapped button, the skin, the
// jog mode, a time-out, the connection) for as long as it lives: the tabs it
// makes current run their onload objects, and those that select tabs make
// further tabs current. Each selection an onload object makes and each tab
// change it causes spends one unit of the outside selection's budget: one
// such object may change many tabs (every tab of a name, in every group,
// for four slots). Once the budget is spent, tabs still change but run no
// onload objects. Onload objects that click through the skin spend nothing
// themselves (what they select through it is counted as tab changes).
// Selections made meanwhile on the same thread are part of the outside one.
// The device's selections and every tab refresh open one.
class HIDTabSelection {
public:
    // Far more than the onload objects of a controller's tabs select on one
    // change: a selection of a tab in a noseparatedecks group is four tab
    // changes.
    static constexpr int onloadBudget = 64;

    HIDTabSelection();
    ~HIDTabSelection();
    HIDTabSelection(const HIDTabSelection&) = delete;
    HIDTabSelection& operator=(const HIDTabSelection&) = delete;

    // Takes one unit from the budget of the selection in progress; false
    // once it is spent.
    static bool spendOnloadWork();
    // Whether the budget is not spent yet.
    static bool onloadWorkLeft();

private:
    bool outermost;
};

class HIDTab {
public:
    explicit HIDTab(SkinInterface* skinInterface);
    // Reads a tab block: name, then input_output, input and output blocks.
    // Inputs are the input_output halves in file order, then the inputs;
    // outputs the other halves, then the outputs.
    HIDTab(const std::string& text, SkinInterface* skinInterface, HIDDevice* device);
    virtual ~HIDTab();  // deletes every input and output object
    HIDTab(const HIDTab&) = delete;
    HIDTab& operator=(const HIDTab&) = delete;

    // Removes the first occurrence from inputs, else from outputs (not deleted).
    bool removeObject(HIDObject* object);
    // Appends an input object; targetbytehigh "previous" makes the input
    // before it the object's partner.
    void addInput(HIDObject* object);
    std::string getXML() const;

    SkinInterface* skinInterface;
    std::string name;
    std::vector<HIDObject*> inputs;   // owned
    std::vector<HIDObject*> outputs;  // owned
};

class HIDTabGroup {
public:
    explicit HIDTabGroup(SkinInterface* skinInterface);
    // Reads a tabs block: noseparatedecks, fastinputs, then the tab blocks.
    HIDTabGroup(const std::string& text, SkinInterface* skinInterface, HIDDevice* device);
    virtual ~HIDTabGroup();  // deletes every tab
    HIDTabGroup(const HIDTabGroup&) = delete;
    HIDTabGroup& operator=(const HIDTabGroup&) = delete;

    int getCurTab(int slot) const;   // -1 for a slot outside 0-3
    int getPrevTab(int slot) const;
    HIDTab* getCurrentTab(int slot) const;   // null: no tabs, or slot outside 0-3
    HIDTab* getPreviousTab(int slot) const;  // null when none is remembered
    // Stores index when 0 <= index < tab count, then refreshes the slot's
    // current tab (also when the index was refused or did not change).
    void setCurrentTab(int slot, int index);
    // Stores index when below the tab count (-1 included).
    void setPreviousTab(int slot, int index);
    // Empty for a group of one unnamed empty tab.
    std::string getXML() const;

    SkinInterface* skinInterface;
    int currentTab[4] = {0, 0, 0, 0};
    int previousTab[4] = {0, 0, 0, 0};
    bool noSeparateDecks = false;
    std::vector<HIDTab*> tabs;  // owned
    bool fastInputs = false;

private:
    bool budgetReported = false;  // the log said once that a selection spent its onload budget

    void refreshCurrentTab(int slot);
};
