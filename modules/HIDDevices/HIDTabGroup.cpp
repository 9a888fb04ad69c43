// See HIDTabGroup.h.
#include "HIDTabGroup.h"

#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "SkinInterface.h"
#include "SkinVocabulary.h"
#include "modTools.h"

#include <algorithm>

namespace {

bool validSlot(int slot) { return slot >= 0 && slot < 4; }

// Onload objects that select tabs run inside a tab refresh; a chain of such
// selections stops at this depth. Tabs are selected on the main thread and
// on the MIDI read thread (under the controls lock), so the depth and the
// selection in progress are kept per thread.
constexpr int maxOnloadDepth = 4;
// How many tab refreshes of this thread are running their onload objects inside one another; 0
// outside of any refresh.
thread_local int onloadDepth = 0;
thread_local int selectionDepth = 0;     // HIDTabSelection scopes open
// Refilled when an outermost selection opens and shared by all that nest in it.
thread_local int onloadUnitsLeft = 0;     // of the outermost one

// Builds one object of a block for the device's mapping, unless the
// mapping has reached its object limit.
HIDObject* readObject(std::string* text, SkinInterface* skinInterface, HIDDevice* device, bool pairHalf) {
    // The place is reserved before the object is built, so a null result means the limit is
    // reached and nothing was allocated. Without a device no limit applies.
    if (device && !device->reserveMappingObject())
        return nullptr;
    return new HIDObject(text, skinInterface, device, pairHalf);
}

} // namespace

// The old depth decides: only the scope that finds 0 refills the budget. A nested scope that
// refilled it would let a chain of onload selections run on without end to its work.
HIDTabSelection::HIDTabSelection() : outermost(selectionDepth++ == 0) {
    if (outermost)
        onloadUnitsLeft = onloadBudget;
}

// The units are left alone here; the next outermost scope sets them anew.
HIDTabSelection::~HIDTabSelection() { --selectionDepth; }

bool HIDTabSelection::spendOnloadWork() {
    if (onloadUnitsLeft <= 0)
        return false;
    --onloadUnitsLeft;
    return true;
}

bool HIDTabSelection::onloadWorkLeft() { return onloadUnitsLeft > 0; }

HIDTab::HIDTab(SkinInterface* skinInterface_) : skinInterface(skinInterface_) {}

HIDTab::HIDTab(const std::string& text, SkinInterface* skinInterface_, HIDDevice* device)
    : skinInterface(skinInterface_) {
    std::string lower = strtolower(text);
    name = getXMLElementCIFast(text, lower, "name", std::string());
    std::vector<HIDObject*> pairOutputs;
    for (std::string block : getXMLElementsCIFast(text, lower, "input_output")) {
        // One block is built twice, once for each direction, and each half takes its own place in
        // the object limit.
        HIDObject* input = readObject(&block, skinInterface, device, true);
        HIDObject* output = input ? readObject(&block, skinInterface, device, true) : nullptr;
        // A pair is kept whole or not at all. If only the output was refused, the input built for
        // it is deleted, and the loop ends because the limit has been reached.
        if (!input || !output) {
            delete input;
            break;
        }
        addInput(input);
        pairOutputs.push_back(output);
    }
    for (std::string block : getXMLElementsCIFast(text, lower, "input"))
        if (HIDObject* input = readObject(&block, skinInterface, device, false))
            addInput(input);
    outputs = pairOutputs;
    for (std::string block : getXMLElementsCIFast(text, lower, "output"))
        if (HIDObject* output = readObject(&block, skinInterface, device, false))
            outputs.push_back(output);
}

HIDTab::~HIDTab() {
    for (HIDObject* object : inputs)
        delete object;
    for (HIDObject* object : outputs)
        delete object;
}

void HIDTab::addInput(HIDObject* object) {
    // The partner is the last one in list order, not in file order: pair halves are added first,
    // so the first plain input can be joined to the last pair's input. The very first input gets
    // no partner.
    if (object->targetByteHigh && !inputs.empty())
        object->partner = inputs.back();
    inputs.push_back(object);
}

bool HIDTab::removeObject(HIDObject* object) {
    // Inputs are searched first and the search ends at the first hit. The tab's destructor no
    // longer deletes a removed object, so the caller has to.
    for (std::vector<HIDObject*>* list : {&inputs, &outputs}) {
        auto it = std::find(list->begin(), list->end(), object);
        if (it != list->end()) {
            list->erase(it);
            return true;
        }
    }
    return false;
}

std::string HIDTab::getXML() const {
    std::string xml = "\t<tab>\n\t<name>" + name + "</name>\n";
    // A pair is written once, from its input half; the loop over the outputs passes over the other
    // halves, or each pair would come back as two when the mapping is read again.
    for (const HIDObject* object : inputs)
        xml += object->pairHalf ? "\t\t<input_output>\n" + object->getXML() + "\t\t</input_output>\n"
                                : "\t\t<input>\n" + object->getXML() + "\t\t</input>\n";
    for (const HIDObject* object : outputs)
        if (!object->pairHalf)
            xml += "\t\t<output>\n" + object->getXML() + "\t\t</output>\n";
    return xml + "\t</tab>\n";
}

HIDTabGroup::HIDTabGroup(SkinInterface* skinInterface_) : skinInterface(skinInterface_) {}

HIDTabGroup::HIDTabGroup(const std::string& text, SkinInterface* skinInterface_, HIDDevice* device)
    : skinInterface(skinInterface_) {
    std::string lower = strtolower(text);
    noSeparateDecks = strToBool(getXMLElementCIFast(text, lower, "noseparatedecks", "no"));
    fastInputs = strToBool(getXMLElementCIFast(text, lower, "fastinputs", "no"));
    for (const std::string& block : getXMLElementsCIFast(text, lower, "tab"))
        tabs.push_back(new HIDTab(block, skinInterface, device));
}

