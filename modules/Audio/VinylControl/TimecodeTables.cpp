// Timecode code tables: file loading, safe publication and look-ups.
#include "TimecodeTables.h"

#include "PlatformIndependent.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace TimecodeTables {

namespace {

// Per type: label, file name, file format and version, entry size, kind.
enum enKind { KIND_NONE, KIND_FS, KIND_ONE, KIND_TWO };
// Each row ties a type to its file layout. parse() steps by entryBytes but picks the fields to
// read from kind, so the two must agree: a KIND_TWO entry is 12 bytes, the other readable kinds
// take 8. An empty file name makes a type unloadable, and KIND_NONE shuts out initCodes() as well.
struct tTypeInfo {
    const char* label;
    const char* file;
    int32_t format;
    int32_t version;
    int entryBytes;
    enKind kind;
};
// Rows are indexed directly by the type number, so their order must follow VINYLCONTROL_TYPE; row
// 6, for example, has to be VC_TRAKTOR.
const tTypeInfo kTypes[kTimecodeTypes] = {
    {"Final Scratch", "finalscratch_binary.dat", kFormat, 0, 8, KIND_FS},
    {"VirtualDJ", "virtualdj_binary.dat", kFormat, 1, 12, KIND_TWO},
    {"Serato Scratch Live", "ssl_binary.dat", kFormatSerato, 2, 8, KIND_ONE},
    {"MsPinky", "", 0, 0, 0, KIND_NONE},
    {"Vellmix", "", 0, 0, 0, KIND_NONE},
    {"5", "", 0, 0, 0, KIND_ONE},   // tables only through the builder
    {"Traktor Scratch", "traktor_binary.dat", kFormat, 6, 12, KIND_TWO},
    {"Serato Scratch Live CD", "ssl_binary_cd.dat", kFormatSerato, 2, 8, KIND_ONE},
};

std::atomic<const tTimecodeTable*> gTables[kTimecodeTypes];
// Set by load() alone, after publishing. A table from the builder or setTable() leaves it false,
// so a later load() can still replace that table.
std::atomic<bool> gLoaded[kTimecodeTypes];
// Every table ever published stays alive for the run (readers may hold it).
std::mutex gRetiredLock;
// Owns the current tables as well as the replaced ones, because publish() adds each table before
// readers can see it.
std::vector<std::unique_ptr<tTimecodeTable>>& retired() {
    static std::vector<std::unique_ptr<tTimecodeTable>> list;
    return list;
}
// The table being built by initCodes/addCode (main thread).
std::unique_ptr<tTimecodeTable> gBuilding[kTimecodeTypes];

bool validType(int type) { return type >= 0 && type < kTimecodeTypes; }

// Expects a finished table with sorted entries, since nothing may change it afterwards. The raw
// pointer is taken before the move empties t, and ownership is settled before the store, so a
// reader never gets a pointer without an owner.
void publish(int type, std::unique_ptr<tTimecodeTable> t) {
    const tTimecodeTable* raw = t.get();
    {
        std::lock_guard<std::mutex> lock(gRetiredLock);
        retired().push_back(std::move(t));
    }
    gTables[type].store(raw, std::memory_order_release);
}

// Each byte is widened to unsigned before shifting, because a top byte of 0x80 or more would not
// fit a signed int. Bytes 7B 00 00 00 give 123, and four FF bytes give -1.
int32_t readLE32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
uint16_t readLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Index of the first entry not below the key (binary search over 0 .. L-1).
template <typename Less>
size_t lowerBound(const std::vector<tTimecodeEntry>& e, Less entryBelowKey) {
    // Entries before lo are below the key, entries from hi on are not. With codes 10, 20, 30 and
    // key 25, mid 1 moves lo to 2, then mid 2 moves hi to 2, and 2 is returned. The result can
    // equal the size, so callers check the bound and then test for equality.
    size_t lo = 0, hi = e.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (entryBelowKey(e[mid])) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

} // namespace

std::string label(int type) { return validType(type) ? kTypes[type].label : std::to_string(type); }
const char* fileName(int type) { return validType(type) ? kTypes[type].file : ""; }

// Leaves out untouched until header and count have passed. Entries keep the order of the image and
// are not sorted here, so the file must already be in the order its look-up uses.
bool parse(int type, const uint8_t* data, size_t size, tTimecodeTable& out, enLoadResult* why) {
    enLoadResult dummy;
    enLoadResult& r = why ? *why : dummy;
    if (!validType(type) || kTypes[type].file[0] == 0) {
        r = LOAD_NO_TABLE;
        return false;
    }
    const tTypeInfo& info = kTypes[type];
    // The size test has to come first: it keeps the four header reads inside the data, and it
    // stops size - 16 from wrapping in the count check.
    if (size < 16 || readLE32(data) != kMagic || readLE32(data + 4) != info.format ||
        readLE32(data + 8) != info.version) {
        r = LOAD_BAD_HEADER;
        return false;
    }
    const int64_t n = readLE32(data + 12);
    // The product is computed in 64 bits and n is capped before it is used. Three 12-byte entries
    // need 36 bytes behind the header, so an image of 52 bytes is the smallest that passes.
    if (n < 0 || n > kMaxEntries || n * info.entryBytes > int64_t(size - 16)) {
        r = LOAD_BAD_COUNT;
        return false;
    }
    out.entries.resize(size_t(n));
    const uint8_t* p = data + 16;
    for (int64_t i = 0; i < n; ++i, p += info.entryBytes) {
        tTimecodeEntry& e = out.entries[size_t(i)];
        switch (info.kind) {
        // Low half 5 and high half 1 become 5 + 65536 = 65541. Codes from 0x80000000 up turn
        // negative in e.a, which is why this kind is searched through timeOfUnsignedCode().
        case KIND_FS:
            // code = a + b * 65536, kept as the 32-bit pattern
            e.a = int32_t(uint32_t(readLE16(p)) | uint32_t(readLE16(p + 2)) << 16);
            e.b = 0;
            e.time = readLE32(p + 4);
            break;
        case KIND_TWO:
            e.a = readLE32(p);
            e.b = readLE32(p + 4);
            e.time = readLE32(p + 8);
            break;
        // Only KIND_ONE arrives here, as the KIND_NONE rows have no file name and were refused at
        // the top.
        default:
            e.a = readLE32(p);
            e.b = 0;
            e.time = readLE32(p + 4);
            break;
        }
    }
    r = LOAD_OK;
    return true;
}

// Reads the header, then just the bytes its count calls for, and leaves the real checking to
// parse(). Every failure returns before publish(), so the previous table and the flag stay as they
// were.
enLoadResult load(int type, const std::string& path) {
    if (!validType(type) || kTypes[type].file[0] == 0) return LOAD_NO_TABLE;
    if (gLoaded[type].load()) return LOAD_ALREADY;
    int64_t size = 0;
    FILE* f = fileOpen(path, "rb", &size);
    if (!f) return LOAD_NO_FILE;
    // Header first: a count is only believed against the file's size.
    uint8_t header[16];
    if (size < 16 || std::fread(header, 1, 16, f) != 16) {
        std::fclose(f);
        return LOAD_BAD_HEADER;
    }
    // Only a count that fits in the file is read (trailing bytes are not);
    // parse() refuses any other.
    const int64_t n = readLE32(header + 12);
    const int64_t entryBytes = kTypes[type].entryBytes;
    const bool fits = n >= 0 && n <= kMaxEntries && n * entryBytes <= size - 16;
    // When the count does not fit, the image stays at 16 bytes. parse() then reports a wrong
    // header first, and otherwise LOAD_BAD_COUNT.
    std::vector<uint8_t> image(header, header + 16);
    if (fits) {
        image.resize(size_t(16 + n * entryBytes));
        if (std::fread(image.data() + 16, 1, image.size() - 16, f) != image.size() - 16) {
            std::fclose(f);
            return LOAD_BAD_COUNT;
        }
    }
    std::fclose(f);
    auto t = std::make_unique<tTimecodeTable>();
    enLoadResult why = LOAD_OK;
    if (!parse(type, image.data(), image.size(), *t, &why)) return why;
    publish(type, std::move(t));
    // Set after publish(), so whoever sees the flag can count on a table being there.
    gLoaded[type].store(true);
    return LOAD_OK;
}

enLoadResult initFinalScratch(const std::string& path) { return load(VC_FINALSCRATCH, path); }
enLoadResult initVDJ(const std::string& path) { return load(VC_VIRTUALDJ, path); }
enLoadResult initSSL(const std::string& path) { return load(VC_SERATO, path); }
enLoadResult initSSLCD(const std::string& path) { return load(VC_SERATO_CD, path); }
enLoadResult initTS(const std::string& path) { return load(VC_TRAKTOR, path); }

// Starts over if a build of this type was still open. Slots that addCode() never fills stay all
// zero, and n may be 0. Invalid arguments leave an open build alone.
void initCodes(int type, int n) {
    if (!validType(type) || kTypes[type].kind == KIND_NONE || n < 0 || n > kMaxEntries) return;
    gBuilding[type] = std::make_unique<tTimecodeTable>();
    gBuilding[type]->entries.assign(size_t(n), tTimecodeEntry{0, 0, 0});
}

// The index decides the position and nothing sorts later, so the caller must hand out indexes in
// ascending code order.
void addCode(int type, int index, int a, int b, int time) {
    if (!validType(type) || !gBuilding[type]) return;
    auto& e = gBuilding[type]->entries;
    if (index < 0 || size_t(index) >= e.size()) return;
    const enKind kind = kTypes[type].kind;
    // Unsigned arithmetic wraps modulo 2^32, where a signed b * 65536 would overflow for b of
    // 32768 or more.
    if (kind == KIND_FS) e[size_t(index)] = {int32_t(uint32_t(a) + uint32_t(b) * 65536u), 0, time};
    else if (kind == KIND_TWO) e[size_t(index)] = {a, b, time};
    else e[size_t(index)] = {a, 0, time};
}

// The move leaves the build slot null, so further addCode() or publishCodes() calls do nothing
// until the next initCodes().
void publishCodes(int type) {
    if (!validType(type) || !gBuilding[type]) return;
    publish(type, std::move(gBuilding[type]));
}

void setTable(int type, std::vector<tTimecodeEntry> entries) {
    if (!validType(type)) return;
    auto t = std::make_unique<tTimecodeTable>();
    t->entries = std::move(entries);
    publish(type, std::move(t));
}

// The retired list is not emptied, so the old tables keep their memory even though table() returns
// null again.
void resetForTests() {
    for (int i = 0; i < kTimecodeTypes; ++i) {
        gTables[i].store(nullptr);
        gLoaded[i].store(false);
        gBuilding[i].reset();
    }
}

const tTimecodeTable* table(int type) {
    return validType(type) ? gTables[type].load(std::memory_order_acquire) : nullptr;
}

// Compares instead of subtracting, which could overflow for codes of opposite sign. (1, 9) against
// (2, 0) gives -1, because b counts only when the first codes are equal.
int compareCodes(int a, int b, int c, int d) {
    if (a != c) return a > c ? 1 : -1;
    if (b != d) return b > d ? 1 : -1;
    return 0;
}

// A result of 0 can also be the stored time of a matching entry, so it does not prove that the
// code is absent.
int timeOfCode(const tTimecodeTable* t, int32_t code) {
    if (!t || t->entries.size() <= 1 || code == 0) return 0;
    const size_t i = lowerBound(t->entries, [code](const tTimecodeEntry& e) { return e.a < code; });
    return i < t->entries.size() && t->entries[i].a == code ? t->entries[i].time : 0;
}

// Needs entries sorted by unsigned value: 0x80000000 comes after 0x7FFFFFFF here but before it in
// signed order.
int timeOfUnsignedCode(const tTimecodeTable* t, uint32_t code) {
    if (!t || t->entries.size() <= 1 || code == 0) return 0;
    const size_t i =
        lowerBound(t->entries, [code](const tTimecodeEntry& e) { return uint32_t(e.a) < code; });
    return i < t->entries.size() && uint32_t(t->entries[i].a) == code ? t->entries[i].time : 0;
}

// Unlike the one-code look-ups, this does not refuse zero codes; the wrappers do, each by its own
// rule.
int timeOfCodePair(const tTimecodeTable* t, int32_t a, int32_t b) {
    if (!t || t->entries.size() <= 1) return 0;
    const size_t i = lowerBound(
        t->entries, [a, b](const tTimecodeEntry& e) { return compareCodes(e.a, e.b, a, b) < 0; });
    return i < t->entries.size() && compareCodes(t->entries[i].a, t->entries[i].b, a, b) == 0
               ? t->entries[i].time
               : 0;
}

int getTimeFromCode(uint32_t code) { return timeOfUnsignedCode(table(VC_FINALSCRATCH), code); }
int getTimeFromVDJCode(int a, int b) {
    return a != 0 && b != 0 ? timeOfCodePair(table(VC_VIRTUALDJ), a, b) : 0;
}
int getTimeFromSSLCode(int code, bool cd) { return timeOfCode(table(cd ? VC_SERATO_CD : VC_SERATO), code); }
int getTimeFromMVCode(int code) { return timeOfCode(table(VC_MV), code); }
int getTimeFromTSCode(int a, int b) {
    return a != 0 || b != 0 ? timeOfCodePair(table(VC_TRAKTOR), a, b) : 0;
}

} // namespace TimecodeTables
