// Fills, gradients, lines and blits of the skin interface drawn into a real
// offscreen OpenGL context and read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "GLContext.h"
#include "Picture.h"
#include "SkinInterface.h"
#include "SkinLineCache.h"

#include <GL/gl.h>

namespace {

constexpr int kW = 64, kH = 48;

struct Frame {
    GLContext gl;
    CPicture picture; // the window frame the primitives are given
    SkinInterface skin;
    bool open() {
        if (!gl.create(kW, kH) || !gl.makeCurrent()) {
            ADD_FAILURE() << "no offscreen GL context: " << gl.error();
            return false;
        }
        picture.create(kW, kH);
        picture.textureContext = gl.handle();
        gl.clear(0, 0, 0, 255);
        return true;
    }
    // Blue, green, red of one pixel.
    std::vector<int> at(const std::vector<uint8_t>& px, int x, int y) {
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
};

bool near(const std::vector<int>& got, int b, int g, int r, int tolerance) {
    return std::abs(got[0] - b) <= tolerance && std::abs(got[1] - g) <= tolerance && std::abs(got[2] - r) <= tolerance;
}

TEST(SkinDrawing, FillsAreExactAndTransparencyBlends) {
    Frame f;
    if (!f.open()) return;
    // Opaque fill: exact colour, right and bottom edges excluded.
    f.skin.fillRectangle(&f.picture, 2, 2, 10, 6, 0x203040u);
    // The same fill inside a caller's blended bracket stays opaque.
    f.skin.fillRectangleBegin(&f.picture, true);
    f.skin.fillRectangle(&f.picture, 12, 2, 16, 6, 0x00FF00u);
    f.skin.fillRectangleEnd(&f.picture, true);
    // Transparent fills over a white background: 0, 128, 255; the top byte is
    // ignored; reversed corners cover the same area.
    f.skin.fillRectangle(&f.picture, 0, 20, kW, 30, 0xFFFFFFu);
    f.skin.fillTransparent(&f.picture, 0, 20, 10, 30, 0xFF0000FFu, 0);
    f.skin.fillTransparent(&f.picture, 20, 30, 10, 20, 0x7F0000FFu, 128);
    f.skin.fillTransparent(&f.picture, 20, 20, 30, 30, 0x000000FFu, 255);
    const auto px = f.gl.readPixels();
    EXPECT_TRUE(near(f.at(px, 2, 2), 0x20, 0x30, 0x40, 0));
    EXPECT_TRUE(near(f.at(px, 9, 5), 0x20, 0x30, 0x40, 0));
    EXPECT_TRUE(near(f.at(px, 10, 5), 0, 0, 0, 0));
    EXPECT_TRUE(near(f.at(px, 9, 6), 0, 0, 0, 0));
    EXPECT_TRUE(near(f.at(px, 13, 3), 0, 255, 0, 0));
    EXPECT_TRUE(near(f.at(px, 5, 25), 0, 0, 255, 1));
    // colour * (1 - t) + old * t, t = 128/255
    const int mixed = int(0 * (1 - 128 / 255.0) + 255 * (128 / 255.0) + 0.5);
    EXPECT_TRUE(near(f.at(px, 15, 25), mixed, mixed, 255, 1)) << f.at(px, 15, 25)[0];
    EXPECT_TRUE(near(f.at(px, 10, 20), mixed, mixed, 255, 1));
    EXPECT_TRUE(near(f.at(px, 25, 25), 255, 255, 255, 1));
}

TEST(SkinDrawing, GradientCornersAndEmptyGradients) {
    Frame f;
    if (!f.open()) return;
    f.skin.fillRectangle(&f.picture, 0, 0, kW, kH, 0xFFFFFFu);
    // Horizontal: red on the left, blue on the right, both opaque.
    f.skin.fillRectangleGradient(&f.picture, 0, 0, 32, 10, 0x0000FFu, 0xFF0000u, true);
    // Vertical, the bottom colour invisible (top byte 255).
    f.skin.fillRectangleGradient(&f.picture, 0, 20, 32, 40, 0x00000000u, 0xFF000000u, false);
    // Nothing for x2 <= x1 or y2 <= y1, also inside a batch.
    f.skin.fillRectangleGradient(&f.picture, 40, 0, 40, 10, 0u, 0u, true);
    f.skin.fillRectangleGradient(&f.picture, 50, 0, 45, 10, 0u, 0u, true);
    f.skin.fillRectangleBegin(&f.picture, true);
    f.skin.fillRectangleGradient(&f.picture, 40, 20, 60, 20, 0u, 0u, true);
    f.skin.fillRectangleGradient(&f.picture, 60, 20, 40, 40, 0u, 0u, true);
    f.skin.fillRectangleEnd(&f.picture, true);
    const auto px = f.gl.readPixels();
    EXPECT_TRUE(near(f.at(px, 0, 0), 0, 0, 255, 5)) << f.at(px, 0, 0)[2];
    EXPECT_TRUE(near(f.at(px, 31, 9), 255, 0, 0, 10));
    EXPECT_TRUE(near(f.at(px, 0, 20), 0, 0, 0, 8));      // opaque black at the top
    EXPECT_TRUE(near(f.at(px, 0, 39), 255, 255, 255, 10)); // invisible at the bottom
    for (int y = 0; y < 40; ++y)
        for (int x = 40; x < 62; ++x) ASSERT_TRUE(near(f.at(px, x, y), 255, 255, 255, 0)) << x << "," << y;
}

TEST(SkinDrawing, LinesAndUntintedBlitAfterwards) {
    Frame f;
    if (!f.open()) return;
    f.skin.fillRectangle(&f.picture, 0, 0, kW, kH, 0x000000u);
    f.skin.drawLine(&f.picture, 0, 5, kW, 5, 1.0f, 0xFFFFFFu, 1.0f);  // invisible
    f.skin.drawLine(&f.picture, 0, 20, kW, 20, 3.0f, 0x00FF00u, 0.0f); // solid green
    f.skin.drawLineBegin(&f.picture, 1.0f);
    f.skin.drawLine(&f.picture, 0, 30, kW, 30, 1.0f, 0xFFFFFFu, 1.0f);
    f.skin.drawLineBegin(&f.picture, 2.0f); // closes the open batch first
    f.skin.drawLineEnd(&f.picture);
    EXPECT_FALSE(f.skin.lineBatchOpen);
    // A white picture blitted after the coloured fill and line stays white.
    f.skin.fillRectangle(&f.picture, 0, 40, 8, 48, 0x0000FFu);
    CPicture white;
    ASSERT_TRUE(white.create(8, 8));
    white.fillRectangle(0, 0, 8, 8, 0xFFFFFFu);
    f.skin.bitblt(&f.picture, 50, 40, 8, 8, &white, 0, 0);
    const auto px = f.gl.readPixels();
    for (int x = 0; x < kW; ++x) EXPECT_TRUE(near(f.at(px, x, 5), 0, 0, 0, 0)) << x;
    int greenRows = 0;
    for (int y = 17; y <= 23; ++y)
        if (f.at(px, 30, y)[1] >= 250) ++greenRows;
    EXPECT_GE(greenRows, 2);
    EXPECT_TRUE(near(f.at(px, 30, 20), 0, 255, 0, 2));
    EXPECT_TRUE(near(f.at(px, 53, 43), 255, 255, 255, 0));
}

// A long fill batch is painted in software and blitted once; it must cover
// exactly the pixels, in the same order, that one quad per fill covers, and
// leave the GL state as the bracket promises (a white blit stays white).
TEST(SkinDrawing, LongFillBatchDrawsWhatItsQuadsDraw) {
    auto scene = [](Frame& f, bool batched) {
        f.skin.fillRectangle(&f.picture, 0, 0, kW, kH, 0x101010u);
        if (batched) f.skin.fillRectangleBegin(&f.picture, true);
        for (int i = 0; i < 70; ++i) // one-pixel columns of varying height and colour
            f.skin.fillRectangle(&f.picture, i - 3, 10 + i % 7, i - 2, 30 - i % 5, 0x030201u * uint32_t(i + 5));
        f.skin.fillRectangle(&f.picture, 40, 44, 20, 36, 0x00FFFFu); // reversed corners
        f.skin.fillRectangle(&f.picture, 30, 40, 90, 60, 0xFF00FFu); // beyond the frame
        f.skin.fillTransparent(&f.picture, 5, 12, 25, 20, 0x0000FFu, 128); // blended over what came before
        f.skin.fillRectangle(&f.picture, 8, 14, 12, 16, 0x00FF00u);        // and covered after
        if (batched) f.skin.fillRectangleEnd(&f.picture, true);
        CPicture white;
        white.create(6, 6);
        white.fillRectangle(0, 0, 6, 6, 0xFFFFFFu);
        f.skin.bitblt(&f.picture, 56, 2, 6, 6, &white, 0, 0);
        return f.gl.readPixels();
    };
    Frame quads, batch;
    if (!quads.open()) return;
    const auto expected = scene(quads, false);
    if (!batch.open()) return;
    const auto got = scene(batch, true);
    EXPECT_FALSE(batch.skin.fillBatchOpen);
    ASSERT_EQ(got.size(), expected.size());
    int differing = 0;
    for (size_t i = 0; i < got.size(); i += 4)
        if (std::abs(got[i] - expected[i]) + std::abs(got[i + 1] - expected[i + 1]) + std::abs(got[i + 2] - expected[i + 2]) > 0)
            ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_TRUE(near(batch.at(got, 58, 4), 255, 255, 255, 0));
    EXPECT_TRUE(near(batch.at(got, 9, 15), 0, 255, 0, 0));
}

// Pixels whose blue, green or red differ by more than `tolerance`.
int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    int count = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(a[i + c]) - int(b[i + c])) > tolerance) {
                ++count;
                break;
            }
    return count;
}

