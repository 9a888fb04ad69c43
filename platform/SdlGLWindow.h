// SdlGLWindow: a desktop window on SDL2 with the program's one OpenGL 2.1
// compatibility context, which every window shares (the first window makes
// it; later windows draw with the same context made current on them).
//
// Rectangles here are in the desktop's y-up coordinates: the origin is the
// bottom left of the primary screen and y grows upwards, as the front end's
// arithmetic expects; SDL's y-down coordinates stay inside this file.
//
// Main thread only.
#pragma once

#include <SDL.h>

struct tDesktopRect {
    float x = 0, y = 0, width = 0, height = 0;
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
    bool makeCurrent();
    void swap();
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

    SDL_Window* window_ = nullptr;
    static SDL_GLContext context_;
    static int windows_;
};
