// GIF decoding: files from ImageMagick and from our own small writer checked
// against giflib's gif2rgb and ImageMagick, plus the decoder's own rules
// (control blocks, unique transparent colour, interlace order) and bad data.
#include <gtest/gtest.h>

#include <cstring>

#include "CGif.h"
#include "Picture.h"
#include "PictureTestUtil.h"
#include "TestSupport.h"

using namespace pictest;

namespace {

// LSB-first bit packer for LZW codes.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int count = 0;
    void put(int code, int size) {
        buffer |= uint32_t(code) << count;
        count += size;
        while (count >= 8) {
            bytes.push_back(uint8_t(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    void flush() {
        if (count > 0) bytes.push_back(uint8_t(buffer));
        buffer = 0;
        count = 0;
    }
};

// Literal-only LZW: every pixel is sent as its own code while the code size
// follows the decoder's table; `clears` sends a clear code before the table fills.
std::vector<uint8_t> lzw(const std::vector<uint8_t>& indices, int minCodeSize, bool clears = true) {
    BitWriter w;
    const int clear = 1 << minCodeSize, end = clear + 1;
    int size = minCodeSize + 1, table = clear + 2;
    bool first = true;
    w.put(clear, size);
    for (uint8_t index : indices) {
        if (clears && table >= 4094) {
            w.put(clear, size);
            size = minCodeSize + 1;
            table = clear + 2;
            first = true;
        }
        w.put(index, size);
        if (!first && table < 4096) {
            ++table;
            if (table >= (1 << size) && size < 12) ++size;
        }
        first = false;
    }
    w.put(end, size);
    w.flush();
    return w.bytes;
}

// Raw codes with their sizes, for crafted streams.
std::vector<uint8_t> codes(const std::vector<std::pair<int, int>>& list) {
    BitWriter w;
    for (auto [code, size] : list) w.put(code, size);
    w.flush();
    return w.bytes;
}

struct GifBuilder {
    std::vector<uint8_t> out;
    void u16(int v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    GifBuilder(int w, int h, const std::vector<uint8_t>& globalRgb) {
        for (char c : std::string("GIF89a")) out.push_back(uint8_t(c));
        u16(w);
        u16(h);
        int bits = 0;
        while ((2 << bits) < int(globalRgb.size() / 3)) ++bits;
        out.push_back(globalRgb.empty() ? 0 : uint8_t(0x80 | 0x70 | bits));
        out.push_back(0);
        out.push_back(0);
        std::vector<uint8_t> table = globalRgb;
        if (!globalRgb.empty()) table.resize(size_t(2 << bits) * 3, 0);
        out.insert(out.end(), table.begin(), table.end());
    }
    void control(uint8_t packed, int delay, uint8_t transparentIndex) {
        out.insert(out.end(), {0x21, 0xF9, 4, packed});
        u16(delay);
        out.insert(out.end(), {transparentIndex, 0});
    }
    void blocks(const std::vector<uint8_t>& data) {
        for (size_t i = 0; i < data.size(); i += 255) {
            const size_t n = std::min<size_t>(255, data.size() - i);
            out.push_back(uint8_t(n));
            out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
        }
        out.push_back(0);
    }
    void image(int left, int top, int w, int h, int minCodeSize, const std::vector<uint8_t>& data,
               bool interlaced = false, const std::vector<uint8_t>& localRgb = {}) {
        out.push_back(0x2C);
        u16(left);
        u16(top);
        u16(w);
        u16(h);
        int bits = 0;
        while ((2 << bits) < int(localRgb.size() / 3)) ++bits;
        out.push_back(uint8_t((localRgb.empty() ? 0 : 0x80 | bits) | (interlaced ? 0x40 : 0)));
        std::vector<uint8_t> table = localRgb;
        if (!localRgb.empty()) table.resize(size_t(2 << bits) * 3, 0);
        out.insert(out.end(), table.begin(), table.end());
        out.push_back(uint8_t(minCodeSize));
        blocks(data);
    }
    std::vector<uint8_t> finish() {
        out.push_back(0x3B);
        return out;
    }
};

std::vector<uint8_t> grayPalette(int n) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    return rgb;
}

std::vector<uint8_t> gif2rgb(const vxtest::TempDir& dir, const std::string& gif) {
    const std::string out = dir.file("gif2rgb.rgb");
    if (!vxtest::runOk({"gif2rgb", "-1", "-o", out, gif})) return {};
    return vxtest::readBytes(out);
}

bool loadBytes(const vxtest::TempDir& dir, const std::vector<uint8_t>& gif, CPicture& p) {
    const std::string path = dir.file("t.gif");
    vxtest::writeBytes(path, gif);
    return p.load(path);
}

std::vector<uint8_t> pixel(const CPicture& p, int x, int y) {
    const uint8_t* q = p.pixels + (size_t(y) * p.width + x) * 4;
    return {q[0], q[1], q[2], q[3]};
}

// The picture equals the last frame of ImageMagick's -coalesce: the same
// alpha everywhere and the same colour where it is not transparent.
void expectLastFrameLikeImageMagick(const vxtest::TempDir& dir, const std::string& gif, const CPicture& p) {
    const std::string coalesced = dir.file("last.rgba");
    ASSERT_TRUE(vxtest::runOk({kConvert, gif, "-coalesce", "-delete", "0--2", "-depth", "8", "rgba:" + coalesced}));
    const std::vector<uint8_t> ref = vxtest::readBytes(coalesced), ours = toRgb(p, 4);
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i += 4) {
        EXPECT_EQ(ours[i + 3], ref[i + 3]) << i / 4;
        if (ref[i + 3] == 0) continue;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ours[i + c], ref[i + c]) << i / 4;
    }
}

} // namespace

TEST(Gif, FilesFromImageMagickDecodeLikeGif2rgb) {
    if (!vxtest::requireTool("gif2rgb")) return;
    vxtest::TempDir dir;
    const int w = 33, h = 21;
    const std::vector<uint8_t> rgb = pattern(w, h, 3, 12);
    struct Case { const char* name; std::vector<std::string> args; };
    const Case cases[] = {{"plain", {}}, {"interlaced", {"-interlace", "GIF"}}, {"few_colours", {"-colors", "5"}}};
    for (const Case& c : cases) {
        const std::string gif = dir.file(std::string(c.name) + ".gif");
        ASSERT_TRUE(magickFromRaw(dir, rgb, w, h, "rgb", 8, c.args, "GIF:" + gif));
        CPicture p;
        ASSERT_TRUE(p.load(gif)) << c.name;
        EXPECT_EQ(p.mode, 0);
        EXPECT_EQ(toRgb(p, 3), gif2rgb(dir, gif)) << c.name;
    }
}

// ImageMagick's animation gives each later frame a local colour table, which
// gif2rgb does not follow (it colours the whole screen with the last table), so
// it is compared with ImageMagick's coalesced last frame; gif2rgb checks an
// animation of our own writer that shares the global table.
TEST(Gif, AnimationShowsTheLastFrameOverTheEarlierOnes) {
    if (!vxtest::requireTool("gif2rgb")) return;
    vxtest::TempDir dir;
    const std::string gif = dir.file("anim.gif");
    ASSERT_TRUE(vxtest::runOk({kConvert, "-size", "20x12", "xc:red", "(", "-size", "6x4", "xc:blue", "-repage",
                               "+3+2", ")", "(", "-size", "5x5", "xc:lime", "-repage", "+12+6", ")", "-set",
                               "dispose", "None", "-loop", "0", "GIF:" + gif}));
    CPicture p;
    ASSERT_TRUE(p.load(gif));
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(p.height, 12);
    const std::string coalesced = dir.file("last.rgb");
    ASSERT_TRUE(vxtest::runOk({kConvert, gif, "-coalesce", "-delete", "0--2", "-depth", "8", "rgb:" + coalesced}));
    EXPECT_EQ(toRgb(p, 3), vxtest::readBytes(coalesced));
    EXPECT_EQ(pixel(p, 4, 3), (std::vector<uint8_t>{255, 0, 0, 255})); // blue (B G R A)
    EXPECT_EQ(pixel(p, 13, 7), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));

