// CPicture drawn through OpenGL into a real offscreen context (Mesa) and
// read back: 1:1 blits in every mode against the software blit, scaled blits
// with fades against the blend formula, strips with a small forced limit,
// re-uploads and context changes.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <random>

#include "GLContext.h"
#include "Picture.h"

namespace {

constexpr int kW = 64, kH = 48;

// A frame picture standing for the context's drawable.
struct Frame {
    GLContext gl;
    CPicture picture;
    bool open(int w = kW, int h = kH) {
        if (!gl.create(w, h)) {
            ADD_FAILURE() << "no offscreen GL context: " << gl.error();
            return false;
        }
        picture.create(w, h);
        picture.textureContext = gl.handle();
        return true;
    }
};

void randomFill(CPicture& p, uint32_t seed, bool holesOnly = false) {
    std::mt19937 rng(seed);
    const size_t n = size_t(p.width) * p.height;
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) p.pixels[i * 4 + c] = uint8_t(rng());
        uint8_t a = uint8_t(rng());
        if (i % 7 == 0) a = 0;
        if (i % 7 == 1) a = 255;
        if (holesOnly) a = (a & 1) ? 255 : 0;
        p.pixels[i * 4 + 3] = a;
    }
}

// Puts an opaque background into both the GL framebuffer and a software copy.
void drawBackground(Frame& f, CPicture& software, uint32_t seed) {
    CPicture bg;
    ASSERT_TRUE(bg.create(f.picture.width, f.picture.height));
    randomFill(bg, seed);
    for (size_t i = 0; i < size_t(bg.width) * bg.height; ++i) bg.pixels[i * 4 + 3] = 255;
    CPicture::bitbltGL(&f.picture, 0, 0, bg.width, bg.height, &bg, 0, 0);
    ASSERT_TRUE(software.create(bg.width, bg.height));
    std::memcpy(software.pixels, bg.pixels, size_t(bg.width) * bg.height * 4);
}

// Largest difference per channel over the first `channels` bytes of each pixel.
int maxDiff(const std::vector<uint8_t>& gl, const CPicture& reference, int channels) {
    int worst = 0;
    for (size_t i = 0; i < gl.size(); i += 4)
        for (int c = 0; c < channels; ++c) worst = std::max(worst, std::abs(int(gl[i + c]) - int(reference.pixels[i + c])));
    return worst;
}

struct ForcedTextureSize {
    explicit ForcedTextureSize(int size) { CPicture::setMaxTextureSizeOverride(size); }
    ~ForcedTextureSize() { CPicture::setMaxTextureSizeOverride(0); }
};

} // namespace

// Modes 0 and 1 equal the software blit exactly. For the blends, GL computes
// s * a / 255 + d * (1 - a / 255) and rounds each product, while the software
// blit divides by 256 ((a + 1) and (255 - a) sum to 256), which is up to 1.86
// below; so GL is held to the exact formula within 1 and to the software
// result within 3.
TEST(PictureGL, OneToOneBlitEqualsSoftwareInEveryMode) {
    Frame f;
    ASSERT_TRUE(f.open());
    struct Case { int mode; int tolerance; int channels; };
    const Case cases[] = {{0, 0, 4}, {1, 0, 4}, {2, 3, 3}, {3, 3, 3}};
    for (const Case& c : cases) {
        CPicture software;
        drawBackground(f, software, 11 + c.mode);
        CPicture exact; // the blend formula in real numbers, rounded
        ASSERT_TRUE(exact.create(kW, kH));
        std::memcpy(exact.pixels, software.pixels, size_t(kW) * kH * 4);
        CPicture src;
        ASSERT_TRUE(src.create(40, 30));
        randomFill(src, 100 + c.mode, c.mode == 1);
        src.mode = c.mode == 3 ? 2 : c.mode;
        if (c.mode == 3) src.premultiply();
        struct Blit { int x, y, w, h, sx, sy; };
        // Partly outside on the left and the bottom with a source offset, then inside;
        // the two do not overlap, so rounding differences do not add up.
        for (const Blit& b : {Blit{-5, 25, 38, 28, 2, 1}, Blit{30, 0, 34, 24, 0, 0}}) {
            CPicture::bitbltGL(&f.picture, b.x, b.y, b.w, b.h, &src, b.sx, b.sy);
            CPicture::bitblt(&software, b.x, b.y, b.w, b.h, &src, b.sx, b.sy);
            for (int y = std::max(0, b.y); y < std::min(kH, b.y + b.h); ++y)
                for (int x = std::max(0, b.x); x < std::min(kW, b.x + b.w); ++x) {
                    const int sx = x - b.x + b.sx, sy = y - b.y + b.sy;
                    if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
                    const uint8_t* s = src.pixels + (size_t(sy) * src.width + sx) * 4;
                    uint8_t* d = exact.pixels + (size_t(y) * kW + x) * 4;
                    const double a = c.mode == 3 ? s[3] / 255.0 : 1.0 - s[3] / 255.0; // weight of the target
                    for (int k = 0; k < 3; ++k) {
                        const double v = c.mode == 3 ? s[k] + d[k] * a : s[k] * (1.0 - a) + d[k] * a;
                        d[k] = uint8_t(std::lround(std::min(v, 255.0)));
                    }
                }
        }
        const std::vector<uint8_t> out = f.gl.readPixels();
        EXPECT_LE(maxDiff(out, software, c.channels), c.tolerance) << "mode " << c.mode;
        if (c.mode >= 2) {
            EXPECT_LE(maxDiff(out, exact, 3), 1) << "mode " << c.mode;
        }
        EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE) << "mode " << c.mode;
    }
}

