// Other DJ programs' cue data from bytes laid out by hand: the PEUC entries
// of the "TRAKTOR4" frame and the "Serato Markers_" object.
#include "DeckCueData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One PEUC entry: 4 unused, name length, UTF-16LE name, 8 unused, position, 16 unused.
std::string peucEntry(const std::u16string& name, double position) {
    std::string e;
    le32(e, 0);
    le32(e, static_cast<uint32_t>(name.size()));
    for (char16_t c : name) {
        e += static_cast<char>(c & 0xFF);
        e += static_cast<char>(c >> 8);
    }
    e += std::string(8, '\0');
    char bytes[8];
    std::memcpy(bytes, &position, 8);
    e.append(bytes, 8);
    e += std::string(16, '\0');
    return e;
}

// 7-bit packing of `count` bytes, most significant first.
std::string pack7(uint32_t v, int count) {
    std::string s(count, '\0');
    for (int i = count - 1; i >= 0; --i, v >>= 7) s[i] = static_cast<char>(v & 0x7F);
    return s;
}

std::string seratoMarker(bool set, uint32_t start, uint32_t end, uint32_t colour, int type) {
    std::string m = set ? pack7(start, 5) : std::string(5, '\x7F');
    m += set ? pack7(end, 5) : std::string(5, '\x7F');
    m += std::string(6, '\0');
    m += pack7(colour, 4);
    m += static_cast<char>(type);
    m += '\0';
    return m;
}

std::string seratoData(uint32_t count, const std::string& markers) {
    return std::string("\x02\x05", 2) + pack7(count, 4) + markers;
}

}  // namespace

TEST(DeckCueData, PEUCNamesAndPositions) {
    std::string data;
    le32(data, 2);
    data += peucEntry(u"Drop", 12345.5);
    data += peucEntry(u"Vox \u00e9", 60000.0);
    data += std::string(8, '\0');  // room for the size rule of the last entry
    const auto cues = parsePEUCCues(data);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].name, "Drop");
    EXPECT_DOUBLE_EQ(cues[0].position, 12345.5);
    EXPECT_EQ(cues[1].name, "Vox \xc3\xa9");
    EXPECT_DOUBLE_EQ(cues[1].position, 60000.0);
    EXPECT_TRUE(cues[1].valid);
    EXPECT_EQ(cues[1].kind, 0);
}

TEST(DeckCueData, PEUCStopsAtTheFirstEntryThatDoesNotFit) {
    std::string data;
    le32(data, 3);
    data += peucEntry(u"one", 1000.0);
    std::string bad = peucEntry(u"two", 2000.0);
    bad[4] = '\xFF';  // name length far past the end
    bad[5] = '\xFF';
    bad[6] = '\xFF';
    bad[7] = '\x7F';
    data += bad + peucEntry(u"three", 3000.0);
    const auto cues = parsePEUCCues(data);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].name, "one");
    // Cut short and empty data give nothing.
    EXPECT_TRUE(parsePEUCCues(data.substr(0, 40)).empty());
    EXPECT_TRUE(parsePEUCCues("").empty());
}

TEST(DeckCueData, SeratoCuesLoopsColoursAndUnsetMarkers) {
    const std::string markers = seratoMarker(true, 1500, 0, 0xCC0000, 1) +
                                seratoMarker(false, 0, 0, 0x00CC00, 1) +  // not set: skipped
                                seratoMarker(true, 8000, 16000, 0x0000CC, 3) +
                                seratoMarker(true, 9000, 0, 0x123456, 2) +  // unknown type
                                seratoMarker(true, 20000, 0, 0x00CCCC, 1);
    std::vector<tCuePoint> cues, loops;
    parseSeratoMarkers(seratoData(5, markers), cues, loops);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].position, 1500);
    EXPECT_EQ(cues[0].color, 0xCC0000);
    EXPECT_EQ(cues[1].position, 20000);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].position, 8000);
    EXPECT_EQ(loops[0].end, 16000);
    EXPECT_EQ(loops[0].kind, 1);
    EXPECT_EQ(loops[0].color, 0x0000CC);

    // The count bounds the walk; a marker cut short ends it.
    cues.clear();
    loops.clear();
    parseSeratoMarkers(seratoData(1, markers), cues, loops);
    EXPECT_EQ(cues.size(), 1u);
    cues.clear();
    parseSeratoMarkers(seratoData(5, markers.substr(0, 22 + 10)), cues, loops);
    EXPECT_EQ(cues.size(), 1u);
    cues.clear();
    parseSeratoMarkers(std::string("\x02\x05\x00\x00", 4), cues, loops);
    EXPECT_TRUE(cues.empty());
}
