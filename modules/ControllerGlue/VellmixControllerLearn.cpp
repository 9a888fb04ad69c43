// Controller set-up in the options window: 186 "mididevices" (the
// controllers with their mapping and deck-offset menus), 187 "hidobjects"
// (the mapped controls of the controller being edited) and 188 "hidlearn"
// (the edit and learn fields of one mapped control: what it drives, which
// messages or keys trigger it, its tab; saving the mapping).
//
// The learn state (edited controller, learn object, learn flag, the object
// list box) lives in the application object; this file only reads and
// changes it. Edits of a controller's tabs take the controls lock, which the
// MIDI read thread holds while it dispatches into the same tabs.
//
// Threads: main thread (clicks, list clicks, keys, drawing). What the MIDI
// read thread also touches (the recent messages, a control's fields and
// patterns, the tabs' lists) is read and changed under the controls lock.
#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "KeyCodes.h"
#include "modTools.h"
#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"

#include <algorithm>
#include <dirent.h>

namespace {
namespace ctllearn {

// 186 and 187 tell controllerListClick which of the two lists was clicked; 188 is the value the
// text, flag, press and key handlers below are registered under.
constexpr int kMidiDevices = 186, kHidObjects = 187, kHidLearn = 188;
// The first two are the value codes for which specifierMenu also offers the controller's tab
// names. The third is given by addControl to a new control of a keyboard controller.
constexpr int kTabSelect = 2, kTabSelectTemporary = 23, kValueKeyboard = 230;
constexpr uint32_t kGrey = 0x808080, kLightGrey = 0xC0C0C0;
constexpr int kLeftClick = 1;  // the list box's action for a plain click

// One menu row; bold marks the current choice (the list draws one bold row).
struct tLearnRow {
    // value, specifier and player together are the action a row triggers when chosen; header rows
    // leave value and specifier empty.
    std::string caption, value, specifier, player;
    // Kept apart from color because 0 is itself a colour, black, and so cannot mean "not set".
    bool colored = false;
    uint32_t color = 0;
};

// Makes a row whose specifier comes back to learnPress, which takes it apart by its prefix:
// "player:2" stores a player number, while a bare "player" would open the menu again.
tLearnRow learnRow(const std::string& caption, const std::string& specifier, int player) {
    return {caption, "HidLearn", specifier, std::to_string(player)};
}

// Makes a coloured separator row. It carries no value and no specifier, so choosing it names no
// action.
tLearnRow headerRow(const std::string& caption, uint32_t color, int player) {
    return {caption, std::string(), std::string(), std::to_string(player), true, color};
}

// Fills the popup list and shows it at (x, y) of the window's instance.
void showRows(VellmixSkinInterface& ui, SkinWindow* window, int instance, float x, float y,
              const std::vector<tLearnRow>& rows, int bold) {
    SkinListBox* list = ui.popupList();
    if (!list) return;
    std::vector<tMenuRow> menu;
    for (const tLearnRow& r : rows) {
        tMenuRow row;
        row.text = r.caption;
        row.value = r.value;
        row.specifier = r.specifier;
        row.player = r.player;
        row.color = r.color;
        row.colorSet = r.colored;
        menu.push_back(std::move(row));
    }
    // The list has to be filled before the next call, which asks it for its width and height to
    // size the popup for these rows.
    ui.fillPopupList(list, menu, bold);
    ui.showPopupMenu(window, instance, x, y, list->getMaxWidth(), list->getTotalHeight(), true);
}

// Opens the menu at the click position, in the clicked object's own window if it has one and
// otherwise in the window the click reports. eventPlayer picks the window instance; it is separate
// from c.player, which the callers write into the rows.
void showAtClick(VellmixSkinInterface& ui, const tValueClick& c, const std::vector<tLearnRow>& rows, int bold) {
    showRows(ui, c.object->window ? c.object->window : c.window, c.eventPlayer, c.x, c.y, rows, bold);
}

// Only the text is lower-cased, so the prefix must be passed in lower case: "BYTES:90" matches
// "bytes:", but nothing ever matches a prefix written "Bytes:".
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strtolower(text.substr(0, prefix.size())) == prefix;
}

// The first tab (groups in order, tabs in order) whose inputs hold the object.
HIDTab* firstTabHolding(HIDDevice* device, HIDObject* object) {
    for (HIDTabGroup* group : device->tabGroups)
        for (HIDTab* tab : group->tabs)
            if (std::find(tab->inputs.begin(), tab->inputs.end(), object) != tab->inputs.end()) return tab;
    // Also the result for a control that is listed only among outputs, because just the inputs are
    // searched. learnText then leaves its tab field empty.
    return nullptr;
}

// Looks at inputs and outputs alike, unlike firstTabHolding. deleteControl depends on this to know
// whether a tab still points to the control before it frees the memory.
bool tabHolds(const HIDTab* tab, const HIDObject* object) {
    return std::find(tab->inputs.begin(), tab->inputs.end(), object) != tab->inputs.end() ||
           std::find(tab->outputs.begin(), tab->outputs.end(), object) != tab->outputs.end();
}

// The mapping files (".xml") of a folder, sorted by name.
std::vector<std::string> mappingFiles(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that is missing or cannot be opened gives an empty list, and the menu then simply
    // has no rows from it.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length must exceed 4 so that a file named just ".xml" is left out. The ending is
            // compared without regard to case, so "Pad.XML" is listed too.
            if (name.size() > 4 && strtolower(name.substr(name.size() - 4)) == ".xml" &&
                isRegularFile(folder + "/" + name))
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order. This sort compares bytes, so upper-case names come before
    // lower-case ones.
    std::sort(names.begin(), names.end());
    return names;
}

// A mapping name becomes a file name in the support folder: a name that
// could leave the "devices" folder or make a hidden file is refused.
bool isSafeMappingName(const std::string& name) {
    // The name is tested as typed, before saveMapping appends ".xml". Two dots in a row are
    // refused anywhere, so "my..map" is rejected as well.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// ---- 186 "mididevices" ----

struct tDeviceRow {
    // Texts copied from columns 0, 1 and 3 of a row in the controller list. Name and number
    // together are the key with which getHIDConfig finds the controller.
    std::string name, mapping, number;
};

// Makes the clicked controller the one being edited, then offers its mappings: an edit row if it
// has a mapping, "None", the user's files and the files of the application folder.
void controllerMenu(VellmixSkinInterface& ui, SkinObject* list, const tDeviceRow& row) {
    Vellmix* app = ui.app;
    const int player = std::max(list->player, 0);
    if (SkinListBox* popup = ui.popupList()) popup->clear();
    HIDDevice* device = nullptr;
    app->getHIDConfig(row.name, row.number, nullptr, &device);
    // This may become null when the lookup sets no device, so the learn handlers test the pointer
    // before they use it.
    app->learnDevice = device;
    // The selected control belongs to the controller edited before. Keeping it would let
    // learnPress combine it with the tabs of a different device.
    app->learnObject = nullptr;

    std::vector<tLearnRow> rows;
    auto option = [&](const std::string& caption, const std::string& specifier) {
        rows.push_back({caption, "Option", specifier, std::to_string(player)});
    };
    rows.push_back(headerRow("- Modify Mapping -", kLightGrey, player));
    if (!row.mapping.empty()) option("Edit " + row.mapping + "...", "MidiConfigEdit:" + row.mapping);
    rows.push_back(headerRow("- Mappings -", kLightGrey, player));
    // The choice carries the whole assignment in one string: name "Pad" with number "1" gives
    // "MidiConfig:Pad:-:1:=None" for the row "None".
    const std::string prefix = "MidiConfig:" + row.name + ":-:" + row.number + ":=";
    option("None", prefix + "None");
    int bold = -1;
    const std::vector<std::string> user = mappingFiles(app->supportFolder + "/devices");
    if (!user.empty()) rows.push_back(headerRow("- User Mappings -", kLightGrey, player));
    for (const std::string& file : user) {
        // rows.size() is the index the next row will get, so it has to be read before option()
        // adds that row. As the first match wins, a user file is marked ahead of a native file of
        // the same name.
        if (bold < 0 && strtolower(file) == strtolower(row.mapping)) bold = int(rows.size());
        option(file, prefix + file);
    }
    const std::vector<std::string> native = mappingFiles(app->appFolder + "/devices");
    // The heading separates two groups, so it is left out when there are no user files; the native
    // files then follow "None" directly.
    if (!user.empty() && !native.empty()) rows.push_back(headerRow("- Native Mappings -", kLightGrey, player));
    for (const std::string& file : native) {
        if (bold < 0 && strtolower(file) == strtolower(row.mapping)) bold = int(rows.size());
        option(file, prefix + file);
    }
    SkinWindow* window = list->window;
    // The window's states are indexed with this number, so it is limited to 0..3, while the rows
    // keep the player as it was. The click arrives without a position, so the window's last
    // recorded one is used.
    const int instance = std::clamp(player, 0, 3);
    const float x = window ? window->states[instance].lastX : 0, y = window ? window->states[instance].lastY : 0;
    showRows(ui, window, instance, x, y, rows, bold);
}

// Offers the deck offsets +0 to +3 for the clicked controller. It asks getHIDConfig for the
// assignment instead of the device, and leaves the edited controller and control as they are.
void offsetMenu(VellmixSkinInterface& ui, SkinObject* list, const tDeviceRow& row) {
    Vellmix* app = ui.app;
    const int player = std::max(list->player, 0);
    if (SkinListBox* popup = ui.popupList()) popup->clear();
    tHIDConfig* config = nullptr;
    app->getHIDConfig(row.name, row.number, &config, nullptr);
    if (!config) return;
    std::vector<tLearnRow> rows = {headerRow("- Player offset -", kGrey, player)};
    int bold = -1;
    for (int n = 0; n < 4; ++n) {
        // An offset outside 0..3 matches no row; bold then stays -1 and no row is marked.
        if (n == config->deckOffset) bold = int(rows.size());
        rows.push_back({"+" + std::to_string(n), "Option",
                        "MidiConfigPlayerOffset:" + row.name + ":-:" + row.number + ":=" + std::to_string(n),
                        std::to_string(player)});
    }
    SkinWindow* window = list->window;
    const int instance = std::clamp(player, 0, 3);
    const float x = window ? window->states[instance].lastX : 0, y = window ? window->states[instance].lastY : 0;
    showRows(ui, window, instance, x, y, rows, bold);
}

// ---- 188 "hidlearn" ----

bool learnText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    // Returns false just when there is no application object. With no control selected, or with an
    // unknown specifier, it returns true with an empty text, so the field shows blank instead of
    // an old value.
    Vellmix* app = ui.app;
    if (!app) return false;
    out->clear();
    const std::string& s = c.spec();
    HIDDevice* device = app->learnDevice;
    if (s == "lastmessage") {
        // The MIDI read thread adds to the ring under the controls lock.
        Vellmix::ControlsLock controls(app);
        // The index is checked under the same lock as the read, so the ring cannot change between
        // the two. An index outside the ring leaves the text empty.
        if (device && device->learnIndex >= 0 && device->learnIndex < int(device->learnMessages.size()))
            *out = device->intVectorToHex(device->learnMessages[size_t(device->learnIndex)], false);
        return true;
    }
    HIDObject* object = app->learnObject;
    if (!object) return true;
    // The player is stored from 0 but shown from 1, so a stored 2 reads "3". The three byte fields
    // show alternative 0 of their patterns, although setPattern can write to others.
    if (s == "type")
        *out = ui.objGetTypeName(object->type);
    else if (s == "value")
        *out = ui.objGetValueName(object->value);
    else if (s == "valuespecifier")
        *out = object->specifier;
    else if (s == "player")
        *out = object->playerKind == HIDPLAYER_ACTIVE || object->player < 0 ? "Active"
                                                                              : std::to_string(object->player + 1);
    else if (s == "bytes")
        *out = object->intVectorToHex(object->valuePatterns[0], false);
    else if (s == "bytes_up")
        *out = object->intVectorToHex(object->upPatterns[0], false);
    else if (s == "bytes_down")
        *out = object->intVectorToHex(object->downPatterns[0], false);
    else if (s == "tab" && device) {
        if (HIDTab* tab = firstTabHolding(device, object)) *out = tab->name;
    }
    return true;
}

bool learnFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    // False tells the caller that this handler has no answer; "learn" is the one specifier it
    // knows.
    if (!ui.app || c.spec() != "learn") return false;
    *out = ui.app->clickLearn;
    return true;
}