TEST(PictureGL, ModeFourBlendsPremultipliedOverAndLeavesBlendingOn) {
    Frame f;
    ASSERT_TRUE(f.open());
    CPicture software;
    drawBackground(f, software, 5);
    CPicture src;
    ASSERT_TRUE(src.create(kW, kH));
    randomFill(src, 6);
    for (size_t i = 0; i < size_t(kW) * kH; ++i) // premultiplied colour, straight alpha
        for (int c = 0; c < 3; ++c) src.pixels[i * 4 + c] = uint8_t(src.pixels[i * 4 + c] * src.pixels[i * 4 + 3] / 255);
    src.mode = TRANSPARENCY_CG_PREMULTIPLIED;
    CPicture::bitbltGL(&f.picture, 0, 0, kW, kH, &src, 0, 0);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    const std::vector<uint8_t> out = f.gl.readPixels();
    int worst = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        const double a = src.pixels[i + 3] / 255.0;
        for (int c = 0; c < 3; ++c) {
            const double expect = src.pixels[i + c] + software.pixels[i + c] * (1.0 - a);
            worst = std::max(worst, int(std::fabs(out[i + c] - expect) + 0.5));
        }
    }
    EXPECT_LE(worst, 1);
}

// Straight-alpha sources blend by alpha times opacity; premultiplied ones
// (mode 3 keeps 255 - alpha, mode 4 the alpha itself) add their colour times
// the opacity over the target weighted by one minus alpha times opacity.
TEST(PictureGL, ScaledBlitFadesByTheBlendFormula) {
    Frame f;
    ASSERT_TRUE(f.open());
    for (int mode : {0, 1, 2, 3, 4}) {
        for (int fade : {0, 100, 255}) {
            CPicture software;
            drawBackground(f, software, 21 + fade);
            CPicture src;
            ASSERT_TRUE(src.create(kW, kH));
            randomFill(src, 22 + fade, mode == 1);
            src.mode = mode == 3 ? 2 : mode;
            if (mode == 3) src.premultiply();
            if (mode == 4)
                for (size_t i = 0; i < size_t(kW) * kH; ++i)
                    for (int c = 0; c < 3; ++c) src.pixels[i * 4 + c] = uint8_t(src.pixels[i * 4 + c] * src.pixels[i * 4 + 3] / 255);
            // Same size: every pixel samples its own texel.
            CPicture::bitbltGL(&f.picture, 0.0f, 0.0f, float(kW), float(kH), &src, 0.0f, 0.0f, float(kW),
                               float(kH), fade);
            const bool blendOn = glIsEnabled(GL_BLEND) == GL_TRUE;
            EXPECT_EQ(blendOn, mode == 0 || mode == 4) << mode;
            const std::vector<uint8_t> out = f.gl.readPixels();
            const double opacity = (255 - fade) / 255.0;
            int worst = 0;
            for (size_t i = 0; i < out.size(); i += 4) {
                const double stored = src.pixels[i + 3] / 255.0;
                const double a = (mode == 3 ? 1.0 - stored : stored) * opacity;
                for (int c = 0; c < 3; ++c) {
                    const double s = src.pixels[i + c];
                    const double expect = (mode >= 3 ? s * opacity : s * a) + software.pixels[i + c] * (1.0 - a);
                    worst = std::max(worst, int(std::fabs(out[i + c] - expect) + 0.5));
                }
            }
            EXPECT_LE(worst, 1) << "mode " << mode << " fade " << fade;
        }
    }
    // The texture stage is back to modulate for the next blit.
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    EXPECT_EQ(env, GL_MODULATE);
}

