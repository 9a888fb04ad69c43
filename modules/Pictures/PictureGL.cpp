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

} // namespace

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

void CPicture::generateTextureGL() {
    if (isEmpty()) return;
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
    if (existed && textureWidth == float(width) && textureHeight == float(height)) {
        if (uploadChangedRowsOnly && uploaded_.size() == bytes)
            uploadChangedRows();
        else
            glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                            pixels);
    } else {
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     pixels);
        textureWidth = float(width);
        textureHeight = float(height);
        uploaded_.clear(); // whatever was kept belongs to the texture before
    }
    if (!uploadChangedRowsOnly) uploaded_.clear();
    else if (uploaded_.size() != bytes) uploaded_.assign(pixels, pixels + bytes);
    uploadPending = false;
}

// Sends each run of rows that differs from the kept copy, and keeps them.
void CPicture::uploadChangedRows() {
    const size_t rowBytes = size_t(width) * 4;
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
        glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, y, width, end - y, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        pixels + at);
        std::memcpy(uploaded_.data() + at, pixels + at, size_t(end - y) * rowBytes);
        y = end;
    }
}

void CPicture::destroyTextureGL() {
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
