// Shared by the decoder fuzz targets: the input as an in-memory file (at most
// 1 MiB; larger inputs are skipped) and a bounded drain that reads one reader
// to its end.
#pragma once

#include <cstdint>
#include <vector>

#include "AudioDecoder.h"
#include "FuzzInputFile.h"

class DecoderFuzzInput : public FuzzInputFile {
public:
    static constexpr size_t kMaxInputBytes = size_t(1) << 20;

    DecoderFuzzInput(const uint8_t* data, size_t size) : FuzzInputFile(data, size, kMaxInputBytes) {}

    // Calls `read` (a reader's read operation) with `room` bytes until it
    // reports the end, at most 100000 times.
    static void drain(AudioDecoder& decoder, int (AudioDecoder::*read)(int16_t*, unsigned int),
                      unsigned int room = AudioDecoder::maxReadBytes) {
        std::vector<int16_t> buffer(AudioDecoder::maxReadBytes / 2);
        for (int guard = 0; guard < 100000; ++guard) {
            if ((decoder.*read)(buffer.data(), room) <= 0) break;
        }
    }
};
