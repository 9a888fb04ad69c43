// CPicture OpenGL textures and screen blits. Main thread only, with the
// target's context current and a 2-D projection in target pixels whose origin
// is the top left. Textures are GL_TEXTURE_RECTANGLE_ARB (texel coordinates),
// uploaded as GL_BGRA / GL_UNSIGNED_INT_8_8_8_8_REV, which matches the
// blue, green, red, alpha bytes in memory. A picture larger than the largest
// texture (M = GL_MAX_TEXTURE_SIZE, below 128 counted as 2048) is split into
// strips of at most M rows (or columns), each an ordinary picture.
//
// Blending follows how each mode stores alpha: straight alpha (1, 2) blends
// with SRC_ALPHA; premultiplied colour (3, 4) is added as it is, over the
// target weighted by the stored alpha (mode 3 stores 255 - opacity) or by one
// minus it (mode 4). The scaled blit applies its fade the same way, so a
// mode-3 picture (any loaded picture with soft alpha) fades correctly too.
//
// Every blit notes the target rectangle it covers to the drawn-area recorder
// of the drawing in progress, if any (the window draws collect what changed).
//
// While a window copy draws into its own surface, 1:1 blits are gathered
// into batches of one texture and blending (see Picture.h) and sent as one
// vertex array each: a rasteriser without a GPU pays for every draw call and
// state change, much less for the quads within one. After a flush the state
// is as the skin drawing expects between its primitives: rectangle textures
// on, blending off, colour white.
#include "Picture.h"
#include "PlatformIndependent.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace {

std::atomic<int> gTextureSizeOverride{0};
std::atomic<CPicture::GetCurrentContextFn> gGetCurrentContext{nullptr};
std::atomic<CPicture::MakeCurrentContextFn> gMakeCurrentContext{nullptr};

constexpr int kMinUsableTextureSize = 128;
constexpr int kFallbackTextureSize = 2048;

CPicture::tDrawnArea* gDrawnArea = nullptr; // the recorder of the drawing in progress (main thread)

// llvmpipe's drawing threads (two draw a full frame about as fast as eight).
constexpr const char* kSoftwareRasterThreads = "2";

// A side of a power of two (1 included).
bool powerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Uploads rows [y, y + rows) of a width x height picture into the bound
// rectangle texture, and the texels that pad them: the picture's last column
// again to its right (padWidth) and, with its last row, that row again below
// it (padHeight). A software renderer builds its drawing code for each
// combination of texture sides that are and are not powers of two (they
// matter to its wrapping, which a rectangle texture never does): padded
// this way, every picture's texture has sides that are not, and the blits of
// all pictures in a blending share one piece of drawing code, built once.
// The padding repeats the edge, so a texel at the edge is sampled as with
// clamping (texel for pixel, the padding is never reached).
void uploadRows(const uint8_t* pixels, int width, int height, bool padWidth, bool padHeight, int y, int rows) {
    const size_t rowBytes = size_t(width) * 4;
    const uint8_t* from = pixels + size_t(y) * rowBytes;
    if (padWidth || padHeight) glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, y, width, rows, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, from);
    if (padWidth)
        glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, width, y, 1, rows, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        from + rowBytes - 4);
    if (padHeight && y + rows == height) {
        const uint8_t* last = pixels + size_t(height - 1) * rowBytes;
        glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, height, width, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, last);
        if (padWidth)
            glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, width, height, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                            last + rowBytes - 4);
    }
    if (padWidth || padHeight) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

bool isSplit(unsigned name) {
    return name == CPicture::kTextureHorizontalStrips || name == CPicture::kTextureVerticalStrips;
}

// Blending for a 1:1 blit by the source's transparency mode; the mode-3
// stored alpha is the weight left for the target, and the colour is already
// premultiplied, so it is added as it is.
void setBlendForMode(int mode) {
    switch (mode) {
    case TRANSPARENCY_HOLES:
    case TRANSPARENCY_ALPHA:
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
        break;
    case TRANSPARENCY_PREMULTIPLIED:
        glBlendFunc(GL_ONE, GL_SRC_ALPHA);
        glEnable(GL_BLEND);
        break;
    case TRANSPARENCY_CG_PREMULTIPLIED:
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
        break;
    default:
        glDisable(GL_BLEND);
        break;
    }
}

