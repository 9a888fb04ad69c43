// SkinLineCache: a line drawing kept as a texture of the frame's own pixels,
// for drawings that stay the same for many frames (an equaliser's response
// curve changes only when a knob moves). A rasteriser without a GPU pays for
// every smoothed line each frame; with the cache a frame costs one blit.
//
// The drawing is painted once through the skin interface's line primitives
// into an offscreen texture that covers the drawing's pixels on the frame,
// with the frame's own projection shifted by whole pixels, so each line lands
// on the same pixels with the same coverage. Colour and coverage are kept
// premultiplied ("over" is associative), so blitting the texture over the
// frame gives what drawing the lines on it one by one gives. Only lines (and
// blended drawing like them) may be painted: opaque fills keep no coverage.
//
// Main thread, with the frame's GL context current.
#pragma once

#include <functional>
#include <vector>

class CPicture;

class SkinLineCache {
public:
    SkinLineCache() = default;
    ~SkinLineCache();
    SkinLineCache(const SkinLineCache&) = delete;
    SkinLineCache& operator=(const SkinLineCache&) = delete;

    // Puts on the frame what `paint` draws inside the rectangle x, y, w, h
    // (frame units) widened by `margin` units on each side. `paint` runs only
    // when `key` differs from the last call's, the frame's mapping to pixels
    // changed or the texture is gone. False (nothing drawn) when the frame is
    // not a GL frame or GL gives no offscreen surface: the caller then draws
    // directly.
    bool draw(CPicture* target, double x, double y, double w, double h, double margin, const std::vector<double>& key,
              const std::function<void()>& paint);

    // True while a cache is being painted: the line primitives then keep
    // coverage in the alpha channel.
    static bool painting();
    // The line blend while painting: colour as on the frame, coverage
    // accumulated "over" in alpha.
    static void blendLinesKeepingCoverage();

    // Times `paint` ran (tests).
    int paints() const { return paints_; }

private:
    unsigned texture_ = 0;
    void* context_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<double> key_;
    int paints_ = 0;
};