// Lists the types whose filter words contain "midi". The comparison goes through getType, so the
// marked row is the one whose name yields the control's current type code.
void typeMenu(VellmixSkinInterface& ui, const tValueClick& c, HIDObject* object) {
    std::vector<tLearnRow> rows;
    int bold = -1;
    for (const tObjectListItem& item : ui.objectTypes) {
        if (item.filterWords.find("midi") == std::string::npos) continue;
        if (bold < 0 && ui.getType(item.name) == object->type) bold = int(rows.size());
        rows.push_back(learnRow(item.name, "type:" + item.name, c.player));
    }
    showAtClick(ui, c, rows, bold);
}

void valueMenu(VellmixSkinInterface& ui, const tValueClick& c, HIDObject* object) {
    // The blanks on both sides make this a whole-word search: " button " is not found inside "
    // buttonbar ". It works only if the filter words have blanks around each word, the first and
    // last included.
    const std::string key = " " + strtolower(ui.objGetTypeName(object->type)) + " ";
    std::vector<tLearnRow> rows;
    int bold = -1;
    for (const tObjectListItem& item : ui.objectValues) {
        if (item.filterWords.find(key) == std::string::npos) continue;
        if (bold < 0 && ui.getValue(item.name) == object->value) bold = int(rows.size());
        rows.push_back(learnRow(item.name, "value:" + item.name, c.player));
    }
    showAtClick(ui, c, rows, bold);
}

