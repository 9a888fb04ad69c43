// HIDDevice: one connected controller, a MIDI device, the computer keyboard
// or a USB HID device. It receives every input message of its controller and
// offers it to the mapped objects of the current tabs, keeps the learn ring
// of the last ten messages, and once per frame (`update`, main thread) reads
// the HID input reports that arrived, serves hold triggers and temporary-tab
// expiries, runs the mapped outputs and sends the pending HID output report.
//
// Threads and locks: MIDI messages arrive on the MIDI client's read thread
// and are dispatched there while it holds the application's controls lock
// (`setControlsLock`, taken by trying so that a disconnect made under the
// lock never waits for the reader). HID reports, keyboard messages, `update`
// and every output run on the main thread, which the application runs under
// the same lock. `disconnect` closes the MIDI ports and stops the read thread
// before it returns, so the device may be deleted right after.
//
// A message is a vector of int: the bytes of one MIDI message; for the
// keyboard [1 pressed or 0 released, the characters of the key text]; for HID
// the numbers built from a report by `checkPackageForHidMatch`.
//
// The player map has 16 entries; entries used as tab slots or decks must lie
// in 0-3 and indexes outside 0-15 are refused (`getPlayerMapEntry` gives -1,
// `setPlayerMapEntry` does nothing).
#pragma once

#include "PlatformIndependent.h"

#include <atomic>
#include <string>
#include <vector>

class HIDCharacter;
class HIDDisplay;
class HIDObject;
class HIDTab;
class HIDTabGroup;
class MidiClient;
class SkinInterface;
class SkinScript;
struct tHidHandle;

enum enHIDType { HIDTYPE_NONE = 0, HIDTYPE_MIDI = 1, HIDTYPE_KEYBOARD = 2, HIDTYPE_HID = 4 };

struct tHIDDescriptor {
    std::string manufacturer;
    std::string model;
    std::string inputName;   // input endpoint name
    std::string outputName;  // output endpoint name
};

struct tTemporaryTabSelectTimeOut {
    std::string tabName;
    double expiry = 0.0;  // ms of timeGetExactTime
    int player = 0;
};

class HIDDevice {
public:
    static constexpr int learnRingSize = 10;
    static constexpr int playerMapSize = 16;

    explicit HIDDevice(SkinInterface* skinInterface);
    virtual ~HIDDevice();  // disconnects, then deletes what it owns
    HIDDevice(const HIDDevice&) = delete;
    HIDDevice& operator=(const HIDDevice&) = delete;

    // The application's controls lock, held by the MIDI read thread around
    // each dispatch. Process-wide; set once before devices connect (null: no
    // lock).
    static void setControlsLock(CRITICAL_SECTION* lock);

    // Mapping files (outside input: files above maxMappingFileBytes read as
    // empty; at most maxMappingObjects objects, maxScriptBlocks scripts and
    // maxCharacterBlocks character mappings and displays are built).
    static constexpr int64_t maxMappingFileBytes = 4 << 20;
    static constexpr int maxMappingObjects = 20000;
    static constexpr size_t maxCharacterBlocks = 256;  // character mappings, and displays, each
    static constexpr size_t maxScriptBlocks = 1024;
    // Reads the file into a newly made device: kind, descriptor, scripts,
    // character mappings, displays, tab groups and objects; the path becomes
    // the source path. False when the file could not be read or is damaged
    // (the device then has kind 0 and the default group only); a damaged
    // file (cut short, closing tags missing or out of place, bytes that are
    // not text) is not read at all, and loadError says what is wrong with it.
    bool loadDevice(const std::string& path);
    // Writes the device (its descriptor, script and character blocks copied
    // from the source file, then the tab groups and the connect message)
    // and replaces the file at path as a whole. False, with the file and the
    // source path unchanged, when it cannot be written.
    bool saveDevice(const std::string& path);
    // What loadDevice does with the file's text.
    void readMapping(const std::string& text);
    // The text saveDevice writes; the descriptor, script and character
    // blocks are copied from source (the text of the source file).
    std::string getMappingXML(const std::string& source) const;
    // Counts one object built by the mapping reader; false past the limit.
    bool reserveMappingObject();
    // The pattern writer for patterns of no object (learned messages, edit
    // fields): X tokens take the first character mapping's shortcut.
    std::string intVectorToHex(const std::vector<int>& pattern, bool flag) const;

