// Resizing with the four filters against their kernels, the two-stage
// resize, keeping the aspect, and rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Picture.h"
#include "PictureTestUtil.h"

using namespace pictest;

namespace {

void fill(CPicture& p, const std::vector<uint8_t>& bgra) { std::memcpy(p.pixels, bgra.data(), bgra.size()); }

std::vector<uint8_t> bytesOf(const CPicture& p) {
    return std::vector<uint8_t>(p.pixels, p.pixels + size_t(p.width) * p.height * 4);
}

// The kernels written out from their definitions, in double precision.
double spline36(double t) {
    if (t <= 1) return ((13.0 / 11 * t - 453.0 / 209) * t - 3.0 / 209) * t + 1;
    if (t <= 2) return ((-6.0 / 11 * (t - 1) + 270.0 / 209) * (t - 1) - 156.0 / 209) * (t - 1);
    return ((1.0 / 11 * (t - 2) - 45.0 / 209) * (t - 2) + 26.0 / 209) * (t - 2);
}
double sinc(double u) { return u == 0 ? 1 : std::sin(M_PI * u) / (M_PI * u); }
double lanczos8(double x) { return std::fabs(x) >= 8 ? 0 : sinc(std::fabs(x)) * sinc(std::fabs(x) / 8); }

// Reference resampling of one channel byte at target (i, j).
double reference(const CPicture& s, int filter, double x, double y, int c, double fx, double fy) {
    auto at = [&](int col, int row) {
        col = std::clamp(col, 0, s.width - 1);
        row = std::clamp(row, 0, s.height - 1);
        return double(s.pixels[(size_t(row) * s.width + col) * 4 + c]);
    };
    const int ix = int(x), iy = int(y);
    double sum = 0;
    if (filter == 0) {
        const int bw = int(fx), bh = int(fy);
        if (bw == 0 || bh == 0) return 0;
        for (int r = 0; r < bh; ++r)
            for (int q = 0; q < bw; ++q) sum += at(ix + q, iy + r);
        return sum / (bw * bh);
    }
    const int reach = filter == 1 ? 0 : filter == 2 ? 2 : 8;
    const int taps = filter == 1 ? 2 : filter == 2 ? 6 : 17;
    for (int r = 0; r < taps; ++r)
        for (int q = 0; q < taps; ++q) {
            const int col = ix - reach + q, row = iy - reach + r;
            const double dx = std::fabs(x - col), dy = std::fabs(y - row);
            const double w = filter == 1 ? (1 - dx) * (1 - dy)
                             : filter == 2 ? spline36(dx) * spline36(dy) : lanczos8(dx) * lanczos8(dy);
            sum += at(col, row) * w;
        }
    return std::clamp(sum, 0.0, 255.0);
}

} // namespace

TEST(PictureResize, EveryFilterFollowsItsKernel) {
    struct Case { int filter, sw, sh, tw, th, mode; };
    const Case cases[] = {
        {0, 12, 9, 4, 3, 0}, {0, 12, 9, 6, 4, 2}, {1, 7, 5, 11, 9, 0}, {1, 16, 10, 9, 7, 3},
        {2, 7, 5, 11, 9, 2}, {2, 20, 14, 13, 9, 0}, {3, 9, 6, 14, 10, 2}, {3, 30, 20, 17, 12, 0},
    };
    for (const Case& c : cases) {
        CPicture src, dst;
        ASSERT_TRUE(src.create(c.sw, c.sh));
        fill(src, pattern(c.sw, c.sh, 4, uint32_t(c.filter * 10 + c.sw)));
        src.mode = c.mode;
        ASSERT_TRUE(dst.create(c.tw, c.th));
        std::memset(dst.pixels, 0x5A, size_t(c.tw) * c.th * 4);
        CPicture::resizeStatic(&src, &dst, c.filter);
        EXPECT_EQ(dst.mode, c.mode);
        const double fx = double(c.sw) / c.tw, fy = double(c.sh) / c.th;
        int worst = 0;
        for (int j = 0; j < c.th; ++j)
            for (int i = 0; i < c.tw; ++i)
                for (int ch = 0; ch < 4; ++ch) {
                    const int got = dst.pixels[(size_t(j) * c.tw + i) * 4 + ch];
                    if (ch == 3 && c.mode == 0) {
                        EXPECT_EQ(got, 0x5A); // mode 0: the target's alpha is not written
                        continue;
                    }
                    const double expect = reference(src, c.filter, i * fx, j * fy, ch, fx, fy);
                    worst = std::max(worst, int(std::fabs(got - std::trunc(expect)) + 0.999));
                }
        EXPECT_LE(worst, 1) << "filter " << c.filter << " " << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    }
}