// Filters by the name of the control's value, not of its type, so the choices follow what the
// control drives. The value therefore has to be set before this menu offers fitting specifiers.
void specifierMenu(VellmixSkinInterface& ui, const tValueClick& c, HIDObject* object) {
    const std::string key = " " + strtolower(ui.objGetValueName(object->value)) + " ";
    std::vector<tLearnRow> rows;
    int bold = -1;
    auto add = [&](const std::string& name) {
        if (bold < 0 && name == object->specifier) bold = int(rows.size());
        rows.push_back(learnRow(name, "valuespecifier:" + name, c.player));
    };
    for (const tObjectListItem& item : ui.valueSpecifiers)
        if (item.filterWords.find(key) != std::string::npos) add(item.name);
    // For the two tab-select values the specifier is a tab name, which no fixed list can know, so
    // the names come from the tabs of the edited controller. Unnamed tabs are left out.
    HIDDevice* device = ui.app->learnDevice;
    if ((object->value == kTabSelect || object->value == kTabSelectTemporary) && device)
        for (HIDTabGroup* group : device->tabGroups)
            for (HIDTab* tab : group->tabs)
                if (!tab->name.empty()) add(tab->name);
    showAtClick(ui, c, rows, bold);
}

// Rows run from -1, "Active", to 3, captioned "4"; the specifier keeps the stored number, so the
// row "2" sends "player:1".
void playerMenu(VellmixSkinInterface& ui, const tValueClick& c, HIDObject* object) {
    std::vector<tLearnRow> rows;
    int bold = -1;
    for (int n = -1; n <= 3; ++n) {
        // The mode outranks the number: a control in active mode that still holds player 2 marks
        // "Active", not "3". Testing the mode in both branches keeps the two from matching at
        // once.
        const bool current = n == -1 ? object->playerKind == HIDPLAYER_ACTIVE || object->player == -1
                                     : object->playerKind != HIDPLAYER_ACTIVE && object->player == n;
        if (current && bold < 0) bold = int(rows.size());
        rows.push_back(learnRow(n < 0 ? "Active" : std::to_string(n + 1), "player:" + std::to_string(n), c.player));
    }
    showAtClick(ui, c, rows, bold);
}