    void connect(enHIDType kind, const std::string& name, const std::string& id);
    void connect();  // the loaded kind, the descriptor's model, id "0"
    void disconnect();
    bool isConnected() const { return connected.load(); }

    void update();
    void handleMessage(const std::vector<int>& message, double time);
    void handleMessage(const std::string& keyText, bool down);
    void handleHidMessage(const uint8_t* report, int length, double time);
    static void HIDDeviceReportCallback(void* device, int reportId, const uint8_t* report, int length);
    static bool checkPackageForHidMatch(const uint8_t* report, const uint8_t* previous, int length,
                                        const std::vector<int>& pattern, std::vector<int>& message);

    bool midiSendMessage(const std::vector<int>& message, int player);
    bool sendRawData(const uint8_t* buffer, int length);

    static std::string getMidiDevice(int index, enHIDType* kind, std::string* id);
    static bool isAvailable(const std::string& name, const std::string& id);
    static std::string logMidiDevices();

    bool removeObject(HIDObject* object);
    // Tab selection by name, in every group that holds a tab of that name
    // (all four slots in a noseparatedecks group). Each returns whether any
    // tab of the name was found; slots outside 0-3 find nothing.
    HIDTab* getTab(const std::string& name);
    // Plain selection; forgets any temporary one.
    bool selectTab(const std::string& name, int slot);
    // back false, timeout >= 0: select, remembering the tab it replaces
    // (a selection made while one is active keeps the first origin); a
    // timeout above 0 (ms) returns from it in `update` once it expires.
    // back false, timeout < 0: toggle. back true (timeout 0): return.
    bool selectTabTemporary(const std::string& name, int slot, bool back, double timeout);
    // The slot's current tab (with previous: its remembered one) has the name.
    bool isActiveTab(const std::string& name, int slot, bool previous);

    // playerMap[index] when index is 0-15, else -1.
    int getPlayerMapEntry(int index) const;
    // Stores value when index is 0-15; false otherwise.
    bool setPlayerMapEntry(int index, int value);

    // The learn ring: the messages in arrival order, oldest first.
    std::vector<std::vector<int>> getLearnMessagesInOrder() const;

    std::vector<HIDTabGroup*> tabGroups;             // owned; walked in order
    std::vector<HIDObject*> triggerObjects;          // not owned; pending hold triggers
    std::vector<tTemporaryTabSelectTimeOut> tempTabTimeouts;
    HIDObject* connectMessage = nullptr;             // owned; the "deviceconnect" output
    SkinScript* startupScript = nullptr;             // owned; "startup.djscript"
    std::atomic<bool> connected{false};              // read by the MIDI read thread
    bool inputReached = false;
    bool outputReached = false;
    MidiClient* midiClient = nullptr;                // owned while connected (midi)
    tHidHandle* hidDevice = nullptr;                 // owned while connected (hid)
    int midiOutDelay = 0;                            // ms after each button LED message
    std::vector<uint8_t> previousReport;             // the last HID input report
    std::vector<uint8_t> outputReport;               // the HID output report being built
    bool outputDirty = false;
    int inputReportSize = 0;                         // bytes
    int outputReportSize = 0;
    double averageHandlingTime = 0.0;                // ms, smoothed
    std::string name;                                // NAME of the mapping file
    std::string connectName;                         // the device name used to connect
    std::string deviceId = "0";
    std::string sourcePath;
    std::string loadError;                           // why the last loadDevice found its file damaged ("" not)
    enHIDType kind = HIDTYPE_NONE;
    tHIDDescriptor descriptor;
    double valueRange = 128.0;                       // 256 for hid mappings
    bool learnMode = false;
    std::vector<std::vector<int>> learnMessages;     // at most learnRingSize
    int learnIndex = -1;                             // the newest entry
    SkinInterface* skinInterface;                    // not owned
    std::vector<int> playerMap;                      // playerMapSize entries
    std::vector<HIDCharacter*> characterMappings;    // owned
    std::vector<HIDDisplay*> displays;               // owned
    std::vector<std::string> displayLines;           // the screen shared by the cdj and cdj900 displays
    int mappingObjects = 0;                          // objects the mapping reader built

private:
    void dispatchHidObject(HIDObject* object, int slot, const uint8_t* report, int length, double time);
    void addToLearnRing(const std::vector<int>& message);
    void runStartupScript();
    void readHidInput();
};
