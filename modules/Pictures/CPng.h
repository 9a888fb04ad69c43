// CPng: decodes a PNG stream with libpng into 8-bit RGBA rows, top row first,
// as the PNG standard defines them (palette, grey, tRNS and 16-bit samples
// expanded; no gamma applied). Untrusted input: sizes above
// CPicture::kMaxPictureSide, or out of proportion to the file's size
// (CPicture::sizeFitsData), fail before any pixel memory is allocated, and
// libpng's errors return through setjmp into decode(). One CPng per load.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class CPng {
public:
    // Decodes the stream from its current position; false when it holds no
    // acceptable image (width and height then 0, rgba empty).
    bool decode(FILE* file);

    int width = 0;              // pixels per row
    int height = 0;             // rows
    std::vector<uint8_t> rgba;  // width * height * 4 bytes: red, green, blue, alpha
};
