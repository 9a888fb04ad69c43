// Desktop windows with the shared GL context (see SdlGLWindow.h).
#include "SdlGLWindow.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Picture.h"

SDL_GLContext SdlGLWindow::context_ = nullptr;
int SdlGLWindow::windows_ = 0;

namespace {

SDL_Window* gLastWindow = nullptr; // a window the shared context can be made current on

constexpr Uint64 kVisibleFrameLifetimeMs = 1000; // how long a read usable frame is used

// glXCopySubBufferMESA, when the context is a GLX one that offers it; null
// otherwise (other platforms, other drivers): windows then swap.
using CopySubBufferFn = void (*)(Display*, GLXDrawable, int, int, int, int);
CopySubBufferFn gCopySubBuffer = nullptr;

void* currentContext() { return SDL_GL_GetCurrentContext(); }

void makeContextCurrent(void* context) {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (!window) window = gLastWindow;
    if (window && context) SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context));
}

} // namespace

int SdlGLWindow::primaryHeight() {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) != 0) return 0;
    return bounds.y + bounds.h;
}

tDesktopRect SdlGLWindow::visibleFrame() {
    // Asking costs a round trip to the X server (the work area property), and
    // the frame loop asks every tick: the answer is kept for a second, as
    // long as the screen keeps its bounds.
    static tDesktopRect kept;
    static SDL_Rect keptBounds;
    static Uint64 keptAt = 0;
    static bool valid = false;
    const Uint64 now = SDL_GetTicks64();
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(0, &bounds) != 0) valid = false;
    if (valid && now - keptAt < kVisibleFrameLifetimeMs && bounds.x == keptBounds.x && bounds.y == keptBounds.y &&
        bounds.w == keptBounds.w && bounds.h == keptBounds.h)
        return kept;
    keptBounds = bounds;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
        valid = false;
        return {};
    }
    const int screenHeight = primaryHeight();
    kept = {float(usable.x), float(screenHeight - (usable.y + usable.h)), float(usable.w), float(usable.h)};
    keptAt = now;
    valid = true;
    return kept;
}

SdlGLWindow::~SdlGLWindow() {
    if (!window_) return;
    if (gLastWindow == window_) gLastWindow = nullptr;
    if (--windows_ == 0 && context_) {
        SDL_GL_MakeCurrent(window_, nullptr);
        SDL_GL_DeleteContext(context_);
        context_ = nullptr;
    }
    SDL_DestroyWindow(window_);
}

bool SdlGLWindow::create(const char* title, const tDesktopRect& frame, bool borderless) {
    if (window_) return true;
    if (!context_) CPicture::chooseRendererThreads(); // before the driver starts
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0); // compatibility: immediate mode
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // Nothing is drawn with a depth test: without a depth buffer a software
    // renderer neither allocates nor clears one (4 MB at 1280x800).
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    const int w = frame.width < 1 ? 1 : int(frame.width);
    const int h = frame.height < 1 ? 1 : int(frame.height);
    const int y = primaryHeight() - (int(frame.y) + h);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (borderless) flags |= SDL_WINDOW_BORDERLESS;
    window_ = SDL_CreateWindow(title, int(frame.x), y, w, h, flags);
    if (!window_) {
        std::fprintf(stderr, "vellmix: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    if (!context_) {
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) {
            std::fprintf(stderr, "vellmix: no OpenGL 2.1 context: %s\n", SDL_GetError());
            SDL_DestroyWindow(window_);
            window_ = nullptr;
            return false;
        }
    }
    ++windows_;
    gLastWindow = window_;
    if (!makeCurrent()) return false;
    if (windows_ == 1) {
        findPartialCopy();
        CPicture::adaptHeapToRenderer();
    }
    return true;
}

void SdlGLWindow::findPartialCopy() {
    gCopySubBuffer = nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0 || !glXGetCurrentContext()) return;
    Display* display = glXGetCurrentDisplay();
    if (!display) return;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions || !std::strstr(extensions, "GLX_MESA_copy_sub_buffer")) return;
    gCopySubBuffer = reinterpret_cast<CopySubBufferFn>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
}

bool SdlGLWindow::keepsBackBuffer() const { return gCopySubBuffer != nullptr && backBufferKept_; }

bool SdlGLWindow::needsWholePresent() const { return resized_ || (gCopySubBuffer != nullptr && !backBufferKept_); }

void SdlGLWindow::present(const std::vector<tPixelRect>& rects) {
    if (presentsHeld_) {
        heldRects_.insert(heldRects_.end(), rects.begin(), rects.end());
        if (rects.empty()) heldRects_.push_back({}); // a present asked for, even of nothing
        return;
    }
    if (!makeCurrent()) return;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    Display* display = gCopySubBuffer ? glXGetCurrentDisplay() : nullptr;
    const GLXDrawable drawable = display ? glXGetCurrentDrawable() : 0;
    // The driver learns a new drawable size only at a swap: the first
    // present after a size change swaps, and the back buffer it gets then is
    // new (nothing kept) until a present covers all of it again.
    if (!display || !drawable || width != presentedWidth_ || height != presentedHeight_) {
        SDL_GL_SwapWindow(window_);
        resized_ = width != presentedWidth_ || height != presentedHeight_;
        presentedWidth_ = width;
        presentedHeight_ = height;
        backBufferKept_ = false;
        return;
    }
    resized_ = false;
    for (const tPixelRect& r : rects) {
        const int x = std::max(0, r.x), y = std::max(0, r.y);
        const int right = std::min(width, r.x + r.width), bottom = std::min(height, r.y + r.height);
        if (right <= x || bottom <= y) continue;
        if (x == 0 && y == 0 && right == width && bottom == height) backBufferKept_ = true;
        // GLX counts rows from the bottom.
        gCopySubBuffer(display, drawable, x, height - bottom, right - x, bottom - y);
    }
}

void SdlGLWindow::releasePresents() {
    if (!presentsHeld_) return;
    presentsHeld_ = false;
    if (heldRects_.empty()) return;
    std::vector<tPixelRect> rects;
    rects.swap(heldRects_);
    present(rects);
}

void SdlGLWindow::show() {
    if (window_) SDL_ShowWindow(window_);
}

bool SdlGLWindow::makeCurrent() {
    if (!window_ || !context_) return false;
    gLastWindow = window_;
    ++madeCurrent;
    return SDL_GL_MakeCurrent(window_, context_) == 0;
}

void SdlGLWindow::swap() {
    if (window_) SDL_GL_SwapWindow(window_);
}

tDesktopRect SdlGLWindow::frame() const {
    if (!window_) return {};
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    return {float(x), float(primaryHeight() - (y + h)), float(w), float(h)};
}

void SdlGLWindow::setFrame(const tDesktopRect& frame) {
    if (!window_) return;
    const int w = frame.width < 1 ? 1 : int(frame.width);
    const int h = frame.height < 1 ? 1 : int(frame.height);
    SDL_SetWindowSize(window_, w, h);
    SDL_SetWindowPosition(window_, int(frame.x), primaryHeight() - (int(frame.y) + h));
}

void SdlGLWindow::minimize() {
    if (window_) SDL_MinimizeWindow(window_);
}

void SdlGLWindow::setTitle(const char* title) {
    if (window_) SDL_SetWindowTitle(window_, title);
}

void SdlGLWindow::drawableSize(int* width, int* height) const {
    if (window_) SDL_GL_GetDrawableSize(window_, width, height);
}

void SdlGLWindow::installPictureHooks() { CPicture::setGLContextFunctions(currentContext, makeContextCurrent); }
