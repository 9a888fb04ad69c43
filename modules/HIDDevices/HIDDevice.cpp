// See HIDDevice.h.
#include "HIDDevice.h"

#include "HIDCharacter.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "HIDPlatformGlue.h"
#include "HIDTabGroup.h"
#include "MidiSystem.h"
#include "SkinInterface.h"
#include "SkinScript.h"
#include "modTools.h"

#include <unistd.h>

#include <algorithm>

namespace {

// Read only in connect, when a MIDI client is created, which is why it has to be set before the
// first device connects.
CRITICAL_SECTION* g_controlsLock = nullptr;

// In milliseconds; connect multiplies it by 1000 for usleep, so the calling thread blocks for 20
// ms.
constexpr int connectMessagePauseMs = 20;  // after the connect message, before the start-up script

// The status-nibble codes -(240 + x) of byte patterns.
bool isStatusNibbleCode(int code) { return code <= -240 && code >= -255; }

// Reads one report field (8 or 16 bits from bit 0, or one bit) into message;
// false for any other width or bit.
bool readHidField(const uint8_t* report, int length, int byteIndex, int bit, int width, std::vector<int>& message) {
    // byteIndex is used unchecked here, so callers must have tested it against the report length.
    // The result is appended, never assigned, because message already holds the pattern numbers
    // that precede the value.
    if (width == 8 && bit == 0) {
        message.push_back(report[byteIndex]);
        return true;
    }
    // A 16-bit field is delivered as two separate numbers in report order, not combined into one.
    // When the field starts on the last byte of the report, only that one byte is appended and the
    // message ends up one number shorter.
    if (width == 16 && bit == 0) {
        message.push_back(report[byteIndex]);
        if (byteIndex + 1 < length)
            message.push_back(report[byteIndex + 1]);
        return true;
    }
    if (width == 1 && bit >= 0 && bit < 8) {
        message.push_back((report[byteIndex] >> bit) & 1);
        return true;
    }
    return false;
}

// Calls visit (tab, slot) for every group's current tab of playerMap[slot],
// slots 0-3; map entries outside 0-3 have no tab.
template <class Visit>
void forEachMappedTab(const HIDDevice& device, Visit visit) {
    // The tab comes from the mapped entry, but visit gets the unmapped slot. With a map starting
    // 0, 0, 2, 3, tab 0 of a group is visited twice, as slot 0 and as slot 1. The group list is
    // iterated directly, so visit must not add or remove groups.
    for (HIDTabGroup* group : device.tabGroups)
        for (int slot = 0; slot < 4; ++slot)
            if (HIDTab* tab = group->getCurrentTab(device.getPlayerMapEntry(slot)))
                visit(tab, slot);
}

} // namespace

// The map starts as the identity, so slot n works on tab n until setPlayerMapEntry changes it.
HIDDevice::HIDDevice(SkinInterface* skinInterface_) : skinInterface(skinInterface_) {
    playerMap.resize(playerMapSize);
    for (int i = 0; i < playerMapSize; ++i)
        playerMap[i] = i;
}

// Disconnecting comes first because it still sends through connectMessage and because the MIDI
// read thread must have stopped before the objects it dispatches to are deleted.
HIDDevice::~HIDDevice() {
    disconnect();
    for (HIDTabGroup* group : tabGroups)
        delete group;
    delete startupScript;
    delete connectMessage;
    for (HIDCharacter* mapping : characterMappings)
        delete mapping;
    for (HIDDisplay* display : displays)
        delete display;
}

void HIDDevice::setControlsLock(CRITICAL_SECTION* lock) { g_controlsLock = lock; }

// ---------------------------------------------------------------------------
// Connecting
// ---------------------------------------------------------------------------

void HIDDevice::connect() { connect(kind, descriptor.model, "0"); }

