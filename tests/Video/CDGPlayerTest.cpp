// CD+G karaoke player: hand-made packets against the instruction table, a
// generated stream against ffmpeg's cdgraphics decoder after every packet,
// the picture drawn into an offscreen GL context under the fit rule, the
// rewind and the bytes read, the choice of the sound file (beside the ".cdg"
// or inside a ".zip"), the temporary-items folder left empty, and damaged
// graphics files.
#include "AudioDecoder.h"
#include "CDGPlayer.h"
#include "GLContext.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int W = CDGPlayer::kWidth;
constexpr int H = CDGPlayer::kHeight;
constexpr int kRingFrames = 1 << 19;  // holds every fixture's whole sound
constexpr int kFilterLength = 13;     // what the deck sets up its ring with

using Packet = std::array<uint8_t, 24>;

// ---- packet builders ----

Packet packet(int command, int instruction, std::vector<uint8_t> data) {
    Packet p{};
    p[0] = uint8_t(command);
    p[1] = uint8_t(instruction);
    for (size_t i = 0; i < data.size() && i < 16; ++i) p[4 + i] = data[i];
    return p;
}
Packet memoryPreset(int colour, int repeat = 0) { return packet(9, 1, {uint8_t(colour), uint8_t(repeat)}); }
Packet borderPreset(int colour) { return packet(9, 2, {uint8_t(colour)}); }
Packet tile(int instruction, int first, int second, int row, int column, const std::array<uint8_t, 12>& lines) {
    std::vector<uint8_t> data = {uint8_t(first), uint8_t(second), uint8_t(row), uint8_t(column)};
    data.insert(data.end(), lines.begin(), lines.end());
    return packet(9, instruction, data);
}
Packet tileBlock(int first, int second, int row, int column, const std::array<uint8_t, 12>& lines) {
    return tile(6, first, second, row, column, lines);
}
Packet tileXor(int first, int second, int row, int column, const std::array<uint8_t, 12>& lines) {
    return tile(38, first, second, row, column, lines);
}
// A colour in the two bytes of a load instruction, four bits a component.
std::array<uint8_t, 2> colourBytes(int red, int green, int blue) {
    return {uint8_t((red << 2) | (green >> 2)), uint8_t(((green & 3) << 4) | blue)};
}
// Loads entries first..first+7 (instruction 30 or 31) from 8 colour byte pairs.
Packet loadColours(int instruction, const std::vector<std::array<uint8_t, 2>>& colours) {
    std::vector<uint8_t> data;
    for (const auto& c : colours) data.insert(data.end(), c.begin(), c.end());
    return packet(9, instruction, data);
}

// Test palette: entry i is red i, green 15 - i, blue 7i mod 16 (all distinct).
std::vector<Packet> testPalette() {
    std::vector<std::array<uint8_t, 2>> low, high;
    for (int i = 0; i < 16; ++i) (i < 8 ? low : high).push_back(colourBytes(i, 15 - i, (7 * i) & 15));
    return {loadColours(30, low), loadColours(31, high)};
}
uint32_t testColour(int i) {
    return uint32_t(i << 4) | (uint32_t((15 - i) << 4) << 8) | (uint32_t(((7 * i) & 15) << 4) << 16);
}

const std::array<uint8_t, 12> kPattern = {0x20, 0x01, 0x3F, 0x00, 0x15, 0x2A, 0xE1, 0xC2, 0x0C, 0x33, 0x1E, 0x21};
const std::array<uint8_t, 12> kPattern2 = {0x3F, 0x3F, 0x00, 0x12, 0x24, 0x09, 0x36, 0x2D, 0x1B, 0x00, 0x3F, 0x07};

// ---- reading the pictures ----

int indexAt(const CDGPlayer& p, int x, int y) { return p.getIndexPicture().pixels[(size_t(y) * W + x) * 4 + 2]; }
uint32_t colourAt(const CDGPlayer& p, int x, int y) {
    const uint8_t* px = p.getColourPicture().pixels + (size_t(y) * W + x) * 4;
    return uint32_t(px[2]) | (uint32_t(px[1]) << 8) | (uint32_t(px[0]) << 16) | (uint32_t(px[3]) << 24);
}
std::vector<uint8_t> bytesOf(const CPicture& p) { return {p.pixels, p.pixels + size_t(W) * H * 4}; }

