// Separate skin windows: a skin window copy (one SkinWindowStateInfo) shown
// in a desktop window of its own instead of inside the main window, the
// popup list window and the program's own dialog panels among them.
//
// Each such desktop window is one ListBoxView: an SDL window on the shared GL
// context, drawn once per tick of the main frame loop right after the main
// window (there is no timer of its own). Every draw puts what changed in the
// copy's persistent target on the window (nothing when nothing changed; all
// of it the first time and after the copy's size changed), keeps the desktop
// window's place and size
// equal to the copy's (pending moves and resizes included), notices a close
// and stops the view when the copy is hidden, shown by another view or the
// program quits. Its mouse, wheel, key and drop events go to the skin window
// through the myLB functions below.
//
// With one shared context a new view never sees a context change, so binding
// marks the copy dirty itself.
//
// Positions: a copy's x and y are skin units from the left of the primary
// screen and from the top of its usable (visible) frame; the views keep the
// desktop window's origin in the y-up desktop coordinates of SdlGLWindow.
// Main thread only.
#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <vector>

#include "FramePresenter.h"
#include "SdlGLWindow.h"
#include "SdlInput.h"

class Skin;
class SkinWindow;

// ---- the bridge functions (window and player name the copy) ----
// Makes sure the copy's frame picture exists; a new GL context marks it dirty.
// Returns the copy's dirty flag.
bool myLBIsDirty(SkinWindow* window, int player, void* glContext);
void* myLBGetListBoxView(SkinWindow* window, int player);
// Sets the copy's view to view; a null view clears it only while it is still
// requester.
void myLBSetListBoxView(SkinWindow* window, int player, void* view, void* requester);
// False while the skin's quit request is set or another view shows the copy;
// else the copy's visible flag.
bool myLBIsVisible(SkinWindow* window, int player, void* view);
void myLBSetVisible(SkinWindow* window, int player, int visible);
// Applies a pending move (the press point shifts back by it) and a pending
// resize; writes the copy's place and the window's size; true when one was
// applied.
bool myLBGetPos(SkinWindow* window, int player, float* x, float* y, float* width, float* height);
// Draws the copy's changed objects into its persistent target; the view then
// presents what changed.
void myLBDraw(SkinWindow* window, int player, int width, int height);
// x, y: view pixels from the top left.
void myLBHandleFileDrop(SkinWindow* window, int player, const char* path, float x, float y);
void myLBdoMouseClick(SkinWindow* window, int player, float x, float y, bool up, int button, int modifiers);
void myLBdoMouseMove(SkinWindow* window, int player, float x, float y, int button);
void myLBdoScrollWheel(SkinWindow* window, int player, float x, float y, float deltaX, float deltaY);
void myLBdoKeyPress(SkinWindow* window, int player, int key, const char* characters, bool up);

// One separate desktop window and the copy it shows.
class ListBoxView {
public:
    ListBoxView() = default;
    ~ListBoxView();
    ListBoxView(const ListBoxView&) = delete;
    ListBoxView& operator=(const ListBoxView&) = delete;

    // Opens the (hidden) desktop window: frame in y-up desktop coordinates;
    // a title gives a titled window with a close button, none a borderless
    // one; onTop keeps it above every other window. False when SDL fails.
    bool open(const tDesktopRect& frame, const char* title, bool onTop);
    // Binds the view to a copy; (srcX, srcY) is the window's origin as opened.
    void setSkinWindowPtr(SkinWindow* window, int player, float srcX, float srcY);
    // Shows, raises and focuses the window.
    void present();
    // One frame: draw, follow the copy's place and size, stop when hidden.
    void drawRect();
    // Clears the copy's view if it is this one and closes the window.
    void stopDrawing();
    // Takes an event of this window; false for other windows' events.
    bool handleEvent(const SDL_Event& event);

    bool stopped() const { return stopped_; }
    Uint32 id() const { return window.id(); }

    SdlGLWindow window;
    FramePresenter presenter;             // puts what the copy drew on the window
    SkinWindow* skinWindow = nullptr;
    int skinPlayer = 0;
    float prevXPos = 0, prevYPos = 0;     // the window's origin as last set (y up)
    float prevWidth = 0, prevHeight = 0;  // its size as last set
    float appliedX = 0, appliedY = 0;     // the copy's place the window follows (skin units)
    bool wasVisible = false;
    bool started = false;                 // the first draw happened
    bool closeOnFocusLoss = false;        // the popup list: closes when another window takes the focus
    bool hadFocus = false;
    std::function<void()> onStop;         // runs once when the view stops
    SdlInput input;

private:
    bool stopped_ = false;
};

namespace separatewindows {

// Installs the skin engine's myLBShow / myLBHide hooks; mainWindow is the
// program window (popup requests relative to the main view use its frame).
void install(SdlGLWindow* mainWindow);
// Opens a view for a copy at (x, y) (screen coordinates from the top of the
// visible frame) of width x height, as myLBShow does.
ListBoxView* show(SkinWindow* window, int player, int x, int y, int width, int height, bool shielding,
                  const char* title);
// Draws every view (one frame) and forgets the stopped ones once no mouse
// button is held (a release still on its way finds their hidden windows).
void drawAll();
// Routes an event to the view whose window it belongs to; true when taken.
bool handleEvent(const SDL_Event& event);
// Stops every view / every view of one skin (before that skin is deleted).
void closeAll();
void closeSkin(Skin* skin);
// The popup list window's frame (y up) for a popup request: (x, y) from the
// main view's top left, or with screenCoordinates from the left of the screen
// and the top of the visible frame; the point is the window's bottom-left
// corner, moved down when the window would reach above the visible frame.
tDesktopRect popupFrame(float x, float y, float width, float height, bool screenCoordinates,
                        const tDesktopRect& mainFrame, const tDesktopRect& visible);
// The views that are open now (tests).
std::vector<ListBoxView*> views();
// The open view that shows a copy, or null.
ListBoxView* viewOf(SkinWindow* window, int player);

} // namespace separatewindows

// A popup request of the tick: opens the popup list window ("_popupwindow")
// borderless and on top at the place popupFrame gives; it closes on a pick,
// Escape, a press on another window of the skin or the loss of the focus.
void shellShowPopupMenu(float x, float y, float width, float height, bool screenCoordinates);
