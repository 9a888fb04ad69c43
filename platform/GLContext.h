// GLContext: an offscreen OpenGL compatibility context (EGL, surfaceless, on
// Mesa llvmpipe when there is no GPU) with a colour framebuffer object of a
// chosen size, for drawing and reading back without any display. Tests and
// headless tools use it; windows get their contexts from the desktop layer.
//
// Main thread (or the one thread that created it): makeCurrent() binds the
// context and its framebuffer and sets a 2-D projection in pixels with the
// origin at the top left, as the picture and skin drawing code expects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GLContext {
public:
    GLContext() = default;
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Creates the context and a width x height RGBA8 framebuffer. False with
    // error() set when EGL or OpenGL cannot give one.
    bool create(int width, int height);
    // Binds the context and the framebuffer, sets viewport and projection.
    bool makeCurrent();
    // Clears the framebuffer to one colour (bytes blue, green, red, alpha).
    void clear(uint8_t blue, uint8_t green, uint8_t red, uint8_t alpha);
    // The framebuffer's pixels as blue, green, red, alpha bytes, top row first.
    std::vector<uint8_t> readPixels();

    void* handle() const { return context_; } // the EGL context, for CPicture::textureContext
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& error() const { return error_; }

    // Installs the context lookup and switch that CPicture uses to delete a
    // texture in the context that owns it.
    static void installPictureHooks();
    // The context current on this thread (null when none).
    static void* currentHandle();

private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    unsigned framebuffer_ = 0;
    unsigned colorBuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::string error_;
};
