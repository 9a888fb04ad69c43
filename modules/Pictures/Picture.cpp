// CPicture buffer, fills, software blits and the drawing view over the pixels.
// Loading and saving live in PictureCodecs.cpp, OpenGL in PictureGL.cpp,
// resizing and rotation in PictureResize.cpp.
#include "Picture.h"

#include <algorithm>
#include <cstring>
#include <new>

// Owns a picture's pixel array and does the software drawing on it: solid fills, clipped blits
// that combine by the source's mode, and conversion in place between straight and premultiplied
// alpha. Both ways of making a buffer pass through close(), so the old pixels, drawing view and
// size are gone before new ones are set. The drawing view shares the pixel pointer instead of
// copying, so the two are released together. Drawing calls on an empty picture return without
// effect.
CPicture::CPicture() = default;

CPicture::~CPicture() {
    close();
    for (CPicture* strip : strips) delete strip;
    strips.clear();
}

// Up to 2^20 pixels pass whatever the data. Beyond that the data must justify the size: 16384 x
// 16384 at 4096 pixels per byte needs at least 65536 bytes.
bool CPicture::sizeFitsData(int64_t w, int64_t h, uint64_t dataBytes, uint64_t pixelsPerByte) {
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
    const uint64_t pixels = uint64_t(w) * uint64_t(h); // at most 2^28
    // dataBytes is capped so that the product cannot overflow.
    return pixels <= uint64_t(kFreePixels) || pixels <= std::min<uint64_t>(dataBytes, uint64_t(1) << 32) * pixelsPerByte;
}

bool CPicture::createUnset(int w, int h) {
    close();
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (w > kMaxPictureSide || h > kMaxPictureSide) return false;
    const size_t bytes = size_t(w) * size_t(h) * 4; // at most 2^30: no overflow
    pixels = new (std::nothrow) uint8_t[bytes];
    if (pixels == nullptr) return false;
    // The size is set only after the allocation succeeds, so a failure leaves the empty state that
    // close() made.
    width = w;
    height = h;
    mode = TRANSPARENCY_OPAQUE;
    return true;
}

bool CPicture::create(int w, int h) {
    if (!createUnset(w, h)) return false;
    // Uses the members, not the arguments, because createUnset raises small sides to 1: create(0,
    // 5) fills 1 x 5 pixels, 20 bytes.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // New pixels are opaque black, so a picture whose loader writes no alpha
    // still shows when drawn with blending (the scaled screen blit). The first
    // pixel is copied in doubling blocks.
    static const uint8_t kOpaqueBlack[4] = {0, 0, 0, 255};
    std::memcpy(pixels, kOpaqueBlack, 4);
    for (size_t done = 4; done < bytes;) {
        // The block never exceeds what is already filled, so source and destination cannot
        // overlap. For 12 bytes, done goes 4, 8, 12.
        const size_t n = std::min(done, bytes - done);
        std::memcpy(pixels + done, pixels, n);
        done += n;
    }
    return true;
}

void CPicture::close() {
    destroyTextureGL();
    delete context_;
    context_ = nullptr;
    delete[] pixels;
    pixels = nullptr;
    width = 0;
    height = 0;
    mode = TRANSPARENCY_OPAQUE;
}

void CPicture::fillRectangle(int x1, int y1, int x2, int y2, uint32_t color, uint8_t alpha) {
    if (isEmpty()) return;
    const int left = std::max(std::min(x1, x2), 0);
    const int right = std::min(std::max(x1, x2), width);
    const int top = std::max(std::min(y1, y2), 0);
    const int bottom = std::min(std::max(y1, y2), height);
    if (left >= right || top >= bottom) return;
    // The word's high colour byte is blue, so 0x00112233 is stored as 0x11, 0x22, 0x33, then
    // alpha.
    const uint8_t bgra[4] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), alpha};
    const size_t rowBytes = size_t(width) * 4;
    uint8_t* first = pixels + size_t(top) * rowBytes + size_t(left) * 4;
    for (int x = left; x < right; ++x) std::memcpy(first + size_t(x - left) * 4, bgra, 4);
    const size_t spanBytes = size_t(right - left) * 4;
    for (int y = top + 1; y < bottom; ++y) std::memcpy(first + size_t(y - top) * rowBytes, first, spanBytes);
}

