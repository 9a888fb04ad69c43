// See HIDPlatformGlue.h.
#include "HIDPlatformGlue.h"

#include "HidReportDescriptor.h"
#include "HidSystem.h"
#include "PlatformIndependent.h"
#include "modTools.h"

#include <cstdio>
#include <set>

namespace {

// MIDI 1.0 message length by status byte; 0: system exclusive, ends at F7.
int midiMessageLength(uint8_t status) {
    // Zero stands for a length that is known only when the closing F7 arrives, so the caller must
    // treat it apart from the fixed lengths below.
    if (status == 0xF0)
        return 0;
    if (status == 0xF6 || status >= 0xF8)
        return 1;
    if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3)
        return 2;
    // Note on, note off, controllers and pitch bend end here, and so does a first byte below 0x80:
    // data without a status byte is cut into threes.
    return 3;
}

std::vector<tMacHIDDeviceDescriptor> g_hidList;
double g_hidListTime = -1.0;  // clock ms of the last refresh; -1: never
tHIDReportCallback g_reportCallback = nullptr;

// Nine characters at most keep the number within an int: 999999999 fits, where ten digits might
// not. On failure *value is left as it was.
bool parseDecimal(const std::string& text, int* value) {
    const std::string t = strtrim(text);
    if (t.empty() || t.size() > 9 || !strIsNumeric(t))
        return false;
    *value = strToInt(t);
    return true;
}

void refreshHidList() {
    g_hidList.clear();
    // Stamped before the enumeration, so the time that takes already counts towards the list's
    // age.
    g_hidListTime = timeGetExactTime();
    std::set<std::string> seen;
    for (const tHidDeviceInfo& info : getHidBackend()->enumerate()) {
        // The path stands in for an empty physical key; otherwise all devices without a key would
        // share the empty one and only the first would be listed.
        if (!seen.insert(info.physicalKey.empty() ? info.path : info.physicalKey).second)
            continue;  // another interface of a device already listed
        tMacHIDDeviceDescriptor entry;
        entry.name = info.product;
        if (entry.name.empty()) {
            // The longest result, such as "USB HID 1234:abcd", is 17 characters and the
            // terminator; the masks hold each id to four hex digits.
            char fallback[32];
            std::snprintf(fallback, sizeof fallback, "USB HID %04x:%04x", info.vendorId & 0xFFFF,
                          info.productId & 0xFFFF);
            entry.name = fallback;
        }
        // The separator must stay the one `mac_connectHIDDevice` splits at. Vendor 0x1234 with
        // product 1 and serial A7 gives "4660 - 1 - A7".
        entry.id = intToStr(info.vendorId) + " - " + intToStr(info.productId) + " - " + info.serial;
        g_hidList.push_back(entry);
    }
}

} // namespace

void MidiReadProc(const uint8_t* bytes, size_t length, void* context) {
    HIDDevice* device = static_cast<HIDDevice*>(context);
    if (!device || !device->isConnected())
        return;
    std::vector<int> message;
    for (size_t i = 0; i < length; ++i) {
        message.push_back(bytes[i]);
        const uint8_t status = static_cast<uint8_t>(message[0]);
        const int wanted = midiMessageLength(status);
        // The length follows from the first byte collected. 90 3C 7F C0 05 is cut after 7F (three
        // bytes) and after 05 (two bytes), giving two messages.
        const bool complete = wanted == 0 ? bytes[i] == 0xF7 && message.size() > 1
                                          : static_cast<int>(message.size()) >= wanted;
        if (complete) {
            device->handleMessage(message, -1.0);
            message.clear();
        }
    }
    // The buffer lives for one call only, so an unfinished tail is handed on now and not joined to
    // the next packet.
    if (!message.empty())
        device->handleMessage(message, -1.0);
}

