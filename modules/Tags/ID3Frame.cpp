// CID3Frame: text decoding of a frame's data (UTF-16 and ISO-8859-1 to
// UTF-8, cached).
#include "ID3Frame.h"

#include <utf8.h>

#include <cstdint>
#include <vector>

#include "ID3Text.h"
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

bool id3text::isUtf8BeyondAscii(const std::string& bytes) {
    return hasNonAscii(bytes) && utf8::is_valid(bytes.begin(), bytes.end());
}

CID3Frame::CID3Frame() : flags(0), incomplete(false) {}

CID3Frame::~CID3Frame() = default;

const std::string* CID3Frame::getString() {
    if (ah.empty() && isUrlFrameId(id)) {
        // A URL some writer ended with a terminator: the text stops there.
        const size_t zero = data.find('\0');
        if (zero == std::string::npos)
            return &data;
        if (textCache.empty())
            textCache = data.substr(0, zero);
        return &textCache;
    }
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
    if (enc == ID3_ENC_LATIN1 && id3text::hasNonAscii(data)) {
        if (textCache.empty() && !utf8::is_valid(data.begin(), data.end()))
            textCache = id3text::utf8FromLatin1(data);
        if (!textCache.empty())
            return &textCache;
    }
    return &data;
}

std::string CID3Frame::getDescription() const {
    if (id != "COMM" || ah.size() <= 4)
        return std::string();
    const unsigned char enc = (unsigned char)ah[0];
    std::string d = ah.substr(4);
    while (!d.empty() && d.back() == '\0')
        d.pop_back();
    if (enc == ID3_ENC_UTF16 || enc == ID3_ENC_UTF16BE) {
        if (d.size() % 2 != 0)
            d.push_back('\0');  // the terminator took the last unit's zero high byte
        const auto* b = reinterpret_cast<const unsigned char*>(d.data());
        bool bigEndian = enc == ID3_ENC_UTF16BE;
        size_t skip = 0;
        if (d.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
            bigEndian = b[0] == 0xFE;
            skip = 2;
        }
        return utf16ToUtf8(b + skip, (d.size() - skip) / 2, bigEndian);
    }
    if (enc == ID3_ENC_LATIN1 && id3text::hasNonAscii(d) && !utf8::is_valid(d.begin(), d.end()))
        return id3text::utf8FromLatin1(d);
    return d;
}
