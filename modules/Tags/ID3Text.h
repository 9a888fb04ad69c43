// Byte forms of text as ID3v2 frames store them, made from UTF-8, and the
// tests that decide how an encoding-0 frame's bytes are meant.
#pragma once

#include <algorithm>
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

// True when some byte is outside 7-bit ASCII.
inline bool hasNonAscii(const std::string& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c >= 0x80; });
}

// Encoding 0 holds ISO-8859-1 for other programs and UTF-8 for this one.
// Bytes that form valid UTF-8 beyond ASCII are taken as UTF-8 (Latin-1 text
// almost never does); any other non-ASCII bytes are Latin-1.
bool isUtf8BeyondAscii(const std::string& bytes);

// UTF-8 form of ISO-8859-1 bytes; zero bytes stay (they separate values).
inline std::string utf8FromLatin1(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size() * 2);
    for (char c : latin1) {
        const unsigned char b = (unsigned char)c;
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(char(0xC0 | (b >> 6)));
            out.push_back(char(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

} // namespace id3text
