// Separate skin windows and the popup list window (see SeparateWindows.h).
#include "SeparateWindows.h"

#include <GL/gl.h>

#include <algorithm>
#include <string>

#include "DragDrop.h"
#include "FrontEndBridge.h"
#include "InputBridge.h"
#include "MainView.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinFrontEnd.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "Vellmix.h"

namespace {

const char* const kPopupWindowName = "_popupwindow";

std::vector<std::unique_ptr<ListBoxView>> gViews;
SdlGLWindow* gMainWindow = nullptr;

SkinWindowStateInfo* stateOf(SkinWindow* window, int player) {
    if (!window || player < 0 || player > 3) return nullptr;
    return &window->states[player];
}

// The view an opaque handle names, when it is one of ours and still open.
ListBoxView* liveView(void* handle) {
    for (const auto& view : gViews)
        if (view.get() == handle && !view->stopped()) return view.get();
    return nullptr;
}

// The window an event belongs to (0 for events of no window).
Uint32 eventWindow(const SDL_Event& event) {
    switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    default: return 0;
    }
}

// Stopped views are forgotten (their desktop windows destroyed) only while
// no mouse button is held. A press on a window may stop its view (a popup
// row is picked on the press) while the press's release, which the server
// sent to that window before the window was hidden, is still unread: SDL
// drops an event of a window it no longer knows, then takes the button for
// held and drops the next press anywhere as a repeat, so the click after a
// menu pick was lost. The hidden window takes the release and the stopped
// view swallows it.
void sweepStopped() {
    if (SDL_GetMouseState(nullptr, nullptr) != 0) return;
    gViews.erase(std::remove_if(gViews.begin(), gViews.end(), [](const auto& v) { return v->stopped(); }),
                 gViews.end());
}

} // namespace

// ---- the bridge functions ----

bool myLBIsDirty(SkinWindow* window, int player, void* glContext) {
    SkinWindowStateInfo* state = stateOf(window, player);
    if (!state) return false;
    if (!window->drawTargets[player]) window->drawTargets[player] = new CPicture();
    if (window->drawTargets[player]->textureContext != glContext) {
        window->drawTargets[player]->textureContext = glContext;
        window->setDirty(player, false);
    }
    return state->dirty;
}

void* myLBGetListBoxView(SkinWindow* window, int player) {
    SkinWindowStateInfo* state = stateOf(window, player);
    return state ? state->view : nullptr;
}

void myLBSetListBoxView(SkinWindow* window, int player, void* view, void* requester) {
    SkinWindowStateInfo* state = stateOf(window, player);
    if (!state) return;
    if (view)
        state->view = view;
    else if (state->view == requester)
        state->view = nullptr;
}

bool myLBIsVisible(SkinWindow* window, int player, void* view) {
    SkinWindowStateInfo* state = stateOf(window, player);
    if (!state || !window->skin) return false;
    return state->view == view && state->shown;
}

void myLBSetVisible(SkinWindow* window, int player, int visible) {
    if (SkinWindowStateInfo* state = stateOf(window, player)) state->shown = visible != 0;
}

bool myLBGetPos(SkinWindow* window, int player, float* x, float* y, float* width, float* height) {
    SkinWindowStateInfo* state = stateOf(window, player);
    if (!state) return false;
    bool changed = false;
    if (state->moveDeltaX != 0 || state->moveDeltaY != 0) {
        state->posX += state->moveDeltaX;
        state->posY += state->moveDeltaY;
        state->lastX -= state->moveDeltaX;
        state->lastY -= state->moveDeltaY;
        state->moveDeltaX = state->moveDeltaY = 0;
        changed = true;
    }
    if (state->resizeDeltaX != 0 || state->resizeDeltaY != 0) {
        const float w = window->width + state->resizeDeltaX, h = window->height + state->resizeDeltaY;
        state->resizeDeltaX = state->resizeDeltaY = 0;
        window->resize(w, h);
        window->setDirty(player, false);
        changed = true;
    }
    if (x) *x = state->posX;
    if (y) *y = state->posY;
    if (width) *width = window->width;
    if (height) *height = window->height;
    return changed;
}

void myLBDraw(SkinWindow* window, int player, int, int) {
    if (!stateOf(window, player)) return;
    window->draw(player);
}

void myLBHandleFileDrop(SkinWindow* window, int player, const char* path, float x, float y) {
    if (!stateOf(window, player) || !path) return;
    window->handleFileDrop(x, y, player, {std::string(path)});
}