TEST(PictureResize, HandCheckedValues) {
    // Box 4x4 -> 2x2: means of the 2x2 blocks, truncated.
    CPicture src, dst;
    ASSERT_TRUE(src.create(4, 4));
    const uint8_t blue[16] = {0, 1, 10, 20, 2, 2, 30, 41, 100, 100, 7, 7, 100, 101, 7, 8};
    for (int i = 0; i < 16; ++i) src.pixels[i * 4] = blue[i];
    ASSERT_TRUE(dst.create(2, 2));
    CPicture::resizeStatic(&src, &dst, 0);
    EXPECT_EQ(dst.pixels[0], 1);   // (0+1+2+2)/4 = 1.25
    EXPECT_EQ(dst.pixels[4], 25);  // (10+20+30+41)/4 = 25.25
    EXPECT_EQ(dst.pixels[8], 100); // 100.25
    EXPECT_EQ(dst.pixels[12], 7);  // 7.25
    // Box 2x2 -> 4x4 and an unknown filter give 0.
    for (int filter : {0, 9}) {
        CPicture small, big;
        ASSERT_TRUE(small.create(2, 2));
        small.fillRectangle(0, 0, 2, 2, 0xFFFFFF);
        ASSERT_TRUE(big.create(4, 4));
        big.fillRectangle(0, 0, 4, 4, 0x808080);
        CPicture::resizeStatic(&small, &big, filter);
        EXPECT_EQ(big.pixels[5 * 4 + 1], 0) << filter;
        EXPECT_EQ(big.pixels[5 * 4 + 3], 255) << filter; // mode 0: alpha left alone
    }
    // Bilinear sampling exactly on a source pixel gives it unchanged.
    CPicture sampled;
    ASSERT_TRUE(sampled.create(2, 2));
    CPicture::resizeStatic(&src, &sampled, 1);
    EXPECT_EQ(sampled.pixels[4], 10);
    EXPECT_EQ(sampled.pixels[12], 7);
    // Spline36 halfway up a step of 0 -> 255 gives 127 (S(0.5) + S(1.5) + S(2.5) = 0.5).
    CPicture step, up;
    ASSERT_TRUE(step.create(6, 1));
    step.fillRectangle(0, 0, 3, 1, 0x000000);
    step.fillRectangle(3, 0, 6, 1, 0xFFFFFF);
    ASSERT_TRUE(up.create(12, 1));
    CPicture::resizeStatic(&step, &up, 2);
    EXPECT_EQ(up.pixels[5 * 4], 127); // x = 2.5
    EXPECT_EQ(up.pixels[4 * 4], 0);   // x = 2: on the pixel
    EXPECT_EQ(up.pixels[6 * 4], 255);
    CPicture::resizeStatic(&step, &up, 3);
    EXPECT_NEAR(up.pixels[5 * 4], 127, 1);
    EXPECT_EQ(up.pixels[6 * 4], 255);
}

TEST(PictureResize, LanczosWeights) {
    EXPECT_FLOAT_EQ(visGetLanczos8(0.0f), 1.0f);
    EXPECT_EQ(visGetLanczos8(8.0f), 0.0f);
    EXPECT_EQ(visGetLanczos8(100.0f), 0.0f);
    EXPECT_EQ(visGetLanczos8(-3.0f), visGetLanczos8(3.0f));
    EXPECT_NEAR(visGetLanczos8(3.0f), 0.0f, 1e-6);
    EXPECT_NEAR(visGetLanczos8(0.5f), lanczos8(0.5), 1e-6);
    EXPECT_NEAR(visGetLanczos8(-2.25f), lanczos8(2.25), 1e-6);
}

