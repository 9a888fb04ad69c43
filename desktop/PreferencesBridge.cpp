// The preferences bridge (see PreferencesBridge.h).
#include "PreferencesBridge.h"

#include <dirent.h>

#include <algorithm>
#include <vector>

#include "FrontEndBridge.h"
#include "HIDDevice.h"
#include "LinuxAudioDevice.h"
#include "PlatformIndependent.h"
#include "SkinVocabulary.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

namespace frontend {

namespace {

// Device names are copied out of the device list through a buffer that
// holds any name the sound layer gives.
constexpr unsigned long kDeviceNameRoom = 4096;

// The core, made first when there is none (the functions from getSkinName on).
Vellmix* core() {
    // Callers use the result without a null check, so initVLX() must leave vlx set.
    if (!vlx) initVLX();
    return vlx;
}

// Guards the per-deck arrays below, which are indexed without a further check: 0 to kNbDecks - 1
// pass, while -1 and kNbDecks are refused.
bool validDeck(int deck) { return deck >= 0 && deck < Vellmix::kNbDecks; }

// The plain file names of a folder (no final "/"), through the tag
// database's folder cache as a disk folder read at once; from disk, sorted,
// without a database.
std::vector<std::string> folderFiles(Vellmix* app, const std::string& folder) {
    std::vector<std::string> names;
    if (app->tagCache) {
        TagCacheDirectory* dir = app->tagCache->getFolder(folder, false, true, false, 0);
        for (unsigned i = 0, n = dir->getNbFiles(); i < n; ++i) names.push_back(dir->getFile(i));
        // Names keep the order of the cache's folder; only the disk branch below sorts.
        return names;
    }
    // A folder that cannot be opened gives an empty list, so getSkinName(0) already answers false.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (isRegularFile(folder + "/" + e->d_name)) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order. getSkinName lists the folder afresh on each call, so without the
    // sort the n-th skin could differ between calls.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// ---- options ----

void clickOptionButton(const std::string& title, int player) {
    if (!interface) return;
    // The call with false is the press, the one with true the release; both must name the same
    // option and player.
    interface->handleMouseClickSimple(SKINVALUE_OPTION, &title, player, false, 0);
    interface->handleMouseClickSimple(SKINVALUE_OPTION, &title, player, true, 0);
}

void setOptionValue(const std::string& title, bool on, int player) {
    // The flag is not read back after the click. Without an interface it reads as false, and the
    // click for on = true then does nothing.
    if (getOptionValue(title, player) != on) clickOptionButton(title, player);
}

bool getOptionValue(const std::string& title, int player) {
    // A missing interface gives the same answer as an option that is off.
    return interface && interface->getValueBool(SKINVALUE_OPTION, &title, player, nullptr);
}

void setOptionValueDbl(const std::string& title, double value, int player) {
    if (interface) interface->setValueDbl(SKINVALUE_OPTION, &title, player, value);
}

double getOptionValueDbl(const std::string& title, int player) {
    return interface ? interface->getValueDbl(SKINVALUE_OPTION, &title, player) : 0.0;
}

// ---- sound devices ----

bool getDeviceName(int n, std::string& name, bool input, unsigned long* id) {
    // Zero-filled, so a name shorter than the buffer ends in a terminator whatever the sound layer
    // writes after it.
    std::vector<char> text(kDeviceNameRoom, '\0');
    unsigned long found = 0;
    // Past the end, name and id keep the caller's old values; only the return value tells.
    if (!LinuxAudioDevice::getDeviceName(n, text.data(), kDeviceNameRoom, input, &found)) return false;
    name = text.data();
    if (id) *id = found;
    return true;
}

int getNbChannels(unsigned long id, bool input) { return LinuxAudioDevice::getNbChannels(id, input); }

// ---- controllers ----

bool getMidiDeviceName(int n, std::string& name, std::string& configuration, std::string& status, int* number,
                       int* kind) {
    enHIDType type = HIDTYPE_NONE;
    std::string id;
    const std::string device = HIDDevice::getMidiDevice(n, &type, &id);
    // An empty name marks the end of the device list. No output has been written by then.
    if (device.empty()) return false;
    if (number) *number = strToInt(id);
    if (kind) *kind = int(type);
    name = device;
    // What a listed device shows when there is no core, or when neither a controller nor an
    // assignment has its name.
    configuration = "None";
    status = "Not Connected";
    if (!vlx) return true;
    // A live controller wins over an assignment: if it runs b.xml while the assignment names
    // a.xml, b.xml is reported and the assignments are not searched.
    for (HIDDevice* controller : vlx->controllers)
        if (controller->connectName == device) {
            configuration = getFileName(controller->sourcePath);
            status = controller->isConnected() ? "Connected" : "Not Connected";
            return true;
        }
    // An assignment supplies only the file name, so the status stays "Not Connected".
    for (const tHIDConfig& assignment : vlx->controllerAssignments)
        if (assignment.deviceName == device) {
            configuration = getFileName(assignment.mappingFile);
            break;
        }
    return true;
}

bool getControllerConfigName(int n, std::string& name) {
    // n is tested before the cast, since -1 as unsigned would become a huge index.
    if (!vlx || n < 0) return false;
    name = vlx->getControllerConfigName(unsigned(n));
    return !name.empty();
}

void setControllerConfig(const std::string& deviceName, const std::string& mappingFile) {
    if (!vlx) return;
    // The assignment takes the number the device list gives the first
    // device of that name: a controller connects only when its name and
    // number are listed, so an assignment without a number never would.
    std::string number;
    std::string id;
    // With the devices A (id 3), B (id 5), B (id 7) and the name B, number becomes "5". If the
    // name is not listed, number stays empty and the assignment is still made below.
    for (int n = 0;; ++n) {
        const std::string listed = HIDDevice::getMidiDevice(n, nullptr, &id);
        if (listed.empty()) break;
        if (listed == deviceName) {
            number = id;
            break;
        }
    }
    // The assignment goes in first so that connectHIDs() works with the new mapping.
    vlx->setHIDConfig(deviceName, number, mappingFile);
    vlx->connectHIDs();
}

// ---- skins ----

bool getSkinName(int n, std::string& name, bool* current) {
    Vellmix* app = core();
    if (n < 0) return false;
    int counted = 0;
    for (const std::string& file : folderFiles(app, setCurDir() + "/skins")) {
        if (!isRight(file, ".xml")) continue;
        // Only ".xml" files are counted: with a.xml, cover.png and dark.xml, n = 1 passes a.xml,
        // skips cover.png and returns "dark".
        if (counted++ != n) continue;
        // The suffix test above guarantees the four characters cut here. Both this name and SKIN
        // are lowered, so the comparison ignores case.
        name = strtolower(file.substr(0, file.size() - 4));
        if (current) *current = name == strtolower(app->SKIN);
        return true;
    }
    return false;
}

// Only the name is stored; nothing is loaded here.
void setSkin(const std::string& name) { core()->SKIN = name; }

bool showSkinnedPreferenceWindow() {
    core();
    if (!interface) return true;
    const std::string window = "_options";
    // Press and release of the show-window command, the same pair as in clickOptionButton.
    interface->handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &window, 0, false, 0);
    interface->handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &window, 0, true, 0);
    return true;
}

// ---- audio settings ----

bool getOutputModeInternalMixer() { return !core()->USEEXTERNALMIXER; }
// The core stores the opposite flag, so internal = true clears USEEXTERNALMIXER.
void setOutputModeInternalMixer(bool internal) { core()->USEEXTERNALMIXER = !internal; }
int getBufferSize() { return core()->BUFFERSIZE; }
void setBufferSize(int frames) { core()->BUFFERSIZE = frames; }
// Runs initAudio() on the settings as they stand, so the setters must be called before it.
void applyAudioSettings() { core()->initAudio(); }

void getInputDeviceConfig(int deck, unsigned long* id, int* left, int* right) {
    Vellmix* app = core();
    // A refused deck leaves the outputs unwritten, so the caller has to preset them.
    if (!validDeck(deck)) return;
    // Undoes the narrowing in setInputDeviceConfig: id 3000000000 is stored as the int
    // -1294967296, and going through uint32_t gives 3000000000 again. Widening the negative int
    // directly to a 64-bit unsigned long would give a different id.
    if (id) *id = uint32_t(app->INPUTDEVICE[deck]);
    if (left) *left = app->INPUTCHANNELS[deck][0];
    if (right) *right = app->INPUTCHANNELS[deck][1];
}

void setInputDeviceConfig(int deck, unsigned long id, int left, int right) {
    Vellmix* app = core();
    if (!validDeck(deck)) return;
    // Keeps the low 32 bits of the id; the getter reads them back as unsigned.
    app->INPUTDEVICE[deck] = int(uint32_t(id));
    app->INPUTCHANNELS[deck][0] = left;
    app->INPUTCHANNELS[deck][1] = right;
}

void getOutputDeviceConfig(int deck, unsigned long* id, int* left, int* right) {
    Vellmix* app = core();
    if (!validDeck(deck)) return;
    if (id) *id = uint32_t(app->OUTPUTDEVICE[deck]);
    if (left) *left = app->OUTPUTCHANNELS[deck][0];
    if (right) *right = app->OUTPUTCHANNELS[deck][1];
}

void setOutputDeviceConfig(int deck, unsigned long id, int left, int right) {
    Vellmix* app = core();
    if (!validDeck(deck)) return;
    // Same 32-bit storage as for the input device.
    app->OUTPUTDEVICE[deck] = int(uint32_t(id));
    app->OUTPUTCHANNELS[deck][0] = left;
    app->OUTPUTCHANNELS[deck][1] = right;
}

// ---- timecode defaults ----

int getDefaultVinylType(int deck) { return validDeck(deck) ? core()->DEFAULTVINYL[deck] : 0; }
void setDefaultVinylType(int deck, int type) {
    // The deck is tested first, so a refused deck neither indexes the array nor creates the core.
    if (validDeck(deck)) core()->DEFAULTVINYL[deck] = type;
}
bool getVinylDefaultMode(int deck) { return validDeck(deck) && core()->VC_RELATIVEMODE[deck]; }
void setVinylDefaultMode(int deck, bool on) {
    if (validDeck(deck)) core()->VC_RELATIVEMODE[deck] = on;
}

} // namespace frontend