void myLBdoMouseClick(SkinWindow* window, int player, float x, float y, bool up, int button, int modifiers) {
    if (!stateOf(window, player) || !window->skin) return;
    const float top = window->height - y;
    if (up) {
        window->mouseUp(x, top, button, modifiers, player);
        return;
    }
    frontend::focusCopy(window->skin, window, player);
    window->mouseDown(x, top, button, modifiers, player);
}

void myLBdoMouseMove(SkinWindow* window, int player, float x, float y, int button) {
    if (stateOf(window, player)) window->mouseMove(x, window->height - y, button, 0, player);
}

void myLBdoScrollWheel(SkinWindow* window, int player, float x, float y, float deltaX, float deltaY) {
    if (stateOf(window, player)) window->scrollWheel(x, window->height - y, deltaX, deltaY, player);
}

void myLBdoKeyPress(SkinWindow* window, int player, int key, const char* characters, bool up) {
    if (!stateOf(window, player)) return;
    if (window->skin) frontend::returnKeyFocus(window->skin);
    window->keyPress(key, characters ? std::string(characters) : std::string(), up, player);
}

// ---- the view ----

ListBoxView::~ListBoxView() { stopDrawing(); }

bool ListBoxView::open(const tDesktopRect& frame, const char* title, bool onTop) {
    if (!window.create(title && *title ? title : "Vellmix", frame, !(title && *title))) return false;
    if (onTop) SDL_SetWindowAlwaysOnTop(window.sdlWindow(), SDL_TRUE);
    input.windowId = window.id();
    input.passRepeats = true;
    input.viewHeight = [this] {
        int w = 0, h = 0;
        SDL_GetWindowSize(window.sdlWindow(), &w, &h);
        return float(h);
    };
    input.bridge.click = [this](float x, float y, bool up, int button, int modifiers) {
        if (!stopped_) myLBdoMouseClick(skinWindow, skinPlayer, x, y, up, button, modifiers);
    };
    input.bridge.move = [this](float x, float y, int button) {
        if (!stopped_) myLBdoMouseMove(skinWindow, skinPlayer, x, y, button);
    };
    input.bridge.wheel = [this](float x, float y, float dx, float dy) {
        if (!stopped_) myLBdoScrollWheel(skinWindow, skinPlayer, x, y, dx, dy);
    };
    input.bridge.key = [this](int key, const char* characters, bool up) {
        if (!stopped_) myLBdoKeyPress(skinWindow, skinPlayer, key, characters, up);
    };
    return true;
}

void ListBoxView::setSkinWindowPtr(SkinWindow* windowPtr, int player, float srcX, float srcY) {
    skinWindow = windowPtr;
    skinPlayer = player;
    prevXPos = srcX;
    prevYPos = srcY;
    const tDesktopRect frame = window.frame();
    prevWidth = frame.width;
    prevHeight = frame.height;
    if (SkinWindowStateInfo* state = stateOf(windowPtr, player)) {
        appliedX = state->posX;
        appliedY = state->posY;
    }
    myLBSetListBoxView(windowPtr, player, this, this);
    // One shared GL context: the context-change test never fires, so a new
    // view marks its copy dirty itself.
    if (windowPtr) windowPtr->setDirty(player, false);
}

void ListBoxView::present() {
    if (!window.sdlWindow()) return;
    window.show();
    SDL_RaiseWindow(window.sdlWindow());
    SDL_SetWindowInputFocus(window.sdlWindow());
}

