// SkinDrawTarget: the persistent offscreen drawing surface of one shown
// window copy, an OpenGL framebuffer object with a colour texture in the
// context that was current when it was made. Keeping it from frame to frame
// lets a frame draw only the changed objects over the last frame's pixels,
// also when the desktop window itself is double-buffered; the front end puts
// the texture on screen.
//
// Main thread, with the window's GL context current.
#pragma once

#include <cstdint>
#include <vector>

class SkinDrawTarget {
public:
    SkinDrawTarget() = default;
    ~SkinDrawTarget();
    SkinDrawTarget(const SkinDrawTarget&) = delete;
    SkinDrawTarget& operator=(const SkinDrawTarget&) = delete;

    // Makes (or re-makes at a new size) the framebuffer of width x height
    // pixels. Its pixels are not set yet (fresh): the window's first full draw
    // clears them or covers them itself. False when GL cannot give one.
    bool ensure(int width, int height);
    // True from ensure until the first clear.
    bool fresh() const { return fresh_; }
    // Binds it for drawing with a projection of skinWidth x skinHeight units,
    // origin top left; the previous framebuffer, viewport and projection are
    // kept for unbind.
    void bind(float skinWidth, float skinHeight);
    void unbind();
    bool bound() const { return bound_; }
    // While bound: every pixel (within the scissor, when it is on) set to the
    // colour word 0x00BBGGRR with alpha 0, the bytes an opaque fill of the
    // whole surface leaves. A rasteriser without a GPU clears at a fraction
    // of the cost of shading a quad over the surface.
    void clear(uint32_t color);
    // Its pixels as blue, green, red, alpha, top row first.
    std::vector<uint8_t> readPixels();

    // Where a point of the current frame (the units of the current projection
    // and model view) falls on the bound framebuffer: window pixels with the
    // origin at the bottom left, as the viewport counts them.
    struct tFrameMapping {
        double projection[16], modelView[16];
        int viewport[4];
        void toPixels(double x, double y, double* px, double* py) const;
    };
    static tFrameMapping currentMapping();

    // Binds of any target since start (benchmarks).
    static long binds;

    int width() const { return width_; }
    int height() const { return height_; }
    unsigned texture() const { return texture_; }

private:
    void release();

    unsigned framebuffer_ = 0;
    unsigned texture_ = 0;
    int width_ = 0, height_ = 0;
    int previousFramebuffer_ = 0;
    int previousViewport_[4] = {0, 0, 0, 0};
    bool bound_ = false;
    bool fresh_ = false;
};
