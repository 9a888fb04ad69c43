// Parsers of other DJ programs' cue data (see DeckCueData.h). Every offset
// is checked against the data's size before it is read, in 64-bit
// arithmetic, so a length field cannot reach outside the bytes.
#include "DeckCueData.h"

#include "modTools.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kPeucFirstEntry = 4;
constexpr uint64_t kPeucEntryMin = 48;      // an entry is only tried with this much left
constexpr uint64_t kPeucNameOffset = 8;
constexpr uint64_t kPeucPositionOffset = 16;  // + name bytes
constexpr uint64_t kPeucEntryFixed = 40;      // + name bytes: the next entry

constexpr size_t kSeratoMinSize = 7;
constexpr size_t kSeratoFirstMarker = 6;
constexpr size_t kSeratoMarkerSize = 22;
constexpr uint32_t kSeratoUnset = 0xFFFFFFFFu;
constexpr unsigned char kSeratoUnsetFlag = 0x7F;
constexpr int kSeratoCue = 1;
constexpr int kSeratoLoop = 3;

uint32_t readLE32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Big-endian 7-bit packing of `count` bytes, kept to 32 bits.
uint32_t unpack7(const unsigned char* p, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 7) | (p[i] & 0x7F);
    return v;
}

// A 5-byte marker position; a first byte of 0x7F means "not set".
uint32_t seratoPosition(const unsigned char* p) {
    if (p[0] == kSeratoUnsetFlag) return kSeratoUnset;
    return unpack7(p, 5);
}

}  // namespace

std::vector<tCuePoint> parsePEUCCues(const std::string& data) {
    std::vector<tCuePoint> cues;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const uint64_t size = data.size();
    uint64_t p = kPeucFirstEntry;
    while (size >= kPeucEntryMin && p <= size - kPeucEntryMin) {
        const uint64_t units = readLE32(bytes + p + 4);
        const uint64_t nameBytes = units * 2;
        if (p + kPeucPositionOffset + nameBytes + 8 > size) break;  // name and position must fit
        std::u16string name(units, u'\0');
        for (uint64_t i = 0; i < units; ++i) {
            const unsigned char* u = bytes + p + kPeucNameOffset + 2 * i;
            name[i] = char16_t(u[0] | u[1] << 8);
        }
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[p + kPeucPositionOffset + nameBytes + i];
        double position;
        std::memcpy(&position, &bits, sizeof position);
        tCuePoint cue;
        cue.position = position;
        cue.name = strFromUtf16(name.data(), name.size());
        cue.valid = true;
        cues.push_back(cue);
        p += kPeucEntryFixed + nameBytes;
    }
    return cues;
}

void parseSeratoMarkers(const std::string& data, std::vector<tCuePoint>& cues, std::vector<tCuePoint>& loops) {
    if (data.size() < kSeratoMinSize) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const uint32_t count = unpack7(bytes + 2, 4);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t at = kSeratoFirstMarker + kSeratoMarkerSize * k;
        if (at + kSeratoMarkerSize > data.size()) break;
        const unsigned char* m = bytes + at;
        const uint32_t start = seratoPosition(m);
        const uint32_t end = seratoPosition(m + 5);
        tCuePoint entry;
        entry.color = static_cast<int>(unpack7(m + 16, 4));
        entry.valid = true;
        entry.position = start;
        if (m[20] == kSeratoCue && start != kSeratoUnset) {
            cues.push_back(entry);
        } else if (m[20] == kSeratoLoop && start != kSeratoUnset && end != kSeratoUnset) {
            entry.end = end;
            entry.kind = 1;
            loops.push_back(entry);
        }
    }
}
