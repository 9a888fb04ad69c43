// CID3v2Tag: cue data that other DJ programs keep in their own frames, handed
// to the deck whole (the deck decodes it):
//   - a "PRIV" frame owned "TRAKTOR4": the owner, a zero byte, then a tree of
//     chunks, each a 4-byte id (compared as stored), a u32 little-endian
//     payload length, a u32 child count and the payload (for a chunk with
//     children: the children, one after the other);
//   - "GEOB" frames: encoding byte, MIME type, zero byte, file name,
//     terminator, content description, terminator, object data (terminators
//     are one zero byte for encodings 0 and 3, two for the UTF-16 ones).
// Frame data comes from files: every offset is checked against the data, and
// lengths running to or past its end give an empty result.
#include <cstdint>

#include "ID3v2Tag.h"
#include "modTools.h"

namespace {

const std::string kTraktorOwner("TRAKTOR4\0", 9);
constexpr size_t kTraktorChunkHeader = 12;  // id, payload length, child count

uint32_t le32(const std::string& data, size_t offset) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data()) + offset;
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

bool isTraktorFrame(const CID3Frame* f) {
    return f->id == "PRIV" && f->data.compare(0, kTraktorOwner.size(), kTraktorOwner) == 0;
}

bool isUtf16(unsigned char encoding) {
    return encoding == ID3_ENC_UTF16 || encoding == ID3_ENC_UTF16BE;
}

// Offset of the terminator of the text field starting at `from`: the first
// zero byte, or for UTF-16 the first 00 00 unit of the field. npos when none.
size_t findTerminator(const std::string& data, size_t from, unsigned char encoding) {
    if (!isUtf16(encoding))
        return data.find('\0', from);
    for (size_t i = from; i + 1 < data.size(); i += 2)
        if (data[i] == 0 && data[i + 1] == 0)
            return i;
    return std::string::npos;
}

// The UTF-8 text of a UTF-16 description (with or without byte-order mark;
// encoding 2 is big-endian, encoding 1 without a mark little-endian).
std::string utf16Description(const std::string& raw, unsigned char encoding) {
    size_t start = 0;
    bool bigEndian = encoding == ID3_ENC_UTF16BE;
    if (raw.size() >= 2) {
        const unsigned char b0 = (unsigned char)raw[0], b1 = (unsigned char)raw[1];
        if (b0 == 0xFF && b1 == 0xFE) {
            bigEndian = false;
            start = 2;
        } else if (b0 == 0xFE && b1 == 0xFF) {
            bigEndian = true;
            start = 2;
        }
    }
    std::u16string units;
    for (size_t i = start; i + 1 < raw.size(); i += 2) {
        const unsigned char a = (unsigned char)raw[i], b = (unsigned char)raw[i + 1];
        units.push_back(bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a));
    }
    return strFromUtf16(units.data(), units.size());
}

} // namespace

std::string CID3v2Tag::getFrameTraktor(const std::string& chunkId) {
    const CID3Frame* frame = nullptr;
    for (const CID3Frame* f : frames)
        if (isTraktorFrame(f)) {
            frame = f;
            break;
        }
    if (!frame)
        return std::string();
    const std::string& data = frame->data;
    size_t pos = kTraktorOwner.size();
    while (pos + kTraktorChunkHeader < data.size()) {
        const std::string id = data.substr(pos, 4);
        const size_t length = le32(data, pos + 4);
        const uint32_t children = le32(data, pos + 8);
        pos += kTraktorChunkHeader;
        // A payload must end before the end of the frame's data.
        if (pos + length >= data.size())
            return std::string();
        if (id == chunkId)
            return data.substr(pos, length);
        if (children == 0)
            pos += length;  // skipped; a parent is entered, its first child comes next
    }
    return std::string();
}

void CID3v2Tag::setFrameTraktor(const std::string& chunkId, const std::string& tree) {
    if (!chunkId.empty())
        return;
    const std::string value = kTraktorOwner + tree;
    // Only the frame of this owner is replaced: another program's "PRIV" data stays.
    for (CID3Frame* f : frames) {
        if (!isTraktorFrame(f))
            continue;
        if (f->data != value) {
            f->data = value;
            f->textCache.clear();
            modified = true;
        }
        return;
    }
    auto* f = new CID3Frame;
    f->id = "PRIV";
    f->data = value;
    frames.push_back(f);
    modified = true;
}

std::string CID3v2Tag::getFrameGEOB(const std::string& description) {
    for (const CID3Frame* f : frames) {
        const std::string& data = f->data;
        if (f->id != "GEOB" || data.size() <= description.size() + 3)
            continue;
        const unsigned char encoding = (unsigned char)data[0];
        const size_t mimeEnd = data.find('\0', 1);
        if (mimeEnd == std::string::npos)
            continue;
        const size_t nameEnd = findTerminator(data, mimeEnd + 1, encoding);
        if (nameEnd == std::string::npos)
            continue;
        const size_t terminator = isUtf16(encoding) ? 2 : 1;
        const size_t descStart = nameEnd + terminator;
        const size_t descEnd = findTerminator(data, descStart, encoding);
        if (descEnd == std::string::npos)
            continue;
        std::string stored = data.substr(descStart, descEnd - descStart);
        if (isUtf16(encoding))
            stored = utf16Description(stored, encoding);
        if (strIsEqualCI(stored, description))
            return data.substr(descEnd + terminator);
    }
    return std::string();
}
