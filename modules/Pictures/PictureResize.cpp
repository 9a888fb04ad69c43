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
    auto pixel = [&](const CPicture* p, int col, int row) {
        return p->pixels + (size_t(row) * size_t(p->width) + size_t(col)) * 4;
    };
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            uint8_t* out = pixel(target, j, i);
            const float ox = float(j) - cx, oy = float(i) - cy;
            if (circle == 1 && std::sqrt(ox * ox + oy * oy) >= cx) {
                std::copy_n(pixel(source, j, i), 4, out);
                continue;
            }
            const float sx = cx + ox * cs + oy * sn;
            const float sy = cy - ox * sn + oy * cs;
            if (!(sx > 0.0f && sx < float(w) && sy > 0.0f && sy < float(h))) {
                std::copy_n(topLeft, 4, out);
                continue;
            }
            const int c0 = int(sx), r0 = int(sy);
            float sum[4] = {0, 0, 0, 0};
            for (int r = r0; r <= r0 + 1; ++r) {
                for (int c = c0; c <= c0 + 1; ++c) {
                    const float weight = (1.0f - std::fabs(sx - float(c))) * (1.0f - std::fabs(sy - float(r)));
                    // A neighbour past the last column or row reads the top-left pixel.
                    const uint8_t* p = (c < w && r < h) ? pixel(source, c, r) : topLeft;
                    for (int k = 0; k < channels; ++k) sum[k] += float(p[k]) * weight;
                }
            }
            for (int k = 0; k < channels; ++k) out[k] = clampByte(sum[k]);
        }
    }
    if (channels == 4) target->mode = source->mode;
    target->uploadPending = true;
}