    // Disposal: the second frame is cleared to transparent, the third put back.
    const std::string disposed = dir.file("dispose.gif");
    ASSERT_TRUE(vxtest::runOk({kConvert, "-dispose", "none", "-size", "12x8", "xc:red", "-dispose", "background",
                               "(", "-size", "4x4", "xc:blue", "-repage", "+2+2", ")", "-dispose", "previous", "(",
                               "-size", "3x3", "xc:lime", "-repage", "+7+4", ")", "-dispose", "none", "(", "-size",
                               "2x2", "xc:yellow", "-repage", "+0+0", ")", "-loop", "0", "GIF:" + disposed}));
    ASSERT_TRUE(p.load(disposed));
    EXPECT_EQ(p.mode, 1);
    expectLastFrameLikeImageMagick(dir, disposed, p);

    GifBuilder b(16, 10, grayPalette(16));
    b.image(0, 0, 16, 10, 4, lzw(std::vector<uint8_t>(160, 5), 4));
    b.image(3, 2, 4, 3, 4, lzw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 4));
    b.image(10, 6, 5, 4, 4, lzw(std::vector<uint8_t>(20, 15), 4), true);
    const std::string own = dir.file("own.gif");
    vxtest::writeBytes(own, b.finish());
    ASSERT_TRUE(p.load(own));
    EXPECT_EQ(toRgb(p, 3), gif2rgb(dir, own));
}

