// Timecode types, their code tables and the look-ups from a code word to a
// record time.
//
// Tables are shared by every decoder of the process. A table is built
// completely (by a loader or by initCodes/addCode + publishCodes) and then
// published through an atomic pointer with release order; decoders on the
// audio thread read it with acquire order and never see a half-built table.
// A published table is never changed or freed while the process runs (a
// replaced one is retired, not deleted), so a reader may keep its pointer.
// Loaders and builders run on the main thread.
//
// Table files come from outside and are untrusted: the header must match,
// the entry count must fit in the bytes present (trailing bytes are
// ignored) and stay below kMaxEntries. A failed load (missing file too)
// is not remembered, so the next switch-on tries again; a loaded table is
// kept for the run.
//
// Units: table times in 1/48 ms (samples at 48 kHz).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum VINYLCONTROL_TYPE {
    VC_FINALSCRATCH = 0,
    VC_VIRTUALDJ = 1,
    VC_SERATO = 2,
    VC_MSPINKY = 3,
    VC_VELLMIX = 4,
    VC_MV = 5,
    VC_TRAKTOR = 6,
    VC_SERATO_CD = 7,
};
constexpr int kTimecodeTypes = 8;

struct tTimecodeEntry {
    int32_t a;      // code (one-code kinds) or first code
    int32_t b;      // second code; 0 for one-code kinds
    int32_t time;   // 1/48 ms
};

struct tTimecodeTable {
    std::vector<tTimecodeEntry> entries;   // sorted ascending by code (a, then b)
};

namespace TimecodeTables {

constexpr int32_t kMagic = 123;
constexpr int32_t kFormat = 456;
constexpr int32_t kFormatSerato = 457;
constexpr int64_t kMaxEntries = int64_t(1) << 24;

// The label the skin shows, the table file name in the support folder's
// "vinylcontrol" folder ("" for types without a file).
std::string label(int type);
const char* fileName(int type);

enum enLoadResult {
    LOAD_OK = 0,
    LOAD_ALREADY,        // this type's table was loaded earlier in the run
    LOAD_NO_FILE,        // cannot be opened (not remembered)
    LOAD_BAD_HEADER,     // magic, format or version do not match
    LOAD_BAD_COUNT,      // count negative, too large or beyond the bytes present
    LOAD_NO_TABLE,       // the type has no table file
};
// Loads the table file of `type` (0, 1, 2, 6, 7) from `path`.
enLoadResult load(int type, const std::string& path);
enLoadResult initFinalScratch(const std::string& path);
enLoadResult initVDJ(const std::string& path);
enLoadResult initSSL(const std::string& path);     // vinyl
enLoadResult initSSLCD(const std::string& path);   // CD: a table of its own
enLoadResult initTS(const std::string& path);
// Parses a whole table file image; false when refused (result in *why).
bool parse(int type, const uint8_t* data, size_t size, tTimecodeTable& out, enLoadResult* why = nullptr);

// Builder (main thread): a new table of n entries, entries stored by index,
// then published. Types 0, 1, 2, 5, 6, 7.
void initCodes(int type, int n);
void addCode(int type, int index, int a, int b, int time);
void publishCodes(int type);
// Publishes a table at once (tests, builders).
void setTable(int type, std::vector<tTimecodeEntry> entries);
// Forgets every table and once-flag (tests only; no decoder may run).
void resetForTests();

// The published table of a type (null when none). Any thread.
const tTimecodeTable* table(int type);

// 1 when (a, b) is above (c, d) (a first, then b), -1 below, 0 equal.
int compareCodes(int a, int b, int c, int d);

// Look-ups: the entry's time when the code is in the table, else 0. A table
// of fewer than two entries and a code 0 give 0.
int timeOfCode(const tTimecodeTable* t, int32_t code);            // one code, signed order
int timeOfUnsignedCode(const tTimecodeTable* t, uint32_t code);   // Final Scratch order
int timeOfCodePair(const tTimecodeTable* t, int32_t a, int32_t b); // (a, b), a first
int getTimeFromCode(uint32_t code);                 // type 0
int getTimeFromVDJCode(int a, int b);               // type 1: both non-zero
int getTimeFromSSLCode(int code, bool cd = false);  // type 2 / 7
int getTimeFromMVCode(int code);                    // type 5
int getTimeFromTSCode(int a, int b);                // type 6: not both zero

} // namespace TimecodeTables
