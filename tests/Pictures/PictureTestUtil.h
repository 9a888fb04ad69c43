// Small helpers shared by the picture tests: deterministic patterns, raw
// pixel files for ImageMagick and the libjpeg tools, and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "Picture.h"
#include "TestSupport.h"

namespace pictest {

// ImageMagick itself (not any wrapper earlier on PATH).
inline const char* kConvert = "/usr/bin/convert";

// w x h x channels bytes of a smooth pattern with some noise.
inline std::vector<uint8_t> pattern(int w, int h, int channels, uint32_t seed) {
    std::vector<uint8_t> out(size_t(w) * h * channels);
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                const int smooth = (x * 255 / std::max(1, w - 1) + y * 97 + c * 60) & 0xFF;
                out[(size_t(y) * w + x) * channels + c] = uint8_t(smooth ^ ((state >> 24) & 0x0F));
            }
    return out;
}

// A gentle gradient without edges, for lossy round trips.
inline std::vector<uint8_t> gradient(int w, int h, int channels) {
    std::vector<uint8_t> out(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                out[(size_t(y) * w + x) * channels + c] = uint8_t(20 + x * 150 / w + y * 60 / h + c * 20);
    return out;
}

// The picture's pixels as red, green, blue(, alpha) bytes.
inline std::vector<uint8_t> toRgb(const CPicture& p, int channels) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        out.push_back(p.pixels[i * 4 + 2]);
        out.push_back(p.pixels[i * 4 + 1]);
        out.push_back(p.pixels[i * 4 + 0]);
        if (channels == 4) out.push_back(p.pixels[i * 4 + 3]);
    }
    return out;
}

inline int maxAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

inline double meanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// ImageMagick's reading of a picture file as raw 8-bit bytes ("rgb" or "rgba").
inline std::vector<uint8_t> magickRaw(const vxtest::TempDir& dir, const std::string& file, const std::string& format) {
    const std::string out = dir.file("magick-out." + format);
    if (!vxtest::runOk({kConvert, file, "-depth", "8", format + ":" + out})) return {};
    return vxtest::readBytes(out);
}

// Writes raw bytes and converts them with ImageMagick: `args` go between input and output.
inline bool magickFromRaw(const vxtest::TempDir& dir, const std::vector<uint8_t>& raw, int w, int h,
                          const std::string& format, int depth, const std::vector<std::string>& args,
                          const std::string& out) {
    const std::string in = dir.file("magick-in." + format);
    vxtest::writeBytes(in, raw);
    std::vector<std::string> argv = {kConvert, "-size", std::to_string(w) + "x" + std::to_string(h), "-depth",
                                     std::to_string(depth), format + ":" + in};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    return vxtest::runOk(argv);
}

// Binary PPM (P6) or PGM (P5) file of the given bytes.
inline std::vector<uint8_t> pnm(const std::vector<uint8_t>& raw, int w, int h, int channels) {
    const std::string head = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " +
                             std::to_string(h) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

// The pixel bytes of a binary PNM file (header skipped).
inline std::vector<uint8_t> pnmPixels(const std::vector<uint8_t>& file) {
    int fields = 0;
    size_t i = 2;
    while (i < file.size() && fields < 3) {
        while (i < file.size() && std::isspace(file[i])) ++i;
        if (i < file.size() && file[i] == '#') {
            while (i < file.size() && file[i] != '\n') ++i;
            continue;
        }
        while (i < file.size() && !std::isspace(file[i])) ++i;
        ++fields;
    }
    return std::vector<uint8_t>(file.begin() + long(std::min(i + 1, file.size())), file.end());
}

} // namespace pictest