HIDTabGroup::~HIDTabGroup() {
    for (HIDTab* tab : tabs)
        delete tab;
}

std::string HIDTabGroup::getXML() const {
    if (tabs.size() == 1 && tabs[0]->name.empty() && tabs[0]->inputs.empty() && tabs[0]->outputs.empty())
        return std::string();
    std::string xml = "<tabs>\n";
    if (noSeparateDecks)
        xml += "\t<noseparatedecks>yes</noseparatedecks>\n";
    if (fastInputs)
        xml += "\t<fastinputs>yes</fastinputs>\n";
    for (const HIDTab* tab : tabs)
        xml += tab->getXML();
    return xml + "</tabs>\n";
}

int HIDTabGroup::getCurTab(int slot) const { return validSlot(slot) ? currentTab[slot] : -1; }

int HIDTabGroup::getPrevTab(int slot) const { return validSlot(slot) ? previousTab[slot] : -1; }

HIDTab* HIDTabGroup::getCurrentTab(int slot) const {
    if (!validSlot(slot))
        return nullptr;
    // The slot's index is checked as well: it starts at 0, which names no tab while the group is
    // empty.
    const int index = currentTab[slot];
    return index >= 0 && index < static_cast<int>(tabs.size()) ? tabs[index] : nullptr;
}

HIDTab* HIDTabGroup::getPreviousTab(int slot) const {
    if (!validSlot(slot))
        return nullptr;
    // The stored index may be -1 for no previous tab, which gives null here.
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

// Works through the current tab in a fixed order: outputs are made to send again, then each input
// in turn is reset or, for onload objects, run. An onload selection comes back here through the
// device, one level deeper.
void HIDTabGroup::refreshCurrentTab(int slot) {
    HIDTab* tab = getCurrentTab(slot);
    if (!tab)
        return;
    const HIDTabSelection selection;  // part of the caller's, when there is one
    // Only the cost is counted. The result is ignored because the tab has changed already and must
    // be refreshed even when the budget is spent.
    if (onloadDepth > 0)
        HIDTabSelection::spendOnloadWork();  // a tab change made by an onload object
    // The outputs send again on the next frame.
    for (HIDObject* object : tab->outputs) {
        // No output state equals -1, so the next frame's comparison fails and the message goes
        // out. Toggling LEDs keep their state: for one that is lit, 1 replaced by -1 would send
        // the message again and switch it off.
        if (!object->switchOutput)
            std::fill(std::begin(object->lastOutput), std::end(object->lastOutput), -1);
        if (object->type == SKINTYPE_TEXT && object->display && object->display->refreshOnTabChange)
            object->display->showText(std::string(), slot, 0);
    }
    // The refresh called from outside runs at depth 1. Depths 1 to 4 run onload objects; a refresh
    // at depth 5 resets its outputs and relative inputs but runs none.
    ++onloadDepth;
    // By index: an onload object's selection may refresh this tab again, and
    // a click handed to the skin may even change its lists.
    for (size_t i = 0; i < tab->inputs.size(); ++i) {
        HIDObject* object = tab->inputs[i];
        // Comes before the depth test below, so relative inputs are reset however deep the refresh
        // is nested.
        if (object->type == SKINTYPE_SLIDERRELATIVE || object->type == SKINTYPE_ROTARY)
            std::fill(std::begin(object->lastValue), std::end(object->lastValue), -1.0);
        if (object->type != SKINTYPE_ONLOAD || onloadDepth > maxOnloadDepth)
            continue;
        // An object with a player of its own acts on that deck, whichever slot is being refreshed;
        // the others act on the slot.
        const int deck = object->playerGiven ? object->getPlayer(true) : slot;
        if (!validSlot(deck))
            continue;  // a deck the tab slots and the per-deck members do not have
        const bool selects = object->value == SKINVALUE_TABSELECTTEMPORARY;
        // A selecting object pays one unit for both of its calls below, and the tab changes they
        // cause are charged in the nested refreshes. Other onload objects pay nothing but still
        // need a unit left.
        if (!(selects ? HIDTabSelection::spendOnloadWork() : HIDTabSelection::onloadWorkLeft())) {
            if (!budgetReported && skinInterface)
                skinInterface->log("controller mapping: onload objects of tab \"" + tab->name +
                                   "\" left out, one tab selection had made " +
                                   intToStr(HIDTabSelection::onloadBudget) +
                                   " selections and tab changes from onload objects (tabs that keep selecting "
                                   "tabs on load)");
            // Kept for each group, so a mapping that spends its budget on every tab change does
            // not fill the log.
            budgetReported = true;
            continue;
        }
        if (selects) {
            if (object->device) {
                // Both calls are made, the flag first false and then true, in the same order as
                // the two clicks given to the skin below.
                object->device->selectTabTemporary(object->specifier, deck, false, object->scale);
                object->device->selectTabTemporary(object->specifier, deck, true, object->scale);
            }
        } else if (skinInterface) {
            skinInterface->handleMouseClickSimple(object->value, &object->specifier, deck, false, 1);
            skinInterface->handleMouseClickSimple(object->value, &object->specifier, deck, true, 1);
        }
    }
    // Has to be reached on every path, which is why the loop leaves an object with continue and
    // not return. A depth left raised would make later refreshes on this thread count as nested
    // and in the end run no onload objects.
    --onloadDepth;
}
