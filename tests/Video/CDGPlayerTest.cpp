// CD+G karaoke player: hand-made packets against the instruction table, a
// generated stream against ffmpeg's cdgraphics decoder after every packet,
// the picture drawn into an offscreen GL context under the fit rule, the
// rewind and the bytes read, the choice of the sound file (beside the ".cdg"
// or inside a ".zip"), the temporary-items folder left empty, and damaged
// graphics files.
#include "AudioDecoder.h"
#include "CDGPlayer.h"
#include "GLContext.h"
#include "VideoTestUtil.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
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
    void ffmpeg(const std::string& name, const std::vector<std::string>& args) {
        ok = ffmpegMake(dir.file(name), args) && ok;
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
    // picture tells how many packets were interpreted. Every 700 packets the
    // picture is cleared and the colours change; repeated presets between.
    static std::vector<Packet> countingStream(int count) {
        std::vector<Packet> packets = testPalette();
        packets.push_back(memoryPreset(0));
        for (int k = int(packets.size()); k < count; ++k) {
            if (k % 700 == 0)
                packets.push_back(memoryPreset(k / 700));
            else if (k % 700 == 1)
                packets.push_back(loadColours(30 + (k / 700) % 2, std::vector<std::array<uint8_t, 2>>(
                                                                      8, colourBytes(k % 16, (k / 7) % 16, k / 700))));
            else if (k % 700 == 2)
                packets.push_back(memoryPreset(k / 700 + 1, 3));
            else
                packets.push_back(tileBlock(k % 16, (k / 16) % 16, k % 18, (k / 18) % 50, kPattern));
        }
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

// Loads until the whole sound is in the ring. A step may do nothing while the
// loading thread holds the player, so the bound is time, not a step count.
void loadAll(CDGPlayer& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!p.isEndReached() && p.getWindowEnd() < p.getParameter(PLAYERPARAM_LENGTH) &&
           std::chrono::steady_clock::now() < deadline) {
        const auto before = p.getWindowEnd();
        p.getSomeDataNow(0);
        if (p.getWindowEnd() == before) std::this_thread::yield();
    }
}

// The sound in the ring equals the program's decoder on `path`.
void expectSoundOf(CDGPlayer& p, const std::string& path) {
    loadAll(p);
    AudioDecoder reader;
    ASSERT_EQ(reader.openFile(path), 0);
    std::vector<int16_t> expected, chunk(AudioDecoder::maxReadBytes / 2);
    for (int bytes; (bytes = reader.readData(chunk.data(), AudioDecoder::maxReadBytes)) > 0;)
        expected.insert(expected.end(), chunk.begin(), chunk.begin() + bytes / 2);
    // The player's length is the file's duration; the decoder may go on with
    // an encoder's padding.
    const size_t frames = std::min({size_t(p.getParameter(PLAYERPARAM_LENGTH)), size_t(p.getWindowEnd()),
                                    expected.size() / 2});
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

// ---------------------------------------------------------------------------
// Against ffmpeg's cdgraphics decoder, and drawn into a GL context
// ---------------------------------------------------------------------------

namespace {

// A stream of colour loads, presets, tiles and XOR tiles (no scrolling), with
// packets that ffmpeg and the player both skip or ignore mixed in. ffmpeg
// keeps indices and applies a load to pixels already drawn, which the player
// does not; so a mid-stream load follows a preset and keeps the colour in use.
std::vector<Packet> oracleStream() {
    std::mt19937 rng(31);
    auto byte = [&] { return uint8_t(rng()); };
    auto randomPacket = [&](int command, int instruction, std::vector<uint8_t> data) {
        Packet p = packet(command, instruction, data);
        p[2] = byte(), p[3] = byte();                          // parity Q
        for (int i = 20; i < 24; ++i) p[i] = byte();           // parity P
        for (size_t i = 4 + data.size(); i < 20; ++i) p[i] = byte();
        return p;
    };
    auto randomLoad = [&](int instruction, bool blackFirst) {
        std::vector<uint8_t> data;
        for (int i = 0; i < 16; ++i) data.push_back(byte());
        if (blackFirst) data[0] = data[1] = 0xC0;  // entry 0 black (high bits ignored)
        return randomPacket(9 | (byte() & 0xC0), instruction | (byte() & 0xC0), data);
    };
    auto randomTile = [&](int instruction) {
        std::vector<uint8_t> data = {byte(), byte(), uint8_t((rng() % 18) | (byte() & 0xE0)),
                                     uint8_t((rng() % 50) | (byte() & 0xC0))};
        for (int i = 0; i < 12; ++i) data.push_back(byte());
        return randomPacket(9, instruction, data);
    };
    std::vector<Packet> s = {memoryPreset(0), randomLoad(30, true), randomLoad(31, false),
                             memoryPreset(int(1 + rng() % 15)), randomPacket(9, 2, {uint8_t(rng() % 16), 0})};
    for (int i = 0; i < 110; ++i) {
        switch (rng() % 10) {
        case 0: case 1: case 2: case 3: s.push_back(randomTile(6)); break;
        case 4: case 5: case 6: s.push_back(randomTile(38)); break;
        case 7:  // skipped by both: another command, or a repeated preset
            if (rng() % 2) s.push_back(randomPacket(int(rng() % 64) == 9 ? 8 : int(rng() % 64), 1, {byte(), 0}));
            else s.push_back(randomPacket(9, 1, {byte(), uint8_t(1 + rng() % 15)}));
            break;
        case 8:  // ignored by both
            s.push_back(randomPacket(9, rng() % 2 ? 28 : 63, {}));
            break;
        default:  // a preset, then new colours that keep the preset's colour
            s.push_back(memoryPreset(0));
            s.push_back(randomLoad(30, true));
            s.push_back(randomLoad(31, false));
            s.push_back(randomPacket(9, 2, {byte(), 0}));
            break;
        }
    }
    return s;
}

bool isGraphics(const Packet& p) { return (p[0] & 0x3F) == 9; }

}  // namespace

TEST_F(CDGPlayerTest, EveryPacketMatchesFfmpeg) {
    const std::vector<Packet> stream = oracleStream();
    const std::string path = fixtures().cdg("oracle.cdg", stream);
    const std::string raw = path + ".rgb";
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "cdg", "-i", path, "-fps_mode", "passthrough",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", raw}));
    const std::vector<uint8_t> frames = vxtest::readBytes(raw);
    const size_t frameBytes = size_t(W) * H * 3;
    size_t graphics = 0;
    for (const Packet& p : stream) graphics += isGraphics(p);
    ASSERT_EQ(frames.size(), graphics * frameBytes);

    CDGPlayer player;
    size_t frame = 0, compared = 0;
    for (size_t k = 0; k < stream.size(); ++k) {
        player.handlePacket(stream[k].data());
        if (!isGraphics(stream[k])) continue;
        const uint8_t* theirs = frames.data() + frame++ * frameBytes;
        const uint8_t* ours = player.getColourPicture().pixels;
        int wrong = 0;
        for (size_t i = 0; i < size_t(W) * H; ++i)
            for (int c = 0; c < 3; ++c)  // ours blue, green, red; theirs red, green, blue
                wrong += (ours[i * 4 + 2 - c] >> 4) != theirs[i * 3 + c] / 17;
        EXPECT_EQ(wrong, 0) << "after packet " << k;
        ++compared;
        if (wrong) break;
    }
    EXPECT_EQ(compared, graphics);

    // The picture drawn 1:1 into a GL context under the fit rule: a square
    // rectangle is filled across and centred vertically, a wide one filled
    // down and centred across; the rest of the target keeps its colour.
    Screen screen;
    ASSERT_TRUE(screen.open(450, 300));
    const struct {
        int w, h, x0, y0;
    } fits[] = {{300, 300, 0, 42}, {450, 216, 75, 0}};
    for (const auto& f : fits) {
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
        screen.gl.clear(1, 2, 3, 255);
        player.draw(&screen.frame, 0, 0, float(f.w), float(f.h), 1.0f, nullptr, 0.0f);
        const std::vector<uint8_t> shown = screen.gl.readPixels();
        int wrong = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 450; ++x) {
                const uint8_t* s = &shown[(size_t(y) * 450 + x) * 4];
                const int px = x - f.x0, py = y - f.y0;
                const uint8_t background[3] = {1, 2, 3};
                const uint8_t* want = px >= 0 && px < W && py >= 0 && py < H
                                          ? player.getColourPicture().pixels + (size_t(py) * W + px) * 4
                                          : background;
                wrong += s[0] != want[0] || s[1] != want[1] || s[2] != want[2];
            }
        EXPECT_EQ(wrong, 0);
    }
    // Opacity 0 draws nothing visible.
    screen.gl.clear(1, 2, 3, 255);
    player.draw(&screen.frame, 0, 0, 300, 300, 0.0f, nullptr, 0.0f);
    const std::vector<uint8_t> faded = screen.gl.readPixels();
    EXPECT_EQ(faded[(size_t(100) * 450 + 100) * 4 + 2], 3);
}

// ---------------------------------------------------------------------------
// Drawing up to the play position; the rewind
// ---------------------------------------------------------------------------

TEST_F(CDGPlayerTest, DrawingReadsUpToThePlayPosition) {
    Fixtures& fx = fixtures();
    const std::vector<Packet> stream = Fixtures::countingStream(3500);  // 84000 bytes, 11.67 s
    fx.cdg("long.cdg", stream);
    fx.copy("long.wav", "long_sound.wav");
    Deck deck;
    ASSERT_EQ(deck.init(fx.dir.file("long.cdg")), 0);
    ASSERT_EQ(deck->getParameter(PLAYERPARAM_SAMPLERATE), 44100.0);
    EXPECT_EQ(deck->getGraphicsSize(), 84000);
    EXPECT_EQ(deck->getVideoWidth(), 300.0f);
    EXPECT_EQ(deck->getVideoHeight(), 216.0f);

    auto picturesAfter = [&](size_t packets) {
        return bytesOf(fedWith({stream.begin(), stream.begin() + long(packets)})->getColourPicture());
    };
    // At 10 s after a rewind: 750 sectors of 96 bytes, 3000 packets.
    deck->setNextPosition(10 * 44100);
    deck->draw(nullptr, 0, 0, 0, 0, 1.0f, nullptr, 0.0f);
    EXPECT_EQ(deck->getReadPosition(), 72000);
    EXPECT_EQ(bytesOf(deck->getColourPicture()), picturesAfter(3000));
    // The plain jump leaves the graphics where they are ...
    deck->changePosition(5 * 44100);
    deck->interpretToPlayPosition();
    EXPECT_EQ(deck->getReadPosition(), 72000);
    // ... the rewinding one starts them again from the stream's start.
    deck->setNextPosition(5 * 44100 + 100);
    EXPECT_EQ(deck->getReadPosition(), 0);
    deck->interpretToPlayPosition();
    EXPECT_EQ(deck->getReadPosition(), 36000);
    EXPECT_EQ(bytesOf(deck->getColourPicture()), picturesAfter(1500));
    // Rewinds to places just before, at and after a clear of the picture.
    for (int packets : {1399, 1400, 1401, 2102, 2800, 3100}) {
        SCOPED_TRACE(packets);
        deck->setNextPosition(packets / 4 * 44100.0 / 75 + 1);
        deck->interpretToPlayPosition();
        ASSERT_EQ(deck->getReadPosition(), packets / 4 * 96);
        EXPECT_EQ(bytesOf(deck->getColourPicture()), picturesAfter(size_t(packets / 4 * 4)));
        EXPECT_EQ(bytesOf(deck->getIndexPicture()),
                  bytesOf(fedWith({stream.begin(), stream.begin() + packets / 4 * 4})->getIndexPicture()));
    }
    // Past the stream's end: every packet and no more.
    deck->setNextPosition(12.5 * 44100);
    deck->interpretToPlayPosition();
    EXPECT_EQ(deck->getReadPosition(), 84000);
    EXPECT_EQ(bytesOf(deck->getColourPicture()), picturesAfter(3500));

    // A jump while a stop fades out is pending; the rewind happens at once.
    deck->setNextPosition(0);
    deck->setPlaying(1);
    float l, r;
    for (int i = 0; i < 4410; ++i) deck->process(&l, &r);
    deck->setPlaying(0);
    deck->setNextPosition(2 * 44100);
    EXPECT_EQ(deck->getReadPosition(), 0);
    EXPECT_EQ(deck->getParameter(PLAYERPARAM_POSITION), 2 * 44100);
    deck->interpretToPlayPosition();
    EXPECT_EQ(deck->getReadPosition(), 2 * 300 * 24);
}

// ---------------------------------------------------------------------------
// The sound: beside the ".cdg" or inside a ".zip"
// ---------------------------------------------------------------------------

TEST_F(CDGPlayerTest, SoundBesideTheGraphicsFile) {
    Fixtures& fx = fixtures();
    fx.cdg("x.cdg", Fixtures::countingStream(100));
    const std::string mp3 = fx.copy("tone.mp3", "x.mp3");
    fx.copy("tone.wav", "x.wav");
    Deck deck;
    ASSERT_EQ(deck.init(fx.dir.file("x.cdg")), 0);
    EXPECT_EQ(deck->getSoundPath(), mp3);
    expectSoundOf(*deck.player, mp3);
    // Upper-case graphics ending: the same base name.
    fx.cdg("y.CDG", Fixtures::countingStream(100));
    const std::string wav = fx.copy("tone.wav", "y.wav");
    ASSERT_EQ(deck.init(fx.dir.file("y.CDG")), 0);
    EXPECT_EQ(deck->getSoundPath(), wav);
}

TEST_F(CDGPlayerTest, ZipArchivesPlayAndLeaveNothingBehind) {
    Fixtures& fx = fixtures();
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        const char* sound;  // fixture whose sound plays
    } cases[] = {
        {"folder.zip", {{"dir/s.cdg", "short.cdg"}, {"dir/s.mp3", "tone.mp3"}}, "tone.mp3"},
        {"upper.zip", {{"S.MP3", "tone.mp3"}, {"notes.txt", "short.cdg"}, {"S.CDG", "short.cdg"}}, "tone.mp3"},
        {"aif.zip", {{"s.cdg", "short.cdg"}, {"s.aif", "tone.aif"}}, "tone.aif"},
        {"mp4.zip", {{"s.mp4", "tone.mp4"}, {"s.cdg", "short.cdg"}}, "tone.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = fx.zip(c.name, c.members);
        Deck deck;
        ASSERT_EQ(deck.init(archive), 0);
        const std::string folder = deck->getExtractionFolder();
        EXPECT_EQ(folder.rfind(tempItems(), 0), 0u) << folder;
        ASSERT_EQ(deck->getExtractedFiles().size(), 2u);
        for (const std::string& f : deck->getExtractedFiles()) {
            EXPECT_EQ(f.rfind(folder, 0), 0u);
            EXPECT_TRUE(FileExist(f)) << f;
        }
        EXPECT_EQ(deck->getGraphicsSize(), 40 * 24);
        expectSoundOf(*deck.player, fx.file(c.sound));
        deck->setNextPosition(44100);
        deck->interpretToPlayPosition();
        EXPECT_EQ(deck->getReadPosition(), 40 * 24);
        deck->close();
        expectTempItemsEmpty();
    }
    // A second track on the same player removes the first one's members.
    Deck deck;
    ASSERT_EQ(deck.init(fx.file("folder.zip")), 0);
    const std::string first = deck->getExtractionFolder();
    ASSERT_EQ(deck.init(fx.file("aif.zip")), 0);
    EXPECT_FALSE(DirExist(first));
    EXPECT_EQ(vxtest::folderEntries(tempItems()).size(), 1u);
    deck.player.reset();
    expectTempItemsEmpty();
}

TEST_F(CDGPlayerTest, MissingPiecesFailAndLeaveNothingBehind) {
    Fixtures& fx = fixtures();
    fx.cdg("alone.cdg", Fixtures::countingStream(10));
    fx.cdg("bad.cdg", Fixtures::countingStream(10));
    fx.copy("garbage.mp3", "bad.mp3");
    const struct {
        std::string path;
        bool negative;  // any negative result (the sound's own), else exactly -1
    } cases[] = {
        {fx.zip("other_base.zip", {{"dir/s.cdg", "short.cdg"}, {"dir/t.mp3", "tone.mp3"}}), false},
        {fx.zip("one_entry.zip", {{"s.cdg", "short.cdg"}}), false},
        {fx.zip("no_cdg.zip", {{"s.mp3", "tone.mp3"}, {"t.mp3", "tone.mp3"}}), false},
        {fx.zip("no_sound.zip", {{"s.cdg", "short.cdg"}, {"s.txt", "short.cdg"}}), false},
        {fx.zip("bad_sound.zip", {{"s.cdg", "short.cdg"}, {"s.mp3", "garbage.mp3"}}), true},
        {fx.file("garbage.mp3") + ".zip", false},  // no such archive
        {fx.copy("garbage.mp3", "not_a.zip"), false},
        {fx.dir.file("alone.cdg"), false},
        {fx.dir.file("bad.cdg"), true},
        {fx.dir.file("missing.cdg"), false},
        {"", false},
        {"ab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Deck deck;
        const int result = deck.init(c.path);
        if (c.negative)
            EXPECT_LT(result, 0);
        else
            EXPECT_EQ(result, CDGPlayer::CDG_NOT_FOUND);
        EXPECT_TRUE(deck->getExtractedFiles().empty());
        EXPECT_EQ(deck->getGraphicsSize(), 0);
        expectTempItemsEmpty();
        deck->draw(nullptr, 0, 0, 0, 0, 1.0f, nullptr, 0.0f);  // draws the white picture, reads nothing
        EXPECT_EQ(deck->getReadPosition(), 0);
    }
}

// ---------------------------------------------------------------------------
// Damaged graphics files
// ---------------------------------------------------------------------------

TEST_F(CDGPlayerTest, EmptyAndOddLengthGraphicsFiles) {
    Fixtures& fx = fixtures();
    const std::vector<Packet> stream = Fixtures::countingStream(5);
    std::vector<uint8_t> bytes;
    for (const Packet& p : stream) bytes.insert(bytes.end(), p.begin(), p.end());
    const struct {
        const char* name;
        size_t size;
        long long readTo;   // read position after drawing at 10 s
        size_t packets;     // whole packets interpreted
    } cases[] = {
        {"empty", 0, 0, 0},
        {"one_byte", 1, 24, 0},
        {"odd", 101, 120, 4},
        {"whole", 120, 120, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vxtest::writeBytes(fx.dir.file(std::string(c.name) + ".cdg"), {bytes.begin(), bytes.begin() + long(c.size)}));
        fx.copy("tone.wav", std::string(c.name) + ".wav");
        Deck deck;
        ASSERT_EQ(deck.init(fx.dir.file(std::string(c.name) + ".cdg")), 0);
        EXPECT_EQ(deck->getGraphicsSize(), (long long)c.size);
        deck->setNextPosition(10 * 44100);
        deck->draw(nullptr, 0, 0, 0, 0, 1.0f, nullptr, 0.0f);
        EXPECT_EQ(deck->getReadPosition(), c.readTo);
        EXPECT_EQ(bytesOf(deck->getColourPicture()),
                  bytesOf(fedWith({stream.begin(), stream.begin() + long(c.packets)})->getColourPicture()));
    }
}
