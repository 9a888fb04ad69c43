// CPicture buffer, fills, software blits in every transparency mode, the
// premultiply round trip, the drawing view, and the colour helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "ColorFloat.h"
#include "Picture.h"

namespace {

using Px = std::array<uint8_t, 4>; // blue, green, red, alpha

// Rows are packed without padding at four bytes a pixel, so the offset is (y * width + x) * 4,
// worked out in size_t. Nothing checks the position: x and y must lie inside a picture that
// create() has made.
Px at(const CPicture& p, int x, int y) {
    Px v;
    std::memcpy(v.data(), p.pixels + (size_t(y) * p.width + x) * 4, 4);
    return v;
}

void set(CPicture& p, int x, int y, Px v) { std::memcpy(p.pixels + (size_t(y) * p.width + x) * 4, v.data(), 4); }

void fillAll(CPicture& p, Px v) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) set(p, x, y, v);
}

} // namespace

TEST(PictureBuffer, CreateClampsSidesAndRefusesHugeOnes) {
    struct Case { int w, h, expectW, expectH; bool ok; };
    const Case cases[] = {
        {0, 5, 1, 5, true}, {-3, -3, 1, 1, true}, {16384, 1, 16384, 1, true},
        {16385, 1, 0, 0, false}, {1, 16385, 0, 0, false}, {1 << 30, 1 << 30, 0, 0, false},
    };
    // Zero and negative sides are raised to 1, while a side above 16384 refuses the whole picture
    // and leaves both sides 0. The last case has 2 to the power 60 pixels, a count that would wrap
    // in 32 bits.
    for (const Case& c : cases) {
        CPicture p;
        EXPECT_EQ(p.create(c.w, c.h), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.expectW);
        EXPECT_EQ(p.height, c.expectH);
        EXPECT_EQ(p.mode, 0);
    }
}

TEST(PictureBuffer, CloseKeepsNameMarkerAndUploadFlag) {
    CPicture p;
    p.fileName = "a.png";
    p.markerText = "m";
    ASSERT_TRUE(p.create(3, 3));
    p.mode = 2;
    // Set after create(), so that the check below shows what close() alone does to the flag.
    p.uploadPending = false;
    p.close();
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.mode, 0);
    EXPECT_EQ(p.fileName, "a.png");
    EXPECT_EQ(p.markerText, "m");
    EXPECT_FALSE(p.uploadPending);
}

TEST(PictureBuffer, FillRectangleCornersInAnyOrderExcludeRightAndBottom) {
    CPicture a, b;
    ASSERT_TRUE(a.create(8, 8));
    ASSERT_TRUE(b.create(8, 8));
    fillAll(a, {0, 0, 0, 0});
    fillAll(b, {0, 0, 0, 0});
    // The corners are put in order first, so (5,5)-(2,2) covers columns and rows 2 to 4. The
    // colour holds red in its low byte: 0x332211 is stored as blue 0x33, green 0x22, red 0x11.
    a.fillRectangle(5, 5, 2, 2, 0x332211, 0x80);
    b.fillRectangle(2, 2, 5, 5, 0x332211, 0x80);
    EXPECT_EQ(std::memcmp(a.pixels, b.pixels, 8 * 8 * 4), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            const Px expect = inside ? Px{0x33, 0x22, 0x11, 0x80} : Px{0, 0, 0, 0};
            EXPECT_EQ(at(a, x, y), expect) << x << "," << y;
        }
    // Zero width, and corners outside the picture, clipped.
    CPicture c;
    ASSERT_TRUE(c.create(4, 4));
    fillAll(c, {1, 1, 1, 1});
    c.fillRectangle(0, 0, 0, 10, 0xFFFFFF);
    EXPECT_EQ(at(c, 0, 0), (Px{1, 1, 1, 1}));
    c.fillRectangle(-5, -5, 100, 1, 0xFF0000); // default alpha 255, whole top row
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(c, x, 0), (Px{0xFF, 0, 0, 255}));
    EXPECT_EQ(at(c, 0, 1), (Px{1, 1, 1, 1}));
}