// Every pixel for which `inside` holds has index `in` and the table colour
// of `in`; every other pixel index `out` and its colour.
void expectRegions(const CDGPlayer& p, const std::function<bool(int, int)>& inside, int in, int out) {
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int want = inside(x, y) ? in : out;
            if (indexAt(p, x, y) != want || colourAt(p, x, y) != (testColour(want) | 0xFF000000u)) {
                if (++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << " index " << indexAt(p, x, y);
            }
        }
    EXPECT_EQ(wrong, 0);
}

// The pixel's bit in a 6 x 12 tile pattern at (row, column).
bool patternBit(const std::array<uint8_t, 12>& lines, int row, int column, int x, int y) {
    const int tx = x - column * 6, ty = y - row * 12;
    if (tx < 0 || tx >= 6 || ty < 0 || ty >= 12) return false;
    return (lines[ty] >> (5 - tx)) & 1;
}
bool inTile(int row, int column, int x, int y) { return x / 6 == column && y / 12 == row; }

// ---- fixtures ----

// The temporary-items folder of this test process, private to it.
const std::string& tempItems() {
    static vxtest::TempDir runtime;
    static const std::string folder = [] {
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        return getTempItemsFolder();
    }();
    return folder;
}

struct Fixtures {
    vxtest::TempDir dir;
    bool ok = vxtest::requireTool("ffmpeg") && vxtest::requireTool(vxtest::python());
    std::set<std::string> made;

    std::string file(const std::string& name) {
        if (made.insert(name).second) build(name);
        return dir.file(name);
    }
    // Stores `members` (name in the archive, fixture name) into archive `name`.
    std::string zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        std::vector<std::string> argv = {vxtest::python(), "-c",
                                         "import sys, zipfile\n"
                                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                         "    for i in range(2, len(sys.argv), 2):\n"
                                         "        z.write(sys.argv[i + 1], sys.argv[i])\n",
                                         dir.file(name)};
        for (const auto& [member, fixture] : members) argv.insert(argv.end(), {member, file(fixture)});
        EXPECT_TRUE(vxtest::runOk(argv));
        return dir.file(name);
    }

private:
    void ffmpeg(const std::string& name, std::vector<std::string> args) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(dir.file(name));
        ok = vxtest::runOk(argv) && ok;
    }
    static std::string sine(int hz, double seconds) {
        return "sine=f=" + std::to_string(hz) + ":r=44100:d=" + std::to_string(seconds);
    }
    void build(const std::string& name) {
        if (name == "tone.mp3")
            ffmpeg(name, {"-f", "lavfi", "-i", sine(440, 3), "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"});
        else if (name == "tone.wav")
            ffmpeg(name, {"-f", "lavfi", "-i", sine(1000, 3), "-ac", "2", "-c:a", "pcm_s16le"});
        else if (name == "tone.aif")
            ffmpeg(name, {"-f", "lavfi", "-i", sine(660, 2), "-ac", "2", "-c:a", "pcm_s16be", "-f", "aiff"});
        else if (name == "tone.mp4")
            ffmpeg(name, {"-f", "lavfi", "-i", sine(550, 2), "-ac", "2", "-c:a", "aac"});
        else if (name == "long.wav")
            ffmpeg(name, {"-f", "lavfi", "-i", sine(440, 13), "-ac", "2", "-c:a", "pcm_s16le"});
        else if (name == "garbage.mp3")
            vxtest::writeFile(dir.file(name), std::string(3000, 'x'));
        else if (name == "short.cdg")
            writePackets(name, countingStream(40));
    }
    void writePackets(const std::string& name, const std::vector<Packet>& packets) {
        std::vector<uint8_t> bytes;
        for (const Packet& p : packets) bytes.insert(bytes.end(), p.begin(), p.end());
        ok = vxtest::writeBytes(dir.file(name), bytes) && ok;
    }

