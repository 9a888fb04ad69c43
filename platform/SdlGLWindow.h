// SdlGLWindow: a desktop window on SDL2 with the program's one OpenGL 2.1
// compatibility context, which every window shares (the first window makes
// it; later windows draw with the same context made current on them).
//
// Desktop rectangles here are in the desktop's y-up coordinates: the origin
// is the bottom left of the primary screen and y grows upwards, as the front
// end's arithmetic expects; SDL's y-down coordinates stay inside this file.
// Pixel rectangles of a drawable have their origin at its top left.
//
// Main thread only.
#pragma once

#include <SDL.h>

#include <vector>

struct tDesktopRect {
    float x = 0, y = 0, width = 0, height = 0;
};

// A rectangle of a window's drawable in pixels, origin at its top left.
struct tPixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class SdlGLWindow {
public:
    SdlGLWindow() = default;
    ~SdlGLWindow();
    SdlGLWindow(const SdlGLWindow&) = delete;
    SdlGLWindow& operator=(const SdlGLWindow&) = delete;

    // Opens a hidden window of the given frame (y-up); borderless windows
    // have no title bar or frame. False with SDL's error printed when SDL or
    // the GL context cannot be had.
    bool create(const char* title, const tDesktopRect& frame, bool borderless);
    void show();
    // Makes the shared context current on this window (its back buffer bound).
    // With the software GL drivers each switch of windows costs an X round
    // trip and the window's back buffer written again: `madeCurrent` counts
    // the calls, so that a window shown and not changing is seen not to.
    bool makeCurrent();
    long madeCurrent = 0;
    void swap();
    // Puts the back buffer on screen. Where the platform can copy parts of
    // the back buffer to the window (GLX_MESA_copy_sub_buffer), only the
    // given rectangles are copied and the back buffer keeps every pixel, so
    // the next frame needs to draw only what changes on it; elsewhere the
    // buffers are swapped and the back buffer holds nothing afterwards.
    void present(const std::vector<tPixelRect>& rects);
    // While presents are held, present() only notes the rectangles it is
    // given; releasePresents() puts them on the screen. A window whose first
    // frame is drawn before it is shown holds that frame's present until it
    // is mapped: the display server keeps no pixels of a window that is not
    // mapped, so a frame put there earlier would leave the window black
    // until the next one.
    void holdPresents() { presentsHeld_ = true; }
    void releasePresents();
    // True when the back buffer holds the whole frame last presented, so a
    // present may draw and copy only what changed since.
    bool keepsBackBuffer() const;
    // True when the next present must cover the whole drawable even if
    // nothing changed: right after a size change (the frame swapped then was
    // drawn into the buffer of the old size), and where the back buffer is
    // kept, until it holds a whole frame again.
    bool needsWholePresent() const;
    tDesktopRect frame() const;
    void setFrame(const tDesktopRect& frame);
    void minimize();
    void setTitle(const char* title);
    // The drawable size in pixels.
    void drawableSize(int* width, int* height) const;
    SDL_Window* sdlWindow() const { return window_; }
    Uint32 id() const { return window_ ? SDL_GetWindowID(window_) : 0; }

    // The usable part of the primary screen (less panels and docks), y-up.
    static tDesktopRect visibleFrame();
    // The shared context (null before the first window).
    static SDL_GLContext sharedContext() { return context_; }
    // Lets pictures find and switch to the context that owns their textures.
    static void installPictureHooks();

private:
    static int primaryHeight();
    static void findPartialCopy();

    SDL_Window* window_ = nullptr;
    int presentedWidth_ = 0, presentedHeight_ = 0; // drawable size at the last present
    bool backBufferKept_ = false; // the back buffer holds the whole last frame
    bool resized_ = false;        // the last present swapped for a new drawable size
    bool presentsHeld_ = false;
    std::vector<tPixelRect> heldRects_; // what the held presents would have put on the screen
    static SDL_GLContext context_;
    static int windows_;
};
