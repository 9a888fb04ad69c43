// Code tables: the look-ups find every entry of sorted tables of any length,
// agree with the halving search wherever that one finds an entry, and the
// table file loaders refuse damaged or foreign files without remembering it.
#include "TimecodeSignal.h"
#include "TimecodeTables.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using namespace TimecodeTables;

// The halving search as first described for these tables: starts at L/2 - 1,
// halves its step and stops at step 1 (it misses entries; kept here only as
// the reference the look-ups must agree with where it does find one).
int halvingSearch(const std::vector<tTimecodeEntry>& e, int a, int b, bool two) {
    const int L = int(e.size());
    if (L <= 1) return 0;
    auto cmp = [&](int i) { return two ? compareCodes(e[i].a, e[i].b, a, b) : compareCodes(e[i].a, 0, a, 0); };
    int step = L / 2, index = step - 1;
    for (;;) {
        if (index < 1 || index >= L) break;
        if (cmp(index) == 0) return e[index].time;
        step /= 2;
        index += cmp(index) > 0 ? -step : step;
        if (step <= 1) break;
    }
    index = std::clamp(index, 0, L - 1);
    return cmp(index) == 0 ? e[index].time : 0;
}

struct Tables : ::testing::Test {
    void SetUp() override { resetForTests(); }
    void TearDown() override { resetForTests(); }
};

// Sorted distinct random codes (odd, so that even codes fall between them).
std::vector<tTimecodeEntry> randomTable(int n, bool two, std::mt19937& rng) {
    std::set<std::pair<int, int>> codes;
    std::uniform_int_distribution<int> d(1, 1 << 29);
    std::uniform_int_distribution<int> small(1, 40);
    while (int(codes.size()) < n) {
        if (two) codes.insert({small(rng) * 2 + 1, d(rng) | 1});
        else codes.insert({d(rng) | 1, 0});
    }
    std::vector<tTimecodeEntry> e;
    int t = 1;
    for (auto [a, b] : codes) e.push_back({a, b, t++});
    return e;
}

TEST_F(Tables, LookupsFindEveryEntryOfSortedTablesOfAnyLength) {
    std::mt19937 rng(7);
    for (int n : {1, 2, 3, 7, 8, 1000, (1 << 17) - 1, 1 << 17, 131073}) {
        for (bool two : {false, true}) {
            SCOPED_TRACE(testing::Message() << "length " << n << (two ? " two codes" : " one code"));
            const auto e = randomTable(n, two, rng);
            setTable(VC_SERATO, e);
            setTable(VC_TRAKTOR, e);
            const tTimecodeTable* t = table(two ? VC_TRAKTOR : VC_SERATO);
            auto look = [&](int a, int b) {
                return two ? getTimeFromTSCode(a, b) : getTimeFromSSLCode(a);
            };
            int misses = 0, literalFound = 0;
            for (const auto& x : e) {
                const int got = look(x.a, x.b);
                // A table of one entry gives no position (kept rule).
                if (got != (n <= 1 ? 0 : x.time)) ++misses;
                const int lit = halvingSearch(e, x.a, x.b, two);
                if (lit != 0) {
                    ++literalFound;
                    EXPECT_EQ(got, lit);
                }
                // Between entries (even codes) and beside them: nothing.
                EXPECT_EQ(two ? look(x.a, x.b + 1) : look(x.a + 1, 0), 0);
            }
            EXPECT_EQ(misses, 0);
            if (two) {
                EXPECT_EQ(look(e.front().a, e.front().b - 1), 0);
                EXPECT_EQ(look(e.back().a, e.back().b + 2), 0);
                EXPECT_EQ(look(100, 5), 0);   // a beyond every first code
                EXPECT_EQ(look(1, 5), 0);
            } else {
                EXPECT_EQ(look(e.front().a - 1, 0), 0);
                EXPECT_EQ(look(e.back().a + 1, 0), 0);
                EXPECT_EQ(look(1 << 30, 0), 0);
            }
            EXPECT_EQ(timeOfCode(t, 0), 0);
            if (n >= 1000) {
                EXPECT_LT(literalFound, n);   // the halving search misses entries
            }
        }
    }
}