bool switchesBlendOff(int mode) {
    return mode == TRANSPARENCY_HOLES || mode == TRANSPARENCY_ALPHA || mode == TRANSPARENCY_PREMULTIPLIED;
}

// Modes that blend alike share a class (and so a batch).
int blendClass(int mode) {
    switch (mode) {
    case TRANSPARENCY_HOLES:
    case TRANSPARENCY_ALPHA:
        return 1;
    case TRANSPARENCY_PREMULTIPLIED:
        return 2;
    case TRANSPARENCY_CG_PREMULTIPLIED:
        return 3;
    default:
        return 0;
    }
}

struct tQueuedRect {
    float x1, y1, x2, y2;
};

// A pending batch: quads of one texture and blending, in drawing order.
struct tBlitBatch {
    unsigned texture = 0;
    int blend = 0;                  // blendClass of the sources
    int mode = 0;                   // a mode of that class, for setBlendForMode
    std::vector<float> vertices;    // x, y, s, t for each corner, four corners a quad
    std::vector<tQueuedRect> rects; // the quads' target rectangles
    tQueuedRect bounds{};           // around all of them
};

// The gathering of the main thread. Batches keep their memory from frame to
// frame.
struct tGathering {
    int depth = 0; // begin calls not yet ended
    bool enabled = true;
    bool pixelExact = false;
    std::vector<bool> outerExact; // of the enclosing begins
    std::vector<tBlitBatch> batches;
    size_t used = 0; // batches pending
};
tGathering gGather;

bool overlaps(const tQueuedRect& a, const tQueuedRect& b) {
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// The pending batch a blit of this texture and blending may join: the last
// one of them, when no quad of a batch after it overlaps the blit (that quad
// would then be drawn under the blit instead of over it); none: used.
size_t batchToJoin(unsigned texture, int blend, const tQueuedRect& r) {
    size_t join = gGather.used;
    for (size_t i = gGather.used; i-- > 0;)
        if (gGather.batches[i].texture == texture && gGather.batches[i].blend == blend) {
            join = i;
            break;
        }
    for (size_t i = join + 1; i < gGather.used; ++i) {
        const tBlitBatch& b = gGather.batches[i];
        if (!overlaps(b.bounds, r)) continue;
        for (const tQueuedRect& q : b.rects)
            if (overlaps(q, r)) return gGather.used;
    }
    return join;
}

} // namespace

void CPicture::beginGatheredBlits(bool pixelExact) {
    flushBlitsGL();
    ++gGather.depth;
    gGather.outerExact.push_back(gGather.pixelExact);
    gGather.pixelExact = pixelExact;
}

void CPicture::endGatheredBlits() {
    flushBlitsGL();
    if (gGather.depth == 0) return;
    --gGather.depth;
    gGather.pixelExact = gGather.outerExact.back();
    gGather.outerExact.pop_back();
}

// A pixel leaves the target as it is under the blending of its mode when its
// alpha is 0 (straight alpha; also its colour for mode 4, which is added).
// Mode 3 is left whole: its transparent pixels still set the target's alpha.
void CPicture::noteShownBounds() {
    shownMode_ = mode;
    shown_[0] = 0;
    shown_[1] = 0;
    shown_[2] = width;
    shown_[3] = height;
    if (mode != TRANSPARENCY_HOLES && mode != TRANSPARENCY_ALPHA && mode != TRANSPARENCY_CG_PREMULTIPLIED) return;
    const uint32_t mask = mode == TRANSPARENCY_CG_PREMULTIPLIED ? 0xFFFFFFFFu : 0xFF000000u;
    const uint32_t* p = reinterpret_cast<const uint32_t*>(pixels);
    auto clear = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, p + size_t(y) * size_t(width) + size_t(x), 4);
        return (v & mask) == 0; // bytes B, G, R, A: alpha is the top byte
    };
    auto rowClear = [&](int y, int from, int to) {
        for (int x = from; x < to; ++x)
            if (!clear(x, y)) return false;
        return true;
    };
    int top = 0, bottom = height;
    while (top < bottom && rowClear(top, 0, width)) ++top;
    if (top == bottom) {
        shown_[0] = shown_[1] = shown_[2] = shown_[3] = 0;
        return;
    }
    while (bottom > top + 1 && rowClear(bottom - 1, 0, width)) --bottom;
    auto columnClear = [&](int x) {
        for (int y = top; y < bottom; ++y)
            if (!clear(x, y)) return false;
        return true;
    };
    int left = 0, right = width;
    while (left < right && columnClear(left)) ++left;
    while (right > left + 1 && columnClear(right - 1)) --right;
    shown_[0] = left;
    shown_[1] = top;
    shown_[2] = right;
    shown_[3] = bottom;
}

