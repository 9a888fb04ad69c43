// Report sizes from a USB HID report descriptor (the bytes the kernel shows
// in sysfs as "report_descriptor"): the largest input, output and feature
// report in bytes, counting the report-id byte in front when the device
// numbers its reports, as the HID manager of other systems reports
// "MaxInputReportSize" and "MaxOutputReportSize". hidapi 0.13 gives none.
//
// The descriptor is outside data: every item is bounds-checked, the global
// item stack is at most 16 deep and a report larger than maxHidReportBytes
// makes the descriptor invalid.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int maxHidReportBytes = 16384;  // the kernel's own limit for one hidraw report

struct tHidReportSizes {
    int input = 0;     // bytes, report-id byte included when numbered
    int output = 0;
    int feature = 0;
    bool numbered = false;  // the descriptor declares report ids
};

// False when the descriptor is malformed (an item runs past the end, the
// stack over- or underflows, a report is too large); sizes are then 0.
bool hidReportSizes(const uint8_t* descriptor, size_t length, tHidReportSizes* sizes);
