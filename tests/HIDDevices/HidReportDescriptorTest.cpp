// Report sizes from HID report descriptors: the boot keyboard of the USB HID
// standard's appendix, numbered reports, the global stack and long items,
// and malformed descriptors refused.
#include "HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Two tables of descriptors are fed to hidReportSizes, which adds up the bits of each report's
// fields and gives the largest input, output and feature report in bytes, plus whether reports
// carry an id. Well-formed descriptors must give the sizes in the table. Malformed ones must be
// refused with the sizes set back to zero.
struct tSizeCase {
    const char* name;
    std::vector<uint8_t> descriptor;
    int input, output, feature;
    bool numbered;
};

TEST(HidReportDescriptor, SizesOfWellFormedDescriptors) {
    // The boot keyboard's input is 8 x 1 + 1 x 8 + 6 x 8 = 64 bits, or 8 bytes; its output is 5 +
    // 3 = 8 bits, or 1 byte. Numbered reports are not summed with each other: the larger input has
    // 8 bytes and the id makes it 9, while 13 output bits round up to 2 bytes and become 3.
    const tSizeCase cases[] = {
        {"boot keyboard: 8 input bytes, 1 LED byte",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
          0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,
          0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,
          0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0},
         8, 1, 0, false},
        {"numbered reports: the largest of each kind plus the id byte",
         {0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02,   // id 1: 8 input bytes
          0x85, 0x02, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,   // id 2: 2 input bytes
          0x85, 0x03, 0x75, 0x01, 0x95, 0x0D, 0x91, 0x02,   // id 3: 13 output bits -> 2 bytes
          0x85, 0x04, 0x75, 0x08, 0x96, 0x00, 0x01, 0xB1, 0x02},  // id 4: 256 feature bytes (2-byte count)
         9, 3, 257, true},
        {"push and pop restore the field size",
         {0x75, 0x08, 0x95, 0x02, 0xA4, 0x75, 0x10, 0x81, 0x02, 0xB4, 0x81, 0x02},  // 2x16 + 2x8 bits
         6, 0, 0, false},
        {"long items are skipped",
         {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x03, 0x91, 0x02},
         0, 3, 0, false},
        {"4-byte item data", {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x05, 0x00, 0x00, 0x00, 0x81, 0x02}, 5, 0, 0, false},
        {"empty descriptor", {}, 0, 0, 0, false},
    };
    for (const tSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        tHidReportSizes sizes;
        // An empty descriptor counts as well-formed with zero sizes; its data pointer may be null,
        // as length 0 comes with it.
        ASSERT_TRUE(hidReportSizes(c.descriptor.data(), c.descriptor.size(), &sizes));
        EXPECT_EQ(sizes.input, c.input);
        EXPECT_EQ(sizes.output, c.output);
        EXPECT_EQ(sizes.feature, c.feature);
        EXPECT_EQ(sizes.numbered, c.numbered);
    }
}

TEST(HidReportDescriptor, MalformedDescriptorsAreRefused) {
    // The limit has to hold for the running sum as well as for one field: each input item in the
    // last case adds 0x3000 = 12288 bytes. The case before it multiplies two 32-bit maxima, a
    // product that 32-bit arithmetic would wrap.
    const struct {
        const char* name;
        std::vector<uint8_t> descriptor;
    } cases[] = {
        {"item data cut off", {0x75, 0x08, 0x95}},
        {"4-byte item cut off", {0x77, 0x08, 0x00}},
        {"long item past the end", {0xFE, 0x05, 0x10, 0x00}},
        {"long item without its size", {0xFE}},
        {"pop without push", {0xB4}},
        {"stack deeper than 16", std::vector<uint8_t>(17, 0xA4)},
        {"report id 0", {0x85, 0x00}},
        {"report larger than the kernel allows", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}},
        {"many fields adding up past the limit",
         {0x75, 0x08, 0x96, 0x00, 0x30, 0x81, 0x02, 0x81, 0x02}},  // 2 x 12288 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tHidReportSizes sizes;
        // A value that no refused descriptor could produce, so the 0 below proves that the failing
        // call cleared the sizes and did not leave them untouched.
        sizes.input = 99;
        EXPECT_FALSE(hidReportSizes(c.descriptor.data(), c.descriptor.size(), &sizes));
        EXPECT_EQ(sizes.input, 0);
    }
}

} // namespace
