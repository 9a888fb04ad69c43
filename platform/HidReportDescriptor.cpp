// See HidReportDescriptor.h. Short items only carry sizes; long items (prefix
// 0xFE) are skipped by their own length.
#include "HidReportDescriptor.h"

#include <array>
#include <vector>

namespace {

// Walks the items of a HID report descriptor once and adds up the bits of each report, separately
// for each kind and report id. Global items change the current size, count and id, which Push and
// Pop save and restore; a main item then adds size times count to its report. At the end the
// largest report of each kind is rounded up to bytes.
enum : int { kindInput, kindOutput, kindFeature, kindCount };

struct tGlobals {
    uint32_t reportSize = 0;   // bits per field
    uint32_t reportCount = 0;  // fields
    uint32_t reportId = 0;
};

// Main-item tag (prefix with the size bits cleared) to report kind.
struct tMainTag {
    uint8_t prefix;
    int kind;
};
constexpr tMainTag mainTags[] = {{0x80, kindInput}, {0x90, kindOutput}, {0xB0, kindFeature}};

constexpr uint8_t tagReportSize = 0x74, tagReportId = 0x84, tagReportCount = 0x94, tagPush = 0xA4, tagPop = 0xB4;
constexpr size_t maxStackDepth = 16;
constexpr uint64_t maxBits = uint64_t(maxHidReportBytes) * 8;

} // namespace

// The result is cleared first, so each false return leaves zero sizes. An empty descriptor is
// valid and also gives zeros.
bool hidReportSizes(const uint8_t* d, size_t length, tHidReportSizes* sizes) {
    *sizes = tHidReportSizes{};
    if (!d && length)
        return false;
    // Bits per kind for each report id (0 for unnumbered reports).
    std::vector<std::array<uint64_t, kindCount>> bits(256, std::array<uint64_t, kindCount>{0, 0, 0});
    std::vector<tGlobals> stack;
    tGlobals g;
    bool numbered = false;
    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = d[pos];
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (pos + 1 >= length)
                return false;
            const size_t dataSize = d[pos + 1];
            // The 3 covers the prefix, size and tag bytes: FE 02 10 AA BB has a data size of 2 and
            // takes 5 bytes.
            if (length - pos < 3 + dataSize)
                return false;
            pos += 3 + dataSize;
            continue;
        }
        const size_t sizeCode = prefix & 3;
        // Size code 3 means four data bytes, not three.
        const size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
        if (length - pos - 1 < dataSize)
            return false;
        // Data is little-endian: 76 00 01 has size code 2 and tag 0x74, and sets the report size
        // to 256.
        uint32_t data = 0;
        for (size_t i = 0; i < dataSize; ++i)
            data |= uint32_t(d[pos + 1 + i]) << (8 * i);
        const uint8_t tag = prefix & 0xFC;
        pos += 1 + dataSize;

        switch (tag) {
        case tagReportSize: g.reportSize = data; continue;
        case tagReportCount: g.reportCount = data; continue;
        case tagReportId:
            // Id 0 is reserved for unnumbered reports, and the table of bits has rows up to 255.
            if (data == 0 || data > 255)
                return false;
            g.reportId = data;
            numbered = true;
            continue;
        case tagPush:
            if (stack.size() >= maxStackDepth)
                return false;
            stack.push_back(g);
            continue;
        case tagPop:
            if (stack.empty())
                return false;
            g = stack.back();
            stack.pop_back();
            continue;
        default: break;
        }
        for (const tMainTag& main : mainTags) {
            if (tag != main.prefix)
                continue;
            // Widened before multiplying, since two 32-bit values can overflow 32 bits.
            const uint64_t fieldBits = uint64_t(g.reportSize) * uint64_t(g.reportCount);
            uint64_t& total = bits[g.reportId][main.kind];
            if (fieldBits > maxBits || total + fieldBits > maxBits)
                return false;
            total += fieldBits;
        }
    }
    int largest[kindCount] = {0, 0, 0};
    for (const auto& perId : bits)
        for (int k = 0; k < kindCount; ++k) {
            // A partly used byte counts whole: 12 bits give 2 bytes.
            const int bytes = static_cast<int>((perId[k] + 7) / 8);
            if (bytes > largest[k])
                largest[k] = bytes;
        }
    const int idByte = numbered ? 1 : 0;
    sizes->numbered = numbered;
    // A kind without data stays 0, with no id byte added; 504 bits in a numbered report give 63 +
    // 1 = 64.
    sizes->input = largest[kindInput] ? largest[kindInput] + idByte : 0;
    sizes->output = largest[kindOutput] ? largest[kindOutput] + idByte : 0;
    sizes->feature = largest[kindFeature] ? largest[kindFeature] + idByte : 0;
    return true;
}
