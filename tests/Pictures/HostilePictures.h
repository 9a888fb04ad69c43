// Small picture files that declare 16384 x 16384 pixels with almost no data
// behind the header: the kind a fuzzer or a hostile tag hands the loaders.
// Shared by the picture tests and the picture benchmark; built in memory with
// zlib (PNG checksums) and libjpeg (a real JPEG whose frame header is patched).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace hostile {

constexpr int kSide = 16384;

inline void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// 54 bytes: the two BMP headers of a 24-bit picture, no rows at all.
inline std::vector<uint8_t> bmp() {
    std::vector<uint8_t> out = {'B', 'M'};
    putLe(out, 54, 4);
    putLe(out, 0, 4);
    putLe(out, 54, 4);  // pixel offset
    putLe(out, 40, 4);
    putLe(out, kSide, 4);
    putLe(out, kSide, 4);
    putLe(out, 1, 2);
    putLe(out, 24, 2);
    for (int i = 0; i < 6; ++i) putLe(out, 0, 4);
    return out;
}

// 41 bytes: a GIF89a screen and one image of 16384 x 16384 whose LZW data is
// a clear code followed by a few codes.
inline std::vector<uint8_t> gif() {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    putLe(out, kSide, 2);
    putLe(out, kSide, 2);
    out.insert(out.end(), {0x00, 0x00, 0x00});  // no global table
    out.push_back(0x2C);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    putLe(out, kSide, 2);
    putLe(out, kSide, 2);
    out.push_back(0x00);  // no local table, sequential
    out.push_back(0x02);  // minimum code size
    out.push_back(14);    // one data sub-block
    for (int i = 0; i < 14; ++i) out.push_back(i == 0 ? 0x04 : 0x00);
    out.push_back(0x00);  // end of data
    out.push_back(0x3B);
    return out;
}

inline void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    putBe32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBe32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// 69 bytes: signature, IHDR of an 8-bit RGBA picture, one IDAT of 12 bytes
// (a stored zlib stream of one zero byte), IEND; every checksum right.
inline std::vector<uint8_t> png() {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, kSide);
    putBe32(ihdr, kSide);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    std::vector<uint8_t> raw(1, 0), packed(64);
    uLongf packedSize = uLongf(packed.size());
    compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 0);
    packed.resize(packedSize);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
    return out;
}

// A real 8 x 8 grey baseline JPEG with optimised tables (159 bytes) whose
// frame header then declares 16384 x 16384.
inline std::vector<uint8_t> jpeg() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(8, 128);
    for (int y = 0; y < 8; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    for (size_t i = 0; i + 8 < out.size(); ++i)
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {  // frame header: height, then width
            out[i + 5] = out[i + 7] = uint8_t(kSide >> 8);
            out[i + 6] = out[i + 8] = uint8_t(kSide & 0xFF);
            break;
        }
    return out;
}

} // namespace hostile
