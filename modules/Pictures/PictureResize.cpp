// CPicture resizing (box, bilinear, Spline36, Lanczos-8) and rotation.
//
// Target pixel (i, j) samples the source at (i * fx, j * fy), fx and fy the
// size ratios, stepped by repeated addition from 0 (no half-pixel offset).
// Filters work on the bytes as stored: blue, green and red for a mode-0
// source (the target's alpha is left alone), all four bytes otherwise. Sums
// are single-precision and truncated toward zero. Runs on the caller's thread.
#include "Picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum ResizeFilter { kBox = 0, kBilinear = 1, kSpline36 = 2, kLanczos8 = 3 };

// Spline36 weight of a distance t >= 0.
float spline36(float t) {
    if (t <= 1.0f) return ((1.1818181f * t - 2.167464f) * t - 0.014354067f) * t + 1.0f;
    if (t <= 2.0f) {
        const float u = t - 1.0f;
        return ((-0.54545456f * u + 1.2918661f) * u - 0.7464115f) * u;
    }
    const float u = t - 2.0f;
    return ((0.09090909f * u - 0.215311f) * u + 0.12440191f) * u;
}

float sincSingle(float u) {
    if (u == 0.0f) return 1.0f;
    const float pu = float(M_PI * double(u));
    return float(std::sin(double(pu)) / double(pu));
}

uint8_t clampByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

// One pixel of a rotation: the bytes of the four neighbours times their
// weights, summed in order per channel in single precision, truncated
// within 0 ... 255 (the first `channels` bytes are written). Four channels
// at once where SSE2 is there: each lane does the same operations as one
// channel alone, so the bytes are the same.
inline void rotateSample(const uint8_t* const near[4], const float weight[4], int channels, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const uint8_t* p) {
        int v;
        std::memcpy(&v, p, 4);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
    };
    __m128 sum = _mm_mul_ps(load(near[0]), _mm_set1_ps(weight[0]));
    for (int n = 1; n < 4; ++n) sum = _mm_add_ps(sum, _mm_mul_ps(load(near[n]), _mm_set1_ps(weight[n])));
    // The sums are finite: clamped to 0 ... 255 and truncated, as clampByte does.
    const __m128i v = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, zero), zero));
    std::memcpy(out, &packed, size_t(channels));
#else
    for (int k = 0; k < channels; ++k) {
        float sum = 0;
        for (int n = 0; n < 4; ++n) sum += float(near[n][k]) * weight[n];
        out[k] = clampByte(sum);
    }
#endif
}

struct Sampler {
    const CPicture* src;
    int channels; // 3 for a mode-0 source, else 4

    const uint8_t* at(int col, int row) const {
        col = std::clamp(col, 0, src->width - 1);
        row = std::clamp(row, 0, src->height - 1);
        return src->pixels + (size_t(row) * size_t(src->width) + size_t(col)) * 4;
    }

    // Separable kernel over taps columns/rows starting at (c0, r0).
    template <int Taps>
    void kernel(int c0, int r0, const float* wx, const float* wy, uint8_t* out) const {
        float sum[4] = {0, 0, 0, 0};
        for (int r = 0; r < Taps; ++r) {
            for (int c = 0; c < Taps; ++c) {
                const float w = wy[r] * wx[c];
                const uint8_t* p = at(c0 + c, r0 + r);
                for (int k = 0; k < channels; ++k) sum[k] += float(p[k]) * w;
            }
        }
        for (int k = 0; k < channels; ++k) out[k] = clampByte(sum[k]);
    }
};

} // namespace

float visGetLanczos8(float x) {
    const float t = std::fabs(x);
    if (t >= 8.0f) return 0.0f;
    return sincSingle(t) * sincSingle(t / 8.0f);
}