// Each group starts with a "---" row, since the tab rows do not say which group they belong to.
// The choice carries the tab name alone, and moveToTab searches all groups for it.
void tabMenu(VellmixSkinInterface& ui, const tValueClick& c, HIDDevice* device, HIDObject* object) {
    std::vector<tLearnRow> rows;
    int bold = -1;
    for (HIDTabGroup* group : device->tabGroups) {
        rows.push_back(headerRow("---", kGrey, c.player));
        for (HIDTab* tab : group->tabs) {
            if (bold < 0 && std::find(tab->inputs.begin(), tab->inputs.end(), object) != tab->inputs.end())
                bold = int(rows.size());
            rows.push_back(learnRow(tab->name, "tab:" + tab->name, c.player));
        }
    }
    showAtClick(ui, c, rows, bold);
}

// Finds both tabs before changing either list, so an unknown tab name leaves the control where it
// is. Names are compared without regard to case, and if several tabs match, the last one in group
// order is taken.
void moveToTab(Vellmix* app, HIDDevice* device, HIDObject* object, const std::string& name) {
    {
        // learnPress already holds this lock when it calls here, so the function relies on a
        // thread being able to take it twice.
        Vellmix::ControlsLock controls(app);
        HIDTab* source = nullptr;
        HIDTab* target = nullptr;
        for (HIDTabGroup* group : device->tabGroups)
            for (HIDTab* tab : group->tabs) {
                if (std::find(tab->inputs.begin(), tab->inputs.end(), object) != tab->inputs.end()) source = tab;
                if (strtolower(tab->name) == strtolower(name)) target = tab;
            }
        if (source && target) {
            source->inputs.erase(std::find(source->inputs.begin(), source->inputs.end(), object));
            target->inputs.push_back(object);
        }
    }
    app->updateHIDDeviceObjectsLB();
}

