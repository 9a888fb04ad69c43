// The null sound device's WAV reader: any bytes give a parsed file or a
// failure, within the frame limit.
#include "WavFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WavData wav;
    if (parseWav(data, size, &wav, 1 << 16) && wav.channels > 0) {
        volatile float sum = 0;
        for (float v : wav.samples) sum = sum + v;
    }
    return 0;
}
