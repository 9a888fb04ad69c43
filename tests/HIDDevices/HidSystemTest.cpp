// The hidapi backend's pure parts: wide strings to UTF-8 and the physical
// device an interface belongs to; and the fake's recorded-stream reader.
#include "HidSystem.h"

#include <gtest/gtest.h>

namespace {

// Static helpers are tested here with fixed strings, so no device or backend has to be set up.
TEST(HidSystem, WideStringsBecomeUtf8) {
    // A lone surrogate and a value past U+10FFFF have no UTF-8 form; they are dropped and the
    // letters around them stay.
    const wchar_t bad[] = {L'A', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'B', 0};
    EXPECT_EQ(hidWideToUtf8(L"DJ Control \u00e9\u4e2d\U0001F3B5"), "DJ Control \xc3\xa9\xe4\xb8\xad\xf0\x9f\x8e\xb5");
    EXPECT_EQ(hidWideToUtf8(bad), "AB");
    EXPECT_EQ(hidWideToUtf8(nullptr), "");
}

TEST(HidSystem, InterfacesOfOneUsbDeviceShareAKey) {
    // The key is the folder above the interface folder: 1-2:1.0 and 1-2:1.1 both give 1-2, and a
    // device behind a hub keeps its own 1-1.4. A path without an interface folder is its own key.
    const struct {
        const char* hidFolder;
        const char* key;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:06F8:B105.0003",
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:06F8:B105.0004",
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/0003:046D:C52B.0001",
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4"},
        {"/sys/devices/virtual/misc/uhid/0003:1234:5678.0007", "/sys/devices/virtual/misc/uhid/0003:1234:5678.0007"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HidapiBackend::physicalKeyOf(c.hidFolder), c.key) << c.hidFolder;
    EXPECT_EQ(HidapiBackend::sysfsDevice("/dev/sda"), "");
}

TEST(HidSystem, RecordedStreamsAreHexLines) {
    std::deque<std::vector<uint8_t>> reports;
    // Comments, blank lines, tabs and carriage returns are skipped, so only two lines yield
    // reports.
    ASSERT_TRUE(FakeHidBackend::parseReportStream("# header\n01 ff\t00\r\n\n7f # knob\r\n", &reports));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (std::vector<uint8_t>{0x01, 0xff, 0x00}));
    EXPECT_EQ(reports[1], (std::vector<uint8_t>{0x7f}));
    // Three digits in a byte, letters outside hex and a sign each make the whole parse fail.
    for (const char* bad : {"01 1ff\n", "zz\n", "-1\n"}) {
        std::deque<std::vector<uint8_t>> ignored;
        EXPECT_FALSE(FakeHidBackend::parseReportStream(bad, &ignored)) << bad;
    }
}

} // namespace
