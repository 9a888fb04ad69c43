// See HidSystem.h.
#include "HidSystem.h"

#include "modTools.h"

#include <hidapi/hidapi.h>
#include <utf8.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Lists, opens and talks to HID devices through one process-wide backend, either hidapi on hidraw
// nodes or a scripted fake. Callers take it from getHidBackend(), pass an entry of enumerate() to
// reportDescriptor() or open(), and then read and write through the returned connection, which
// they own and delete. With hidapi, the entry's path leads both to the device node and to the
// sysfs folder that gives the descriptor and physical key. With the fake, connections work
// directly on the device record, so a test can change or inspect it while one is open.
HidBackend* g_testBackend = nullptr;
std::unique_ptr<HidapiBackend> g_hidapiBackend;

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::string();
    return resolved;
}

// Gives an empty string for a path without a slash or directly under the root, such as "/sys".
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Takes over the handle and closes it when deleted. A read returns at once only because open() has
// switched the handle to non-blocking.
class HidapiConnection : public HidConnection {
public:
    explicit HidapiConnection(hid_device* device) : device_(device) {}
    ~HidapiConnection() override { hid_close(device_); }
    int read(uint8_t* buffer, size_t capacity) override { return hid_read(device_, buffer, capacity); }
    int write(const uint8_t* bytes, size_t length) override { return hid_write(device_, bytes, length); }

private:
    hid_device* device_;
};

// Borrows the device record, so it must not outlive the backend that owns it. The opened flag, set
// here and cleared on deletion, makes the fake refuse a second open() meanwhile.
class FakeConnection : public HidConnection {
public:
    explicit FakeConnection(FakeHidBackend::tFakeDevice* device) : device_(device) { device_->opened = true; }
    ~FakeConnection() override { device_->opened = false; }
    int read(uint8_t* buffer, size_t capacity) override {
        if (!device_->present)
            return -1;
        if (device_->inputReports.empty())
            return 0;
        std::vector<uint8_t> report = std::move(device_->inputReports.front());
        device_->inputReports.pop_front();
        // The report has already left the queue, so what does not fit is lost: a 64-byte report
        // read into 8 bytes gives 8 and drops 56.
        const size_t n = report.size() < capacity ? report.size() : capacity;
        std::copy(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        return static_cast<int>(n);
    }
    int write(const uint8_t* bytes, size_t length) override {
        if (!device_->present)
            return -1;
        device_->written.emplace_back(bytes, bytes + length);
        return static_cast<int>(length);
    }

private:
    FakeHidBackend::tFakeDevice* device_;
};

} // namespace

std::string hidWideToUtf8(const wchar_t* text) {
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        // utf8::append throws on an invalid code point, so these must be filtered out first. A
        // negative wchar_t becomes a huge unsigned value and is dropped here too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            continue;  // not a character: dropped
        utf8::append(static_cast<char32_t>(c), std::back_inserter(out));
    }
    return out;
}

// A test backend wins; hidapi is not initialised until the first call without one.
HidBackend* getHidBackend() {
    if (g_testBackend)
        return g_testBackend;
    if (!g_hidapiBackend)
        g_hidapiBackend = std::make_unique<HidapiBackend>();
    return g_hidapiBackend.get();
}

void setHidBackend(HidBackend* backend) { g_testBackend = backend; }

// ---------------------------------------------------------------------------
// hidapi
// ---------------------------------------------------------------------------

HidapiBackend::HidapiBackend() { initialised_ = hid_init() == 0; }

HidapiBackend::~HidapiBackend() {
    if (initialised_)
        hid_exit();
}

std::string HidapiBackend::sysfsDevice(const std::string& path) {
    const std::string node = getFileName(path);
    if (node.compare(0, 6, "hidraw") != 0)
        return std::string();
    // The link is resolved so that physicalKeyOf() can climb the real device tree by cutting off
    // folder names.
    return realPath("/sys/class/hidraw/" + node + "/device");
}

std::string HidapiBackend::physicalKeyOf(const std::string& hidDeviceFolder) {
    // A USB interface folder is named "bus-port[.port]:config.interface".
    const std::string parent = parentOf(hidDeviceFolder);
    const std::string name = getFileName(parent);
    // For ".../1-4/1-4:1.0/X" the parent's name "1-4:1.0" has both signs, so the result is
    // ".../1-4", the same as for an interface at "1-4:1.1".
    if (!parent.empty() && name.find(':') != std::string::npos && name.find('-') != std::string::npos)
        return parentOf(parent);
    return hidDeviceFolder;
}

