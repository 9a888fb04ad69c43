// The HID layer under the controller device: the list of HID devices, opening
// one, reading its input reports without waiting and writing output reports.
//
// `HidapiBackend` is hidapi on hidraw: hidapi lists one entry per interface;
// `physicalKey` names the USB device an interface belongs to, so that callers
// can list each device once. Strings arrive from hidapi as wide characters and
// are handed on as UTF-8. Report sizes come from the report descriptor in
// sysfs. `FakeHidBackend` stands in for it in tests: it lists the devices it
// is given and plays a recorded stream of input reports, one per read, and
// keeps every report written.
//
// Main thread only (the listing and the frame tick's reads and writes).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct tHidDeviceInfo {
    std::string path;          // what `open` takes ("/dev/hidraw3")
    int vendorId = 0;
    int productId = 0;
    std::string serial;        // UTF-8, empty when the device has none
    std::string product;       // UTF-8
    std::string physicalKey;   // same for every interface of one device
};

// One open device. The destructor closes it.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    // One input report into buffer without waiting: its length, 0 when none
    // is waiting, -1 on failure (for example the device was unplugged).
    virtual int read(uint8_t* buffer, size_t capacity) = 0;
    // One output report; bytes[0] is the report id (0 for unnumbered
    // reports). The count written, -1 on failure.
    virtual int write(const uint8_t* bytes, size_t length) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Every HID interface present, in the system's order.
    virtual std::vector<tHidDeviceInfo> enumerate() = 0;
    // The interface's report descriptor; empty when it cannot be read.
    virtual std::vector<uint8_t> reportDescriptor(const tHidDeviceInfo& device) = 0;
    // Null when the device cannot be opened.
    virtual HidConnection* open(const tHidDeviceInfo& device) = 0;
};

// hidapi's wide-character strings (UTF-32 here) as UTF-8; code points that
// are no characters (surrogates, above U+10FFFF) are dropped.
std::string hidWideToUtf8(const wchar_t* text);

// The process-wide backend: hidapi unless a test set another.
HidBackend* getHidBackend();
// Replaces it (null: back to hidapi); the caller keeps ownership. For tests.
void setHidBackend(HidBackend* backend);

class HidapiBackend : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;
    std::vector<tHidDeviceInfo> enumerate() override;
    std::vector<uint8_t> reportDescriptor(const tHidDeviceInfo& device) override;
    HidConnection* open(const tHidDeviceInfo& device) override;

    // The sysfs folder of a hidraw node's HID device ("/dev/hidraw3" ->
    // realpath of "/sys/class/hidraw/hidraw3/device"); empty when unknown.
    static std::string sysfsDevice(const std::string& path);
    // The USB device folder above an interface's HID device folder, or the
    // HID device folder itself when it sits on no USB interface (uhid, BT).
    static std::string physicalKeyOf(const std::string& hidDeviceFolder);

private:
    bool initialised_ = false;
};

class FakeHidBackend : public HidBackend {
public:
    struct tFakeDevice {
        tHidDeviceInfo info;
        std::vector<uint8_t> descriptor;
        std::deque<std::vector<uint8_t>> inputReports;  // played in order, one per read
        std::vector<std::vector<uint8_t>> written;      // every output report, id byte included
        bool present = true;                            // false: unplugged (listing and reads fail)
        bool opened = false;
        int opens = 0;
    };

    // Adds a device and returns it (owned by the backend, stable address).
    tFakeDevice* addDevice(const tHidDeviceInfo& info, const std::vector<uint8_t>& descriptor);
    // Reads a recorded report stream: one report per line as hex bytes
    // ("01 7f 00"), '#' starts a comment. False when a line is not hex bytes.
    static bool parseReportStream(const std::string& text, std::deque<std::vector<uint8_t>>* reports);

    std::vector<tHidDeviceInfo> enumerate() override;
    std::vector<uint8_t> reportDescriptor(const tHidDeviceInfo& device) override;
    HidConnection* open(const tHidDeviceInfo& device) override;

    int enumerations = 0;  // how often the list was asked for

private:
    tFakeDevice* find(const std::string& path);
    std::vector<std::unique_ptr<tFakeDevice>> devices_;
};