void ListBoxView::drawRect() {
    if (stopped_ || !skinWindow) return;
    // The copy draws into its own target through the one shared GL context,
    // whichever window holds it now (the main window, drawn just before).
    // This window is made current only when something goes on screen: with
    // the software GL drivers each switch of windows re-validates the
    // drawables' buffers (a round trip to the X server, and the main
    // window's whole back buffer written again on the switch back), which
    // on every frame cost the main thread three to four times its own
    // drawing while a notice that did not change stood over the window.
    if (!SDL_GL_GetCurrentContext() && !window.makeCurrent()) return;
    int width = 0, height = 0;
    window.drawableSize(&width, &height);
    if (!started) {
        started = true;
        wasVisible = false;
        // Above the main window, which the first frame may have shown after
        // this window opened.
        SDL_RaiseWindow(window.sdlWindow());
    }
    myLBIsDirty(skinWindow, skinPlayer, SdlGLWindow::sharedContext());
    myLBDraw(skinWindow, skinPlayer, width, height);
    // Only what changed goes on screen, over grey where the copy does not reach.
    static const float kGrey[4] = {0.5f, 0.5f, 0.5f, 0.0f};
    const std::vector<FramePresenter::tCopy> copies{{skinWindow, skinPlayer, 0, 0, 1.0}};
    if (presenter.wouldPresent(window, copies, false, width, height)) {
        if (!window.makeCurrent()) return;
        glViewport(0, 0, width, height);
        presenter.present(window, copies, false, width, height, kGrey);
    }

    const bool visible = (SDL_GetWindowFlags(window.sdlWindow()) & SDL_WINDOW_SHOWN) != 0;
    if (visible) {
        wasVisible = true;
    } else if (wasVisible) {
        // Closed with its close button: the copy is hidden.
        myLBSetVisible(skinWindow, skinPlayer, 0);
        wasVisible = false;
    }
    if (!myLBIsVisible(skinWindow, skinPlayer, this)) {
        stopDrawing();
        return;
    }

    SkinWindowStateInfo& state = skinWindow->states[skinPlayer];
    // A move-window drag moves the copy itself; the press point moves back by
    // the same amount, as for a pending move, so the next drag step is
    // measured against the window's new place.
    const float directX = state.posX - appliedX, directY = state.posY - appliedY;
    state.lastX -= directX;
    state.lastY -= directY;
    float x = 0, y = 0, w = 0, h = 0;
    myLBGetPos(skinWindow, skinPlayer, &x, &y, &w, &h);
    appliedX = x;
    appliedY = y;
    const tDesktopRect visibleFrame = SdlGLWindow::visibleFrame();
    tDesktopRect frame = window.frame();
    const float originX = x, originY = visibleFrame.y + visibleFrame.height - y - frame.height;
    if (originX != prevXPos || originY != prevYPos) {
        frame.x = originX;
        frame.y = originY;
        window.setFrame(frame);
        prevXPos = originX;
        prevYPos = originY;
    }
    // The size follows the window's (a pending resize, or the popup list
    // resized for a new menu); the top edge stays.
    if (w != prevWidth || h != prevHeight) {
        frame = window.frame();
        const tDesktopRect resized{frame.x, frame.y + frame.height - h, w, h};
        window.setFrame(resized);
        prevWidth = w;
        prevHeight = h;
        prevYPos = resized.y;
        skinWindow->setDirty(skinPlayer, false);
    }
}

void ListBoxView::stopDrawing() {
    if (stopped_) return;
    stopped_ = true;
    if (skinWindow) myLBSetListBoxView(skinWindow, skinPlayer, nullptr, this);
    if (window.sdlWindow()) SDL_HideWindow(window.sdlWindow());
    if (onStop) {
        std::function<void()> stop = std::move(onStop);
        onStop = nullptr;
        stop();
    }
}

bool ListBoxView::handleEvent(const SDL_Event& event) {
    if (eventWindow(event) != id() || id() == 0) return false;
    if (stopped_) {
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
        return true;
    }
    switch (event.type) {
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            SDL_HideWindow(window.sdlWindow()); // the next draw hides the copy
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            hadFocus = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (closeOnFocusLoss && hadFocus) myLBSetVisible(skinWindow, skinPlayer, 0);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            presenter.invalidate(); // the target still holds the copy
            break;
        default:
            break;
        }
        return true;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: {
        // The first file of a drop, at the pointer (pixels from the top
        // left), then the release (view pixels, y up).
        dragdrop::tDropTarget target;
        target.window = window.sdlWindow();
        target.drop = [this](const char* path, float x, float y) {
            if (!stopped_) myLBHandleFileDrop(skinWindow, skinPlayer, path, x, y);
        };
        target.release = [this](float x, float y) {
            int w = 0, h = 0;
            SDL_GetWindowSize(window.sdlWindow(), &w, &h);
            if (!stopped_) myLBdoMouseClick(skinWindow, skinPlayer, x, float(h) - y, true, SKINBUTTON_NONE, 0);
        };
        dragdrop::handleDropEvent(event, target);
        return true;
    }
    default:
        input.handleEvent(event);
        return true;
    }
}

// ---- the set of views ----