// The recent-message candidates and rows of the byte-pattern menu.
void bytesMenu(VellmixSkinInterface& ui, const tValueClick& c, HIDDevice* device, const std::string& s) {
    std::vector<std::vector<int>> recent;
    {
        Vellmix::ControlsLock controls(ui.app);
        recent = device->getLearnMessagesInOrder();
    }
    std::reverse(recent.begin(), recent.end());  // newest first
    std::vector<tLearnRow> rows;
    // The "lastmessage" field is offered all three kinds of suggestion; a byte field gets the kind
    // that fits it.
    const bool any = s == "lastmessage";
    if (device->kind == HIDTYPE_MIDI) {
        // As the messages run newest first, these flags keep one suggestion of each kind, made
        // from its latest message.
        bool up = false, down = false, slider = false;
        for (const std::vector<int>& message : recent) {
            // The tests below read the third value, so shorter messages are skipped. They still
            // appear in the "Recent" part of the menu.
            if (message.size() <= 2) continue;
            const std::string text = device->intVectorToHex(message, false);
            const int third = message[2];
            // A MIDI note-on (9x) with a low velocity counts as a release next to the real
            // note-off (8x): a third value of 0 suggests "Button Up" and 127 suggests "Button
            // Down". 64 falls in neither range and gives no suggestion.
            if (!up && (any || s == "bytes_up") &&
                (text.starts_with("8") || (text.starts_with("9") && third <= 63))) {
                up = true;
                rows.push_back(learnRow(text + " - Button Up", "bytes_up:" + text, c.player));
            }
            if (!down && (any || s == "bytes_down") && text.starts_with("9") && third >= 65) {
                down = true;
                rows.push_back(learnRow(text + " - Button Down", "bytes_down:" + text, c.player));
            }
            if (!slider && (any || s == "bytes") && (text.starts_with("b") || text.starts_with("B")) &&
                text.size() >= 8) {
                slider = true;
                // Puts VV where the third byte stands, so that the pattern is not tied to one
                // position of the knob: "B0 10 45" becomes "B0 10 VV". This counts on two digits
                // and one separator per byte.
                const std::string pattern = text.substr(0, 6) + "VV" + text.substr(8);
                rows.push_back(learnRow(pattern + " - Slider/Knob", "bytes:" + pattern, c.player));
            }
        }
    }
    // For a byte field this is its prefix with nothing after it, for example "bytes_up:", so
    // learnPress hands setPattern an empty text.
    rows.push_back(learnRow("Clear", s + ":", c.player));
    rows.push_back(headerRow(" -- Recent --", kGrey, c.player));
    for (const std::vector<int>& message : recent) {
        const std::string text = device->intVectorToHex(message, false);
        rows.push_back(learnRow(text, s + ":" + text, c.player));
    }
    showAtClick(ui, c, rows, -1);
}

// Writes the edited mapping into the support folder and moves the controllers that used the old
// file over to the new one. A refused name or a failed write is logged and changes no assignment.
void saveMapping(VellmixSkinInterface& ui, HIDDevice* device, const std::string& name) {
    Vellmix* app = ui.app;
    if (!isSafeMappingName(name)) {
        app->log("Mapping not saved: \"" + name + "\" is not a file name");
        return;
    }
    const std::string folder = app->supportFolder + "/devices";
    makeDirectory(folder);
    const std::string target = folder + "/" + name + ".xml";
    // Read before saveDevice, so the comparison below uses the name the mapping was loaded under,
    // whatever saving does to sourcePath.
    const std::string oldName = getFileName(device->sourcePath);
    ui.readLists(app->appFolder + "/settings");
    if (!device->saveDevice(target)) {
        app->log("Mapping not saved: " + target + " cannot be written");
        return;
    }
    // With "Pad.xml" saved as "Pad2", each controller assigned to "Pad.xml" now gets "Pad2.xml".
    // The check for an empty old name matters: without it, controllers with no mapping at all
    // would match and be given this one.
    for (tHIDConfig& assignment : app->controllerAssignments)
        if (!oldName.empty() && strtolower(assignment.mappingFile) == strtolower(oldName))
            assignment.mappingFile = name + ".xml";
    app->updateMidiDevicesLB();
}