// Stretched twice with linear sampling, texels past an edge taken as the
// edge's (clamping). Pictures of every shape: sides of a power of two (their
// textures are padded), others, one texel; again after the last column and
// then the last row changed, uploaded whole and as changed rows only.
TEST(PictureGL, ScaledBlitStretchesWithLinearSampling) {
    Frame f;
    ASSERT_TRUE(f.open());
    struct Shape { int w, h; };
    for (const Shape shape : {Shape{16, 12}, Shape{16, 8}, Shape{5, 4}, Shape{12, 1}, Shape{1, 1}})
        for (const bool changedRowsOnly : {false, true}) {
            CPicture src;
            src.uploadChangedRowsOnly = changedRowsOnly;
            ASSERT_TRUE(src.create(shape.w, shape.h));
            randomFill(src, 77);
            for (const char* step : {"first upload", "last column changed", "last row changed"}) {
                if (std::strcmp(step, "last column changed") == 0)
                    src.fillRectangle(shape.w - 1, 0, shape.w, shape.h, 0x3060F0u, 255);
                if (std::strcmp(step, "last row changed") == 0)
                    src.fillRectangle(0, shape.h - 1, shape.w, shape.h, 0xF08020u, 255);
                src.uploadPending = true;
                for (size_t i = 0; i < size_t(shape.w) * shape.h; ++i) src.pixels[i * 4 + 3] = 255;
                f.gl.clear(0, 0, 0, 255);
                const float W = 2.0f * shape.w, H = 2.0f * shape.h;
                CPicture::bitbltGL(&f.picture, 0.0f, 0.0f, W, H, &src, 0.0f, 0.0f, float(shape.w), float(shape.h),
                                   0);
                const std::vector<uint8_t> out = f.gl.readPixels();
                auto texel = [&](int x, int y, int c) {
                    x = std::clamp(x, 0, shape.w - 1);
                    y = std::clamp(y, 0, shape.h - 1);
                    return double(src.pixels[(size_t(y) * shape.w + x) * 4 + c]);
                };
                int worst = 0;
                for (int Y = 0; Y < int(H); ++Y)
                    for (int X = 0; X < int(W); ++X) {
                        const double u = (X + 0.5) / 2.0 - 0.5, v = (Y + 0.5) / 2.0 - 0.5;
                        const int i0 = int(std::floor(u)), j0 = int(std::floor(v));
                        const double fu = u - i0, fv = v - j0;
                        for (int c = 0; c < 3; ++c) {
                            const double expect =
                                (texel(i0, j0, c) * (1 - fu) + texel(i0 + 1, j0, c) * fu) * (1 - fv) +
                                (texel(i0, j0 + 1, c) * (1 - fu) + texel(i0 + 1, j0 + 1, c) * fu) * fv;
                            worst = std::max(worst, int(std::fabs(out[(size_t(Y) * kW + X) * 4 + c] - expect) + 0.5));
                        }
                    }
                EXPECT_LE(worst, 2) << shape.w << "x" << shape.h << ", " << step
                                    << (changedRowsOnly ? ", changed rows only" : "");
                // The area outside the target rectangle is untouched.
                EXPECT_EQ(out[(size_t(kH - 1) * kW + kW - 1) * 4 + 2], 0);
            }
        }
}

