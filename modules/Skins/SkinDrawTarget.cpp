// Offscreen drawing surface of a window copy (see SkinDrawTarget.h).
#define GL_GLEXT_PROTOTYPES 1
#include "SkinDrawTarget.h"

#include "Picture.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

// Redirects OpenGL drawing into a framebuffer backed by a texture, puts the earlier target back
// afterwards, and reads the pixels out. ensure has to succeed first, because bind returns at once
// without a framebuffer, and clear acts only between bind and unbind. bind saves the previous
// framebuffer and viewport in members and the matrices on GL's stacks, where unbind finds them.
// bind, clear and readPixels first flush the blits CPicture has gathered, so these keep their
// place in the drawing order.
SkinDrawTarget::~SkinDrawTarget() { release(); }

void SkinDrawTarget::release() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
    width_ = height_ = 0;
}

bool SkinDrawTarget::ensure(int width, int height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Compared after the clamping, so a request for 0 x 0 matches an existing 1 x 1 surface.
    if (framebuffer_ && width == width_ && height == height_) return true;
    // Released before the bindings are queried: deleting a bound texture or framebuffer resets its
    // binding to 0, so no deleted name is saved and bound again below.
    release();
    GLint previousTexture = 0, previousFramebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Put on screen texel for pixel: the nearest texel is the exact one.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Null data allocates storage with undefined contents, hence fresh_ below. Level 0 is enough
    // because the minifying filter uses no mipmaps.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    if (!complete) {
        release();
        return false;
    }
    // Recorded only on success; after a failure release has left names and sizes at 0, so the next
    // call tries again.
    width_ = width;
    height_ = height;
    fresh_ = true;
    return true;
}

long SkinDrawTarget::binds = 0;

void SkinDrawTarget::bind(float skinWidth, float skinHeight) {
    // A second bind must not get through, or it would save this target's own framebuffer as the
    // previous one.
    if (!framebuffer_ || bound_) return;
    CPicture::flushBlitsGL(); // what was gathered belongs to the framebuffer bound now
    ++binds;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer_);
    glGetIntegerv(GL_VIEWPORT, previousViewport_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are swapped so that y grows downwards: y = 0 lands on the top edge of the
    // viewport.
    glOrtho(0, skinWidth, skinHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    bound_ = true;
    // One unit a pixel when the surface is the skin's size.
    CPicture::beginGatheredBlits(float(width_) == skinWidth && float(height_) == skinHeight);
}

void SkinDrawTarget::unbind() {
    if (!bound_) return;
    // Gathering ends while this target's framebuffer and matrices are still in place, the reverse
    // of the order in bind.
    CPicture::endGatheredBlits();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer_));
    glViewport(previousViewport_[0], previousViewport_[1], previousViewport_[2], previousViewport_[3]);
    bound_ = false;
}

void SkinDrawTarget::clear(uint32_t color) {
    if (!bound_) return;
    CPicture::flushBlitsGL();
    fresh_ = false;
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128/255 and blue 1.
    glClearColor(float(color & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                 float((color >> 16) & 0xFF) / 255.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<uint8_t> SkinDrawTarget::readPixels() {
    std::vector<uint8_t> pixels;
    if (!framebuffer_) return pixels;
    CPicture::flushBlitsGL();
    pixels.resize(size_t(width_) * size_t(height_) * 4);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // Rows must be packed without gaps for the stride used below. With an alignment of 8, a 3
    // pixel row of 12 bytes would take 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    // GL rows run bottom-up; the program's pictures top-down.
    const size_t stride = size_t(width_) * 4;
    std::vector<uint8_t> row(stride);
    // Swaps rows from the outside in. With height 5, rows 0 and 4 then 1 and 3 change places, and
    // row 2 stays.
    for (int y = 0; y < height_ / 2; ++y) {
        uint8_t* a = pixels.data() + size_t(y) * stride;
        uint8_t* b = pixels.data() + size_t(height_ - 1 - y) * stride;
        std::copy(a, a + stride, row.begin());
        std::copy(b, b + stride, a);
        std::copy(row.begin(), row.end(), b);
    }
    return pixels;
}

SkinDrawTarget::tFrameMapping SkinDrawTarget::currentMapping() {
    tFrameMapping m{};
    glGetIntegerv(GL_VIEWPORT, m.viewport);
    glGetDoublev(GL_PROJECTION_MATRIX, m.projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, m.modelView);
    return m;
}

// Applies both matrices, the perspective divide and the viewport. With a 200 x 100 viewport at 0,
// 0 and bind's projection for the same size, (50, 25) becomes (-0.5, 0.5) and then pixel (50, 75),
// counted from the bottom.
void SkinDrawTarget::tFrameMapping::toPixels(double x, double y, double* px, double* py) const {
    // Column-major matrices: eye = modelView * (x, y, 0, 1), clip = projection * eye.
    const double* m = modelView;
    const double* p = projection;
    const double ex = m[0] * x + m[4] * y + m[12], ey = m[1] * x + m[5] * y + m[13];
    const double ez = m[2] * x + m[6] * y + m[14], ew = m[3] * x + m[7] * y + m[15];
    const double cx = p[0] * ex + p[4] * ey + p[8] * ez + p[12] * ew;
    const double cy = p[1] * ex + p[5] * ey + p[9] * ez + p[13] * ew;
    const double cw = p[3] * ex + p[7] * ey + p[11] * ez + p[15] * ew;
    const double nx = cw != 0 ? cx / cw : cx, ny = cw != 0 ? cy / cw : cy;
    *px = viewport[0] + (nx + 1) * 0.5 * viewport[2];
    *py = viewport[1] + (ny + 1) * 0.5 * viewport[3];
}
