// The program window and the frame loop (see MainView.h).
#include "MainView.h"

#include <GL/gl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DialogShell.h"
#include "DragDrop.h"
#include "FFmpegLibraries.h"
#include "FFmpegWarmUp.h"
#include "InputBridge.h"
#include "FrontEndBridge.h"
#include "PlatformIndependent.h"
#include "SeparateWindows.h"
#include "Skin.h"
#include "SkinFrontEnd.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "StallReport.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"

namespace {

constexpr float kFirstWidth = 1280, kFirstHeight = 500; // before the first frame knows the skin
constexpr const char* kTitle = "Vellmix";

// Heap the first frame takes on a software renderer, whose textures and
// targets live there: the copies' targets, the skin's textures and the
// vertex data, some 25 MiB of the main thread's heap at 1280x800.
constexpr size_t kFirstFrameHeap = 24 << 20;

// Maps in `bytes` of the main heap's top pad at once, in one call to the
// kernel, for the main thread's coming allocations. Each 4 KiB page
// otherwise costs a page fault when first written, and on some machines
// (virtual ones) a fault costs tens of microseconds against about one for
// the same page mapped in ahead. The heap keeps its freed top (the pad that
// keepFreedHeapPad sets on a software renderer: 32 MiB, blocks from 4 MiB
// on mapped by themselves), so the pages stay for the allocations after.
void mapInHeapPad(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator keeps no heap pad of glibc's.
    (void)bytes;
    return;
#endif
    constexpr int kTopPad = 32 << 20, kMapThreshold = 4 << 20; // as keepFreedHeapPad sets them
    keepFreedHeapPad();
    bytes = std::min(bytes, size_t(kTopPad) - (size_t(1) << 20));
    // The block from the heap's top, not mapped by itself; freed, it stays
    // there as part of the pad.
    mallopt(M_MMAP_THRESHOLD, kTopPad);
    void* block = std::malloc(bytes);
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    if (!block) return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    // Kernels before 5.14 refuse it: the pages then come one fault at a time.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)end;
#endif
    std::free(block);
}

// True when the current context draws in software (Mesa's llvmpipe or
// softpipe), keeping its textures in the process's heap.
bool softwareRenderer() {
    const GLubyte* name = glGetString(GL_RENDERER);
    if (!name) return false;
    const std::string renderer(reinterpret_cast<const char*>(name));
    return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
           renderer.find("swrast") != std::string::npos;
}

} // namespace

bool computeMainFrame(const tDesktopRect& frame, const tDesktopRect& visible, float width, float height,
                      float moveTop, float moveLeft, bool& firstResizeFinished, tDesktopRect& result) {
    const float h = std::min(height, visible.height);
    if (frame.width == width && frame.height == h && moveTop == 0 && moveLeft == 0) return false;
    result.x = frame.x + moveLeft;
    result.y = frame.y - moveTop + (frame.height - h); // the top edge stays; a positive moveTop moves down
    result.width = width;
    result.height = h;
    if (!firstResizeFinished) {
        result.y = visible.y + visible.height - h;
        result.x = visible.x + 0.5f * visible.width - 0.5f * width;
        firstResizeFinished = true;
    }
    if (result.y > visible.y + visible.height - h) result.y = visible.y + visible.height - h;
    return true;
}

MainView::~MainView() {
    frontend::destroyStuff();
    // Before the process's exit, which must not meet a library half opened.
    ffmpeglibraries::stopBackgroundLoad();
    dialogs::hooks().waitFor = nullptr;
    dialogs::removeAlertService();
}