void addControl(Vellmix* app, HIDDevice* device) {
    // The new control needs a tab to live in, so a controller whose first group is missing or has
    // no tab gets none.
    if (device->tabGroups.empty() || device->tabGroups.front()->tabs.empty()) return;
    HIDTab* target = device->tabGroups.front()->tabs.front();
    const bool keyboard = device->kind == HIDTYPE_KEYBOARD;
    // With no control selected, a new keyboard control goes to the tab "kb_default", if there is
    // one; in other cases it goes to the first tab of the first group.
    if (!app->learnObject && keyboard)
        for (HIDTabGroup* group : device->tabGroups)
            for (HIDTab* tab : group->tabs)
                if (tab->name == "kb_default") target = tab;
    std::string empty;
    // The object is set up completely before it enters the tab's list, where the MIDI read thread
    // can find it. The list holds a plain pointer, and deleteControl is what frees it.
    auto* object = new HIDObject(&empty, device->skinInterface, device, false);
    if (keyboard) {
        object->type = SKINTYPE_BUTTON;
        object->value = kValueKeyboard;
    }
    {
        Vellmix::ControlsLock controls(app);
        target->inputs.push_back(object);
    }
    // Selects the new control, so the learn fields show it and the next edits go to it.
    app->learnObject = object;
    app->updateHIDDeviceObjectsLB();
}

// Removes the control from every tab that lists it; once no tab holds it
// any more it is deleted, with every pointer the controller keeps to it.
void deleteControl(Vellmix* app, HIDDevice* device, HIDObject* object) {
    {
        Vellmix::ControlsLock controls(app);
        bool held = false;
        for (HIDTabGroup* group : device->tabGroups)
            for (HIDTab* tab : group->tabs) {
                // Removal is from the inputs only. A control that a tab also lists among its
                // outputs stays alive, because the check below looks at both lists.
                auto at = std::find(tab->inputs.begin(), tab->inputs.end(), object);
                if (at != tab->inputs.end()) tab->inputs.erase(at);
                held = held || tabHolds(tab, object);
            }
        if (!held) {
            // These pointers must go before the delete: the trigger list and the partner links of
            // other controls would otherwise point to freed memory. The lock keeps the read thread
            // from following one of them meanwhile.
            std::erase(device->triggerObjects, object);
            for (HIDTabGroup* group : device->tabGroups)
                for (HIDTab* tab : group->tabs)
                    for (std::vector<HIDObject*>* list : {&tab->inputs, &tab->outputs})
                        for (HIDObject* other : *list)
                            if (other->partner == object) other->partner = nullptr;
            delete object;
        }
    }
    app->learnObject = nullptr;
    // The rows of the control list carry object pointers, which controllerListClick turns back
    // into the selected control, so the list must be rebuilt once the object may be gone.
    app->updateHIDDeviceObjectsLB();
}

// Replaces one of the control's alternative patterns. The index comes from the player number of
// the click, so a number outside the array is ignored. press tells hexToIntVector whether a
// keyboard pattern stands for a press or a release.
void setPattern(HIDObject* object, std::vector<int>* patterns, int alternative, const std::string& text,
                bool press) {
    if (alternative < 0 || alternative >= HIDObject::alternatives) return;
    object->hexToIntVector(text, &patterns[alternative], press);
}

