// A line drawing kept as a texture of frame pixels (see SkinLineCache.h).
#define GL_GLEXT_PROTOTYPES 1
#include "SkinLineCache.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>

#include "Picture.h"
#include "SkinDrawTarget.h"

namespace {

// Raised only around the paint callback in draw(). It is one flag for the whole program, so line
// primitives can ask through the static painting() without knowing which cache is being filled.
bool gLineCachePainting = false;

} // namespace

bool SkinLineCache::painting() { return gLineCachePainting; }

// Colour is weighted by source alpha, which leaves it premultiplied in the texture, while alpha
// itself uses GL_ONE so coverage adds up as "over". Two lines that each half cover a pixel give
// 0.5 + 0.5 * (1 - 0.5) = 0.75. With plain glBlendFunc the source alpha would be multiplied by
// itself and the coverage would come out too low.
void SkinLineCache::blendLinesKeepingCoverage() {
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

SkinLineCache::~SkinLineCache() {
    // The texture can only be deleted in its own context; when another is
    // current (or none) it goes with its context.
    if (texture_ != 0 && context_ != nullptr && CPicture::currentGLContext() == context_)
        glDeleteTextures(1, &texture_);
}

bool SkinLineCache::draw(CPicture* target, double x, double y, double w, double h, double margin,
                         const std::vector<double>& key, const std::function<void()>& paint) {
    // A draw() made from inside a paint callback is refused too: the inner caller then draws its
    // lines directly, and they land in the outer cache's texture.
    if (!target || target->isEmpty() || !target->textureContext || gLineCachePainting) return false;
    CPicture::flushBlitsGL(); // drawn before this, under the state it changes
    CPicture::noteDrawn(float(x - margin), float(y - margin), float(x + w + margin), float(y + h + margin));
    const SkinDrawTarget::tFrameMapping mapping = SkinDrawTarget::currentMapping();
    const GLint* vp = mapping.viewport;
    const GLdouble* proj = mapping.projection;
    const GLdouble* model = mapping.modelView;
    // True although nothing is drawn: with an empty viewport there is nothing to show, so the
    // caller has no reason to draw directly.
    if (vp[2] <= 0 || vp[3] <= 0) return true;

    // The drawing's pixels on the frame, whole pixels, inside the viewport.
    double left = 1e300, right = -1e300, bottom = 1e300, top = -1e300;
    // All four corners are mapped and their extremes taken, because the mapping may flip an axis
    // and then the smallest y is not the lowest pixel.
    for (const double cx : {x - margin, x + w + margin})
        for (const double cy : {y - margin, y + h + margin}) {
            double wx = 0, wy = 0;
            mapping.toPixels(cx, cy, &wx, &wy);
            left = std::min(left, wx);
            right = std::max(right, wx);
            bottom = std::min(bottom, wy);
            top = std::max(top, wy);
        }
    // This has to come before the casts below: converting a NaN or an infinity to int is
    // undefined.
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(bottom) || !std::isfinite(top)) return false;
    // Rounding goes outward so that partly covered edge pixels are kept, then the viewport clips
    // the result. Edges at 10.3 and 20.2 become pixels 10 to 21, a texture 11 wide.
    const int px0 = std::max(vp[0], int(std::floor(left))), px1 = std::min(vp[0] + vp[2], int(std::ceil(right)));
    const int py0 = std::max(vp[1], int(std::floor(bottom))), py1 = std::min(vp[1] + vp[3], int(std::ceil(top)));
    if (px1 <= px0 || py1 <= py0) return true;  // nothing of it on the frame
    const int pw = px1 - px0, ph = py1 - py0;

    // What the pixels depend on: the caller's key and the frame's mapping.
    std::vector<double> full(key);
    // The matrices, the viewport and the corner pixel are compared exactly, so even a shift by a
    // fraction of a pixel repaints: the smoothed edges would fall differently.
    full.insert(full.end(), proj, proj + 16);
    full.insert(full.end(), model, model + 16);
    full.insert(full.end(), {double(vp[0]), double(vp[1]), double(vp[2]), double(vp[3]), double(px0), double(py0)});

    void* context = target->textureContext;
    if (context_ != context) {
        // Forgotten without glDeleteTextures, since the same number may name an unrelated texture
        // in the context that is current now.
        texture_ = 0;  // the old one belongs to the other context
        context_ = context;
    } else if (texture_ != 0 && !glIsTexture(texture_)) {
        texture_ = 0;  // a new context with the old one's handle
    }

    if (texture_ == 0 || full != key_ || pw != width_ || ph != height_) {
        GLint previousFramebuffer = 0, previousTexture = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &previousTexture);
        // Storage is made anew only for a missing texture or another size; a change of key alone
        // repaints into the existing one.
        if (texture_ == 0 || pw != width_ || ph != height_) {
            if (texture_ == 0) glGenTextures(1, &texture_);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture_);
            // Nearest filtering hands each texel over unchanged; the blit is one to one and needs
            // no smoothing.
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, pw, ph, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            width_ = pw;
            height_ = ph;
        }
        // The caller's binding comes back before painting, so the callback sees the texture state
        // it would see on the frame.
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, GLuint(previousTexture));
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, texture_, 0);
        const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            // These three groups hold everything changed up to the pop: viewport, scissor test,
            // clear colour and the blend state that the painted lines set.
            glPushAttrib(GL_VIEWPORT_BIT | GL_SCISSOR_BIT | GL_COLOR_BUFFER_BIT);
            // The scissor box is given in frame pixels and would cut both the clear and the lines
            // at the wrong place in the texture.
            glDisable(GL_SCISSOR_TEST);
            // The frame's pixel (px0, py0) is the texture's (0, 0).
            glViewport(vp[0] - px0, vp[1] - py0, vp[2], vp[3]);
            // Transparent black is the neutral start for premultiplied "over": untouched texels
            // leave the frame as it is.
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            gLineCachePainting = true;
            paint();
            gLineCachePainting = false;
            glPopAttrib();
            ++paints_;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previousFramebuffer));
        glDeleteFramebuffers(1, &framebuffer);
        // Without a usable framebuffer the texture holds no drawing. Dropping it together with the
        // key makes the next call try again from the start.
        if (!complete) {
            glDeleteTextures(1, &texture_);
            texture_ = 0;
            key_.clear();
            return false;
        }
        // Stored only after a successful paint, so a matching key implies that the texture holds
        // that drawing.
        key_ = std::move(full);
    }

    // One texel per pixel, in window coordinates.
    glMatrixMode(GL_PROJECTION);
    // The frame's own matrices are saved and replaced by a projection in which one unit is one
    // pixel, so the quad's corners can be given as px0 to px1 and py0 to py1.
    glPushMatrix();
    glLoadIdentity();
    glOrtho(vp[0], vp[0] + vp[2], vp[1], vp[1] + vp[3], -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture_);
    // The texture's colour is already multiplied by its coverage, so it is added whole;
    // GL_SRC_ALPHA here would darken the line edges.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    // White at full alpha, because a texture environment that modulates would otherwise tint the
    // blit with the last colour set.
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // Rectangle textures are addressed in texels, hence pw and ph instead of 1 at the far corners.
    glTexCoord2i(0, 0);
    glVertex2i(px0, py0);
    glTexCoord2i(pw, 0);
    glVertex2i(px1, py0);
    glTexCoord2i(pw, ph);
    glVertex2i(px1, py1);
    glTexCoord2i(0, ph);
    glVertex2i(px0, py1);
    glEnd();
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    return true;
}
