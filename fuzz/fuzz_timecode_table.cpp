// Fuzz target: timecode table files through the loader (by path, as the deck
// loads them) and the look-ups on whatever was loaded. The first byte picks
// the table type; the rest is the file.
#include "FuzzInputFile.h"
#include "TimecodeTables.h"

#include <cstddef>
#include <cstdint>

namespace {

// A stored code plus a step, wrapping at the ends of the 32-bit range as the
// codes do (a file may hold any value, INT_MAX and INT_MIN included).
int32_t neighbour(int32_t code, int32_t step) { return int32_t(uint32_t(code) + uint32_t(step)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static const int kTypes[] = {VC_FINALSCRATCH, VC_VIRTUALDJ, VC_SERATO, VC_TRAKTOR, VC_SERATO_CD};
    const int type = kTypes[data[0] % 5];
    FuzzInputFile file(data + 1, size - 1);
    if (file.path().empty()) return 0;
    TimecodeTables::resetForTests();
    const auto result = TimecodeTables::load(type, file.path());
    const tTimecodeTable* t = TimecodeTables::table(type);
    if ((result == TimecodeTables::LOAD_OK) != (t != nullptr)) __builtin_trap();
    if (t) {
        const size_t entryBytes = type == VC_VIRTUALDJ || type == VC_TRAKTOR ? 12 : 8;
        if (16 + t->entries.size() * entryBytes > size - 1) __builtin_trap();
        // Look up every stored code and a few neighbours (unsorted files too).
        for (size_t i = 0; i < t->entries.size() && i < 4096; ++i) {
            const tTimecodeEntry& e = t->entries[i];
            TimecodeTables::getTimeFromCode(uint32_t(e.a));
            TimecodeTables::getTimeFromVDJCode(e.a, e.b);
            TimecodeTables::getTimeFromSSLCode(neighbour(e.a, 1), type == VC_SERATO_CD);
            TimecodeTables::getTimeFromTSCode(e.a, neighbour(e.b, -1));
        }
    }
    TimecodeTables::resetForTests();
    return 0;
}
