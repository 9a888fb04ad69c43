// Base64 of RFC 4648 with the standard alphabet (see base64.h).
#include "base64.h"

#include <array>
#include <cstdint>

namespace {

// Converts between raw bytes and Base64 text, moving 24 bits at a time through one integer: three
// bytes on one side, four 6-bit characters on the other. The decoding table is built from the same
// alphabet at compile time, so the two directions cannot drift apart.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, -1 for bytes outside it.
constexpr std::array<signed char, 256> makeDecodeTable() {
    std::array<signed char, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr std::array<signed char, 256> kDecode = makeDecodeTable();

}  // namespace

std::string base64_encode(const unsigned char* bytes, size_t length) {
    std::string out;
    if (bytes == nullptr || length == 0) return out;
    // Rounding up to whole groups gives the exact output length: 4 bytes need (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const size_t rest = length - i;
    if (rest > 0) {
        // Missing bytes count as zero bits. The single byte 77 gives the values 19 and 16, hence
        // "TQ==".
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;  // characters in the current group
    for (unsigned char c : text) {
        const int value = kDecode[c];
        if (value < 0) break;  // "=", a blank, a line break or any other byte ends the data
        group = (group << 6) | uint32_t(value);
        if (++count == 4) {
            // Each cast keeps the low 8 bits, so no mask is needed.
            out += static_cast<char>(group >> 16);
            out += static_cast<char>(group >> 8);
            out += static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    // Two characters carry 12 bits, of which the low 4 are padding: "TQ" gives 19 * 64 + 16 =
    // 1232, and 1232 >> 4 is 77. Three carry 18 bits with 2 spare. One holds only 6 bits, too few
    // for a byte.
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>(group >> 2);
    }
    return out;
}
