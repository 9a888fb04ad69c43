// MPEG audio Layer III frame headers: the header test, the standard tables
// and the frame size. Shared by the MP3 reader's frame scanner.
//
// A header is the 32-bit big-endian word at the start of a frame.
#pragma once

#include <cstdint>

namespace mp3header {

constexpr int versionMpeg25 = 0;  // version bits
constexpr int versionReserved = 1;
constexpr int versionMpeg2 = 2;
constexpr int versionMpeg1 = 3;

// Layer III bit rates in kbit/s by bitrate index; index 15, invalid in the
// standard, is read as the next step up.
constexpr int bitratesMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int bitratesLsf[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192};
// Sample rates by version bits and sample-rate index (index 3 is invalid).
constexpr int sampleRates[4][3] = {
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};

inline int version(uint32_t h) { return static_cast<int>((h >> 19) & 3); }
inline int lsf(uint32_t h) { return version(h) == versionMpeg1 ? 0 : 1; }
inline int bitrateIndex(uint32_t h) { return static_cast<int>((h >> 12) & 15); }
inline int rateIndex(uint32_t h) { return static_cast<int>((h >> 10) & 3); }
inline int padding(uint32_t h) { return static_cast<int>((h >> 9) & 1); }
inline bool hasCrc(uint32_t h) { return ((h >> 16) & 1) == 0; }
inline bool isMono(uint32_t h) { return ((h >> 6) & 3) == 3; }
inline int bitrate(uint32_t h) { return (lsf(h) ? bitratesLsf : bitratesMpeg1)[bitrateIndex(h)]; }
inline int sampleRate(uint32_t h) { return sampleRates[version(h)][rateIndex(h) % 3]; }
inline int samplesPerFrame(uint32_t h) { return 1152 >> lsf(h); }

// Frame sync, Layer III, a valid sample-rate index and a defined version.
inline bool isLayer3Header(uint32_t h) {
    return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 17) & 3) == 1 && rateIndex(h) != 3 &&
           version(h) != versionReserved;
}

// Bytes of side information after the header (and CRC).
inline int sideInfoSize(int lsfFlag, bool mono) { return lsfFlag == 0 ? (mono ? 17 : 32) : (mono ? 9 : 17); }

// Smallest plausible frame: header, CRC and side information.
inline int minFrameSize(uint32_t h, bool fileMono) {
    return 4 + (hasCrc(h) ? 2 : 0) + sideInfoSize(lsf(h), fileMono);
}

// Size of the frame in bytes, sized with the file's sample rate and channel
// count; -1 for a free-format frame (bitrate index 0).
inline int frameSize(uint32_t h, int fileRate, bool fileMono) {
    const int kbit = bitrate(h);
    if (kbit == 0 || fileRate <= 0) return -1;
    const int size = padding(h) + static_cast<int>(static_cast<int64_t>(kbit) * 144000 / (int64_t(fileRate) << lsf(h)));
    const int least = minFrameSize(h, fileMono);
    return size < least ? least : size;
}

}  // namespace mp3header