// Handles clicks on the fields and the choices made in their menus through the same specifier: a
// bare name such as "type" opens a menu or starts an action, and the form with a colon, "type:"
// plus a name, stores the choice. Requests that need a missing control or device do nothing.
void learnPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    // The control's fields and patterns are read by the MIDI read thread,
    // which dispatches under the controls lock.
    Vellmix::ControlsLock controls(app);
    const std::string& s = c.spec();
    HIDObject* object = app->learnObject;
    HIDDevice* device = app->learnDevice;
    // Cuts by length alone, so call it only after the prefix has matched. What follows keeps its
    // upper and lower case, also where the prefix was compared without regard to case.
    auto after = [&s](const char* prefix) { return s.substr(strlen(prefix)); };
    if (s.starts_with("type:")) {
        if (object) object->type = ui.getType(after("type:"));
    } else if (s == "type") {
        if (object) typeMenu(ui, c, object);
    } else if (s.starts_with("value:")) {
        if (object) object->value = ui.getValue(after("value:"));
    } else if (s == "value") {
        if (object) valueMenu(ui, c, object);
    } else if (s.starts_with("valuespecifier:")) {
        if (object) object->specifier = after("valuespecifier:");
    } else if (s == "valuespecifier") {
        if (object) specifierMenu(ui, c, object);
    } else if (s == "player") {
        if (object) playerMenu(ui, c, object);
    } else if (s.starts_with("player:")) {
        if (!object) return;
        object->player = strToInt(after("player:"));
        // Number and mode are set together: "player:-1" switches to the active deck, and
        // "player:2" fixes the control to the deck shown as 3.
        object->playerKind = object->player < 0 ? HIDPLAYER_ACTIVE : HIDPLAYER_NUMBER;
    } else if (s == "tab") {
        if (object && device) tabMenu(ui, c, device, object);
    } else if (s.starts_with("tab:")) {
        if (object && device) moveToTab(app, device, object, after("tab:"));
    } else if (s.starts_with("save:")) {
        if (device) saveMapping(ui, device, after("save:"));
    } else if (s == "save") {
        if (!device) return;
        std::string name = getFileName(device->sourcePath);
        // Takes off the four characters of ".xml": "Pad.xml" has 7 and becomes "Pad". Names under
        // five characters are left whole, as nothing would remain of them.
        if (name.size() >= 5) name.resize(name.size() - 4);
        // The input box puts the typed name in place of %value%, so it arrives here again as
        // "save:Pad" and goes to saveMapping.
        const std::string ask = "save:%value%";
        ui.showInputBox(kHidLearn, &ask, c.player, "Enter name of mapping to save", name);
    } else if (s == "addnew") {
        if (device) addControl(app, device);
    } else if (s == "delete") {
        if (object && device) deleteControl(app, device, object);
    } else if (s == "learn") {
        // Toggles learning, but without a selected control it is forced off, since there would be
        // nothing to store the learned message in.
        app->clickLearn = object ? !app->clickLearn : false;
    } else if (startsWithNoCase(s, "bytes_up:")) {
        if (object) setPattern(object, object->upPatterns, c.player, after("bytes_up:"), false);
    } else if (startsWithNoCase(s, "bytes_down:")) {
        if (object) setPattern(object, object->downPatterns, c.player, after("bytes_down:"), true);
    } else if (startsWithNoCase(s, "bytes:")) {
        if (object) setPattern(object, object->valuePatterns, c.player, after("bytes:"), true);
    } else if (s == "bytes_up" || s == "bytes_down" || s == "bytes" || s == "lastmessage") {
        if (device) bytesMenu(ui, c, device, s);
    }
}