TEST(PictureResize, KeepAspectAndTwoStageSizes) {
    CPicture wide, tall;
    ASSERT_TRUE(wide.create(400, 200));
    ASSERT_TRUE(tall.create(200, 400));
    struct Case { CPicture* src; int w, h, expectW, expectH; };
    for (const Case& c : {Case{&wide, 80, 80, 80, 40}, Case{&tall, 80, 80, 40, 80}}) {
        CPicture* r = c.src->resize(c.w, c.h, 1, true);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, c.expectW);
        EXPECT_EQ(r->height, c.expectH);
        delete r;
    }

    CPicture big;
    ASSERT_TRUE(big.create(1000, 800));
    fill(big, pattern(1000, 800, 4, 3));
    // 1000x800 -> 200x160: one box reduction by 5.
    CPicture* best = big.resizeBest(200, 160, 2);
    CPicture* box = big.resize(200, 160, 0, false);
    ASSERT_TRUE(best && box);
    EXPECT_EQ(bytesOf(*best), bytesOf(*box));
    delete best;
    delete box;
    // 1000x800 -> 300x240: box by 3 to 333x266, then Spline36.
    best = big.resizeBest(300, 240, 2);
    CPicture* third = big.resize(333, 266, 0, false);
    ASSERT_TRUE(best && third);
    CPicture* chain = third->resize(300, 240, 2, false);
    EXPECT_EQ(best->width, 300);
    EXPECT_EQ(best->height, 240);
    EXPECT_EQ(bytesOf(*best), bytesOf(*chain));
    delete best;
    delete third;
    delete chain;
    // At half or more, one resize with the filter.
    best = big.resizeBest(500, 400, 1);
    CPicture* direct = big.resize(500, 400, 1, false);
    EXPECT_EQ(bytesOf(*best), bytesOf(*direct));
    delete best;
    delete direct;
    // Degenerate requests give a 1-pixel side, oversize ones nothing.
    CPicture* tiny = big.resizeBest(0, 0, 2);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->width, 1);
    delete tiny;
    EXPECT_EQ(big.resize(20000, 10, 1, false), nullptr);
}

// The rotation as written from its rule, pixel by pixel and channel by
// channel: target (j, i) samples the source bilinearly at the centre-turned
// point, the four neighbours' bytes times their weights summed in single
// precision in the order (c0, r0), (c0 + 1, r0), (c0, r0 + 1),
// (c0 + 1, r0 + 1), then truncated within 0 ... 255; a neighbour past the
// edge, or a point outside, reads the top-left pixel; circle mode keeps the
// source outside the inscribed circle; a mode-0 source leaves alpha alone.
void rotateByTheRule(const CPicture& src, CPicture& dst, double angle, int circle) {
    const float sn = float(std::sin(angle)), cs = float(std::cos(angle));
    const int w = src.width, h = src.height;
    const float cx = float(w) * 0.5f, cy = float(h) * 0.5f;
    const int channels = src.mode == 0 ? 3 : 4;
    auto at = [](const CPicture& p, int x, int y) { return p.pixels + (size_t(y) * p.width + x) * 4; };
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const float ox = float(j) - cx, oy = float(i) - cy;
            uint8_t* out = at(dst, j, i);
            if (circle == 1 && std::sqrt(ox * ox + oy * oy) >= cx) {
                std::memcpy(out, at(src, j, i), 4);
                continue;
            }
            const float sx = cx + ox * cs + oy * sn, sy = cy - ox * sn + oy * cs;
            if (!(sx > 0 && sx < float(w) && sy > 0 && sy < float(h))) {
                std::memcpy(out, src.pixels, 4);
                continue;
            }
            for (int k = 0; k < channels; ++k) {
                float sum = 0;
                for (int r = int(sy); r <= int(sy) + 1; ++r)
                    for (int c = int(sx); c <= int(sx) + 1; ++c)
                        sum += float((c < w && r < h ? at(src, c, r) : src.pixels)[k]) *
                               ((1.0f - std::fabs(sx - float(c))) * (1.0f - std::fabs(sy - float(r))));
                out[k] = sum <= 0 ? 0 : sum >= 255 ? 255 : uint8_t(sum);
            }
        }
}