// Alpha 255 is opaque in mode 2, but in mode 3 that stored byte stands for zero opacity.
void CPicture::fillRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
    fillRectangle(x1, y1, x2, y2, color, 255);
}

void CPicture::bitblt(CPicture* target, int x, int y, int w, int h, CPicture* source, int sx, int sy) {
    if (target == nullptr || source == nullptr || target->isEmpty() || source->isEmpty()) return;
    // Clip against both pictures; 64-bit sums so extreme arguments cannot overflow.
    const int64_t cutL = std::max<int64_t>({0, -int64_t(sx), -int64_t(x)});
    const int64_t cutT = std::max<int64_t>({0, -int64_t(sy), -int64_t(y)});
    // With x = -5, w = 20, sx = 0 and both pictures 100 wide, cutL is 5 and W is 15: source
    // columns 5 to 19 land on target columns 0 to 14.
    const int64_t W = std::min<int64_t>({w, int64_t(source->width) - sx, int64_t(target->width) - x}) - cutL;
    const int64_t H = std::min<int64_t>({h, int64_t(source->height) - sy, int64_t(target->height) - y}) - cutT;
    if (W <= 0 || H <= 0) return;
    const int srcMode = source->mode;
    // Mode 4 has no software blend, so such a source draws nothing.
    if (srcMode < 0 || srcMode > 3) return;
    const size_t sRow = size_t(source->width) * 4, tRow = size_t(target->width) * 4;
    const uint8_t* s = source->pixels + size_t(sy + cutT) * sRow + size_t(sx + cutL) * 4;
    uint8_t* d = target->pixels + size_t(y + cutT) * tRow + size_t(x + cutL) * 4;
    for (int64_t row = 0; row < H; ++row, s += sRow, d += tRow) {
        if (srcMode == TRANSPARENCY_OPAQUE) {
            // Copies alpha too, while the other modes leave the target's alpha alone. memmove
            // permits overlap within a row when both pictures are the same.
            std::memmove(d, s, size_t(W) * 4);
            continue;
        }
        for (int64_t i = 0; i < W; ++i) {
            const uint8_t* sp = s + i * 4;
            uint8_t* dp = d + i * 4;
            const unsigned a = sp[3];
            switch (srcMode) {
            case TRANSPARENCY_HOLES:
                if (a != 0) { dp[0] = sp[0]; dp[1] = sp[1]; dp[2] = sp[2]; }
                break;
            case TRANSPARENCY_ALPHA:
                // The weights a + 1 and 255 - a add up to 256, so the sum fits a byte after the
                // shift and a = 255 gives the source colour exactly.
                for (int c = 0; c < 3; ++c) dp[c] = uint8_t((sp[c] * (a + 1) + dp[c] * (255 - a)) >> 8);
                break;
            default: // premultiplied: stored alpha is the weight left for the target
                // Needs no clamp as long as each colour is at most 255 minus the stored alpha,
                // which premultiply() ensures.
                for (int c = 0; c < 3; ++c) dp[c] = uint8_t(((dp[c] * a) >> 8) + sp[c]);
                break;
            }
        }
    }
}

// The picture keeps ownership of the view and returns the same one until close(). Null also means
// the allocation failed.
tPictureContext* CPicture::getCGContextRef() {
    if (context_ != nullptr) return context_;
    if (isEmpty()) return nullptr;
    context_ = new (std::nothrow) tPictureContext;
    if (context_ == nullptr) return nullptr;
    context_->pixels = pixels;
    context_->width = width;
    context_->height = height;
    context_->stride = width * 4;
    return context_;
}

// The mode is not checked, so a second call would scale the colours again. Colour 200 with alpha
// 127 becomes 100, with 128 stored as alpha.
void CPicture::premultiply() {
    if (isEmpty()) return;
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = pixels + i * 4;
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * (a + 1)) >> 8);
        p[3] = uint8_t(255 - a);
    }
    mode = TRANSPARENCY_PREMULTIPLIED;
}

void CPicture::unpremultiply() {
    if (isEmpty()) return;
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = pixels + i * 4;
        const unsigned a = 255u - p[3];
        p[3] = uint8_t(a);
        // Colour 100 with a = 127 returns to 200, but bits lost in premultiply() stay lost: 201
        // also comes back as 200, and fully transparent pixels come back black.
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255u, (p[c] * 256u) / (a + 1)));
    }
    mode = TRANSPARENCY_ALPHA;
}