TEST(SkinDrawing, AFillBatchDrawnAgainShowsItAndAChangedOneShowsTheChange) {
    // Seventy one-pixel columns; `odd` recolours a single one of them.
    auto scene = [](Frame& f, uint32_t odd) {
        f.gl.clear(0, 0, 0, 255);
        f.skin.fillRectangleBegin(&f.picture, false);
        for (int i = 0; i < 70; ++i)
            f.skin.fillRectangle(&f.picture, i - 3, 10 + i % 7, i - 2, 30 - i % 5, i == 33 ? odd : 0x030201u * uint32_t(i + 5));
        f.skin.fillRectangleEnd(&f.picture, false);
        return f.gl.readPixels();
    };
    Frame f, fresh;
    if (!f.open() || !fresh.open()) return;
    const auto first = scene(f, 0x0000FFu);
    EXPECT_EQ(0, differingPixels(first, scene(f, 0x0000FFu), 0));
    EXPECT_EQ(1u, f.skin.fillScratch.size()); // the same batch reuses its picture
    const auto changed = scene(f, 0x00FF00u);
    EXPECT_EQ(0, differingPixels(changed, scene(fresh, 0x00FF00u), 0));
    EXPECT_TRUE(near(f.at(changed, 30, 15), 0, 255, 0, 0));
    EXPECT_EQ(0, differingPixels(first, scene(f, 0x0000FFu), 0)); // and back
}