bool MainView::awake() {
    wakeEvent = SDL_RegisterEvents(1);
    // The display server's own key events, which SdlInput follows beside SDL's.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    const tDesktopRect visible = SdlGLWindow::visibleFrame();
    tDesktopRect first{visible.x + 0.5f * (visible.width - kFirstWidth), 0, kFirstWidth,
                       std::min(kFirstHeight, visible.height > 0 ? visible.height : kFirstHeight)};
    first.y = visible.y + visible.height - first.height;
    if (!window.create(kTitle, first, true)) return false;
    input.windowId = window.id();
    SdlGLWindow::installPictureHooks();
    separatewindows::install(&window);
    // Calls queued by other threads (controllers) wake the loop at once;
    // a song list filled on its thread asks for a frame at once.
    const Uint32 type = wakeEvent;
    frontend::interfaceReady = [type](VellmixSkinInterface* ui) {
        ui->startFileDrag = frontend::startFileDrag;
        ui->wakeMainThread = [type] {
            SDL_Event event{};
            event.type = type;
            SDL_PushEvent(&event);
        };
        if (frontend::vlx)
            frontend::vlx->drawFrameSoon = [type] {
                SDL_Event event{};
                event.type = type;
                event.user.code = kWakeToDraw;
                SDL_PushEvent(&event);
            };
    };
    // The core's questions and notices in windows of ours, which the frames
    // keep drawing.
    dialogs::installAlertService();
    dialogs::hooks().waitFor = [this](const std::function<bool()>& done, unsigned inputWindow) {
        return waitFor(done, Uint32(inputWindow));
    };
    resizing = false;
    newWidth = newHeight = 0;
    changeSize(kFirstWidth, kFirstHeight, 0, 0);
    firstResizeFinished = false;
    isDirty = true;
    return true;
}

double MainView::intervalMs() const {
    float rate = frontend::interface ? frontend::interface->targetFrameRate : 30.0f;
    if (rate < 1) rate = 30.0f;
    return 1000.0 / double(rate);
}

int MainView::run(const std::function<bool()>& keepGoing) {
    long asked = ticks;
    loop([&] {
        if (!keepGoing || ticks == asked) return false;
        asked = ticks;
        return !keepGoing();
    });
    return exitStatus;
}