TEST(PictureGL, StripSizeFollowsTheLimit) {
    Frame f;
    ASSERT_TRUE(f.open(8, 8));
    struct Case { int limit, w, h; unsigned name; std::vector<int> sizes; };
    const Case cases[] = {
        {2048, 100, 4096, CPicture::kTextureHorizontalStrips, {2048, 2048}},
        {2048, 100, 4097, CPicture::kTextureHorizontalStrips, {2048, 2048, 1}},
        {2048, 3000, 100, CPicture::kTextureVerticalStrips, {2048, 952}},
        {64, 100, 4097, CPicture::kTextureHorizontalStrips, {2048, 2048, 1}}, // below 128 counts as 2048
        {4096, 100, 4096, 0, {}},
    };
    for (const Case& c : cases) {
        ForcedTextureSize forced(c.limit);
        CPicture p;
        ASSERT_TRUE(p.create(c.w, c.h));
        p.mode = 2;
        p.generateTextureGL();
        EXPECT_FALSE(p.uploadPending);
        if (c.name == 0) {
            EXPECT_NE(p.textureName, 0u);
            EXPECT_LT(p.textureName, CPicture::kTextureHorizontalStrips);
            EXPECT_EQ(p.textureWidth, float(c.w));
            continue;
        }
        EXPECT_EQ(p.textureName, c.name);
        ASSERT_EQ(p.strips.size(), c.sizes.size());
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            const bool rows = c.name == CPicture::kTextureHorizontalStrips;
            EXPECT_EQ(rows ? p.strips[k]->height : p.strips[k]->width, c.sizes[k]);
            EXPECT_EQ(rows ? p.strips[k]->width : p.strips[k]->height, rows ? c.w : c.h);
            EXPECT_EQ(p.strips[k]->mode, 2);
            EXPECT_TRUE(p.strips[k]->uploadPending);
        }
        p.destroyTextureGL();
        EXPECT_EQ(p.textureName, 0u);
        EXPECT_TRUE(p.strips.empty());
    }
}

TEST(PictureGL, SplitPicturesDrawEachRowOnceAtItsPlace) {
    // Rows 100 to 499 of a 20 x 600 picture with 128-row strips span strips 0 to 3.
    ForcedTextureSize forced(128);
    Frame f;
    ASSERT_TRUE(f.open(20, 400));
    for (int mode : {0, 1}) {
        CPicture software;
        drawBackground(f, software, 3);
        CPicture tall;
        ASSERT_TRUE(tall.create(20, 600));
        randomFill(tall, 4 + mode, mode == 1);
        tall.mode = mode;
        CPicture::bitbltGL(&f.picture, 0, 0, 20, 400, &tall, 0, 100);
        EXPECT_EQ(tall.textureName, CPicture::kTextureHorizontalStrips);
        EXPECT_EQ(tall.strips.size(), 5u);
        CPicture::bitblt(&software, 0, 0, 20, 400, &tall, 0, 100);
        EXPECT_EQ(maxDiff(f.gl.readPixels(), software, 4), 0) << "mode " << mode;

        // Vertical strips through the scaled form: drawn unscaled, from the truncated origin.
        CPicture wide;
        ASSERT_TRUE(wide.create(300, 10));
        randomFill(wide, 9);
        wide.mode = 0;
        CPicture::bitbltGL(&f.picture, 2.7f, 5.0f, 17.0f, 10.0f, &wide, 120.9f, 0.0f, 300.0f, 10.0f, 128);
        EXPECT_EQ(wide.textureName, CPicture::kTextureVerticalStrips);
        CPicture::bitblt(&software, 2, 5, 17, 10, &wide, 120, 0);
        EXPECT_EQ(maxDiff(f.gl.readPixels(), software, 4), 0) << "mode " << mode;
    }
}

TEST(PictureGL, RowsOneThousandToFiveThousandComeFromThreeStrips) {
    ForcedTextureSize forced(2048);
    Frame f;
    ASSERT_TRUE(f.open(100, 4001));
    f.gl.clear(0, 0, 0, 255);
    CPicture tall;
    ASSERT_TRUE(tall.create(100, 6000));
    for (int y = 0; y < 6000; ++y) // each row names itself in blue and green
        tall.fillRectangle(0, y, 100, y + 1, uint32_t((y & 0xFF) << 16 | (y >> 8) << 8));
    CPicture::bitbltGL(&f.picture, 0, 0, 100, 4001, &tall, 0, 1000);
    ASSERT_EQ(tall.strips.size(), 3u);
    const std::vector<uint8_t> out = f.gl.readPixels();
    for (int y = 0; y < 4001; ++y) {
        const uint8_t* px = &out[(size_t(y) * 100 + 57) * 4];
        ASSERT_EQ(px[0] | px[1] << 8, 1000 + y) << "target row " << y;
    }
}