void CPicture::setGathering(bool on) {
    flushBlitsGL();
    gGather.enabled = on;
}

bool CPicture::gathering() { return gGather.enabled; }

void CPicture::flushBlitsGL() {
    if (gGather.used == 0) return;
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    int blend = -1;
    for (size_t i = 0; i < gGather.used; ++i) {
        tBlitBatch& b = gGather.batches[i];
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, b.texture);
        if (b.blend != blend) {
            setBlendForMode(b.mode);
            blend = b.blend;
        }
        glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), b.vertices.data());
        glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), b.vertices.data() + 2);
        glDrawArrays(GL_QUADS, 0, GLsizei(b.vertices.size() / 4));
        ++blitDrawCalls;
        b.vertices.clear();
        b.rects.clear();
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (blend != 0) glDisable(GL_BLEND);
    gGather.used = 0;
}

void CPicture::flushIfPending() const {
    if (textureName == 0) return;
    for (size_t i = 0; i < gGather.used; ++i)
        if (gGather.batches[i].texture == textureName) {
            flushBlitsGL();
            return;
        }
}

void CPicture::setGLContextFunctions(GetCurrentContextFn getCurrent, MakeCurrentContextFn makeCurrent) {
    gGetCurrentContext.store(getCurrent);
    gMakeCurrentContext.store(makeCurrent);
}

void* CPicture::currentGLContext() {
    GetCurrentContextFn getCurrent = gGetCurrentContext.load();
    return getCurrent != nullptr ? getCurrent() : nullptr;
}

void CPicture::adaptHeapToRenderer() {
    static bool adapted = false;
    if (adapted) return;
    const GLubyte* name = glGetString(GL_RENDERER);
    if (name == nullptr) return;
    adapted = true;
    const std::string renderer(reinterpret_cast<const char*>(name));
    if (renderer.find("llvmpipe") == std::string::npos && renderer.find("softpipe") == std::string::npos &&
        renderer.find("swrast") == std::string::npos)
        return;
    // A frame of a few hundred state changes at 64 KiB each fits the pad.
    keepFreedHeapPad();
}

void CPicture::tDrawnArea::add(float left, float top, float right, float bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return;
    if (!any) {
        x1 = left;
        y1 = top;
        x2 = right;
        y2 = bottom;
        any = true;
        return;
    }
    x1 = std::min(x1, left);
    y1 = std::min(y1, top);
    x2 = std::max(x2, right);
    y2 = std::max(y2, bottom);
}

void CPicture::chooseRendererThreads() { setenv("LP_NUM_THREADS", kSoftwareRasterThreads, 0); }

CPicture::tDrawnArea* CPicture::setDrawnAreaRecorder(tDrawnArea* area) { return std::exchange(gDrawnArea, area); }

void CPicture::noteDrawn(float x1, float y1, float x2, float y2) {
    if (gDrawnArea) gDrawnArea->add(x1, y1, x2, y2);
}

void CPicture::setMaxTextureSizeOverride(int size) { gTextureSizeOverride.store(size); }

