// Front-end polls over the skin interface's requests and the window hooks
// (see SkinFrontEnd.h).
#include "SkinFrontEnd.h"

#include <cstring>

#include "SkinInterface.h"

// Passes pending requests of the skin interface to a polling caller, and forwards window show and
// hide calls to installed hooks. Each poll takes the request from the interface before filling the
// outputs, so the caller has to act on a true result. Without an interface the polls return false,
// and without a hook the window calls do nothing.
bool needsToShowPopupMenu(SkinInterface* skinInterface, float* x, float* y, float* width, float* height,
                          bool* screenCoordinates) {
    tSkinPopupRequest request;
    if (!skinInterface || !skinInterface->takePopupRequest(&request)) return false;
    if (x) *x = request.x;
    if (y) *y = request.y;
    if (width) *width = request.width;
    if (height) *height = request.height;
    if (screenCoordinates) *screenCoordinates = request.screenCoordinates;
    return true;
}

// A null buffer or a size below 1 is left alone; otherwise the result ends in NUL, even for empty
// text.
void copyDialogText(char* buffer, int size, const std::string& text) {
    if (!buffer || size <= 0) return;
    size_t length = text.size();
    if (length > size_t(size - 1)) {
        // text[length] is the first byte dropped. For "aé" (61 C3 A9) and size 3, length starts at
        // 2 on A9, steps back to 1 on C3, and only "a" is copied.
        length = size_t(size - 1);
        // Step back over continuation bytes so no character is cut in half.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Non-null text buffers must hold kDialogTextBuffer bytes, as no size is passed in. Null outputs
// are skipped, but the request has been taken all the same.
bool needsToShowDialog(SkinInterface* skinInterface, char* defaultValue, char* message, int* kind,
                       char* defaultFolder, char* fileTypes, char* title) {
    tSkinDialogRequest request;
    if (!skinInterface || !skinInterface->takeDialogRequest(&request)) return false;
    copyDialogText(defaultValue, kDialogTextBuffer, request.defaultValue);
    copyDialogText(message, kDialogTextBuffer, request.message);
    if (kind) *kind = request.kind;
    copyDialogText(defaultFolder, kDialogTextBuffer, request.defaultFolder);
    copyDialogText(fileTypes, kDialogTextBuffer, request.fileTypes);
    copyDialogText(title, kDialogTextBuffer, request.title);
    return true;
}

bool needsToMinimize(SkinInterface* skinInterface) {
    return skinInterface && skinInterface->takeMinimizeRequest();
}

bool needsToQuit(SkinInterface* skinInterface) { return skinInterface && skinInterface->takeQuitRequest(); }

namespace {
// A function-local static is built on first use, so hooks can be installed even during static
// initialisation.
tSkinWindowHooks& hooks() {
    static tSkinWindowHooks installed;
    return installed;
}
} // namespace

// Replaces both hooks at once; a member left empty turns that call off.
void setSkinWindowHooks(tSkinWindowHooks installed) { hooks() = std::move(installed); }

void myLBShow(SkinWindow* window, int player, int x, int y, int width, int height, bool shielding,
              const char* title) {
    if (hooks().show) hooks().show(window, player, x, y, width, height, shielding, title);
}

void myLBHide(SkinWindow* window, int player) {
    if (hooks().hide) hooks().hide(window, player);
}