namespace separatewindows {

ListBoxView* show(SkinWindow* window, int player, int x, int y, int width, int height, bool shielding,
                  const char* title) {
    if (!stateOf(window, player)) return nullptr;
    const tDesktopRect visible = SdlGLWindow::visibleFrame();
    const float convertedY = float(int(visible.y + visible.height - float(y) - float(height)));
    const bool popup = window->name == kPopupWindowName;
    // Shown again while its window is still open (a start-up script showed it
    // before the program's own start-up pass, or a new popup menu): the open
    // window moves and takes the new size instead of a second window.
    if (ListBoxView* open = liveView(window->states[player].view)) {
        if (open->skinWindow == window && open->skinPlayer == player) {
            const tDesktopRect frame{float(x), convertedY, float(width), float(height)};
            open->window.setFrame(frame);
            open->setSkinWindowPtr(window, player, frame.x, frame.y);
            open->present();
            return open;
        }
    }
    auto view = std::make_unique<ListBoxView>();
    // Borderless windows carry the skin window's name as their desktop title
    // (no title bar shows it; window lists and xdotool do).
    const std::string name = title ? std::string(title) : window->name;
    if (!view->open({float(x), convertedY, float(width), float(height)}, title ? name.c_str() : nullptr,
                    shielding || popup))
        return nullptr;
    if (!title) SDL_SetWindowTitle(view->window.sdlWindow(), name.c_str());
    view->closeOnFocusLoss = popup;
    view->setSkinWindowPtr(window, player, float(x), convertedY);
    view->present();
    gViews.push_back(std::move(view));
    return gViews.back().get();
}

void install(SdlGLWindow* mainWindow) {
    gMainWindow = mainWindow;
    tSkinWindowHooks hooks;
    hooks.show = [](SkinWindow* window, int player, int x, int y, int width, int height, bool shielding,
                    const char* title) { show(window, player, x, y, width, height, shielding, title); };
    hooks.hide = [](SkinWindow* window, int player) {
        if (ListBoxView* view = liveView(myLBGetListBoxView(window, player))) view->stopDrawing();
    };
    setSkinWindowHooks(std::move(hooks));
}

void drawAll() {
    std::vector<ListBoxView*> now;
    for (const auto& view : gViews) now.push_back(view.get());
    for (ListBoxView* view : now)
        if (!view->stopped()) view->drawRect();
    sweepStopped();
}

bool handleEvent(const SDL_Event& event) {
    const Uint32 id = eventWindow(event);
    if (id == 0) return false;
    for (size_t i = 0; i < gViews.size(); ++i) {
        ListBoxView* view = gViews[i].get();
        if (view->id() == id) return view->handleEvent(event);
    }
    return false;
}

void closeAll() {
    for (const auto& view : gViews) view->stopDrawing();
    gViews.clear();
}

void closeSkin(Skin* skin) {
    for (const auto& view : gViews)
        if (view->skinWindow && view->skinWindow->skin == skin) view->stopDrawing();
    sweepStopped();
}

std::vector<ListBoxView*> views() {
    std::vector<ListBoxView*> open;
    for (const auto& view : gViews)
        if (!view->stopped()) open.push_back(view.get());
    return open;
}

ListBoxView* viewOf(SkinWindow* window, int player) { return liveView(myLBGetListBoxView(window, player)); }

tDesktopRect popupFrame(float x, float y, float width, float height, bool screenCoordinates,
                        const tDesktopRect& mainFrame, const tDesktopRect& visible) {
    tDesktopRect frame{x, 0, width, height};
    const float visibleTop = visible.y + visible.height;
    if (screenCoordinates) {
        frame.y = visibleTop - y;
    } else {
        // Main-view pixels from its top left; the view fills the main window.
        frame.x = mainFrame.x + x;
        frame.y = mainFrame.y + mainFrame.height - y;
    }
    if (frame.y + height > visibleTop) frame.y = visibleTop - height;
    return frame;
}

} // namespace separatewindows

void shellShowPopupMenu(float x, float y, float width, float height, bool screenCoordinates) {
    if (!frontend::vlx) frontend::initVLX();
    SkinWindow* popup = frontend::vlx && frontend::vlx->skin ? frontend::vlx->skin->getWindow(kPopupWindowName)
                                                             : nullptr;
    if (!popup) return;
    const tDesktopRect visible = SdlGLWindow::visibleFrame();
    const tDesktopRect mainFrame = gMainWindow ? gMainWindow->frame() : visible;
    const tDesktopRect frame =
        separatewindows::popupFrame(x, y, width, height, screenCoordinates, mainFrame, visible);
    // From now on the copy is shown in a desktop window of its own: the main
    // view neither draws it nor counts it in its size.
    SkinWindowStateInfo& state = popup->states[0];
    state.separateWindow = true;
    state.shown = true;
    state.posX = frame.x;
    state.posY = visible.y + visible.height - (frame.y + frame.height);
    separatewindows::show(popup, 0, int(state.posX), int(state.posY), int(width), int(height), false, nullptr);
}