// Each mode's formula against a table of source/target bytes.
TEST(PictureBuffer, BitbltModesFollowTheirFormulas) {
    struct Case { int mode; Px src; Px dst; Px expect; };
    const Case cases[] = {
        {0, {10, 20, 30, 40}, {1, 2, 3, 4}, {10, 20, 30, 40}},
        {1, {10, 20, 30, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},        // hole: target unchanged, alpha too
        {1, {10, 20, 30, 7}, {1, 2, 3, 4}, {10, 20, 30, 4}},     // opaque: colour copied, target alpha kept
        {2, {100, 0, 255, 255}, {7, 200, 9, 33}, {100, 0, 255, 33}}, // a = 255: source exactly
        {2, {0, 0, 0, 0}, {255, 255, 255, 9}, {254, 254, 254, 9}},   // a = 0: (s + 255 d) >> 8
        {2, {255, 128, 0, 128}, {0, 128, 255, 1},
         {uint8_t((255 * 129 + 0 * 127) >> 8), uint8_t((128 * 129 + 128 * 127) >> 8), uint8_t((0 + 255 * 127) >> 8), 1}},
        {3, {50, 25, 100, 127}, {200, 100, 0, 77},
         {uint8_t(((200 * 127) >> 8) + 50), uint8_t(((100 * 127) >> 8) + 25), 100, 77}},
        {3, {200, 0, 0, 255}, {255, 0, 0, 0}, {uint8_t(((255 * 255) >> 8) + 200), 0, 0, 0}}, // sum wraps mod 256
        {4, {10, 20, 30, 40}, {1, 2, 3, 4}, {1, 2, 3, 4}},        // screen only: nothing drawn
        {7, {10, 20, 30, 40}, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        CPicture src, dst;
        ASSERT_TRUE(src.create(1, 1));
        ASSERT_TRUE(dst.create(1, 1));
        set(src, 0, 0, c.src);
        set(dst, 0, 0, c.dst);
        // The mode is taken from the source picture; the target stays in mode 0. In mode 2, a =
        // 128 gives the weights 129 and 127 and the result 128, 128, 126. In mode 3 the last byte
        // holds 255 - alpha and scales the target: 127 turns blue 200 into 99, plus 50 makes 149.
        src.mode = c.mode;
        CPicture::bitblt(&dst, 0, 0, 1, 1, &src, 0, 0);
        EXPECT_EQ(at(dst, 0, 0), c.expect) << "mode " << c.mode;
    }
}

TEST(PictureBuffer, BitbltClipsBothSidesAlike) {
    CPicture src, dst;
    ASSERT_TRUE(src.create(8, 4));
    ASSERT_TRUE(dst.create(20, 6));
    // Each source pixel stores its own column and row, so a target pixel tells which source pixel
    // landed there.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) set(src, x, y, {uint8_t(x), uint8_t(y), 0, 0});
    fillAll(dst, {99, 99, 99, 99});
    // sx = -3 at x = 10: source column 0 lands at column 13, three columns narrower.
    CPicture::bitblt(&dst, 10, 0, 6, 2, &src, -3, 0);
    for (int x = 0; x < 20; ++x) {
        const Px expect = (x >= 13 && x < 16) ? Px{uint8_t(x - 13), 0, 0, 0} : Px{99, 99, 99, 99};
        EXPECT_EQ(at(dst, x, 0), expect) << x;
    }
    // Negative target position and a rectangle past both far edges.
    fillAll(dst, {99, 99, 99, 99});
    // Two columns are cut on the left, so source column 2 lands at target 0 and column 7 at target
    // 5. Starting at row 4, just two rows of the target are left.
    CPicture::bitblt(&dst, -2, 4, 100, 100, &src, 0, 0);
    EXPECT_EQ(at(dst, 0, 4), (Px{2, 0, 0, 0}));
    EXPECT_EQ(at(dst, 5, 5), (Px{7, 1, 0, 0}));
    EXPECT_EQ(at(dst, 6, 5), (Px{99, 99, 99, 99}));
    EXPECT_EQ(at(dst, 0, 3), (Px{99, 99, 99, 99}));
    // Absent, empty and extreme arguments draw nothing and do not crash.
    CPicture empty;
    CPicture::bitblt(&dst, 0, 0, 5, 5, &empty, 0, 0);
    CPicture::bitblt(nullptr, 0, 0, 5, 5, &src, 0, 0);
    // Position plus size overflows a 32-bit int here, so the clipping must not depend on such a
    // sum in int.
    CPicture::bitblt(&dst, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, &src, INT32_MIN, INT32_MAX);
    CPicture::bitblt(&dst, 0, 0, 5, 5, &src, 8, 0);
    EXPECT_EQ(at(dst, 0, 0), (Px{99, 99, 99, 99}));
}

TEST(PictureBuffer, PremultiplyAndBackRoundTrip) {
    CPicture p;
    ASSERT_TRUE(p.create(256, 1));
    // The column number is the alpha, which lets the checks below look a level up by its x.
    for (int a = 0; a < 256; ++a) set(p, a, 0, {200, 100, 50, uint8_t(a)});
    p.mode = TRANSPARENCY_ALPHA;
    p.premultiply();
    EXPECT_EQ(p.mode, TRANSPARENCY_PREMULTIPLIED);
    EXPECT_EQ(at(p, 128, 0), (Px{100, 50, 25, 127})); // (c * 129) >> 8, 255 - 128
    EXPECT_EQ(at(p, 255, 0), (Px{200, 100, 50, 0}));
    // At alpha 0 the colour becomes (200 * 1) >> 8 = 0 and cannot be recovered, which is why the
    // low alphas are left out of the colour check below.
    EXPECT_EQ(at(p, 0, 0), (Px{0, 0, 0, 255}));
    p.unpremultiply();
    EXPECT_EQ(p.mode, TRANSPARENCY_ALPHA);
    for (int a = 0; a < 256; ++a) {
        const Px v = at(p, a, 0);
        EXPECT_EQ(v[3], a);
        // Premultiplying keeps (a + 1) / 256 of each level: the way back loses at most 256 / (a + 1) + 1.
        if (a >= 16) {
            // The tolerance shrinks as alpha grows: 256 / 17 + 1 = 16 at a = 16, and 2 at a = 255.
            EXPECT_NEAR(v[0], 200, 256 / (a + 1) + 1) << a;
            EXPECT_NEAR(v[2], 50, 256 / (a + 1) + 1) << a;
        }
    }
}

TEST(PictureBuffer, DrawingViewCoversThePixelsUntilClose) {
    CPicture p;
    EXPECT_EQ(p.getCGContextRef(), nullptr);
    ASSERT_TRUE(p.create(7, 3));
    tPictureContext* view = p.getCGContextRef();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, p.getCGContextRef());
    EXPECT_EQ(view->pixels, p.pixels);
    EXPECT_EQ(view->width, 7);
    EXPECT_EQ(view->height, 3);
    EXPECT_EQ(view->stride, 28);
    // A second create() replaces the buffer, so the view is fetched again before its pixels and
    // sizes are read.
    ASSERT_TRUE(p.create(2, 2));
    view = p.getCGContextRef();
    EXPECT_EQ(view->pixels, p.pixels);
    EXPECT_EQ(view->width, 2);
}

TEST(Colour, GetColorRefRoundsAndClamps) {
    EXPECT_EQ(ColorFloat().getColorRef(), 0u);
    EXPECT_EQ(ColorFloat().alpha, 1.0);
    EXPECT_EQ(ColorFloat(1, 0.5, 0, 1).getColorRef(), 0x80FFu);
    EXPECT_EQ(ColorFloat(-0.2, 1.3, 0.002, 0).getColorRef(), 0x1FF00u);
}

TEST(Colour, GetColorMixBlendsChannels) {
    // Unlike getColorRef, the mix drops the fraction: 127.5 becomes 0x7F in both channels.
    EXPECT_EQ(getColorMix(0xFF, 0xFF00, 0.5f), 0x7F7Fu);
    EXPECT_EQ(getColorMix(0xFF, 0xFF00, 0.0f), 0xFFu);
    EXPECT_EQ(getColorMix(0xFF0000FF, 0xFFFF0000, 1.0f), 0xFF0000u);
    // Each channel moves a quarter of the way: 0x10 to 0x18, 0x20 to 0x2C, 0x30 to 0x40.
    EXPECT_EQ(getColorMix(0x102030, 0x305070, 0.25f), 0x182C40u);
    EXPECT_EQ(getColorMix(0xFF, 0x00, 2.0f), 0u); // clamped to 1
}
