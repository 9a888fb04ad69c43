// SDL's video started on a real display; questions, cursor and screens on
// SDL2 (see SdlDesktop.h).
#include "SdlDesktop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// cursorFor uses the kind itself as the index, so these rows keep the order of enCursorKind. A new
// shape needs a row here, a wider range check there and a larger cursors_ array.
constexpr SDL_SystemCursor kSystemCursors[] = {
    SDL_SYSTEM_CURSOR_ARROW,   // CURSOR_ARROW
    SDL_SYSTEM_CURSOR_SIZEWE,  // CURSOR_RESIZE_LEFTRIGHT
    SDL_SYSTEM_CURSOR_SIZENS,  // CURSOR_RESIZE_UPDOWN
};

// SDL's video drivers that show nothing on any screen.
constexpr const char* kHeadlessDrivers[] = {"offscreen", "dummy", "evdev"};

// Every compiled-in video driver that shows windows, in SDL's order.
std::string screenDrivers() {
    // Builds the comma-separated form the driver hint takes: with x11, wayland and dummy compiled
    // in, the result is "x11,wayland".
    std::string list;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* name = SDL_GetVideoDriver(i);
        bool headless = false;
        for (const char* h : kHeadlessDrivers) headless = headless || std::strcmp(name, h) == 0;
        if (!headless) list += (list.empty() ? "" : ",") + std::string(name);
    }
    return list;
}

// The display the environment names ("" when none).
std::string namedDisplay() {
    // DISPLAY is asked first and wins when both are set; a variable set to an empty value counts
    // as not set.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return std::string();
}

} // namespace

// Blocks the caller while it retries, and ends on success, on finding no display named, or when
// the time is up. `error` may be null and is written only on failure.
bool startDesktopVideo(double waitSeconds, std::string* error) {
    // A driver the user names is taken as named.
    if (const char* driver = std::getenv("SDL_VIDEODRIVER"); !driver || !*driver)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, screenDrivers().c_str());
    const Uint64 start = SDL_GetTicks64();
    bool told = false;
    for (;;) {
        // Tried before any check, so a driver that needs no display variable can succeed, and a
        // wait of 0 seconds still gets one attempt.
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
        // Copied at once, because later SDL calls may replace the error text.
        const std::string reason = SDL_GetError();
        // Without a display named, none comes by waiting.
        const std::string display = namedDisplay();
        if (display.empty()) {
            if (error) *error = "no display to show the window on, DISPLAY is not set (" + reason + ")";
            return false;
        }
        // Measured only after a failed attempt: with waitSeconds 5, the first failure at 5000 ms
        // or later gives up.
        if (double(SDL_GetTicks64() - start) >= waitSeconds * 1000.0) {
            if (error)
                *error = "the display " + display + " did not accept the program within " +
                         std::to_string(int(waitSeconds)) + " s (" + reason + ")";
            return false;
        }
        if (!told) {
            std::fprintf(stderr, "vellmix: waiting for the display %s to accept the program (%s)\n", display.c_str(),
                         reason.c_str());
            told = true;
        }
        SDL_Delay(100);
    }
}

// The result is kept so that the destructor gives back only a start that succeeded; an extra quit
// would take away another holder's count.
SdlVideoSubsystem::SdlVideoSubsystem() : started_(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {}

SdlVideoSubsystem::~SdlVideoSubsystem() {
    if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Each button's id is its index in alert.buttons, so SDL's answer is returned as it comes. The
// labels are borrowed pointers into `alert`, which must stay unchanged until the box closes.
int SdlAlertService::ask(const tAlert& alert) {
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        SDL_MessageBoxButtonData button{};
        // An index that matches no button, such as -1, leaves the key without a default; one
        // button may carry both flags.
        if (static_cast<int>(i) == alert.returnButton) button.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (static_cast<int>(i) == alert.escapeButton) button.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        button.buttonid = static_cast<int>(i);
        button.text = alert.buttons[i].c_str();
        buttons.push_back(button);
    }
    SDL_MessageBoxData box{};
    box.flags = (alert.caution ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION) |
                SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.title = alert.title.c_str();    // plain text: SDL formats nothing
    box.message = alert.text.c_str();
    box.numbuttons = static_cast<int>(buttons.size());
    box.buttons = buttons.data();
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) return -1;
    return chosen;
}

// This body runs before the members are destroyed, so video is still held while the cursors are
// freed.
SdlPointerService::~SdlPointerService() {
    for (SDL_Cursor*& cursor : cursors_) {
        if (cursor) SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
}

// The cursor stays owned by this object, so callers must not free it. A failed creation leaves the
// slot null, and the next call tries again.
SDL_Cursor* SdlPointerService::cursorFor(enCursorKind kind) {
    if (!video_.started() || kind < CURSOR_ARROW || kind > CURSOR_RESIZE_UPDOWN) return nullptr;
    if (!cursors_[kind]) cursors_[kind] = SDL_CreateSystemCursor(kSystemCursors[kind]);
    return cursors_[kind];
}

// When no cursor can be had, the present shape stays.
void SdlPointerService::setCursorShape(enCursorKind kind) {
    if (SDL_Cursor* cursor = cursorFor(kind)) SDL_SetCursor(cursor);
}

bool SdlPointerService::position(float& x, float& y) {
    if (!video_.started()) return false;
    int globalX = 0, globalY = 0;
    SDL_GetGlobalMouseState(&globalX, &globalY);
    x = static_cast<float>(globalX);
    y = static_cast<float>(globalY);
    return true;
}

// SDL reports failure as a negative number; it becomes 0, so callers can loop up to the count.
int SdlScreenService::count() {
    if (!video_.started()) return 0;
    const int screens = SDL_GetNumVideoDisplays();
    return screens > 0 ? screens : 0;
}

// `rect` is written only on success; an index SDL does not know gives false.
bool SdlScreenService::bounds(int screen, bool visible, tagRECT& rect) {
    if (!video_.started()) return false;
    SDL_Rect area;
    const int failed = visible ? SDL_GetDisplayUsableBounds(screen, &area) : SDL_GetDisplayBounds(screen, &area);
    if (failed != 0) return false;
    rect.left = area.x;
    rect.top = area.y;
    // Right and bottom lie one past the last pixel: a screen 1920 wide at x 1920 gets left 1920
    // and right 3840.
    rect.right = area.x + area.w;
    rect.bottom = area.y + area.h;
    return true;
}

std::string SdlClipboardService::text() {
    if (!video_.started()) return std::string();
    char* text = SDL_GetClipboardText();  // "" (never null) when empty or unreadable
    std::string result = text ? text : "";
    // SDL allocated this text, so it is copied first and then released with SDL's own free.
    SDL_free(text);
    return result;
}

bool SdlClipboardService::setText(const std::string& text) {
    if (!video_.started() || text.find('\0') != std::string::npos) return false;
    // Reads back only after SDL accepted the text; `this->` is needed because the parameter hides
    // the method text().
    return SDL_SetClipboardText(text.c_str()) == 0 && this->text() == text;
}