TEST(SkinDrawing, CachedLinesLookLikeLinesDrawnDirectly) {
    // Smoothed lines that cross, touch and overlap, one half transparent,
    // over a background of coloured bands.
    auto background = [](Frame& f) {
        f.gl.clear(0, 0, 0, 255);
        for (int i = 0; i < 8; ++i) f.skin.fillRectangle(&f.picture, i * 8, 0, i * 8 + 8, kH, 0x1F0F07u * uint32_t(i));
    };
    auto lines = [](Frame& f, uint32_t color) {
        f.skin.drawLineBegin(&f.picture, 1.4f);
        f.skin.drawLine(&f.picture, 4, 20, 40, 20, 1.4f, color, 0);
        f.skin.drawLine(&f.picture, 4, 4, 40, 36, 1.4f, color, 0);
        f.skin.drawLine(&f.picture, 10, 40, 12, 2, 1.4f, 0x00FFFFu, 0.5f);
        for (int x = 4; x < 40; ++x) f.skin.drawLine(&f.picture, x, 30 + x % 3, x + 1, 30 + (x + 1) % 3, 1.4f, color, 0);
        f.skin.drawLineEnd(&f.picture);
    };
    auto zoomTo = [](double zoom) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, kW / zoom, kH / zoom, 0.0, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
    };
    Frame direct, cached;
    if (!direct.open() || !cached.open()) return;
    SkinLineCache cache;
    int paints = 0;
    for (const double zoom : {1.0, 1.5}) {
        for (const uint32_t color : {0xFFFFFFu, 0x4080FFu}) {
            if (!direct.gl.makeCurrent()) return;
            zoomTo(zoom);
            background(direct);
            lines(direct, color);
            const auto expected = direct.gl.readPixels();
            if (!cached.gl.makeCurrent()) return;
            zoomTo(zoom);
            for (int frame = 0; frame < 2; ++frame) {  // painted, then only blitted
                background(cached);
                ASSERT_TRUE(cache.draw(&cached.picture, 4, 2, 36, 38, 4, {double(color)}, [&] { lines(cached, color); }));
                EXPECT_EQ(0, differingPixels(expected, cached.gl.readPixels(), 2)) << zoom << " " << color << " " << frame;
            }
            EXPECT_EQ(++paints, cache.paints()); // a new colour or zoom paints once
        }
    }
    // No GL frame: the caller draws itself.
    CPicture plain;
    plain.create(8, 8);
    EXPECT_FALSE(cache.draw(&plain, 0, 0, 8, 8, 4, {1}, [] {}));
}

} // namespace
