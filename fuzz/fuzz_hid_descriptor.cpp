// Fuzz target for the HID report descriptor reader: the input is a descriptor.
#include <cstdint>

#include "HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tHidReportSizes sizes;
    if (hidReportSizes(data, size, &sizes) && (sizes.input > maxHidReportBytes + 1 || sizes.output < 0))
        __builtin_trap();
    return 0;
}
