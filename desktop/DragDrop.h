// Drag and drop of the program windows. Files dropped from a file manager
// (SDL_DROPFILE: the text/uri-list turned into paths by SDL) load onto the
// deck window under the pointer or reach the skin object there; a text drop
// carrying a file URL is decoded to a path first. Drags inside the program
// (a list's rows, a deck's song, a sampler slot's file) are carried by the
// front end: while the skin engine's drag is in progress, the release of the
// mouse button over any of our windows drops the dragged paths on the
// object under the pointer. Files cannot be dragged out to other programs
// (SDL has no drag source).
//
// SDL gives no drop point: the drop lands at the global pointer position
// minus the window's origin. One drop of several files arrives as
// SDL_DROPBEGIN, one SDL_DROPFILE per file and SDL_DROPCOMPLETE; only the
// first file is used, and the drop ends with a synthetic release of the
// mouse button so that no press stays pending.
//
// Main thread only.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

class SdlGLWindow;

namespace frontend {

// The path of a dragged track's location. Every "%20" becomes a blank; a
// location that starts with "file://localhost" then loses that prefix, has
// backslashes turned into "/", decimal character references ("&#38;") and
// percent escapes (capital hex digits; other characters count 0) replaced by
// their byte; a "%25" stays through the escapes and becomes "%" at the end.
// Other locations keep only the first step.
std::string decodeDragLocation(const std::string& location);

// A file at a point of the main view (pixels from the top left): every
// window copy drawn in the main view that holds the point gets it; a deck
// window ("player") loads it onto its deck, others take it as a drop on
// their object there.
void loadSong(const char* path, float x, float y);

// Starts a drag of files inside the program (the skin command layer calls
// it when a drag starts). Nothing happens without the application object.
void startFileDrag(const char* const* paths, int count);
// The paths of the drag in progress (empty: none).
const std::vector<std::string>& fileDragPaths();

} // namespace frontend

namespace dragdrop {

// Where one window's drops go: the path and the point (pixels of the
// window from its top left), then the release at that point.
struct tDropTarget {
    SDL_Window* window = nullptr;
    std::function<void(const char* path, float x, float y)> drop;
    std::function<void(float x, float y)> release;
};

// Takes SDL_DROPBEGIN, SDL_DROPFILE, SDL_DROPTEXT and SDL_DROPCOMPLETE of
// the target's window (frees the event's text); false for other events.
bool handleDropEvent(const SDL_Event& event, const tDropTarget& target);

// The path a dropped text names, or "" when it names no local file: its
// first line, a "file:" URL on this machine ("file:///..." or
// "file://localhost/..."), decoded; a decoded NUL byte or a line over
// 16 KiB refuses it.
std::string pathOfDroppedText(const char* text);

// A mouse button release of any of our windows, before it is passed on:
// while a drag of files is in progress, its paths drop on the object under
// the pointer (a separate window first, else the main window's copies).
void beforeRelease(const SDL_Event& event, SdlGLWindow* mainWindow);
// After a release was passed on, and before a press (a drag whose release
// never came is forgotten): no drag of files is in progress.
void endFileDrag();

} // namespace dragdrop
