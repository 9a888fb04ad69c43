// Fuzz target for what a controller sends: the whole input as one MIDI packet
// through the read procedure, then as HID input reports diffed against
// patterns taken from its first bytes, and as HID output messages.
#include <cstdint>
#include <vector>

#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDPlatformGlue.h"
#include "HIDTabGroup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    HIDDevice midi(nullptr);
    midi.kind = HIDTYPE_KEYBOARD;
    midi.connect(HIDTYPE_KEYBOARD, "Keyboard", "0");
    midi.learnMode = true;
    MidiReadProc(data, size, &midi);

    const int length = 1 + data[0] % 32;
    HIDDevice hid(nullptr);
    hid.kind = HIDTYPE_HID;
    hid.inputReportSize = length;
    hid.previousReport.assign(static_cast<size_t>(length), 0);
    hid.outputReportSize = length;
    hid.outputReport.assign(static_cast<size_t>(length), 0);
    hid.outputReached = true;
    auto* group = new HIDTabGroup(nullptr);
    auto* tab = new HIDTab(nullptr);
    auto* object = new HIDObject(nullptr, &hid);
    size_t pos = 1;
    for (int alternative = 0; alternative < 4; ++alternative)
        for (std::vector<int>* patterns : {object->valuePatterns, object->downPatterns, object->upPatterns})
            for (int i = 0; i < (alternative == 0 ? 10 : 5) && pos < size; ++i)
                patterns[alternative].push_back(static_cast<int8_t>(data[pos++]));
    tab->inputs.push_back(object);
    group->tabs.push_back(tab);
    hid.tabGroups.push_back(group);
    for (size_t start = 1; start + static_cast<size_t>(length) <= size; start += static_cast<size_t>(length)) {
        hid.handleHidMessage(data + start, length, -1.0);
        std::vector<int> message(data + start, data + start + length);
        for (int& number : message)
            number = static_cast<int8_t>(number);
        hid.midiSendMessage(message, 0);
    }
    return 0;
}