TEST_F(Tables, KindRulesOfTheLookups) {
    setTable(VC_VIRTUALDJ, {{0, 5, 10}, {1, 0, 11}, {1, 7, 12}, {2, 2, 13}});
    EXPECT_EQ(getTimeFromVDJCode(1, 7), 12);
    EXPECT_EQ(getTimeFromVDJCode(0, 5), 0);   // both codes must be non-zero
    EXPECT_EQ(getTimeFromVDJCode(1, 0), 0);
    EXPECT_EQ(getTimeFromVDJCode(2, 2), 13);
    setTable(VC_TRAKTOR, {{0, 0, 9}, {0, 5, 10}, {1, 0, 11}, {2, 2, 13}});
    EXPECT_EQ(getTimeFromTSCode(0, 5), 10);   // one zero code is fine
    EXPECT_EQ(getTimeFromTSCode(1, 0), 11);
    EXPECT_EQ(getTimeFromTSCode(0, 0), 0);    // not both
    // Final Scratch codes order as unsigned 32-bit numbers (a + b * 65536).
    setTable(VC_FINALSCRATCH, {{5, 0, 1}, {0x7FFF0000, 0, 2}, {int32_t(0x80000001u), 0, 3}, {int32_t(0xFFFF0001u), 0, 4}});
    EXPECT_EQ(getTimeFromCode(0x80000001u), 3);
    EXPECT_EQ(getTimeFromCode(0xFFFF0001u), 4);
    EXPECT_EQ(getTimeFromCode(5), 1);
    EXPECT_EQ(getTimeFromCode(0), 0);
    EXPECT_EQ(getTimeFromSSLCode(0), 0);
    EXPECT_EQ(compareCodes(1, 2, 1, 1), 1);
    EXPECT_EQ(compareCodes(1, 2, 2, 0), -1);
    EXPECT_EQ(compareCodes(3, 3, 3, 3), 0);
    // The builder: entries by index, other indexes ignored, then published.
    initCodes(VC_MV, 3);
    addCode(VC_MV, 0, 4, 0, 40);
    addCode(VC_MV, 1, 6, 0, 60);
    addCode(VC_MV, 2, 9, 0, 90);
    addCode(VC_MV, 3, 11, 0, 110);
    EXPECT_EQ(getTimeFromMVCode(6), 0);   // not yet published
    publishCodes(VC_MV);
    EXPECT_EQ(getTimeFromMVCode(6), 60);
    EXPECT_EQ(getTimeFromMVCode(11), 0);
}

TEST_F(Tables, LabelsAndFileNames) {
    EXPECT_EQ(label(0), "Final Scratch");
    EXPECT_EQ(label(4), "Vellmix");
    EXPECT_EQ(label(5), "5");
    EXPECT_EQ(label(7), "Serato Scratch Live CD");
    EXPECT_STREQ(fileName(6), "traktor_binary.dat");
    EXPECT_STREQ(fileName(7), "ssl_binary_cd.dat");
    EXPECT_STREQ(fileName(3), "");
}