void CPicture::resizeStatic(CPicture* source, CPicture* target, int filter) {
    if (source == nullptr || target == nullptr || source->isEmpty() || target->isEmpty()) return;
    const Sampler s{source, source->mode == TRANSPARENCY_OPAQUE ? 3 : 4};
    const double fx = double(source->width) / double(target->width);
    const double fy = double(source->height) / double(target->height);
    const int bw = int(fx), bh = int(fy);
    const float boxWeight = (bw > 0 && bh > 0) ? 1.0f / float(bw * bh) : 0.0f;
    double y = 0.0;
    for (int j = 0; j < target->height; ++j, y += fy) {
        const int iy = int(y);
        uint8_t* out = target->pixels + size_t(j) * size_t(target->width) * 4;
        double x = 0.0;
        for (int i = 0; i < target->width; ++i, x += fx, out += 4) {
            const int ix = int(x);
            switch (filter) {
            case kBox: {
                if (boxWeight == 0.0f) {
                    for (int k = 0; k < s.channels; ++k) out[k] = 0;
                    break;
                }
                float sum[4] = {0, 0, 0, 0};
                for (int r = 0; r < bh; ++r)
                    for (int c = 0; c < bw; ++c) {
                        const uint8_t* p = s.at(ix + c, iy + r);
                        for (int k = 0; k < s.channels; ++k) sum[k] += float(p[k]) * boxWeight;
                    }
                for (int k = 0; k < s.channels; ++k) out[k] = clampByte(sum[k]);
                break;
            }
            case kBilinear: {
                float wx[2], wy[2];
                for (int c = 0; c < 2; ++c) wx[c] = float(1.0 - std::fabs(x - double(ix + c)));
                for (int r = 0; r < 2; ++r) wy[r] = float(1.0 - std::fabs(y - double(iy + r)));
                s.kernel<2>(ix, iy, wx, wy, out);
                break;
            }
            case kSpline36: {
                float wx[6], wy[6];
                for (int c = 0; c < 6; ++c) wx[c] = spline36(float(std::fabs(x - double(ix - 2 + c))));
                for (int r = 0; r < 6; ++r) wy[r] = spline36(float(std::fabs(y - double(iy - 2 + r))));
                s.kernel<6>(ix - 2, iy - 2, wx, wy, out);
                break;
            }
            case kLanczos8: {
                float wx[17], wy[17];
                for (int c = 0; c < 17; ++c) wx[c] = visGetLanczos8(float(std::fabs(x - double(ix - 8 + c))));
                for (int r = 0; r < 17; ++r) wy[r] = visGetLanczos8(float(std::fabs(y - double(iy - 8 + r))));
                s.kernel<17>(ix - 8, iy - 8, wx, wy, out);
                break;
            }
            default:
                for (int k = 0; k < s.channels; ++k) out[k] = 0;
                break;
            }
        }
    }
    target->mode = source->mode;
    target->uploadPending = true;
}

CPicture* CPicture::resize(int w, int h, int filter, bool keepAspect) {
    if (keepAspect && !isEmpty()) {
        const double k = double(w) / double(width);
        if (double(h) / k > double(height)) h = int(double(height) * k);
        else w = int(double(width) * (double(h) / double(height)));
    }
    auto* result = new CPicture;
    if (!result->create(w, h)) {
        delete result;
        return nullptr;
    }
    resizeStatic(this, result, filter);
    return result;
}

CPicture* CPicture::resizeBest(int w, int h, int filter) {
    if (isEmpty() || w < 1) return resize(w, h, filter, false);
    const float r = float(w) / float(width);
    if (r >= 0.5f) return resize(w, h, filter, false);
    const int n = std::max(1, int(1.0f / r));
    const int iw = width / n, ih = height / n;
    if (iw == w && ih == h) return resize(w, h, kBox, false);
    CPicture* intermediate = resize(iw, ih, kBox, false);
    if (intermediate == nullptr) return nullptr;
    CPicture* result = intermediate->resize(w, h, filter, false);
    delete intermediate;
    return result;
}

void CPicture::rotate(CPicture* source, CPicture* target, double angle, int circle) {
    if (source == nullptr || target == nullptr || source->isEmpty() || target->width != source->width ||
        target->height != source->height || source == target)
        return;
    const float sn = float(std::sin(angle)), cs = float(std::cos(angle));
    const float cx = float(source->width) * 0.5f, cy = float(source->height) * 0.5f;
    const int w = source->width, h = source->height;
    const int channels = source->mode == TRANSPARENCY_OPAQUE ? 3 : 4;
    const uint8_t* topLeft = source->pixels;
    const size_t stride = size_t(w) * 4;
    for (int i = 0; i < h; ++i) {
        const float oy = float(i) - cy;
        uint8_t* out = target->pixels + size_t(i) * stride;
        const uint8_t* same = source->pixels + size_t(i) * stride;
        for (int j = 0; j < w; ++j, out += 4, same += 4) {
            const float ox = float(j) - cx;
            if (circle == 1 && std::sqrt(ox * ox + oy * oy) >= cx) {
                std::copy_n(same, 4, out);
                continue;
            }
            const float sx = cx + ox * cs + oy * sn;
            const float sy = cy - ox * sn + oy * cs;
            if (!(sx > 0.0f && sx < float(w) && sy > 0.0f && sy < float(h))) {
                std::copy_n(topLeft, 4, out);
                continue;
            }
            // Bilinear: the four neighbours, each weighted by its closeness
            // in x times its closeness in y, summed in this order.
            const int c0 = int(sx), r0 = int(sy);
            const float x0 = 1.0f - std::fabs(sx - float(c0)), x1 = 1.0f - std::fabs(sx - float(c0 + 1));
            const float y0 = 1.0f - std::fabs(sy - float(r0)), y1 = 1.0f - std::fabs(sy - float(r0 + 1));
            const uint8_t* p00 = source->pixels + size_t(r0) * stride + size_t(c0) * 4;
            // A neighbour past the last column or row reads the top-left pixel.
            const bool right = c0 + 1 < w, below = r0 + 1 < h;
            const uint8_t* near[4] = {p00, right ? p00 + 4 : topLeft, below ? p00 + stride : topLeft,
                                      right && below ? p00 + stride + 4 : topLeft};
            const float weight[4] = {x0 * y0, x1 * y0, x0 * y1, x1 * y1};
            rotateSample(near, weight, channels, out);
        }
    }
    if (channels == 4) target->mode = source->mode;
    target->uploadPending = true;
}