public:
    // Packet k draws a tile of its own colours at its own place, so the
    // picture tells how many packets were interpreted.
    static std::vector<Packet> countingStream(int count) {
        std::vector<Packet> packets = testPalette();
        packets.push_back(memoryPreset(0));
        for (int k = int(packets.size()); k < count; ++k)
            packets.push_back(tileBlock(k % 16, (k / 16) % 16, k % 18, (k / 18) % 50, kPattern));
        packets.resize(size_t(count));
        return packets;
    }
    std::string cdg(const std::string& name, const std::vector<Packet>& packets) {
        writePackets(name, packets);
        return dir.file(name);
    }
    std::string copy(const std::string& fixture, const std::string& as) {
        EXPECT_TRUE(vxtest::writeBytes(dir.file(as), vxtest::readBytes(file(fixture))));
        return dir.file(as);
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// A deck's player with its ring.
struct Deck {
    std::vector<int16_t> ring = std::vector<int16_t>(size_t(kRingFrames) * 2);
    std::unique_ptr<CDGPlayer> player = std::make_unique<CDGPlayer>();
    int init(const std::string& path) { return player->init(ring.data(), kRingFrames, kFilterLength, path, 0, 0); }
    CDGPlayer* operator->() { return player.get(); }
};

// A player fed `packets` directly.
std::unique_ptr<CDGPlayer> fedWith(const std::vector<Packet>& packets) {
    auto p = std::make_unique<CDGPlayer>();
    for (const Packet& k : packets) p->handlePacket(k.data());
    return p;
}

void loadAll(CDGPlayer& p) {
    for (int i = 0; i < 100000 && !p.isEndReached() && p.getWindowEnd() < p.getParameter(PLAYERPARAM_LENGTH); ++i)
        p.getSomeDataNow(0);
}

// The sound in the ring equals the program's decoder on `path`.
void expectSoundOf(CDGPlayer& p, const std::string& path) {
    loadAll(p);
    AudioDecoder reader;
    ASSERT_EQ(reader.openFile(path), 0);
    std::vector<int16_t> expected, chunk(AudioDecoder::maxReadBytes / 2);
    for (int bytes; (bytes = reader.readData(chunk.data(), AudioDecoder::maxReadBytes)) > 0;)
        expected.insert(expected.end(), chunk.begin(), chunk.begin() + bytes / 2);
    const size_t frames = std::min(size_t(p.getWindowEnd()), expected.size() / 2);
    ASSERT_GT(frames, 44100u);
    size_t differ = 0;
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            if (p.getSample(unsigned(f), c) != expected[f * 2 + c]) ++differ;
    EXPECT_EQ(differ, 0u);
}

class CDGPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tempItems().empty());
        ASSERT_TRUE(fixtures().ok) << "fixture tools missing";
    }
    static void expectTempItemsEmpty() { EXPECT_TRUE(vxtest::folderEntries(tempItems()).empty()); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The packet interpreter
// ---------------------------------------------------------------------------

TEST_F(CDGPlayerTest, HandMadePackets) {
    auto everywhere = [](int, int) { return true; };
    auto nowhere = [](int, int) { return false; };
    auto border = [](int x, int y) { return x < 6 || x >= 294 || y < 12 || y >= 204; };
    struct Case {
        std::string name;
        std::vector<Packet> packets;  // after the test palette
        std::function<bool(int, int)> inside;
        int in, out;
    };
    std::vector<Case> cases = {
        {"memory preset, repeat 0", {memoryPreset(3), memoryPreset(5)}, everywhere, 5, 5},
        {"memory preset uses the low 4 bits", {memoryPreset(0xF7)}, everywhere, 7, 7},
        {"border rectangles", {memoryPreset(1), borderPreset(6)}, border, 6, 1},
        {"tile at row 17, column 49 drawn",
         {memoryPreset(0), tileBlock(0, 11, 17, 49, kPattern)},
         [](int x, int y) { return patternBit(kPattern, 17, 49, x, y); }, 11, 0},
        {"tile 0 bits take the first colour",
         {memoryPreset(2), tileBlock(4, 2, 17, 49, kPattern)},
         [](int x, int y) { return inTile(17, 49, x, y) && !patternBit(kPattern, 17, 49, x, y); }, 4, 2},
        {"tile at row 18 not drawn", {memoryPreset(2), tileBlock(4, 11, 18, 0, kPattern)}, nowhere, 0, 2},
        {"tile at column 50 not drawn", {memoryPreset(2), tileBlock(4, 11, 0, 50, kPattern)}, nowhere, 0, 2},
        {"tile at row 31, column 63 not drawn", {memoryPreset(2), tileBlock(4, 11, 31, 63, kPattern)}, nowhere, 0, 2},
        {"tile row and column use their low bits",
         {memoryPreset(0), tileBlock(0xF0, 0xFB, 0xE3, 0xC7, kPattern)},
         [](int x, int y) { return patternBit(kPattern, 3, 7, x, y); }, 11, 0},
        {"XOR tile once",
         {memoryPreset(5), tileXor(0, 3, 3, 7, kPattern)},
         [](int x, int y) { return patternBit(kPattern, 3, 7, x, y); }, 5 ^ 3, 5},
        {"commands other than 9 skipped",
         {memoryPreset(2), packet(0, 1, {7}), packet(8, 1, {7}), packet(10, 1, {7}), packet(0x3F, 1, {7}),
          packet(0x48, 1, {7}), packet(0x19, 1, {7})},
         nowhere, 0, 2},
        {"command bits above the low 6 ignored", {memoryPreset(2), packet(0xC9, 0xC1, {7})}, everywhere, 7, 7},
        {"scroll, transparency and unknown instructions draw nothing",
         {memoryPreset(2), packet(9, 20, {7, 0, 5, 5}), packet(9, 24, {7, 0, 5, 5}), packet(9, 28, {7}),
          packet(9, 0, {7}), packet(9, 3, {7}), packet(9, 63, {7})},
         nowhere, 0, 2},
    };
    for (int repeat = 1; repeat <= 15; ++repeat)
        cases.push_back({"memory preset, repeat " + std::to_string(repeat), {memoryPreset(3), memoryPreset(9, repeat)},
                         everywhere, 3, 3});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Packet> packets = testPalette();
        packets.insert(packets.end(), c.packets.begin(), c.packets.end());
        expectRegions(*fedWith(packets), c.inside, c.in, c.out);
    }

    // A XOR tile drawn twice with the same data restores indices and colours.
    std::vector<Packet> drawn = testPalette();
    drawn.insert(drawn.end(), {memoryPreset(5), tileBlock(2, 9, 3, 7, kPattern), tileBlock(0xF0, 0xFB, 4, 7, kPattern2)});
    const auto once = fedWith(drawn);
    for (int times = 1; times <= 2; ++times) drawn.push_back(tileXor(1, 12, 3, 7, kPattern2));
    const auto twice = fedWith(drawn);
    EXPECT_EQ(bytesOf(twice->getIndexPicture()), bytesOf(once->getIndexPicture()));
    EXPECT_EQ(bytesOf(twice->getColourPicture()), bytesOf(once->getColourPicture()));
    drawn.pop_back();
    EXPECT_NE(bytesOf(fedWith(drawn)->getColourPicture()), bytesOf(once->getColourPicture()));
}