std::string getHIDDeviceName(int index, enHIDType*, std::string* id) {
    const double now = timeGetExactTime();
    // The negative mark needs its own test: shortly after the clock's start, now - (-1) would
    // still be below the maximum age and the list would stay empty.
    if (g_hidListTime < 0.0 || now - g_hidListTime > hidListMaxAgeMs)
        refreshHidList();
    // Past the end *id is not written, so callers go by the empty name.
    if (index < 0 || index >= static_cast<int>(g_hidList.size()))
        return std::string();
    if (id)
        *id = g_hidList[index].id;
    return g_hidList[index].name;
}

void resetHIDDeviceList() {
    g_hidList.clear();
    g_hidListTime = -1.0;
}

int mac_connectHIDDevice(const std::string& id, HIDDevice* device, tHidHandle** handle, int* inputReportSize,
                         int* outputReportSize, tHIDReportCallback callback) {
    *handle = nullptr;
    const std::vector<std::string> parts = strsplit(id, " - ");
    int vendor = 0, product = 0;
    if (parts.size() < 2 || !parseDecimal(parts[0], &vendor) || !parseDecimal(parts[1], &product))
        return -1;
    HidBackend* backend = getHidBackend();
    // A fresh enumeration, not the cached list. It must live until `open` returns, since match
    // points into it.
    const std::vector<tHidDeviceInfo> all = backend->enumerate();
    if (all.empty())
        return -3;
    const tHidDeviceInfo* match = nullptr;
    for (const tHidDeviceInfo& info : all)
        if (info.vendorId == vendor && info.productId == product) {
            match = &info;
            break;
        }
    if (!match)
        return -4;
    tHidReportSizes sizes;
    const std::vector<uint8_t> descriptor = backend->reportDescriptor(*match);
    // A descriptor that yields no sizes does not stop the connection; the default sizes are used
    // instead.
    if (!hidReportSizes(descriptor.data(), descriptor.size(), &sizes))
        sizes = tHidReportSizes{};
    HidConnection* connection = backend->open(*match);
    if (!connection)
        return -2;
    // From here on nothing can fail with a code: every earlier return leaves *handle null and the
    // callback slot as it was. The slot is shared, so the latest connection's callback also serves
    // the handles opened before.
    g_reportCallback = callback;
    tHidHandle* h = new tHidHandle;
    h->connection = connection;
    h->numbered = sizes.numbered;
    // Room for a report longer than the descriptor says, so that it is seen
    // (and dropped) as one of another length instead of being cut to fit.
    h->readBuffer.resize(static_cast<size_t>(sizes.input) + 64);
    *handle = h;
    *inputReportSize = sizes.input;
    *outputReportSize = sizes.output;
    (void)device;
    return 0;
}

void mac_disconnectHIDDevice(tHidHandle* handle) {
    if (!handle)
        return;
    delete handle->connection;
    delete handle;
}

bool mac_sendHIDDeviceReport(tHidHandle* handle, const uint8_t* bytes, int length) {
    if (!handle || !handle->connection || length < 0 || (length > 0 && !bytes))
        return false;
    // The extra first byte stays 0 as the report id, so 64 data bytes are written as 65. A length
    // of 0 sends the id byte alone.
    std::vector<uint8_t> report(static_cast<size_t>(length) + 1, 0);
    if (length > 0)
        std::copy(bytes, bytes + length, report.begin() + 1);
    return handle->connection->write(report.data(), report.size()) == static_cast<int>(report.size());
}

int pollHIDDevice(tHidHandle* handle, void* context) {
    if (!handle || !handle->connection)
        return -1;
    int count = 0;
    // The limit keeps a device that sends without pause from holding the caller; what is left
    // waits for the next poll.
    while (count < maxReportsPerPoll) {
        const int n = handle->connection->read(handle->readBuffer.data(), handle->readBuffer.size());
        // Reports read earlier in this call have already gone to the callback, although their
        // count is lost in the -1.
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        ++count;
        // The id byte is read but not removed: the callback gets the whole buffer, and n counts
        // that byte too. Devices without numbered reports pass 0.
        const int reportId = handle->numbered ? handle->readBuffer[0] : 0;
        if (g_reportCallback)
            g_reportCallback(context, reportId, handle->readBuffer.data(), n);
    }
    return count;
}