int CPicture::maxTextureSize() {
    GLint size = gTextureSizeOverride.load();
    if (size <= 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size < kMinUsableTextureSize ? kFallbackTextureSize : int(size);
}

long CPicture::texturesUploaded = 0;
long CPicture::blitDrawCalls = 0;

void CPicture::generateTextureGL() {
    if (isEmpty()) return;
    flushIfPending(); // the pending blits show what the texture holds now
    ++texturesUploaded;
    const int M = maxTextureSize();
    // Strips from an earlier upload go first (the picture or M may have changed).
    if (!strips.empty() || isSplit(textureName)) destroyTextureGL();
    if (height > M || width > M) {
        const bool horizontal = height > M;
        const int extent = horizontal ? height : width;
        const int count = (extent + M - 1) / M;
        const int ownMode = mode;
        mode = TRANSPARENCY_OPAQUE; // copy every byte into the strips
        for (int k = 0; k < count; ++k) {
            const int part = std::min(M, extent - k * M);
            auto* strip = new CPicture;
            if (!(horizontal ? strip->create(width, part) : strip->create(part, height))) {
                delete strip;
                break;
            }
            if (horizontal) bitblt(strip, 0, 0, width, part, this, 0, k * M);
            else bitblt(strip, 0, 0, part, height, this, k * M, 0);
            strip->mode = ownMode;
            strips.push_back(strip);
        }
        mode = ownMode;
        textureName = horizontal ? kTextureHorizontalStrips : kTextureVerticalStrips;
        uploadPending = false;
        return;
    }
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    const bool existed = textureName != 0;
    if (!existed) glGenTextures(1, &textureName);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, textureName);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // Sides of a power of two get a texel of padding (uploadRows), where the
    // texture stays within the largest size.
    const bool padWidth = powerOfTwo(width) && width < M, padHeight = powerOfTwo(height) && height < M;
    if (existed && textureWidth == float(width) && textureHeight == float(height)) {
        if (uploadChangedRowsOnly && uploaded_.size() == bytes)
            uploadChangedRows();
        else
            uploadRows(pixels, width, height, padWidth, padHeight, 0, height);
    } else {
        if (padWidth || padHeight) {
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width + int(padWidth), height + int(padHeight), 0,
                         GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
            uploadRows(pixels, width, height, padWidth, padHeight, 0, height);
        } else {
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width, height, 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
        }
        textureWidth = float(width);
        textureHeight = float(height);
        uploaded_.clear(); // whatever was kept belongs to the texture before
    }
    if (!uploadChangedRowsOnly) uploaded_.clear();
    else if (uploaded_.size() != bytes) uploaded_.assign(pixels, pixels + bytes);
    noteShownBounds();
    uploadPending = false;
}

// Sends each run of rows that differs from the kept copy, and keeps them.
void CPicture::uploadChangedRows() {
    const size_t rowBytes = size_t(width) * 4;
    const int M = maxTextureSize();
    const bool padWidth = powerOfTwo(width) && width < M, padHeight = powerOfTwo(height) && height < M;
    int y = 0;
    while (y < height) {
        const size_t at = size_t(y) * rowBytes;
        if (std::memcmp(pixels + at, uploaded_.data() + at, rowBytes) == 0) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < height &&
               std::memcmp(pixels + size_t(end) * rowBytes, uploaded_.data() + size_t(end) * rowBytes, rowBytes) != 0)
            ++end;
        uploadRows(pixels, width, height, padWidth, padHeight, y, end - y);
        std::memcpy(uploaded_.data() + at, pixels + at, size_t(end - y) * rowBytes);
        y = end;
    }
}

void CPicture::destroyTextureGL() {
    flushIfPending();
    for (CPicture* strip : strips) delete strip;
    strips.clear();
    if (textureName != 0 && !isSplit(textureName)) {
        GetCurrentContextFn getCurrent = gGetCurrentContext.load();
        MakeCurrentContextFn makeCurrent = gMakeCurrentContext.load();
        void* current = getCurrent != nullptr ? getCurrent() : nullptr;
        if (textureContext != nullptr && makeCurrent != nullptr && current != textureContext) {
            makeCurrent(textureContext);
            glDeleteTextures(1, &textureName);
            makeCurrent(current);
        } else {
            glDeleteTextures(1, &textureName);
        }
    }
    textureName = 0;
    textureWidth = 0;
    textureHeight = 0;
    uploaded_.clear();
}