bool MainView::waitFor(const std::function<bool()>& done, Uint32 inputWindow) {
    if (drawing_ || !running) return false;
    waitingWindows_.push_back(inputWindow);
    loop([&] { return done() || quitWhileWaiting_; });
    waitingWindows_.pop_back();
    // The quit asked meanwhile, once nothing waits any more.
    if (waitingWindows_.empty() && quitWhileWaiting_) {
        quitWhileWaiting_ = false;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return true;
}

void MainView::loop(const std::function<bool()>& stop) {
    double deadline = timeGetExactTime();
    while (running && !stop()) {
        double now = timeGetExactTime();
        // A frame asked for by a wake comes now; the ticks go on from it at
        // the frame rate (other events wait for the next tick).
        if (frameAsked_) {
            frameAsked_ = false;
            deadline = std::min(deadline, now);
        }
        if (now < deadline) {
            SDL_Event event;
            const int wait = std::max(1, int(deadline - now + 0.999));
            if (SDL_WaitEventTimeout(&event, wait)) {
                handleEvent(event);
                while (running && !stop() && SDL_PollEvent(&event)) handleEvent(event);
            }
            continue;
        }
        singleStep();
        if (!running || stop()) break;
        deadline += intervalMs();
        now = timeGetExactTime();
        if (deadline < now - intervalMs()) deadline = now; // after a stall, no burst of catch-up ticks
        SDL_Event event;
        while (running && !stop() && SDL_PollEvent(&event)) handleEvent(event);
    }
}

void MainView::applicationWillTerminate() {
    frontend::destroyStuff();
    running = false;
}

bool MainView::takesInput(const SDL_Event& event) const {
    if (waitingWindows_.empty()) return true;
    Uint32 window = 0;
    switch (event.type) {
    // Releases end what was pressed before the question came (the press
    // that asked it among them): they reach every window.
    case SDL_MOUSEBUTTONUP:
    case SDL_KEYUP: return true;
    case SDL_MOUSEBUTTONDOWN: window = event.button.windowID; break;
    case SDL_MOUSEMOTION: window = event.motion.windowID; break;
    case SDL_MOUSEWHEEL: window = event.wheel.windowID; break;
    case SDL_KEYDOWN: window = event.key.windowID; break;
    case SDL_TEXTINPUT: window = event.text.windowID; break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: window = event.drop.windowID; break;
    default: return true; // not input
    }
    return window == waitingWindows_.back();
}

void MainView::handleEvent(const SDL_Event& event) {
    if (event.type == wakeEvent) {
        if (event.user.code == kWakeToDraw) frameAsked_ = true;
        else if (frontend::interface && !drawing_) frontend::interface->runQueuedCalls();
        return;
    }
    if (!waitingWindows_.empty()) {
        // A question waits: a quit is kept for later, other windows' input dropped.
        const bool closesMain = event.type == SDL_WINDOWEVENT && event.window.windowID == window.id() &&
                                event.window.event == SDL_WINDOWEVENT_CLOSE;
        if (event.type == SDL_QUIT || closesMain) {
            quitWhileWaiting_ = true;
            return;
        }
        if (!takesInput(event)) {
            if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
            return;
        }
    }
    // A release ends a drag of files inside the program: the files drop
    // under the pointer before the release itself is passed on.
    const bool release = event.type == SDL_MOUSEBUTTONUP;
    if (release) dragdrop::beforeRelease(event, &window);
    if (event.type == SDL_MOUSEBUTTONDOWN) dragdrop::endFileDrag();
    dispatchEvent(event);
    if (release) dragdrop::endFileDrag();
}

void MainView::dispatchEvent(const SDL_Event& event) {
    if (separatewindows::handleEvent(event)) return; // events of the separate windows
    switch (event.type) {
    case SDL_QUIT:
        applicationWillTerminate();
        break;
    case SDL_WINDOWEVENT:
        if (event.window.windowID != window.id()) break;
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) applicationWillTerminate();
        // The platform lost the window's pixels; the copies' targets still
        // hold them, so they are presented again without drawing anew.
        else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) presenter.invalidate();
        break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
        if (event.drop.windowID == window.id()) {
            dragdrop::tDropTarget target;
            target.window = window.sdlWindow();
            target.drop = frontend::loadSong;
            target.release = [](float x, float y) {
                frontend::doMouseClick(x, frontend::screenHeight - y, true, SKINBUTTON_NONE, 0);
            };
            dragdrop::handleDropEvent(event, target);
        } else if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) {
            SDL_free(event.drop.file);
        }
        break;
    default:
        input.handleEvent(event);
        break;
    }
}

void MainView::singleStep() {
    ++ticks;
    if (frontend::interface) frontend::interface->runQueuedCalls();
    drawRect();
    if (StallWatch* watch = mainStallWatch()) {
        watch->beat();
        if (shown_) watch->phase("running");
    }
    if (!running) return;
    separatewindows::drawAll(); // the separate windows, after the main window
    dialogs::collect();
    // Notices once the window is on screen with its skin drawn.
    if (shown_ && framesShown_ < 2) ++framesShown_;
    if (framesShown_ >= 2) {
        dialogs::showWaitingNotice();
        // Once, now that the window is drawn: the first song that needs
        // FFmpeg then finds its libraries open and their first-song work done.
        ffmpeglibraries::loadInBackground([] { ffmpegwarmup::openCommonKinds(); });
    }
    // While a question waits, what could close it waits too.
    if (!waitingWindows_.empty()) return;
    float px = 0, py = 0, pw = 0, ph = 0;
    bool screen = false;
    if (frontend::interface && needsToShowPopupMenu(frontend::interface, &px, &py, &pw, &ph, &screen))
        shellShowPopupMenu(px, py, pw, ph, screen);
    // The request whole (texts of any length), not cut to the bridge's buffers.
    tSkinDialogRequest dialog;
    if (frontend::interface && frontend::interface->takeDialogRequest(&dialog)) shellShowDialog(dialog);
    if (frontend::needsToMinimize()) window.minimize();
    if (frontend::needsToQuit()) {
        running = false;
        return;
    }
    char badge[kDialogTextBuffer];
    double progress = 0;
    if (frontend::getBadgeInfo(badge, &progress)) {
        const std::string title = badge[0] ? std::string(kTitle) + " " + badge : std::string(kTitle);
        window.setTitle(title.c_str());
    }
}

