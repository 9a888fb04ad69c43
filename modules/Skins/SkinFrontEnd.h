// What the desktop front end and the skin engine ask of each other.
//
// The front end polls the skin interface's requests once per timer tick, in
// the order popup list, dialog, minimise, quit; each poll hands a pending
// request over once and clears it. The skin engine opens and closes the
// desktop window of a window copy shown on its own through myLBShow and
// myLBHide, which the front end installs (tests install a recording double).
// All of it runs on the main thread.
#pragma once

#include <functional>
#include <string>

class SkinInterface;
class SkinWindow;

// Popup list request: position, size and whether x and y are screen
// coordinates. False (outputs untouched) when none is pending or there is no
// interface.
bool needsToShowPopupMenu(SkinInterface* skinInterface, float* x, float* y, float* width, float* height,
                          bool* screenCoordinates);

// Dialog request: copies the input text (default value), the message, the
// kind, the default folder, the file types and the title into buffers of
// kDialogTextBuffer bytes, each cut to at most 1023 bytes on a whole UTF-8
// character and NUL-terminated. False when none is pending or there is no
// interface.
constexpr int kDialogTextBuffer = 1024;
bool needsToShowDialog(SkinInterface* skinInterface, char* defaultValue, char* message, int* kind,
                       char* defaultFolder, char* fileTypes, char* title);

// Minimise and quit requests. Destroying the application on quit is the
// front end's own step after this returns true.
bool needsToMinimize(SkinInterface* skinInterface);
bool needsToQuit(SkinInterface* skinInterface);

// Copies text into a buffer of `size` bytes, cut on a whole UTF-8 character
// so that text and NUL fit.
void copyDialogText(char* buffer, int size, const std::string& text);

// The desktop window of a window copy shown on its own.
struct tSkinWindowHooks {
    // window, copy (player 0-3), x, y, width, height in screen coordinates
    // (origin top left), shielding level, title or null for borderless.
    std::function<void(SkinWindow*, int, int, int, int, int, bool, const char*)> show;
    std::function<void(SkinWindow*, int)> hide;
};
void setSkinWindowHooks(tSkinWindowHooks hooks);
void myLBShow(SkinWindow* window, int player, int x, int y, int width, int height, bool shielding,
              const char* title);
void myLBHide(SkinWindow* window, int player);
