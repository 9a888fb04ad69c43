// MainView: the shell of the program window. It owns the borderless main
// window and runs the main thread's one frame loop: SDL_WaitEventTimeout up
// to the next deadline, the events that came, then a tick every 1/30 s (or
// 1/25 s while the core lowers the interface's frame rate under load). A tick
// draws every attached skin window copy (only its changed objects, into its
// persistent target), updates the core, puts what changed on screen
// (FramePresenter: nothing at all when nothing was drawn), and serves the
// core's requests (popup list, dialog, minimise, quit, badge). Between ticks
// the loop sleeps in the wait. It calls the core only through the bridge
// (FrontEndBridge.h).
//
// A question the core waits for (DialogShell.h) runs the same loop nested
// (waitFor): frames, the core's update, controllers' queued calls and the
// separate windows go on, only the question's window takes presses, moves
// and keys (releases reach every window), and the requests that could close
// what waits (dialogs, popup list, minimise, quit) stay pending until it is
// answered. A quit asked meanwhile ends the wait and is served after it.
// Notices open once the window has been drawn twice.
//
// Main thread only. Other threads reach the main thread through the skin
// interface's queue, which posts the wake-up event this loop waits on.
#pragma once

#include <functional>
#include <vector>

#include "FramePresenter.h"
#include "SdlGLWindow.h"
#include "SdlInput.h"

// The main window's new frame (y-up desktop coordinates) for a requested
// size and move, or false when nothing changes. The first change puts the
// window at the top of the visible frame, centred, and sets
// firstResizeFinished; the top edge never rises above the visible frame.
bool computeMainFrame(const tDesktopRect& frame, const tDesktopRect& visible, float width, float height,
                      float moveTop, float moveLeft, bool& firstResizeFinished, tDesktopRect& result);

class MainView {
public:
    MainView() = default;
    ~MainView();
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;

    // Opens the main window (1280 x 500 at first; the first frame loads the
    // skin and sizes the window to it before it draws) and registers the wake-up event. False when there is no
    // display or no GL context.
    bool awake();
    // Runs the frame loop until the program quits or keepGoing (asked after
    // every tick) says no. Returns the exit status.
    int run(const std::function<bool()>& keepGoing = {});
    // The frame loop nested until done() (asked after every event and tick)
    // or a quit; input only for the SDL window `inputWindow`. False, without
    // running, inside a frame's drawing (the skin draws there).
    bool waitFor(const std::function<bool()>& done, Uint32 inputWindow);

    void singleStep();
    void drawRect();
    void changeSize(float width, float height, float moveTop, float moveLeft);
    // The window's size for the skin's bounds and zoom (the playlist made
    // shorter or narrower where the screen is smaller), moved as asked.
    void fitToSkin(float moveTop, float moveLeft);
    void handleEvent(const SDL_Event& event);
    // Frame interval in ms, following the interface's frame rate.
    double intervalMs() const;

    SdlGLWindow window;
    FramePresenter presenter; // what the frames drew, to the screen
    bool running = true;
    int exitStatus = 0;
    long ticks = 0;
    bool inited = false;
    bool resizing = false;
    bool firstResizeFinished = false;
    bool isDirty = true;
    float newWidth = 0, newHeight = 0;
    // Posted by other threads: runs the queued calls (code 0), or draws a
    // frame at once (kWakeToDraw).
    Uint32 wakeEvent = 0;
    static constexpr Sint32 kWakeToDraw = 1;
    SdlInput input; // mouse, wheel and keys of the main window to the skin

private:
    void applicationWillTerminate();
    void dispatchEvent(const SDL_Event& event);
    void drawFrame(); // drawRect's work
    // Events and ticks until stop() (asked after every event and tick).
    void loop(const std::function<bool()>& stop);
    // False for an input event of a window other than the waiting question's
    // (releases always pass).
    bool takesInput(const SDL_Event& event) const;

    bool shown_ = false;
    int framesShown_ = 0;                // frames drawn since the window was shown (up to 2)
    bool drawing_ = false;               // inside drawRect
    std::vector<Uint32> waitingWindows_; // the windows of the questions waited for, innermost last
    bool quitWhileWaiting_ = false;      // a quit came while a question waited
    bool frameAsked_ = false;            // a wake asked for a frame before the next tick
};
