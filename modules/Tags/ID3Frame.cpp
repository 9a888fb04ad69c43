// CID3Frame: text decoding of a frame's data (UTF-16 to UTF-8, cached).
#include "ID3Frame.h"

#include <cstdint>
#include <vector>

#include "modTools.h"

namespace {

// Converts `units` 16-bit code units stored at p (little- or big-endian) to
// UTF-8; a U+0000 unit becomes a zero byte.
std::string utf16ToUtf8(const unsigned char* p, size_t units, bool bigEndian) {
    std::vector<char16_t> u(units);
    for (size_t i = 0; i < units; ++i) {
        const unsigned char a = p[2 * i], b = p[2 * i + 1];
        u[i] = bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a);
    }
    return strFromUtf16(u.data(), units);
}

} // namespace

CID3Frame::CID3Frame() : flags(0), incomplete(false) {}

CID3Frame::~CID3Frame() = default;

const std::string* CID3Frame::getString() {
    if (ah.empty() || id.empty() || (id[0] != 'T' && id[0] != 'W' && id[0] != 'C'))
        return &data;
    const unsigned char enc = (unsigned char)ah[0];
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const size_t len = data.size();
    if (enc == ID3_ENC_UTF16) {
        if (!textCache.empty() || len < 2)
            return &textCache;
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            textCache = utf16ToUtf8(bytes + 2, len / 2 - 1, false);
        } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            textCache = utf16ToUtf8(bytes + 2, len / 2 - 1, true);
        } else {
            // No byte-order mark: treat as little-endian UTF-16 only when it
            // looks like it (many zero high bytes).
            size_t zeros = 0;
            for (size_t i = 1; i + 1 < len; i += 2)
                if (bytes[i] == 0)
                    ++zeros;
            if ((double)zeros / (double)len <= 0.3)
                return &data;
            textCache = utf16ToUtf8(bytes, len / 2, false);
        }
        return &textCache;
    }
    if (enc == ID3_ENC_UTF16BE) {
        if (!textCache.empty())
            return &textCache;
        if (len < 2)
            return &data;
        textCache = utf16ToUtf8(bytes, len / 2, true);
        return &textCache;
    }
    return &data;
}