// A key typed into a learn field of a keyboard controller's control.
bool learnKey(VellmixSkinInterface& ui, SkinObject* object, int keyCode, const std::string& characters, bool up,
              int, bool* used) {
    // Every path returns false; whether the key was taken is told through used alone, which stays
    // untouched for objects other than text boxes.
    Vellmix* app = ui.app;
    if (!app || object->type != SKINTYPE_TEXTBOX) return false;
    *used = true;  // a learn field never passes keys on
    HIDObject* control = app->learnObject;
    HIDDevice* device = app->learnDevice;
    // The key is already marked as used here, so typing into a learn field of a MIDI controller is
    // swallowed without changing a pattern.
    if (!control || !device || device->kind != HIDTYPE_KEYBOARD) return false;
    // The key as the keyboard controller gets it: its name, else its
    // lower-case text (letter keys have no name).
    std::string name = getKeyCodeString(keyCode);
    if (name.empty()) name = strtolower(characters);
    if (name.empty()) return false;
    const std::string& s = object->specifier;
    // Keyboard patterns carry press (1) or release (0) in front, as the
    // mapping reader makes them: the down pattern matches the press.
    if (s == "bytes_down") {
        control->hexToIntVector(name, &control->downPatterns[0], true);
    } else if (s == "bytes_up") {
        control->hexToIntVector(name, &control->upPatterns[0], false);
    } else if (s == "bytes" && !up) {
        // One press in the "bytes" field defines the whole key: it picks the tab from the modifier
        // held down and sets both the press and the release pattern. The key's own release is
        // skipped, or it would repeat the work with other modifiers.
        std::string tabName = "kb_default";
        // The first match wins in the order command, option, shift: with command and shift held,
        // the control goes to "kb_ctrl". The excluded key codes keep those keys from choosing this
        // tab by themselves.
        if (ui.commandKeyDown && keyCode != 0x36 && keyCode != 0x37)
            tabName = "kb_ctrl";
        else if (ui.optionKeyDown && keyCode != 0x3A && keyCode != 0x3D)
            tabName = "kb_alt";
        else if (ui.shiftKeyDown && keyCode != 0x38 && keyCode != 0x3C)
            tabName = "kb_shift";
        {
            Vellmix::ControlsLock controls(app);
            // If the controller has no tab of that name, the control stays in its present tab and
            // still gets the new patterns.
            if (HIDTab* tab = device->getTab(tabName)) {
                device->removeObject(control);
                tab->inputs.push_back(control);
            }
            // A key is described by its down and up patterns, so an older value pattern is dropped
            // and cannot match beside them.
            control->valuePatterns[0].clear();
            control->hexToIntVector(name, &control->downPatterns[0], true);
            control->hexToIntVector(name, &control->upPatterns[0], false);
        }
        app->updateHIDDeviceObjectsLB();
    }
    return false;
}

} // namespace ctllearn
} // namespace

// Returns false for lists it does not handle, and true for its own two even when no row was hit,
// so the click counts as handled. Of several selected rows, the first one is used.
bool VellmixSkinInterface::controllerListClick(SkinObject* list, const std::vector<int>& rows, int button) {
    using namespace ctllearn;
    if (!list || !app || (list->value != kMidiDevices && list->value != kHidObjects)) return false;
    SkinListBox* box = getListBox(list);
    if (!box || rows.empty()) return true;
    if (list->value == kHidObjects) {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        SkinListItem* item = box->getRow(unsigned(rows.front()));
        // Clicking where no item exists clears the selection, and the learn fields then turn
        // blank.
        app->learnObject = item ? static_cast<HIDObject*>(item->data) : nullptr;
        return true;
    }
    // The texts are copied while the list is locked and the menu is opened after the lock is
    // released, so nothing below depends on the item still existing.
    tDeviceRow row;
    {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        SkinListItem* item = box->getRow(unsigned(rows.front()));
        if (!item) return true;
        // A row with fewer columns gives empty texts instead of reading past its end.
        auto column = [item](int i) { return i < int(item->columns.size()) ? item->columns[size_t(i)] : std::string(); };
        row = {column(0), column(1), column(3)};
    }
    if (button == kLeftClick)
        controllerMenu(*this, list, row);
    else
        offsetMenu(*this, list, row);
    return true;
}

// Connects the learn fields to their four handlers. The two lists, 186 and 187, are not registered
// here; their clicks come in through controllerListClick.
void registerControllerLearnValues(VellmixValueRegistry& registry) {
    using namespace ctllearn;
    tValueHandlers& learn = registry.at(kHidLearn);
    learn.getStr = learnText;
    learn.getBool = learnFlag;
    learn.press = learnPress;
    learn.key = learnKey;
}

// ---- the learn capture's access to the controller classes ----
// HIDObject's player mode (0 fixed number, 1 skin variable, 2 active deck).
int VellmixSkinInterface::learnControlPlayerMode(HIDObject* control) {
    // Without a control the answer is 0, the same as for a fixed player number.
    return control ? control->playerKind : 0;
}

// HIDObject: value code, type code and value specifier; the player number
// when setPlayer is true.
void VellmixSkinInterface::learnControlStore(HIDObject* control, int value, int type, const std::string& specifier,
                                             bool setPlayer, int player) {
    if (!control) return;
    control->value = value;
    control->type = type;
    control->specifier = specifier;
    // The player mode is not changed here, so a control that follows the active deck still does so
    // after a number is stored.
    if (setPlayer) control->player = player;
}

// device->selectTabTemporary(tab, player, back, timeout)
void VellmixSkinInterface::controllerSelectTabTemporary(HIDDevice* device, const std::string& tab, int player,
                                                        bool back, double timeout) {
    if (device) device->selectTabTemporary(tab, player, back, timeout);
}