void CPicture::makeCurrentForBlit(CPicture* target) {
    if (textureContext != target->textureContext) {
        textureName = 0; // the old texture belongs to the other context
        textureWidth = textureHeight = 0;
        uploaded_.clear();
        generateTextureGL();
        textureContext = target->textureContext;
    } else if (textureName == 0 || uploadPending) {
        generateTextureGL();
    }
}

void CPicture::drawStrips(CPicture* target, int x, int y, int w, int h, CPicture* source, int sx, int sy) {
    if (source->strips.empty()) return;
    const bool horizontal = source->textureName == kTextureHorizontalStrips;
    // The strip size the picture was split with.
    const int M = horizontal ? source->strips.front()->height : source->strips.front()->width;
    const int from = horizontal ? sy : sx;
    const int span = horizontal ? h : w;
    if (M <= 0 || span <= 0) return;
    const int first = std::max(0, from / M);
    const int last = std::min(int(source->strips.size()) - 1, (from + span - 1) / M);
    for (int k = first; k <= last; ++k) {
        CPicture* strip = source->strips[size_t(k)];
        if (horizontal) bitbltGL(target, x, y, w, h, strip, sx, sy - k * M);
        else bitbltGL(target, x, y, w, h, strip, sx - k * M, sy);
    }
}

void CPicture::bitbltGL(CPicture* target, int x, int y, int w, int h, CPicture* source, int sx, int sy) {
    if (target == nullptr || source == nullptr || target->isEmpty() || source->isEmpty()) return;
    const int64_t L = std::max<int64_t>({0, -int64_t(sx), -int64_t(x)});
    const int64_t T = std::max<int64_t>({0, -int64_t(sy), -int64_t(y)});
    const int64_t W = std::min<int64_t>({w, int64_t(source->width) - sx, int64_t(target->width) - x}) - L;
    const int64_t H = std::min<int64_t>({h, int64_t(source->height) - sy, int64_t(target->height) - y}) - T;
    const int64_t csx = sx + L, csy = sy + T, cx = x + L, cy = y + T;
    if (W <= 0 || H <= 0) return;
    if (csx >= source->width || csy >= source->height || cx >= target->width || cy >= target->height) return;

    source->makeCurrentForBlit(target);
    if (isSplit(source->textureName)) {
        drawStrips(target, int(cx), int(cy), int(W), int(H), source, int(csx), int(csy));
        return;
    }
    noteDrawn(float(cx), float(cy), float(cx + W), float(cy + H));
    if (gGather.depth > 0 && gGather.enabled) {
        int64_t sx1 = csx, sy1 = csy, sx2 = csx + W, sy2 = csy + H;
        if (gGather.pixelExact && source->shownMode_ == source->mode) {
            // Texel for pixel: what the picture's transparent border would
            // blend leaves the pixels as they are.
            sx1 = std::max<int64_t>(sx1, source->shown_[0]);
            sy1 = std::max<int64_t>(sy1, source->shown_[1]);
            sx2 = std::min<int64_t>(sx2, source->shown_[2]);
            sy2 = std::min<int64_t>(sy2, source->shown_[3]);
            if (sx2 <= sx1 || sy2 <= sy1) return;
        }
        const tQueuedRect r{float(cx + (sx1 - csx)), float(cy + (sy1 - csy)), float(cx + (sx2 - csx)),
                            float(cy + (sy2 - csy))};
        const float s1 = float(sx1), t1 = float(sy1), s2 = float(sx2), t2 = float(sy2);
        const int blend = blendClass(source->mode);
        size_t join = batchToJoin(source->textureName, blend, r);
        if (join == gGather.used) {
            if (gGather.batches.size() == gGather.used) gGather.batches.emplace_back();
            tBlitBatch& b = gGather.batches[gGather.used++];
            b.texture = source->textureName;
            b.blend = blend;
            b.mode = source->mode;
            b.bounds = r;
        }
        tBlitBatch& b = gGather.batches[join];
        b.vertices.insert(b.vertices.end(),
                          {r.x1, r.y1, s1, t1, r.x2, r.y1, s2, t1, r.x2, r.y2, s2, t2, r.x1, r.y2, s1, t2});
        b.rects.push_back(r);
        b.bounds = {std::min(b.bounds.x1, r.x1), std::min(b.bounds.y1, r.y1), std::max(b.bounds.x2, r.x2),
                    std::max(b.bounds.y2, r.y2)};
        return;
    }
    ++blitDrawCalls;
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, source->textureName);
    setBlendForMode(source->mode);
    glBegin(GL_QUADS);
    glTexCoord2i(GLint(csx), GLint(csy));
    glVertex3f(float(cx), float(cy), 0.0f);
    glTexCoord2i(GLint(csx + W), GLint(csy));
    glVertex3f(float(cx + W), float(cy), 0.0f);
    glTexCoord2i(GLint(csx + W), GLint(csy + H));
    glVertex3f(float(cx + W), float(cy + H), 0.0f);
    glTexCoord2i(GLint(csx), GLint(csy + H));
    glVertex3f(float(cx), float(cy + H), 0.0f);
    glEnd();
    if (switchesBlendOff(source->mode)) glDisable(GL_BLEND);
}

