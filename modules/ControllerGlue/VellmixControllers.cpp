// Controllers in the application: the list of connected controllers, built
// from the controller assignments (mapping file, device, deck offset; a
// damaged mapping file is told, and the program's own mapping of that name
// serves instead where there is one), their
// frame tick under the controls lock, and the rows of the settings window's
// two controller lists (devices with their assignments, and the mapped
// objects of the device being edited).
//
// Threads: everything here runs on the main thread. The MIDI read thread
// dispatches into a device under the controls lock; `disconnectHIDs` closes
// each device's MIDI client (which stops its read thread) before deleting it.
#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "RtMidiSystem.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "Vellmix.h"
#include "modTools.h"

namespace {

// The mapping file of an assignment: as given, then in the support folder's
// "devices" folder, then in the program's; "" when it is nowhere.
std::string findMappingFile(const std::string& name, const std::string& supportFolder, const std::string& appFolder) {
    if (name.empty()) return std::string();
    const std::string candidates[] = {name, supportFolder + "/devices/" + name, appFolder + "/devices/" + name};
    for (const std::string& path : candidates)
        if (isRegularFile(path)) return path;
    return std::string();
}

}  // namespace

void Vellmix::logMidiDevices() {
    std::string text = HIDDevice::logMidiDevices();
    if (!text.empty() && text.back() == '\n') text.pop_back();  // log ends the line itself
    log(text);
    const std::string notice = takeMidiNotice();
    if (!notice.empty()) log(notice);
}

void Vellmix::connectHIDs() {
    disconnectHIDs();
    // Mapping saves and the learn views turn codes into names through the lists.
    if (skinInterface) skinInterface->readLists(appFolder + "/settings");
    for (const tHIDConfig& assignment : controllerAssignments) {
        const std::string path = findMappingFile(assignment.mappingFile, supportFolder, appFolder);
        if (path.empty()) continue;
        if (!HIDDevice::isAvailable(assignment.deviceName, assignment.deviceNumber)) continue;
        HIDDevice* device = newControllerDevice();
        device->loadDevice(path);
        // Text that names no kind of controller is no mapping either (a file
        // of other text, a mapping whose start is lost).
        auto damaged = [](HIDDevice* d) {
            if (d->loadError.empty() && d->kind == HIDTYPE_NONE)
                d->loadError = "the mapping file " + d->sourcePath +
                               " holds no controller mapping (its first <type> is not midi, keyboard or hid)";
            return !d->loadError.empty();
        };
        if (damaged(device)) {
            // A damaged mapping of the performer's: the program's own of that
            // name serves when there is one that reads whole, else the
            // controller stays unconnected. Either way the performer is told.
            std::string text = "The controller mapping for \"" + assignment.deviceName + "\" cannot be used: " +
                               device->loadError + ".";
            const std::string shipped = appFolder + "/devices/" + getFileName(path);
            delete device;
            device = nullptr;
            if (shipped != path && isRegularFile(shipped)) {
                device = newControllerDevice();
                device->loadDevice(shipped);
                if (damaged(device)) {
                    delete device;
                    device = nullptr;
                }
            }
            text += device ? " The program's own " + shipped + " is used instead."
                           : std::string(" The controller is left unconnected until the file is mended.");
            tellPerformer("Controller mapping damaged", text);
            if (!device) continue;
        }
        // Controller deck n drives program deck n + offset; a negative offset
        // is reduced into 0-3 as well. Set before connecting: the device's
        // read thread maps every message from its first one on.
        for (int n = 0; n < kNbDecks; ++n)
            device->setPlayerMapEntry(n, ((n + assignment.deckOffset) % kNbDecks + kNbDecks) % kNbDecks);
        device->connect(device->kind, assignment.deviceName, assignment.deviceNumber);
        if (!device->isConnected()) {
            delete device;
            continue;
        }
        controllers.push_back(device);
        if (device->kind == HIDTYPE_KEYBOARD) keyboardController = device;
        const char* pitchTab = HIDRELATIVEPITCHSLIDER ? "pitch_relative" : "pitch_absolute";
        for (int slot = 0; slot < kNbDecks; ++slot) device->selectTab(pitchTab, slot);
    }
    updateMidiDevicesLB();
}

HIDDevice* Vellmix::newControllerDevice() { return new HIDDevice(skinInterface); }