// Opens the input and output of the requested kind, then sends the connect message and runs the
// start-up script, in that order. A kind that differs from the loaded mapping's is logged and
// leaves the device unconnected, though connectName and deviceId already hold the new values.
void HIDDevice::connect(enHIDType requested, const std::string& deviceName, const std::string& id) {
    if (connected.load())
        disconnect();
    // A device object that connects again starts from nothing reached.
    inputReached = false;
    outputReached = false;
    connectName = deviceName;
    deviceId = id;
    if (requested != kind) {
        if (skinInterface)
            skinInterface->log("xml type differs from device type (" + deviceName + ")");
        return;
    }
    switch (requested) {
    // The keyboard has no output side: outputReached stays false, so update skips the mapped
    // outputs and midiSendMessage returns false.
    case HIDTYPE_KEYBOARD:
        inputReached = true;
        connected = true;
        break;
    case HIDTYPE_MIDI: {
        midiClient = getMidiSystem()->createClient("Vellmix", &MidiReadProc, this, g_controlsLock);
        if (!midiClient)
            return;
        // One direction is enough for a MIDI device, so a controller with only sources or only a
        // destination still connects. Only when both fail is the client closed and deleted again.
        inputReached = midiClient->connectSources(deviceName) > 0;
        outputReached = midiClient->setDestination(deviceName);
        if (!inputReached && !outputReached) {
            midiClient->close();
            delete midiClient;
            midiClient = nullptr;
        }
        break;
    }
    case HIDTYPE_HID:
        // A result of 0 means success; the call also fills in the handle and both report sizes,
        // which the buffers below depend on.
        if (mac_connectHIDDevice(id, this, &hidDevice, &inputReportSize, &outputReportSize,
                                 &HIDDevice::HIDDeviceReportCallback) == 0) {
            // The comparison baseline is all zeros, so each nonzero byte of the first report
            // counts as a change. A fader resting at 64 is therefore dispatched as soon as the
            // first report arrives.
            previousReport.assign(static_cast<size_t>(inputReportSize), 0);
            outputReport.assign(static_cast<size_t>(outputReportSize), 0);
            outputDirty = false;
            connected = true;
            inputReached = true;
            outputReached = true;
        }
        break;
    default:
        return;
    }
    if (outputReached && connectMessage) {
        connectMessage->sendBytesDown();
        usleep(connectMessagePauseMs * 1000);
    }
    // For MIDI, connected is still false while the start-up script runs; the keyboard and HID
    // cases set it earlier.
    if (inputReached || outputReached) {
        runStartupScript();
        connected = true;
    }
}

void HIDDevice::runStartupScript() {
    if (startupScript)
        startupScript->executeScript(false, 0, true, 0, 0);
}

