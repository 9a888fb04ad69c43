// Folding of streams with more than two channels to stereo, shared by the
// FLAC and FFmpeg readers: left = first + 0.7 x third channel, right =
// second + 0.7 x third channel, computed in floating point, truncated toward
// zero and clipped to the 16-bit range.
#pragma once

#include <cstdint>

namespace stereofold {

constexpr double centreWeight = 0.7;  // share of the third channel in each side

inline int16_t clip16(double value) {
    if (!(value > -32768.0)) return value != value ? 0 : -32768;  // NaN reads as 0
    if (value > 32767.0) return 32767;
    return static_cast<int16_t>(value);  // truncates toward zero
}

// One output sample from a side channel and the third channel.
inline int16_t fold(double side, double third) { return clip16(side + centreWeight * third); }

}  // namespace stereofold