void CPicture::bitbltGL(CPicture* target, float x, float y, float w, float h, CPicture* source, float sx1,
                        float sy1, float sx2, float sy2, int fade) {
    if (target == nullptr || source == nullptr || target->isEmpty() || source->isEmpty()) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(sx1) ||
        !std::isfinite(sy1) || !std::isfinite(sx2) || !std::isfinite(sy2))
        return;
    const float sw = float(source->width), shh = float(source->height);
    const float tw = float(target->width), th = float(target->height);
    if (sx2 > sw) w = sw - sx1;
    if (sy2 > shh) h = shh - sy1;
    if (x + w > tw) w = tw - x;
    if (y + h > th) h = th - y;
    if (sx1 < 0) { x -= sx1; w += sx1; sx1 = 0; }
    if (sy1 < 0) { y -= sy1; h += sy1; sy1 = 0; }
    if (x < 0) { sx1 -= x; w += x; x = 0; }
    if (y < 0) { sy1 -= y; h += y; y = 0; }
    if (w < 0 || h < 0 || sx1 >= sw || sy1 >= shh || x >= tw || y >= th) return;

    source->makeCurrentForBlit(target);
    if (isSplit(source->textureName)) {
        // Strips are drawn unscaled and without fade.
        drawStrips(target, int(x), int(y), int(w), int(h), source, int(sx1), int(sy1));
        return;
    }
    noteDrawn(x, y, x + w, y + h);
    flushBlitsGL(); // this one sets its own colour and texture stage
    ++blitDrawCalls;
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, source->textureName);
    const float opacity = float(255 - std::clamp(fade, 0, 255)) / 255.0f;
    const int mode = source->mode;
    if (mode == TRANSPARENCY_PREMULTIPLIED || mode == TRANSPARENCY_CG_PREMULTIPLIED) {
        // Premultiplied colour is added as it is, scaled by the opacity, over
        // the target weighted by one minus the source's opacity. Mode 3 keeps
        // 255 - opacity in its alpha byte, so the texture stage inverts it.
        if (mode == TRANSPARENCY_PREMULTIPLIED) {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PRIMARY_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
        }
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(opacity, opacity, opacity, opacity);
    } else {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1.0f, 1.0f, 1.0f, opacity);
    }
    glEnable(GL_BLEND);
    const int tx1 = int(sx1), ty1 = int(sy1), tx2 = int(std::clamp(sx2, -1e9f, 1e9f)),
              ty2 = int(std::clamp(sy2, -1e9f, 1e9f));
    glBegin(GL_QUADS);
    glTexCoord2i(tx1, ty1);
    glVertex3f(x, y, 0.0f);
    glTexCoord2i(tx2, ty1);
    glVertex3f(x + w, y, 0.0f);
    glTexCoord2i(tx2, ty2);
    glVertex3f(x + w, y + h, 0.0f);
    glTexCoord2i(tx1, ty2);
    glVertex3f(x, y + h, 0.0f);
    glEnd();
    if (mode == TRANSPARENCY_PREMULTIPLIED) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (switchesBlendOff(source->mode)) glDisable(GL_BLEND);
}
