// ColorFloat and the colour-word blend.
#include "ColorFloat.h"

namespace {

uint32_t channelByte(double v) {
    const double scaled = v * 255.0 + 0.5;
    if (!(scaled >= 0.0)) return 0; // negative or NaN
    // Catches infinity too; casting a double beyond uint32_t's range would be undefined.
    if (scaled >= 256.0) return 255;
    return uint32_t(scaled);
}

} // namespace

uint32_t ColorFloat::getColorRef() const {
    return channelByte(red) | (channelByte(green) << 8) | (channelByte(blue) << 16);
}

uint32_t getColorMix(uint32_t a, uint32_t b, float x) {
    // The negated test also turns a NaN mix into 0, which yields colour a.
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
        const float mixed = ca * (1.0f - x) + cb * x;
        // Truncates where channelByte rounds: 0 and 255 mixed at 0.5 give 127.5, stored as 127.
        result |= (uint32_t(mixed) & 0xFF) << shift;
    }
    return result;
}
