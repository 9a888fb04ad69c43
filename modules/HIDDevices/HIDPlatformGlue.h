// The thin layer between the controller device and the MIDI and HID layers
// of platform/: the MIDI read procedure that cuts packets into messages, the
// HID device list with its 10 s cache, and opening, polling, writing and
// closing one HID device. The HID functions keep the names the controller
// code has always called them by (`mac_connectHIDDevice` ...).
//
// Threads: `MidiReadProc` runs on a MIDI client's read thread (under the
// controls lock, see HIDDevice.h); everything else on the main thread. The
// device list, its refresh time and the report callback slot are
// process-wide and main-thread only.
#pragma once

#include "HIDDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class HidConnection;

// One open HID device.
struct tHidHandle {
    HidConnection* connection = nullptr;  // owned
    bool numbered = false;                // reports carry a report-id byte in front
    std::vector<uint8_t> readBuffer;      // one input report (larger than the report size)
};

// One listed HID device.
struct tMacHIDDeviceDescriptor {
    std::string name;  // product name (UTF-8)
    std::string id;    // vendor id, product id and serial joined by " - ", ids in decimal
};

using tHIDReportCallback = void (*)(void* device, int reportId, const uint8_t* report, int length);

// Cuts one packet into MIDI messages and dispatches each through
// `HIDDevice::handleMessage` (message, -1.0); nothing unless the device is
// connected. System exclusive runs to F7; other lengths follow MIDI 1.0;
// running status is not expanded; what is left at the end is dispatched.
void MidiReadProc(const uint8_t* bytes, size_t length, void* device);

// The product name of the index-th HID device (one entry per physical device,
// the first interface of each), empty past the end; sets *id. The list is
// refreshed when older than hidListMaxAgeMs. A device without a product
// string is named "USB HID vvvv:pppp" (hex ids) so that it does not end a
// listing loop. kind is not touched.
constexpr double hidListMaxAgeMs = 10000.0;
std::string getHIDDeviceName(int index, enHIDType* kind, std::string* id);
// Forgets the cached list (tests).
void resetHIDDeviceList();

// Opens the first HID interface whose vendor and product match the id's first
// two parts (the serial takes no part). 0 on success with *handle and the
// report sizes set; -1 when the id has no " - " separator or its ids are not
// numbers, -2 when opening failed, -3 when no device is present at all, -4
// when none matched. Stores callback in the process-wide slot.
int mac_connectHIDDevice(const std::string& id, HIDDevice* device, tHidHandle** handle, int* inputReportSize,
                         int* outputReportSize, tHIDReportCallback callback);
// Closes and deletes the handle (null: nothing).
void mac_disconnectHIDDevice(tHidHandle* handle);
// One output report with report id 0 in front of the bytes; true when the
// whole report was written.
bool mac_sendHIDDeviceReport(tHidHandle* handle, const uint8_t* bytes, int length);
// Reads the input reports waiting, without blocking, at most maxReportsPerPoll,
// and hands each to the callback slot with context. The count read, -1 when
// the device failed (unplugged).
constexpr int maxReportsPerPoll = 256;
int pollHIDDevice(tHidHandle* handle, void* context);
