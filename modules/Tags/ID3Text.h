// Byte forms of UTF-16 text as ID3v2 frames store them, made from UTF-8.
#pragma once

#include <string>

#include "modTools.h"

namespace id3text {

// Little-endian UTF-16 preceded by the byte-order mark FF FE (encoding 1).
inline std::string utf16LeWithMark(const std::string& utf8) {
    std::string out("\xFF\xFE", 2);
    for (char16_t unit : strUtf16FromUtf8(utf8)) {
        out.push_back(char(unit & 0xFF));
        out.push_back(char(unit >> 8));
    }
    return out;
}

// Big-endian UTF-16 without a mark (encoding 2).
inline std::string utf16Be(const std::string& utf8) {
    std::string out;
    for (char16_t unit : strUtf16FromUtf8(utf8)) {
        out.push_back(char(unit >> 8));
        out.push_back(char(unit & 0xFF));
    }
    return out;
}

} // namespace id3text