// A call on a device that is not connected does nothing, so the destructor can call it in any
// state. The closing message has to go out before the handles are released below.
void HIDDevice::disconnect() {
    if (!connected.load())
        return;
    if (outputReached && connectMessage)
        connectMessage->sendBytesUp();
    if (hidDevice) {
        mac_disconnectHIDDevice(hidDevice);
        hidDevice = nullptr;
        // An empty previousReport makes handleHidMessage return at once, and a zero
        // outputReportSize makes midiSendMessage and sendRawData write nothing.
        previousReport.clear();
        outputReport.clear();
        inputReportSize = 0;
        outputReportSize = 0;
        outputDirty = false;
    }
    if (midiClient) {
        // Closes the ports and stops the read thread: no message reaches this
        // device once close returns.
        midiClient->close();
        delete midiClient;
        midiClient = nullptr;
    }
    connected = false;
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

void HIDDevice::handleMessage(const std::vector<int>& message, double time) {
    // Shared path for MIDI and keyboard messages. It offers the message to the current tab of
    // slots 0 to 3 in each group and passes the slot on unmapped; the player map is not consulted
    // here, unlike in the HID path.
    const double start = timeGetExactTime();
    bool stopped = false;
    for (HIDTabGroup* group : tabGroups) {
        for (int slot = 0; slot < 4 && !stopped; ++slot) {
            HIDTab* tab = group->getCurrentTab(slot);
            if (!tab)
                continue;
            for (HIDObject* object : tab->inputs) {
                const bool handled = object->handleMessage(message, slot, time);
                // Checked whether or not the object handled the message. The list is also walked
                // by update on the main thread, so a MIDI dispatch has to hold the controls lock
                // while it appends.
                if (object->hasTriggerActive())
                    triggerObjects.push_back(object);
                // In a fast-inputs group the first object that handles the message ends the whole
                // dispatch, including the remaining slots and groups. This is why the mapping
                // reader puts such groups in front. In other groups, several objects can react to
                // one message.
                if (handled && group->fastInputs) {
                    stopped = true;
                    break;
                }
            }
        }
        if (stopped)
            break;
    }
    // A message consumed by a fast-inputs group is not recorded for learning; one handled by an
    // ordinary group still is.
    if (!stopped && learnMode)
        addToLearnRing(message);
    // Exponential smoothing in which each message weighs 0.5 percent: starting from 0, a message
    // that takes 2 ms moves the average to 0.01 ms.
    averageHandlingTime = averageHandlingTime * 0.995 + (timeGetExactTime() - start) * 0.005;
}

// Pressing a key with the text "F1" gives the message 1, 70, 49, and releasing it gives 0, 70, 49.
// Characters are taken as signed, so a byte of 0xC3 becomes -61, and patterns must hold the same
// negative number to match.
void HIDDevice::handleMessage(const std::string& keyText, bool down) {
    std::vector<int> message;
    message.reserve(keyText.size() + 1);
    message.push_back(down ? 1 : 0);
    for (char c : keyText)
        message.push_back(static_cast<signed char>(c));
    handleMessage(message, timeGetExactTime());
}

// While the ring fills, learnIndex is simply the last element. Once ten messages are held, it
// wraps and overwrites the oldest, for example from index 9 to index 0.
void HIDDevice::addToLearnRing(const std::vector<int>& message) {
    if (static_cast<int>(learnMessages.size()) < learnRingSize) {
        learnMessages.push_back(message);
        learnIndex = static_cast<int>(learnMessages.size()) - 1;
        return;
    }
    learnIndex = (learnIndex + 1) % learnRingSize;
    learnMessages[learnIndex] = message;
}

std::vector<std::vector<int>> HIDDevice::getLearnMessagesInOrder() const {
    std::vector<std::vector<int>> ordered;
    const int count = static_cast<int>(learnMessages.size());
    // The entry after the newest is the oldest, so counting starts there. With a full ring and
    // learnIndex 0 the order is 1 to 9, then 0. With three entries and learnIndex 2 it is 0, 1, 2,
    // because the modulus is the number held, not the ring size.
    for (int i = 1; i <= count; ++i)
        ordered.push_back(learnMessages[(learnIndex + i) % count]);
    return ordered;
}

// Reports whose length differs from the size given at connect are dropped, since byte positions in
// the patterns assume that layout. The report number is ignored, and -1.0 is passed in place of a
// time.
void HIDDevice::HIDDeviceReportCallback(void* context, int, const uint8_t* report, int length) {
    HIDDevice* device = static_cast<HIDDevice*>(context);
    if (device && length == device->inputReportSize)
        device->handleHidMessage(report, length, -1.0);
}

// A pattern is byte index, bit, width, one more number and a value; a second field of the same
// form may follow. On a match, message becomes the first four pattern numbers plus what the report
// holds: pattern 3, 0, 8, 0, 0 with byte 3 going from 10 to 11 gives 3, 0, 8, 0, 11. Callers may
// use message only when the result is true, as a failed match can leave it partly filled.
bool HIDDevice::checkPackageForHidMatch(const uint8_t* report, const uint8_t* previous, int length,
                                        const std::vector<int>& pattern, std::vector<int>& message) {
    if (pattern.size() < 5)
        return false;
    const int byteIndex = pattern[0], bit = pattern[1], width = pattern[2];
    if (byteIndex < 0 || byteIndex >= length)
        return false;
    // A 16-bit field has changed when either of its bytes has.
    bool changed = report[byteIndex] != previous[byteIndex];
    if (width == 16 && byteIndex + 1 < length)
        changed = changed || report[byteIndex + 1] != previous[byteIndex + 1];
    if (!changed)
        return false;
    message.assign(pattern.begin(), pattern.begin() + 4);
    // A changed byte is not enough for a one-bit field, since a neighbouring bit may have caused
    // it. The bit itself must have flipped and now equal pattern[4]. With bit 2 and value 1, a
    // byte going from 0x00 to 0x04 matches, while going back to 0x00 does not.
    if (width == 1 && bit >= 0 && bit < 8) {
        const int now = (report[byteIndex] >> bit) & 1;
        if (now == ((previous[byteIndex] >> bit) & 1) || now != pattern[4])
            return false;
    }
    if (!readHidField(report, length, byteIndex, bit, width, message))
        return false;
    // The second field only adds its state to the message; a change in it alone never produces a
    // match, because the tests above look at the first field. Patterns of five to nine numbers are
    // treated as having one field.
    if (pattern.size() >= 10) {
        const int byte2 = pattern[5];
        if (byte2 < 0 || byte2 >= length)
            return false;
        message.insert(message.end(), pattern.begin() + 5, pattern.begin() + 9);
        readHidField(report, length, byte2, pattern[6], pattern[7], message);
    }
    return true;
}

void HIDDevice::dispatchHidObject(HIDObject* object, int slot, const uint8_t* report, int length, double time) {
    std::vector<int> message;
    int alternative = slot;
    // The three kinds are tested independently, so one report can give the object up to three
    // messages.
    for (std::vector<int>* patterns : {object->valuePatterns, object->downPatterns, object->upPatterns}) {
        // A slot without a pattern of its own borrows slot 0's, but only when that one has two
        // fields. The object is still told the real slot, not 0.
        if (patterns[0].size() >= 10 && patterns[alternative].empty())
            alternative = 0;
        if (checkPackageForHidMatch(report, previousReport.data(), length, patterns[alternative], message))
            object->handleMessage(message, slot, time);
    }
    if (object->hasTriggerActive())
        triggerObjects.push_back(object);
}

void HIDDevice::handleHidMessage(const uint8_t* report, int length, double time) {
    // Only bytes that have a previous value to compare with take part.
    const int usable = std::min(length, static_cast<int>(previousReport.size()));
    if (!report || usable <= 0)
        return;
    // This path uses the player map. It neither stops at a fast-inputs group nor adds to the learn
    // ring, so the objects of all mapped tabs see the report.
    forEachMappedTab(*this, [&](HIDTab* tab, int slot) {
        for (HIDObject* object : tab->inputs)
            dispatchHidObject(object, slot, report, usable, time);
    });
    // Must come after the whole dispatch: each object compares against previousReport, and copying
    // earlier would make the two reports equal and hide every change.
    std::copy(report, report + usable, previousReport.begin());
}

// Only HID devices are polled; MIDI messages arrive on the client's own thread.
void HIDDevice::readHidInput() {
    if (kind == HIDTYPE_HID && hidDevice)
        pollHIDDevice(hidDevice, this);
}

// ---------------------------------------------------------------------------
// Frame tick and output
// ---------------------------------------------------------------------------

void HIDDevice::update() {
    // Input is read first so that triggers and outputs further down already work with this frame's
    // state.
    readHidInput();
    // The index advances only when nothing was erased, since erasing moves the next object into
    // the current position.
    for (size_t i = 0; i < triggerObjects.size();) {
        HIDObject* object = triggerObjects[i];
        object->handleTrigger();
        if (!object->hasTriggerActive())
            triggerObjects.erase(triggerObjects.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    const double now = timeGetExactTime();
    for (size_t i = 0; i < tempTabTimeouts.size(); ++i)
        if (tempTabTimeouts[i].expiry < now) {
            // Copied, not referenced, because the entry is erased before its tab name is used.
            const tTemporaryTabSelectTimeOut due = tempTabTimeouts[i];
            tempTabTimeouts.erase(tempTabTimeouts.begin() + static_cast<std::ptrdiff_t>(i));
            selectTabTemporary(due.tabName, due.player, true, 0);
            break;  // at most one per frame
        }
    if (connected.load() && outputReached)
        forEachMappedTab(*this, [](HIDTab* tab, int slot) {
            for (HIDObject* object : tab->outputs)
                object->handleOutput(slot);
        });
    // The mapped outputs only alter outputReport, so however many of them changed something, one
    // report per frame goes out.
    if (kind == HIDTYPE_HID && outputDirty && hidDevice) {
        mac_sendHIDDeviceReport(hidDevice, outputReport.data(), outputReportSize);
        outputDirty = false;
    }
}

// MIDI messages are sent at once, while HID messages are merged into outputReport and wait for
// update. For HID, true therefore does not mean that anything was sent or even changed: messages
// that are too short or out of range also return true.
bool HIDDevice::midiSendMessage(const std::vector<int>& message, int player) {
    if (!outputReached)
        return false;
    switch (kind) {
    case HIDTYPE_MIDI: {
        if (!midiClient || message.empty())
            return false;
        std::vector<uint8_t> packet;
        packet.reserve(message.size());
        for (int number : message)
            packet.push_back(static_cast<uint8_t>(number & 0xFF));
        // Adds the player to the status byte as its channel. With -249 as the first number and
        // player 2, the byte is 16 * 9 + 2 = 146 (0x92), a note-on for the third channel. Only
        // three-number messages are treated this way.
        if (message.size() == 3 && isStatusNibbleCode(message[0]))
            packet[0] = static_cast<uint8_t>((16 * (-message[0] - 240) + player) & 0xFF);
        return midiClient->send(packet.data(), packet.size());
    }
    case HIDTYPE_HID: {
        if (message.size() < 5)
            return true;
        const int byteIndex = message[0], bit = message[1], width = message[2], value = message[4];
        if (byteIndex < 0 || byteIndex >= outputReportSize || outputReport.size() < size_t(outputReportSize))
            return true;
        if (width == 8 && bit == 0) {
            outputReport[byteIndex] = static_cast<uint8_t>(value & 0xFF);
        } else if (width == 1) {
            // The other bits of the byte keep their state, so several LEDs can share it: setting
            // bit 3 turns 0x01 into 0x09. Values other than 0 and 1 leave the bit as it is.
            if (bit >= 0 && bit < 8) {
                if (value == 1)
                    outputReport[byteIndex] |= static_cast<uint8_t>(1 << bit);
                else if (value == 0)
                    outputReport[byteIndex] &= static_cast<uint8_t>(~(1 << bit));
            }
        } else if (width > 0 && width % 8 == 0) {
            // Wider fields take one message number per byte, starting at message[4]: width 24
            // writes three bytes. Copying ends at whichever runs out first, the message or the
            // report.
            const int count = width / 8;
            for (int i = 0; i < count && 4 + i < static_cast<int>(message.size()); ++i)
                if (byteIndex + i < outputReportSize)
                    outputReport[byteIndex + i] = static_cast<uint8_t>(message[4 + i] & 0xFF);
        } else {
            return true;  // a width that is not whole bytes changes nothing
        }
        outputDirty = true;
        return true;
    }
    default:
        return true;
    }
}

// Sends immediately and bypasses outputReport, so the next report from update knows nothing of
// these bytes. The first byte of buffer is skipped; callers must put the data from index 1 on and
// count that leading byte in length.
bool HIDDevice::sendRawData(const uint8_t* buffer, int length) {
    if (kind != HIDTYPE_HID || !connected.load() || !hidDevice || outputReportSize <= 0 || !buffer || length < 1)
        return false;
    return mac_sendHIDDeviceReport(hidDevice, buffer + 1, length - 1);
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------

std::string HIDDevice::getMidiDevice(int index, enHIDType* kindOut, std::string* id) {
    // The index runs over one combined list: 0 is the keyboard, then come the MIDI sources, then
    // the HID devices. An empty name marks the end, so callers can count up until they get one.
    if (index < 0)
        return std::string();
    if (index == 0) {
        if (kindOut)
            *kindOut = HIDTYPE_KEYBOARD;
        if (id)
            *id = "0";
        return "Keyboard";
    }
    const std::vector<std::string> sources = getMidiSystem()->sourceNames();
    const int sourceCount = static_cast<int>(sources.size());
    if (index <= sourceCount) {
        const std::string& sourceName = sources[index - 1];
        // Sources with equal names are told apart by how many precede them: for the names A, B, A,
        // index 3 returns "A" with id "1".
        int before = 0;
        for (int i = 0; i < index - 1; ++i)
            if (sources[i] == sourceName)
                ++before;
        if (kindOut)
            *kindOut = HIDTYPE_MIDI;
        if (id)
            *id = intToStr(before);
        return sourceName;
    }
    std::string hidId;
    // HID devices are counted from 0 after the keyboard and the sources: with two sources, index 3
    // asks for HID device 0.
    const std::string product = getHIDDeviceName(index - 1 - sourceCount, kindOut, &hidId);
    if (product.empty())
        return std::string();
    if (kindOut)
        *kindOut = HIDTYPE_HID;
    if (id)
        *id = hidId;
    return "HID - " + product;
}

bool HIDDevice::isAvailable(const std::string& deviceName, const std::string& id) {
    for (int index = 0;; ++index) {
        std::string listedId;
        const std::string listed = getMidiDevice(index, nullptr, &listedId);
        if (listed.empty())
            return false;
        // The name has to be in the listed form, so a HID device is found only with its "HID - "
        // prefix, and its id must match as well.
        if (listed == deviceName && listedId == id)
            return true;
    }
}

std::string HIDDevice::logMidiDevices() {
    MidiSystem* midi = getMidiSystem();
    std::string text = "*** Midi Inputs:\n";
    for (const std::string& source : midi->sourceNames())
        text += source + "\n";
    text += "*** Midi Outputs:\n";
    for (const std::string& destination : midi->destinationNames())
        text += destination + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// Tabs and the player map
// ---------------------------------------------------------------------------

bool HIDDevice::removeObject(HIDObject* object) {
    // Stops at the first tab that reports the removal.
    for (HIDTabGroup* group : tabGroups)
        for (HIDTab* tab : group->tabs)
            if (tab->removeObject(object))
                return true;
    return false;
}

HIDTab* HIDDevice::getTab(const std::string& tabName) {
    for (HIDTabGroup* group : tabGroups)
        for (HIDTab* tab : group->tabs)
            if (tab->name == tabName)
                return tab;
    return nullptr;
}

namespace {
// The slots a selection in group acts on: all four in a noseparatedecks
// group, else the slot itself.
template <class Act>
void forEachSelectedSlot(const HIDTabGroup* group, int slot, Act act) {
    if (group->noSeparateDecks)
        for (int k = 0; k < 4; ++k)
            act(k);
    else
        act(slot);
}
bool validSlot(int slot) { return slot >= 0 && slot < 4; }
} // namespace

// Every group holding a tab of that name switches, since groups are independent and may reuse
// names. The result says whether the name exists, not whether the current tab changed.
bool HIDDevice::selectTab(const std::string& tabName, int slot) {
    if (!validSlot(slot))
        return false;
    const HIDTabSelection selection;
    bool found = false;
    for (HIDTabGroup* group : tabGroups)
        for (size_t index = 0; index < group->tabs.size(); ++index) {
            if (group->tabs[index]->name != tabName)
                continue;
            found = true;
            forEachSelectedSlot(group, slot, [&](int k) {
                group->setCurrentTab(k, static_cast<int>(index));
                // With no remembered tab, a pending timeout for this slot finds nothing to return
                // to, so the plain selection stays in place when it expires.
                group->setPreviousTab(k, -1);
            });
        }
    return found;
}

bool HIDDevice::selectTabTemporary(const std::string& tabName, int slot, bool back, double timeout) {
    // Returning takes effect at once, so a timeout combined with it is refused before anything
    // changes.
    if (back && timeout != 0)
        return false;
    if (!validSlot(slot))
        return false;
    const bool toggle = !back && timeout < 0;
    const HIDTabSelection selection;
    bool found = false;
    // By index: the group list does not change while tabs are selected, but
    // an onload object of a newly current tab may select tabs of these
    // groups too.
    for (size_t g = 0; g < tabGroups.size(); ++g) {
        HIDTabGroup* group = tabGroups[g];
        for (size_t i = 0; i < group->tabs.size(); ++i) {
            if (group->tabs[i]->name != tabName)
                continue;
            found = true;
            const int index = static_cast<int>(i);
            forEachSelectedSlot(group, slot, [&](int k) {
                const int current = group->getCurTab(k);
                const int previous = group->getPrevTab(k);
                const bool returning = back || (toggle && current == index);
                if (returning) {
                    // Returns only if the named tab is still current and an origin is remembered.
                    // A late expiry for a tab the user has already left therefore does nothing.
                    if (current == index && previous >= 0) {
                        group->setCurrentTab(k, previous);
                        group->setPreviousTab(k, -1);
                    }
                } else if (current != index) {
                    // Only the first origin is kept: from tab 0, temporary selections of 2 and
                    // then 3 still return to 0. It is stored before the switch, so that a
                    // selection made by an onload object during the switch already finds it.
                    if (previous < 0)
                        group->setPreviousTab(k, current);
                    group->setCurrentTab(k, index);
                }
            });
        }
    }
    if (!back && timeout > 0) {
        const double expiry = timeGetExactTime() + timeout;
        // There is one entry per tab name and slot, so selecting the same tab again restarts its
        // time instead of adding a second expiry.
        auto entry = std::find_if(tempTabTimeouts.begin(), tempTabTimeouts.end(),
                                  [&](const tTemporaryTabSelectTimeOut& t) {
                                      return t.tabName == tabName && t.player == slot;
                                  });
        if (entry != tempTabTimeouts.end())
            entry->expiry = expiry;
        else
            tempTabTimeouts.push_back({tabName, expiry, slot});
    }
    return found;
}

// One group is enough for true. With previous set, it tells whether the name is the tab a
// temporary selection would return to.
bool HIDDevice::isActiveTab(const std::string& tabName, int slot, bool previous) {
    for (const HIDTabGroup* group : tabGroups) {
        const HIDTab* tab = previous ? group->getPreviousTab(slot) : group->getCurrentTab(slot);
        if (tab && tab->name == tabName)
            return true;
    }
    return false;
}

int HIDDevice::getPlayerMapEntry(int index) const {
    // The vector's real size is tested too, because playerMap is a public member and could be
    // shorter than playerMapSize.
    return index >= 0 && index < playerMapSize && index < static_cast<int>(playerMap.size()) ? playerMap[index] : -1;
}

bool HIDDevice::setPlayerMapEntry(int index, int value) {
    if (index < 0 || index >= playerMapSize || index >= static_cast<int>(playerMap.size()))
        return false;
    // The value is stored unchecked. One outside 0-3 is allowed and leaves the slot without a tab
    // in forEachMappedTab, so its HID inputs and its outputs fall silent.
    playerMap[index] = value;
    return true;
}