TEST_F(CDGPlayerTest, ColourTable) {
    // Bytes 0x3C 0x0F: red F0, green 00, blue F0.
    const auto p = fedWith({packet(9, 30, {0x00, 0x00, 0x3C, 0x0F}), memoryPreset(1)});
    EXPECT_EQ(p->getColour(1), 0xF000F0u);
    EXPECT_EQ(colourAt(*p, 150, 100), 0xFFF000F0u);
    // The bits above the low 6 of each byte are not part of the colour;
    // entries 8 to 15 come from instruction 31.
    const auto q = fedWith({packet(9, 31, {0xFF, 0xFF, 0xC0, 0xC0})});
    EXPECT_EQ(q->getColour(8), 0xF0F0F0u);
    EXPECT_EQ(q->getColour(9), 0x000000u);
    EXPECT_EQ(q->getColour(0), CDGPlayer::kStartColour);

    // Before any load every entry is opaque black; the picture starts white
    // with every index 255.
    const auto fresh = fedWith({});
    EXPECT_EQ(colourAt(*fresh, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(indexAt(*fresh, 299, 215), 255);
    const auto unloaded = fedWith({tileBlock(0, 0, 0, 0, kPattern)});
    EXPECT_EQ(colourAt(*unloaded, 0, 0), 0xFF000000u);
    EXPECT_EQ(colourAt(*unloaded, 6, 0), 0xFFFFFFFFu);

    // A load changes later drawing only: pixels already drawn keep their colour.
    std::vector<Packet> packets = testPalette();
    packets.push_back(memoryPreset(4));
    packets.push_back(loadColours(30, std::vector<std::array<uint8_t, 2>>(8, colourBytes(1, 2, 3))));
    const auto kept = fedWith(packets);
    EXPECT_EQ(colourAt(*kept, 10, 10), testColour(4) | 0xFF000000u);
    EXPECT_EQ(kept->getColour(4), 0x302010u);
    packets.push_back(tileBlock(4, 4, 0, 0, kPattern));
    EXPECT_EQ(colourAt(*fedWith(packets), 0, 0), 0xFF302010u);
}
