// FramePresenter: puts what a frame drew on a desktop window. Each skin
// window copy draws into its persistent offscreen target (SkinDrawTarget);
// the presenter copies the targets to the window's back buffer and the back
// buffer to the screen, and only when something changed:
//  - a tick that drew nothing presents nothing (no copy, no swap);
//  - where the window keeps its back buffer (SdlGLWindow::keepsBackBuffer),
//    only the rectangles the copies report as changed (SkinWindow::damage)
//    are copied, clipped by the scissor, and only those go to the screen;
//  - everything is presented again when asked (the first frame, an expose,
//    a resize), when the set of copies, a place or a size changed, and on
//    every change where the back buffer is not kept.
// A presenter belongs to one desktop window and remembers what it showed.
//
// Main thread, with the window's GL context current.
#pragma once

#include <vector>

#include "FrontEndBridge.h"
#include "SdlGLWindow.h"

class FramePresenter {
public:
    using tCopy = frontend::tDrawnCopy; // the copies in drawing order

    // Presents the copies on `window` (view of width x height pixels) over
    // the given background colour; `everything` asks for the whole view.
    // True when something was put on screen.
    bool present(SdlGLWindow& window, const std::vector<tCopy>& copies, bool everything, int width, int height,
                 const float background[4]);

    // Whether present() with these arguments would put anything on screen.
    // Needs no GL context: a caller may skip making the window current.
    bool wouldPresent(const SdlGLWindow& window, const std::vector<tCopy>& copies, bool everything, int width,
                      int height) const;

    // The platform lost the window's pixels: the next present puts all of it
    // on screen again (from the targets, which still hold them).
    void invalidate() { shown_.clear(); shownWidth_ = shownHeight_ = 0; }

    // Presentations so far, those that covered the whole view, and the
    // copies' targets drawn into the window for them (tests, benchmarks).
    long presented = 0, presentedWhole = 0, copiesDrawn = 0;

private:
    struct tShown {
        SkinWindow* window;
        int player;
        tPixelRect place;
        unsigned texture;
        bool operator==(const tShown&) const;
    };
    std::vector<tShown> shownOf(const std::vector<tCopy>& copies) const;
    std::vector<tShown> shown_; // the copies of the last presentation
    int shownWidth_ = 0, shownHeight_ = 0;
};