TEST(Gif, DisposalToBackgroundClearsTransparentRowsLikeImageMagick) {
    // Frame 2 (disposal 2) covers a 6 x 6 rectangle whose top three rows are
    // all transparent; disposing of it clears the whole rectangle, so frame
    // 1 must not show through those rows in the last frame.
    vxtest::TempDir dir;
    GifBuilder b(8, 8, grayPalette(16));
    b.image(0, 0, 8, 8, 4, lzw(std::vector<uint8_t>(64, 9), 4));
    b.control(0x09, 10, 0);  // disposal 2, transparent index 0
    std::vector<uint8_t> second(36, 0);
    for (size_t i = 18; i < 36; ++i) second[i] = 2;
    b.image(1, 1, 6, 6, 4, lzw(second, 4));
    b.control(0x04, 10, 0);  // disposal 1
    b.image(0, 0, 2, 2, 4, lzw(std::vector<uint8_t>(4, 3), 4));
    const std::string gif = dir.file("dispose2.gif");
    vxtest::writeBytes(gif, b.finish());
    CPicture p;
    ASSERT_TRUE(p.load(gif));
    expectLastFrameLikeImageMagick(dir, gif, p);
    EXPECT_EQ(pixel(p, 3, 2)[3], 0);    // a transparent row of frame 2: cleared
    EXPECT_EQ(pixel(p, 7, 7)[3], 255);  // outside the rectangle: frame 1
}

TEST(Gif, TransparentColourBecomesHolesLikeImageMagick) {
    vxtest::TempDir dir;
    const int w = 17, h = 9;
    std::vector<uint8_t> rgba = pattern(w, h, 4, 5);
    for (size_t i = 0; i < size_t(w) * h; ++i) rgba[i * 4 + 3] = (i % 3 == 0) ? 0 : 255;
    const std::string gif = dir.file("holes.gif");
    ASSERT_TRUE(magickFromRaw(dir, rgba, w, h, "rgba", 8, {"-colors", "30"}, "GIF:" + gif));
    CPicture p;
    ASSERT_TRUE(p.load(gif));
    EXPECT_EQ(p.mode, 1);
    const std::vector<uint8_t> ref = magickRaw(dir, gif, "rgba");
    const std::vector<uint8_t> ours = toRgb(p, 4);
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i += 4) {
        EXPECT_EQ(ours[i + 3] == 0, ref[i + 3] == 0) << i / 4;
        if (ref[i + 3] == 0) continue;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ours[i + c], ref[i + c]) << i / 4;
    }
}

TEST(Gif, LongImagesGrowCodesToTwelveBitsWithAndWithoutClears) {
    if (!vxtest::requireTool("gif2rgb")) return;
    vxtest::TempDir dir;
    const int w = 300, h = 40;
    std::vector<uint8_t> indices(size_t(w) * h);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i * 7919) >> 3);
    for (bool clears : {true, false}) {
        GifBuilder b(w, h, grayPalette(256));
        b.image(0, 0, w, h, 8, lzw(indices, 8, clears));
        const std::string gif = dir.file("long.gif");
        vxtest::writeBytes(gif, b.finish());
        CPicture p;
        ASSERT_TRUE(p.load(gif)) << clears;
        EXPECT_EQ(toRgb(p, 3), gif2rgb(dir, gif)) << clears;
    }
}

TEST(Gif, CodeSizesFollowTheMinimumCodeSize) {
    GifCodeStripper two(nullptr, 2);
    EXPECT_EQ(two.clearCode, 4);
    EXPECT_EQ(two.endCode, 5);
    EXPECT_EQ(two.codeSize, 3);
    // A two-colour picture with minimum code size 2 decodes its pixels.
    vxtest::TempDir dir;
    GifBuilder b(4, 2, {0, 0, 0, 255, 255, 255});
    b.image(0, 0, 4, 2, 2, lzw({1, 0, 1, 1, 0, 0, 1, 0}, 2));
    CPicture p;
    ASSERT_TRUE(loadBytes(dir, b.finish(), p));
    const uint8_t expect[8] = {1, 0, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p.pixels[i * 4], expect[i] ? 255 : 0) << i;
}