TEST(PictureGL, ChangedPixelsShowAfterTheUploadFlagIsSet) {
    Frame f;
    ASSERT_TRUE(f.open(16, 16));
    for (int limit : {0, 128}) {
        ForcedTextureSize forced(limit);
        CPicture p;
        ASSERT_TRUE(p.create(16, limit == 0 ? 16 : 200)); // the second one is split
        p.fillRectangle(0, 0, 16, 200, 0x0000FF);
        CPicture::bitbltGL(&f.picture, 0, 0, 16, 16, &p, 0, 0);
        EXPECT_EQ(f.gl.readPixels()[2], 255);
        p.fillRectangle(0, 0, 16, 200, 0x00FF00);
        CPicture::bitbltGL(&f.picture, 0, 0, 16, 16, &p, 0, 0); // flag not set: old texture
        EXPECT_EQ(f.gl.readPixels()[1], 0);
        p.uploadPending = true;
        CPicture::bitbltGL(&f.picture, 0, 0, 16, 16, &p, 0, 0);
        const std::vector<uint8_t> out = f.gl.readPixels();
        EXPECT_EQ(out[1], 255) << limit;
        EXPECT_EQ(out[2], 0) << limit;
    }
}

TEST(PictureGL, PictureMovesBetweenContexts) {
    GLContext::installPictureHooks();
    Frame one, two;
    ASSERT_TRUE(one.open(8, 8));
    ASSERT_TRUE(two.open(8, 8));
    CPicture p;
    ASSERT_TRUE(p.create(8, 8));
    p.fillRectangle(0, 0, 8, 8, 0x123456);
    for (int round = 0; round < 2; ++round) {
        for (Frame* f : {&one, &two}) {
            ASSERT_TRUE(f->gl.makeCurrent());
            f->gl.clear(0, 0, 0, 255);
            CPicture::bitbltGL(&f->picture, 0, 0, 8, 8, &p, 0, 0);
            EXPECT_EQ(p.textureContext, f->gl.handle());
            const std::vector<uint8_t> out = f->gl.readPixels();
            EXPECT_EQ(out[0], 0x12);
            EXPECT_EQ(out[1], 0x34);
            EXPECT_EQ(out[2], 0x56);
        }
    }
    // Deleting while the other context is current switches to the owner and back.
    ASSERT_TRUE(one.gl.makeCurrent());
    const unsigned name = p.textureName;
    p.destroyTextureGL();
    EXPECT_EQ(p.textureName, 0u);
    EXPECT_EQ(GLContext::currentHandle(), one.gl.handle());
    ASSERT_TRUE(two.gl.makeCurrent());
    EXPECT_EQ(glIsTexture(name), GL_FALSE);
    CPicture::setGLContextFunctions(nullptr, nullptr);
}

// A picture that uploads only its changed rows shows exactly its pixels after
// every kind of change: scattered rows, the first and last rows, no change,
// everything, a remake with the same byte count in another shape, and a move
// to another context.
TEST(PictureGL, ChangedRowUploadsShowThePictureExactly) {
    GLContext::installPictureHooks();
    Frame f, other;
    ASSERT_TRUE(f.open(32, 32));
    ASSERT_TRUE(other.open(32, 32));
    CPicture p;
    p.uploadChangedRowsOnly = true;
    ASSERT_TRUE(p.create(32, 24));
    randomFill(p, 1);
    p.mode = TRANSPARENCY_OPAQUE;
    auto shows = [&](Frame& frame, const char* step) {
        ASSERT_TRUE(frame.gl.makeCurrent());
        frame.gl.clear(0, 0, 0, 255);
        p.uploadPending = true;
        CPicture::bitbltGL(&frame.picture, 0, 0, p.width, p.height, &p, 0, 0);
        const std::vector<uint8_t> out = frame.gl.readPixels();
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out[(size_t(y) * 32 + x) * 4 + c], p.pixels[(size_t(y) * p.width + x) * 4 + c])
                        << step << " at " << x << "," << y;
    };
    shows(f, "first upload");
    for (int y : {0, 5, 6, 7, 13, 23}) p.fillRectangle(3, y, 9, y + 1, 0x00FF00u * uint32_t(y + 1));
    shows(f, "scattered rows");
    shows(f, "nothing changed");
    randomFill(p, 2);
    shows(f, "every row");
    ASSERT_TRUE(p.create(24, 32)); // same bytes, other shape
    randomFill(p, 3);
    shows(f, "remade");
    p.fillRectangle(0, 31, 24, 32, 0xFFFFFFu);
    shows(other, "other context");
    p.fillRectangle(0, 10, 24, 12, 0x0000FFu);
    shows(other, "changed in the other context");
    CPicture::setGLContextFunctions(nullptr, nullptr);
}