TEST_F(Tables, LoadersReadTheFileFormatAndRefuseDamagedFiles) {
    vxtest::TempDir dir;
    const std::vector<tTimecodeEntry> one = {{3, 0, 30}, {8, 0, 80}, {12, 0, 120}};
    const std::vector<tTimecodeEntry> two = {{1, 3, 30}, {1, 8, 80}, {4, 1, 120}};
    struct Case {
        int type;
        enLoadResult (*init)(const std::string&);
        const std::vector<tTimecodeEntry>* entries;
        int a, b, time;
    } cases[] = {
        {VC_FINALSCRATCH, initFinalScratch, &one, 8, 0, 80},
        {VC_VIRTUALDJ, initVDJ, &two, 1, 8, 80},
        {VC_SERATO, initSSL, &one, 8, 0, 80},
        {VC_SERATO_CD, initSSLCD, &one, 12, 0, 120},
        {VC_TRAKTOR, initTS, &two, 4, 1, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        const std::string path = dir.file(fileName(c.type));
        const auto good = tcsignal::tableFile(c.type, *c.entries);
        // A missing file is not remembered: copying it in later works.
        EXPECT_EQ(c.init(path), LOAD_NO_FILE);
        // Wrong magic, format, version; a count beyond the bytes present.
        const std::string bad[] = {
            tcsignal::tableFile(c.type, *c.entries, 124),
            tcsignal::tableFile(c.type, *c.entries, 123, c.type == 0 ? 457 : 455),
            tcsignal::tableFile(c.type, *c.entries, 123, -1, 5),
            tcsignal::tableFile(c.type, *c.entries, 123, -1, -1, 4),
            tcsignal::tableFile(c.type, *c.entries, 123, -1, -1, 0x7FFFFFFF),
            good.substr(0, good.size() - 1),
            good.substr(0, 10),
        };
        const enLoadResult expect[] = {LOAD_BAD_HEADER, LOAD_BAD_HEADER, LOAD_BAD_HEADER, LOAD_BAD_COUNT,
                                       LOAD_BAD_COUNT, LOAD_BAD_COUNT, LOAD_BAD_HEADER};
        for (size_t i = 0; i < std::size(bad); ++i) {
            ASSERT_TRUE(vxtest::writeFile(path, bad[i]));
            EXPECT_EQ(c.init(path), expect[i]) << "damage " << i;
            EXPECT_EQ(table(c.type), nullptr);
        }
        // Trailing bytes are not read; the next switch-on loads the good file.
        ASSERT_TRUE(vxtest::writeFile(path, good + "junk"));
        EXPECT_EQ(c.init(path), LOAD_OK);
        ASSERT_NE(table(c.type), nullptr);
        EXPECT_EQ(table(c.type)->entries.size(), c.entries->size());
        const int got = c.type == 0 ? getTimeFromCode(uint32_t(c.a))
                        : c.type == 1 ? getTimeFromVDJCode(c.a, c.b)
                        : c.type == 6 ? getTimeFromTSCode(c.a, c.b)
                                      : getTimeFromSSLCode(c.a, c.type == VC_SERATO_CD);
        EXPECT_EQ(got, c.time);
        // Loaded once per run.
        EXPECT_EQ(c.init(path), LOAD_ALREADY);
    }
    // The Serato CD file kept a table of its own beside the vinyl one.
    EXPECT_EQ(getTimeFromSSLCode(12, false), 120);
    EXPECT_EQ(getTimeFromSSLCode(3, true), 30);
    EXPECT_NE(table(VC_SERATO), table(VC_SERATO_CD));
}

TEST_F(Tables, FinalScratchEntriesAreTwoSixteenBitHalves) {
    // {uint16 a, uint16 b, int32 time}: code = a + b * 65536.
    std::string s = tcsignal::tableFile(0, {});
    s.replace(12, 4, std::string("\x02\0\0\0", 4));
    s += std::string("\x01\x00\x02\x00\x10\x00\x00\x00", 8);   // a 1, b 2, time 16
    s += std::string("\xff\xff\xff\xff\x20\x00\x00\x00", 8);   // a 65535, b 65535, time 32
    tTimecodeTable t;
    ASSERT_TRUE(parse(0, reinterpret_cast<const uint8_t*>(s.data()), s.size(), t));
    EXPECT_EQ(timeOfUnsignedCode(&t, 1 + 2 * 65536), 16);
    EXPECT_EQ(timeOfUnsignedCode(&t, 0xFFFFFFFFu), 32);
}

} // namespace
