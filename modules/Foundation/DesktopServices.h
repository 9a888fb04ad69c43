// Desktop services: the calls through which the platform-neutral core reaches
// the desktop directly (a blocking question, a confirmed move to the Trash,
// showing a folder, the mouse cursor, the screens, the clipboard, processors
// and memory).
//
// The foundation knows no desktop library. The platform layer (platform/,
// on SDL2, GIO and xdg-open) installs one object per service at start-up;
// tests install doubles. A service that is not installed reads as absent:
// questions answer "no", nothing is trashed or shown, no screen exists, the
// clipboard is empty and takes nothing.
//
// Threads: all of these run on the main thread; questions are modal and
// block it until answered. Install the services before the first call.
// Screen rectangles and the cursor position are in points, with the origin
// at the top left of the main screen (screen 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A screen rectangle: right and bottom lie just outside the area.
struct tagRECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// ---------------------------------------------------------------------------
// The services the platform layer installs
// ---------------------------------------------------------------------------

// One modal question.
struct tAlert {
    std::string title;                 // plain text, shown as given
    std::string text;                  // plain text, shown as given
    std::vector<std::string> buttons;  // labels from left to right
    int returnButton = 0;              // chosen by the Return key
    int escapeButton = 0;              // chosen by the Escape key
    bool caution = false;              // the warning look
};

class AlertService {
public:
    virtual ~AlertService() = default;
    // Shows the question and waits; the index of the chosen button, or -1
    // when the box could not be shown or was closed without a choice.
    virtual int ask(const tAlert& alert) = 0;
    // A notice (a box with one button, shown without waiting) titled
    // `title` that is on screen or waiting is replaced by one with the new
    // title and text; nothing when there is none. True when one was.
    virtual bool replaceNotice(const std::string& title, const std::string& newTitle, const std::string& text) {
        return false;
    }
};

class TrashService {
public:
    virtual ~TrashService() = default;
    // Moves the file to the user's Trash; true once it is there.
    virtual bool moveToTrash(const std::string& path) = 0;
};

class FileManagerService {
public:
    virtual ~FileManagerService() = default;
    // Opens the folder in the file manager without waiting for it; true when
    // the opener was started.
    virtual bool showFolder(const std::string& path) = 0;
};

// Cursor shapes of setMouseCursor.
enum enCursorKind { CURSOR_ARROW = 0, CURSOR_RESIZE_LEFTRIGHT = 1, CURSOR_RESIZE_UPDOWN = 2 };

class PointerService {
public:
    virtual ~PointerService() = default;
    virtual void setCursorShape(enCursorKind kind) = 0;
    // The mouse position in global coordinates; false when unknown.
    virtual bool position(float& x, float& y) = 0;
};

class ScreenService {
public:
    virtual ~ScreenService() = default;
    virtual int count() = 0;  // screens, screen 0 the main one
    // The screen's whole area, or with `visible` the part that windows may
    // use (without panels and docks). False when it cannot be had.
    virtual bool bounds(int screen, bool visible, tagRECT& rect) = 0;
};

class ClipboardService {
public:
    virtual ~ClipboardService() = default;
    // The clipboard's text; "" when it holds none or cannot be read.
    virtual std::string text() = 0;
    // Puts the text on the clipboard; true once the clipboard holds it.
    virtual bool setText(const std::string& text) = 0;
};

// Text files the performer edits by hand (smart lists) open in the desktop's
// editor for plain text.
class TextEditorService {
public:
    virtual ~TextEditorService() = default;
    // Starts the editor on the file without waiting for it; true when it was
    // started.
    virtual bool editText(const std::string& path) = 0;
};

struct tDesktopServices {
    AlertService* alerts = nullptr;
    TrashService* trash = nullptr;
    FileManagerService* fileManager = nullptr;
    PointerService* pointer = nullptr;
    ScreenService* screens = nullptr;
    ClipboardService* clipboard = nullptr;
    TextEditorService* textEditor = nullptr;
};

// Replaces every service (the objects stay owned by the caller and must
// outlive their use); a default tDesktopServices removes them all.
void installDesktopServices(const tDesktopServices& services);
const tDesktopServices& installedDesktopServices();

// ---------------------------------------------------------------------------
// The core's calls
// ---------------------------------------------------------------------------

// A modal box with the title and the text as plain text: buttons "Yes" and
// "No" when yesNo is set, else a single "Ok". True when the first button was
// chosen (Return chooses it, Escape chooses "No").
bool messageBox(bool yesNo, const std::string& title, const std::string& text);
// A box of messageBox(false, title, ...) still on screen or waiting says
// `text` under `newTitle` instead (a loss told as mended); nothing when the
// user has answered it. True when one was replaced. An empty newTitle
// withdraws the box (what it told is over).
bool replaceMessageBox(const std::string& title, const std::string& newTitle, const std::string& text);

// Asks "Do you want to delete NAME?" and, when the answer is "Delete file",
// moves the file to the Trash. True only when the file is in the Trash.
// (deleteFile(path, true) of PlatformIndependent.h comes here.)
bool deleteFileAsking(const std::string& path);

// Opens the folder in the file manager; nothing happens for an empty path.
void launchPath(const std::string& folderPath);

// Opens a web address or a local page with the desktop's default handler
// (the same opener as folders: xdg-open opens addresses and files as well);
// nothing happens for an empty address.
void openURL(const std::string& address);
// Opens the text file in the desktop's text editor; false for an empty path
// or when no editor could be started.
bool editTextFile(const std::string& path);
// There is no AppleScript on this desktop: the call is kept for its callers
// and runs nothing.
void executeAppleScript(const std::string& script);

// When `kind` differs from the kind last requested: 0 sets the arrow, 1 the
// left-right resize cursor, 2 the up-down resize cursor, any other kind
// changes nothing. The kind is remembered in every case (initially 0).
void setMouseCursor(int kind);
int getMouseCursor();  // the kind last requested

// The mouse position in global coordinates (0, 0 when unknown).
void getCursorPos(float& x, float& y);

// The rectangle of a screen (a negative number counts as 0); with `visible`
// the part that windows may use. False when there is no such screen.
bool getScreenSize(int screen, bool visible, tagRECT* rect = nullptr);
// The rectangle of the first screen whose whole area holds the point; false
// when none does.
bool getScreenSize(float x, float y, bool visible, tagRECT& rect);

int getNbCores();   // processors this process may run on
int getRAMinMB();   // physical memory in bytes / 1048576, truncated

// The desktop clipboard's text ("" without a clipboard service).
std::string getClipboardText();
// Puts the text on the desktop clipboard; false when no clipboard took it
// (then callers such as cut must keep what they would have removed).
bool setClipboardText(const std::string& text);
double getBatteryStatus();                  // always 1.0 (mains power)