TEST(Gif, InterlacedRowsComeInFourPasses) {
    vxtest::TempDir dir;
    GifBuilder b(1, 8, grayPalette(8));
    b.image(0, 0, 1, 8, 3, lzw({0, 1, 2, 3, 4, 5, 6, 7}, 3), true);
    CPicture p;
    ASSERT_TRUE(loadBytes(dir, b.finish(), p));
    const int rowOfDataIndex[8] = {0, 4, 2, 6, 1, 3, 5, 7};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p.pixels[rowOfDataIndex[k] * 4 + 2], k) << k; // red = index
}

TEST(Gif, ControlBlocksAndTransparentColours) {
    vxtest::TempDir dir;
    const std::vector<uint8_t> pal = {0, 0, 0, 1, 0, 0, 9, 9, 9, 40, 50, 60};
    struct Case { const char* name; std::vector<std::tuple<uint8_t, int, uint8_t>> blocks; bool transparent;
                  uint8_t index; std::vector<uint8_t> colour; };
    const Case cases[] = {
        {"flag_index3", {{0x01, 0, 3}}, true, 3, {40, 50, 60}},
        {"black_gets_unique_red", {{0x01, 0, 0}}, true, 0, {2, 0, 0}},
        {"second_of_delays_0_5", {{0x00, 0, 0}, {0x01, 5, 2}}, true, 2, {9, 9, 9}},
        {"delays_0_0_give_none", {{0x01, 0, 2}, {0x01, 0, 2}}, false, 0, {}},
    };
    for (const Case& c : cases) {
        GifBuilder b(4, 1, pal);
        for (auto [packed, delay, index] : c.blocks) b.control(packed, delay, index);
        b.image(0, 0, 4, 1, 2, lzw({0, 1, 2, 3}, 2));
        const std::vector<uint8_t> bytes = b.finish();
        const std::string path = dir.file("c.gif");
        vxtest::writeBytes(path, bytes);
        CGif gif(path);
        ASSERT_EQ(gif.imageControlBlocks.size(), 1u) << c.name;
        const framecontrolblock& block = gif.imageControlBlocks[0];
        EXPECT_EQ(block.transparent, c.transparent) << c.name;
        CPicture p;
        ASSERT_TRUE(p.load(path));
        EXPECT_EQ(p.mode, c.transparent ? 1 : 0) << c.name;
        if (!c.transparent) continue;
        EXPECT_EQ(block.transparentIndex, c.index);
        EXPECT_EQ((std::vector<uint8_t>{block.transparentRed, block.transparentGreen, block.transparentBlue}), c.colour)
            << c.name;
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(pixel(p, x, 0)[3], x == c.index ? 0 : 255) << c.name << " " << x;
            // Black (index 0) stays opaque black when another index is transparent.
            if (x == 0 && c.index != 0) {
                EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
            }
        }
        if (c.index == 0) {
            EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{0, 0, 2, 0}));
        }
    }
}

TEST(Gif, ExtensionsAreSkippedWhateverTheirBlocks) {
    vxtest::TempDir dir;
    GifBuilder b(2, 1, grayPalette(4));
    // Looping block, a comment whose first block ends in 0, a plain-text extension.
    b.out.insert(b.out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'});
    b.blocks({1, 0x2C, 0x21});
    b.out.insert(b.out.end(), {0x21, 0xFE});
    b.blocks({'h', 'i', 0, 0x2C, 0x21, 0x3B});
    b.out.insert(b.out.end(), {0x21, 0x01});
    b.blocks(std::vector<uint8_t>(300, 0x2C));
    b.image(0, 0, 2, 1, 2, lzw({3, 1}, 2));
    CPicture p;
    ASSERT_TRUE(loadBytes(dir, b.finish(), p));
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{3 * 7, 255 - 3, 3, 255}));
    EXPECT_EQ(pixel(p, 1, 0), (std::vector<uint8_t>{1 * 7, 255 - 1, 1, 255}));
}

TEST(Gif, LocalColourTablesColourTheirOwnFrame) {
    vxtest::TempDir dir;
    GifBuilder b(2, 1, {10, 10, 10, 20, 20, 20});
    b.image(0, 0, 2, 1, 2, lzw({1, 0}, 2), false, {200, 0, 0, 0, 200, 0});
    CPicture p;
    ASSERT_TRUE(loadBytes(dir, b.finish(), p));
    EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{0, 200, 0, 255}));
    EXPECT_EQ(pixel(p, 1, 0), (std::vector<uint8_t>{0, 0, 200, 255}));
}