// Every byte equals the rule's, on random pictures of odd, even and tiny
// sizes, both kinds of source, with and without circle mode, at angles
// round the circle and beyond it.
TEST(PictureRotate, EveryByteAsTheRuleGivesIt) {
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{9, 9}, std::pair{96, 96}, std::pair{41, 40}})
        for (const int mode : {0, 2})
            for (const int circle : {0, 1})
                for (const double angle : {0.0, 0.3, -1.2, M_PI / 2, 2.0, 3.9, 5.5, 100.0}) {
                    CPicture src, dst, want;
                    ASSERT_TRUE(src.create(w, h) && dst.create(w, h) && want.create(w, h));
                    for (size_t b = 0; b < size_t(w) * h * 4; ++b) src.pixels[b] = uint8_t(next());
                    src.mode = mode;
                    std::memset(dst.pixels, 0x33, size_t(w) * h * 4);
                    std::memset(want.pixels, 0x33, size_t(w) * h * 4);
                    CPicture::rotate(&src, &dst, angle, circle);
                    rotateByTheRule(src, want, angle, circle);
                    ASSERT_EQ(std::memcmp(dst.pixels, want.pixels, size_t(w) * h * 4), 0)
                        << w << "x" << h << " mode " << mode << " circle " << circle << " angle " << angle;
                }
}

TEST(PictureRotate, ZeroAngleCircleModeAndQuarterTurn) {
    const int n = 9;
    CPicture src, dst;
    ASSERT_TRUE(src.create(n, n));
    fill(src, pattern(n, n, 4, 8));
    src.mode = 2;
    ASSERT_TRUE(dst.create(n, n));
    auto px = [](const CPicture& p, int x, int y) {
        return std::vector<uint8_t>(p.pixels + (size_t(y) * p.width + x) * 4, p.pixels + (size_t(y) * p.width + x) * 4 + 4);
    };
    // By 0: a copy, except the first row and column, which get the top-left pixel.
    CPicture::rotate(&src, &dst, 0.0, 0);
    EXPECT_EQ(dst.mode, 2);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) EXPECT_EQ(px(dst, x, y), px(src, (x && y) ? x : 0, (x && y) ? y : 0)) << x << "," << y;
    // Circle mode: outside the inscribed circle the source stays, at any angle.
    CPicture::rotate(&src, &dst, 1.0, 1);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{8, 0}, std::pair{0, 8}, std::pair{8, 8}, std::pair{1, 1}})
        EXPECT_EQ(px(dst, x, y), px(src, x, y));
    // A quarter turn takes target (j, i) from source (i, n - j).
    CPicture::rotate(&src, &dst, M_PI / 2, 0);
    for (int i = 1; i < n; ++i)
        for (int j = 1; j < n; ++j) {
            const std::vector<uint8_t> got = px(dst, j, i), want = px(src, i, n - j);
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1) << j << "," << i;
        }
    // A mode-0 source: interpolated pixels keep the target's alpha.
    src.mode = 0;
    dst.mode = 1;
    std::memset(dst.pixels, 0x33, size_t(n) * n * 4);
    CPicture::rotate(&src, &dst, 0.3, 0);
    EXPECT_EQ(dst.mode, 1);
    EXPECT_EQ(px(dst, 4, 4)[3], 0x33);
    // Mismatched sizes and the same picture draw nothing.
    CPicture other;
    ASSERT_TRUE(other.create(3, 3));
    CPicture::rotate(&src, &other, 1.0, 0);
    CPicture::rotate(&src, &src, 1.0, 0);
}