void MainView::drawRect() {
    drawing_ = true;
    drawFrame();
    drawing_ = false;
}

void MainView::drawFrame() {
    if (!window.makeCurrent()) return;
    if (!frontend::vlx) {
        // The core and its skin before the first frame, and the window sized
        // to the skin, so that the first frame is drawn once, at the size
        // the window is shown with. The driver learns a drawable's new size
        // at a swap: one swap of the hidden window before anything is drawn.
        frontend::initVLX();
        // The heap the first frame takes, mapped in at once.
        if (softwareRenderer()) mapInHeapPad(kFirstFrameHeap);
        if (frontend::vlx && frontend::vlx->skin && frontend::vlx->skin->loaded) {
            const tDesktopRect before = window.frame();
            fitToSkin(0, 0);
            const tDesktopRect after = window.frame();
            if (after.width != before.width || after.height != before.height) window.swap();
            if (!window.makeCurrent()) return;
        }
    }
    int width = 0, height = 0;
    window.drawableSize(&width, &height);
    // The first frame and those after a size change draw every copy anew
    // and put all of the window on screen.
    bool whole = isDirty;
    if (isDirty && frontend::setVLXDirty(SdlGLWindow::sharedContext())) isDirty = false;
    if (!inited) {
        SDL_GL_SetSwapInterval(1);
        inited = true;
        whole = true;
    }
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    float moveLeft = 0, moveTop = 0;
    frontend::drawVLX(float(width), float(height), &window, &moveLeft, &moveTop);
    if (running && window.makeCurrent()) {
        static const float kBlack[4] = {0, 0, 0, 0};
        // The first frame goes on the screen once the window is mapped (below);
        // meanwhile the renderer's threads draw it while the sound devices open.
        if (!shown_) window.holdPresents();
        presenter.present(window, frontend::drawnCopies, whole, width, height, kBlack);
        if (!shown_) glFlush();
    }
    if (!frontend::vlx || !frontend::vlx->skin || !frontend::vlx->skin->loaded) {
        // No skin could be loaded (the reason is on stderr): nothing to show.
        frontend::destroyStuff();
        running = false;
        exitStatus = 1;
        return;
    }
    fitToSkin(moveTop, moveLeft);
    if (!shown_) {
        // What the first frame did not wait for: the sound devices before
        // the window shows, the controllers and the command line's songs
        // once it is on screen.
        frontend::openDeferredSound();
        window.show();
        window.releasePresents();
        shown_ = true;
        frontend::finishStart();
    }
}

void MainView::fitToSkin(float moveTop, float moveLeft) {
    newWidth = frontend::getBoundWidth() * frontend::getZoomFactor();
    newHeight = frontend::getBoundHeight() * frontend::getZoomFactor();
    const tDesktopRect visible = SdlGLWindow::visibleFrame();
    if (newHeight > visible.height) {
        frontend::reducePlaylist(0, newHeight - visible.height, newWidth, newHeight);
        newHeight = visible.height;
    }
    if (newWidth > visible.width) {
        frontend::reducePlaylist(newWidth - visible.width, 0, newWidth, newHeight);
        newWidth = visible.width;
    }
    changeSize(newWidth, newHeight, moveTop, moveLeft);
}

void MainView::changeSize(float width, float height, float moveTop, float moveLeft) {
    if (resizing) return;
    resizing = true;
    tDesktopRect frame;
    if (computeMainFrame(window.frame(), SdlGLWindow::visibleFrame(), width, height, moveTop, moveLeft,
                         firstResizeFinished, frame)) {
        isDirty = true;
        window.setFrame(frame);
        if (inited && window.makeCurrent()) {
            int w = 0, h = 0;
            window.drawableSize(&w, &h);
            glViewport(0, 0, w, h);
        }
    }
    resizing = false;
}