TEST(Gif, BadDataFailsOrStopsCleanly) {
    vxtest::TempDir dir;
    CPicture p;
    // A code past the table ends the image after the pixels already placed.
    {
        GifBuilder b(3, 1, grayPalette(4));
        b.image(0, 0, 3, 1, 2, codes({{4, 3}, {1, 3}, {7, 3}, {2, 3}, {5, 3}}));
        ASSERT_TRUE(loadBytes(dir, b.finish(), p));
        EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{7, 254, 1, 255}));
        EXPECT_EQ(pixel(p, 1, 0)[3], 0); // never placed: uncovered, so a hole
        EXPECT_EQ(p.mode, 1);
    }
    // A first code past the table after a clear counts as 0.
    {
        GifBuilder b(1, 1, grayPalette(4));
        b.image(0, 0, 1, 1, 2, codes({{4, 3}, {6, 3}, {5, 3}}));
        ASSERT_TRUE(loadBytes(dir, b.finish(), p));
        EXPECT_EQ(pixel(p, 0, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
    }
    // Frames outside the screen are clipped; a transparent index past the palette.
    {
        GifBuilder b(10, 10, grayPalette(2));
        b.image(0, 0, 10, 10, 8, lzw(std::vector<uint8_t>(100, 1), 8));
        b.image(1000, 5, 4, 4, 8, lzw(std::vector<uint8_t>(16, 0), 8));
        b.control(0x01, 0, 200);
        b.image(8, 8, 4, 4, 8, lzw({0, 200, 150, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8));
        ASSERT_TRUE(loadBytes(dir, b.finish(), p));
        EXPECT_EQ(p.width, 10);
        EXPECT_EQ(p.height, 10);
        EXPECT_EQ(pixel(p, 8, 8), (std::vector<uint8_t>{0, 255, 0, 255}));   // index 0
        EXPECT_EQ(pixel(p, 9, 8), (std::vector<uint8_t>{7, 254, 1, 255}));   // 200 transparent: index 1 below
        EXPECT_EQ(pixel(p, 9, 9), (std::vector<uint8_t>{0, 255, 0, 255}));
    }
    // Sizes past the limit, and nothing but a header.
    struct SizeCase { int sw, sh, iw, ih; };
    for (const SizeCase& c : {SizeCase{20000, 10, 1, 1}, SizeCase{10, 10, 16385, 1}, SizeCase{65535, 65535, 1, 1},
                              SizeCase{0, 0, 0, 0}}) {
        GifBuilder b(c.sw, c.sh, grayPalette(2));
        b.image(0, 0, c.iw, c.ih, 2, lzw({0}, 2));
        EXPECT_FALSE(loadBytes(dir, b.finish(), p)) << c.sw << "x" << c.sh << " " << c.iw << "x" << c.ih;
        EXPECT_TRUE(p.isEmpty());
    }
    EXPECT_FALSE(loadBytes(dir, GifBuilder(5, 5, grayPalette(2)).finish(), p));
    // An image without data claiming 14392 x 14392 (as in a 48-byte file a
    // fuzzer found): it does not size the canvas, which stays the screen's.
    {
        GifBuilder empty(10, 10, grayPalette(2));
        empty.image(0, 0, 14392, 14392, 2, {});
        ASSERT_TRUE(loadBytes(dir, empty.finish(), p));
        EXPECT_EQ(p.width, 10);
        EXPECT_EQ(p.height, 10);
    }
    // Thousands of images that each enlarge the picture by one row: the
    // picture's size is found first, so the canvas is made once.
    {
        GifBuilder grow(4000, 1, grayPalette(2));
        for (int hgt = 2; hgt <= 3000; ++hgt) {
            grow.control(0x08, 1, 0); // disposal 2
            grow.image(0, 0, 4000, hgt, 2, codes({{4, 3}, {1, 3}, {5, 3}}));
        }
        ASSERT_TRUE(loadBytes(dir, grow.finish(), p));
        EXPECT_EQ(p.width, 4000);
        EXPECT_EQ(p.height, 3000);
    }
    // Every truncation of a small animated file.
    GifBuilder b(6, 6, grayPalette(16));
    b.control(0x05, 3, 2);
    b.image(0, 0, 6, 6, 4, lzw(std::vector<uint8_t>(36, 3), 4), true);
    b.control(0x0D, 3, 2);
    b.image(2, 2, 3, 3, 4, lzw({1, 2, 3, 4, 5, 6, 7, 8, 9}, 4), false, grayPalette(16));
    const std::vector<uint8_t> full = b.finish();
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        const bool ok = loadBytes(dir, std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), p);
        EXPECT_EQ(ok, !p.isEmpty()) << cut;
        if (ok) {
            EXPECT_EQ(p.width, 6);
        }
    }
}