std::vector<tHidDeviceInfo> HidapiBackend::enumerate() {
    std::vector<tHidDeviceInfo> list;
    if (!initialised_)
        return list;
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next) {
        tHidDeviceInfo info;
        info.path = d->path ? d->path : "";
        info.vendorId = d->vendor_id;
        info.productId = d->product_id;
        info.serial = hidWideToUtf8(d->serial_number);
        info.product = hidWideToUtf8(d->product_string);
        const std::string folder = sysfsDevice(info.path);
        // Without a sysfs folder the path serves as the key, so the interface counts as a device
        // of its own.
        info.physicalKey = folder.empty() ? info.path : physicalKeyOf(folder);
        list.push_back(info);
    }
    hid_free_enumeration(all);
    return list;
}

std::vector<uint8_t> HidapiBackend::reportDescriptor(const tHidDeviceInfo& device) {
    const std::string folder = sysfsDevice(device.path);
    if (folder.empty())
        return {};
    std::ifstream in(folder + "/report_descriptor", std::ios::binary);
    std::vector<uint8_t> bytes;
    char buffer[4096];
    // The last, short read ends the loop, and gcount() still gives its bytes. Full chunks of 4096
    // cap the result at 65536 bytes; a file that does not open gives none.
    while (in && bytes.size() < 65536) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    return bytes;
}

HidConnection* HidapiBackend::open(const tHidDeviceInfo& device) {
    if (!initialised_)
        return nullptr;
    hid_device* handle = hid_open_path(device.path.c_str());
    if (!handle)
        return nullptr;
    // A handle left blocking would make read() wait for a report, so it is closed and the open
    // fails.
    if (hid_set_nonblocking(handle, 1) != 0) {
        hid_close(handle);
        return nullptr;
    }
    return new HidapiConnection(handle);
}

// ---------------------------------------------------------------------------
// Fake
// ---------------------------------------------------------------------------

FakeHidBackend::tFakeDevice* FakeHidBackend::addDevice(const tHidDeviceInfo& info,
                                                        const std::vector<uint8_t>& descriptor) {
    devices_.push_back(std::make_unique<tFakeDevice>());
    devices_.back()->info = info;
    devices_.back()->descriptor = descriptor;
    return devices_.back().get();
}

// Appends to the queue without clearing it; after a bad line, the reports of the lines before it
// stay there.
bool FakeHidBackend::parseReportStream(const std::string& text, std::deque<std::vector<uint8_t>>* reports) {
    for (const std::string& rawLine : strsplit(text, "\n", -1)) {
        std::string line = rawLine.substr(0, rawLine.find('#'));
        for (char& c : line)
            if (c == '\r' || c == '\t')
                c = ' ';
        std::vector<uint8_t> report;
        for (const std::string& token : strsplit(line, " ", -1)) {
            const std::string t = strtrim(token);
            if (t.empty())
                continue;
            char* end = nullptr;
            const long v = std::strtol(t.c_str(), &end, 16);
            // The end test rejects "7g", where parsing stops at the g, and the length test rejects
            // "07f" although its value fits a byte.
            if (t.size() > 2 || *end != '\0' || v < 0 || v > 255)
                return false;
            report.push_back(static_cast<uint8_t>(v));
        }
        // Blank lines and lines with just a comment add no report.
        if (!report.empty())
            reports->push_back(report);
    }
    return true;
}

FakeHidBackend::tFakeDevice* FakeHidBackend::find(const std::string& path) {
    for (auto& d : devices_)
        if (d->info.path == path)
            return d.get();
    return nullptr;
}

std::vector<tHidDeviceInfo> FakeHidBackend::enumerate() {
    ++enumerations;
    std::vector<tHidDeviceInfo> list;
    for (auto& d : devices_)
        if (d->present)
            list.push_back(d->info);
    return list;
}

std::vector<uint8_t> FakeHidBackend::reportDescriptor(const tHidDeviceInfo& device) {
    tFakeDevice* d = find(device.path);
    return d && d->present ? d->descriptor : std::vector<uint8_t>();
}

HidConnection* FakeHidBackend::open(const tHidDeviceInfo& device) {
    tFakeDevice* d = find(device.path);
    // Unknown, unplugged and already opened devices are refused before the counter, so opens
    // counts successful opens.
    if (!d || !d->present || d->opened)
        return nullptr;
    ++d->opens;
    return new FakeConnection(d);
}