void Vellmix::disconnectHIDs() {
    ControlsLock controls(this);
    keyboardController = nullptr;
    learnDevice = nullptr;
    learnObject = nullptr;
    for (HIDDevice* device : controllers) {
        device->disconnect();
        delete device;
    }
    controllers.clear();
}

void Vellmix::updateControllers() {
    ControlsLock controls(this);
    for (HIDDevice* device : controllers) device->update();
}

bool Vellmix::controllerLearnViewShown() {
    // The skin asked the list whether to draw it within the last second.
    return learnListBox && learnListBox->lastDrawTime >= 0 &&
           timeGetExactTime() - learnListBox->lastDrawTime <= 1000.0;
}

void Vellmix::setControllerLearnMode(HIDDevice* device, bool on) {
    if (device) device->learnMode = on;
}

void Vellmix::selectControllerTab(const std::string& tab, int deck) {
    if (deck < 0 || deck >= kNbDecks) return;
    for (HIDDevice* device : controllers)
        if (device->isConnected()) device->selectTab(tab, deck);
}

void Vellmix::handleControllerKey(const std::string& keyText, bool down) {
    if (keyboardController) keyboardController->handleMessage(keyText, down);
}

// ---- the settings window's controller lists ----

std::vector<Vellmix::tControllerRow> Vellmix::getControllerDeviceRows() {
    std::vector<tControllerRow> rows;
    for (int index = 0;; ++index) {
        std::string id;
        enHIDType kind = HIDTYPE_NONE;
        const std::string name = HIDDevice::getMidiDevice(index, &kind, &id);
        if (name.empty()) break;
        tHIDConfig* config = nullptr;
        HIDDevice* device = nullptr;
        getHIDConfig(name, id, &config, &device);
        tControllerRow row;
        row.texts = {name, config ? config->mappingFile : std::string(),
                     device && device->isConnected() ? "Connected" : "Not Connected", id};
        rows.push_back(row);
    }
    return rows;
}

std::vector<Vellmix::tControllerRow> Vellmix::getControllerObjectRows(HIDDevice* device) {
    std::vector<tControllerRow> rows;
    if (!device) return rows;
    if (skinInterface) skinInterface->readLists(appFolder + "/settings");
    const bool keyboard = device->kind == HIDTYPE_KEYBOARD;
    for (HIDTabGroup* group : device->tabGroups) {
        rows.push_back({{"Tabs"}, 2, nullptr});
        for (HIDTab* tab : group->tabs) {
            rows.push_back({{tab->name.empty() ? std::string("Tab") : tab->name}, 1, nullptr});
            for (HIDObject* object : tab->inputs) {
                std::string patterns;
                const std::vector<int>* parts[] = {&object->downPatterns[0], keyboard ? nullptr : &object->upPatterns[0],
                                                   &object->valuePatterns[0]};
                for (const std::vector<int>* pattern : parts)
                    if (pattern && !pattern->empty()) patterns += object->intVectorToHex(*pattern, false) + " ";
                const std::string typeName = skinInterface ? skinInterface->objGetTypeName(object->type)
                                                           : std::to_string(object->type);
                const std::string valueName = skinInterface ? skinInterface->objGetValueName(object->value)
                                                            : std::to_string(object->value);
                const bool active = object->playerKind == HIDPLAYER_ACTIVE || object->player < 0;
                rows.push_back({{patterns, typeName, valueName, object->specifier,
                                 active ? std::string("A") : std::to_string(object->player)},
                                0,
                                object});
            }
        }
    }
    return rows;
}

void Vellmix::updateMidiDevicesLB() {
    if (!controllerDeviceListBox) return;
    controllerDeviceListBox->clear();
    for (const tControllerRow& row : getControllerDeviceRows()) controllerDeviceListBox->addRow(row.texts, nullptr);
}

void Vellmix::updateHIDDeviceObjectsLB() {
    if (!learnListBox || !learnDevice) return;
    learnListBox->clear();
    SkinListItem* learnRow = nullptr;
    for (const tControllerRow& row : getControllerObjectRows(learnDevice)) {
        SkinListItem* item = learnListBox->addRow(row.texts, row.object);
        if (item) item->indent = 2 - row.level;  // headers flush left, tabs and objects inside
        if (item && row.object && row.object == learnObject) learnRow = item;
    }
    if (learnRow) {
        learnListBox->selectItem(learnRow, false);
        learnListBox->ensureVisible(learnRow);
    }
}
