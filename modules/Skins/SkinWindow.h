// SkinWindow: one named drawing surface of a skin, serving all four player
// slots at once. Its tab groups, tabs and objects exist once; what differs per
// player (shown, position, pressed object, focus, full-redraw need, drawing
// target) exists four times.
//
// A window is built from its window element on a window-loading thread (or
// on the main thread for built-in windows); drawing, input and layout changes
// run on the main thread only. The window holds no lock.
//
// Drawing: each shown copy draws into a persistent offscreen framebuffer of
// the window's size times its display zoom (SkinDrawTarget), so a frame that
// draws only the changed objects keeps the last frame's other pixels; the
// front end puts the target's texture on screen. Units: skin pixels.
#pragma once

#include <string>
#include <vector>

#include "SkinDamage.h"

class CPicture;
class Skin;
class SkinDrawTarget;
class SkinFont;
class SkinImageRef;
class SkinObject;
class SkinTab;
class SkinTabGroup;
struct SkinColor;

// The per-player state of a window copy.
struct SkinWindowStateInfo {
    bool mouseDown = false;
    int pressedIndex = -1;
    int pressedTab = -1;
    int pressedGroup = -1;
    SkinObject* pressedObject = nullptr;
    float lastX = -1, lastY = -1;
    bool shown = false;
    bool separateWindow = false;
    float posX = 0, posY = 0;
    float moveDeltaX = 0, moveDeltaY = 0;
    float resizeDeltaX = 0, resizeDeltaY = 0;
    bool dirty = true;             // the whole copy must be redrawn
    float lastWidth = -1, lastHeight = -1;
    double aspectRatio = 0;
    void* view = nullptr;          // the front end's view; opaque here
};

// The list icons of a window, in element order.
enum SkinWindowIcon {
    ICON_FILE, ICON_FILE_NEW, ICON_FILE_HOT, ICON_FILE_LINK, ICON_FILE_PLAYED, ICON_FILE_KARAOKE,
    ICON_FILE_KARAOKE_PLAYED, ICON_FILE_VIDEO, ICON_FILE_VIDEO_PLAYED, ICON_FOLDER_CLOSED, ICON_FOLDER_OPEN,
    ICON_FOLDER_AUTOPLAY, ICON_PLAYLIST_OPEN, ICON_PLAYLIST_CLOSED, ICON_PLAYLIST_AUTOPLAY, ICON_SMARTLIST_OPEN,
    ICON_SMARTLIST_CLOSED, ICON_SMARTLIST_AUTOPLAY, ICON_COUNT
};

class SkinWindow {
public:
    // An empty window of a skin: its own group (entry 0) with its own tab,
    // 100 x 100.
    explicit SkinWindow(Skin* skin = nullptr);
    // Builds the window from its element's text (the text is changed: the
    // presets and tab groups are cut out of it); the name from the text.
    SkinWindow(Skin* skin, std::string* text);
    // The same with a given name, which wins over a "name" element.
    SkinWindow(Skin* skin, std::string* text, const std::string& windowName);
    virtual ~SkinWindow();
    SkinWindow(const SkinWindow&) = delete;
    SkinWindow& operator=(const SkinWindow&) = delete;

    // The shared body of the constructors.
    void construct(Skin* owner, std::string* text);
    // Draws the copy of a player into its own offscreen target (made or
    // re-made at the window size first), with the GL context current.
    // Returns whether anything was drawn.
    bool draw(int player);
    // Draws the copy of a player into the framebuffer bound now, whose size
    // the target picture carries.
    bool draw(CPicture* target, int player);
    // Marks the copy of a player for a full redraw; with `objects` also every
    // dirty-capable object on the current tabs.
    void setDirty(int player, bool objects);
    // Sets the size (at least 1 x 1) and lays every object out again.
    void resize(float newWidth, float newHeight);
    // Rescales all geometry to a new object scale.
    void resizeObjects(double scale);
    // The layout of the groups and the window size (SkinLayout.cpp).
    std::string getTabOrderXML();
    void initTabOrderFromXML(const std::string& text);
    // The first object of that exact name on any tab of any group.
    SkinObject* getObject(const std::string& objectName) const;
    // The window's own tab (group 0, tab 0), which holds its top-level objects.
    SkinTab* ownTab() const;
    // The offscreen target of a player's copy; null before its first draw.
    SkinDrawTarget* drawTarget(int player) const;

    // ---- input: positions in screen pixels of the copy, divided by the
    // display zoom into skin units; button and modifier codes of
    // SkinMouseButton and SkinModifierFlags ----
    void mouseDown(float x, float y, int button, int modifiers, int player);
    void mouseUp(float x, float y, int button, int modifiers, int player);
    void mouseMove(float x, float y, int button, int modifiers, int player);
    void scrollWheel(float x, float y, float deltaX, float deltaY, int player);
    // Mac virtual key code and the key's text; up for a release.
    void keyPress(int keyCode, const std::string& characters, bool up, int player);
    void handleFileDrop(float x, float y, int player, const std::vector<std::string>& paths);

    std::string name;                     // the window's name
    Skin* skin = nullptr;                 // not owned
    std::vector<SkinObject*> presets;     // owned
    std::vector<SkinTabGroup*> tabGroups; // owned; entry 0 is the window's own group
    float width = 100, height = 100;      // never below 1
    float minWidth = 0, minHeight = 0;
    double objectScale = 1.0;
    double displayZoom = 1.0;             // pixels per skin pixel on screen
    CPicture* backgroundPicture = nullptr; // from the skin's picture cache
    CPicture* selectedPicture = nullptr;
    CPicture* activePicture = nullptr;
    CPicture* mouseOverPicture = nullptr;
    SkinColor* backgroundColor = nullptr; // owned; only without a background picture
    SkinWindowStateInfo states[4];
    CPicture* drawTargets[4] = {nullptr, nullptr, nullptr, nullptr}; // owned frame pictures (size and context)
    SkinDamage damage[4];                 // what the last draw of each copy changed, window units
    SkinObject* focusObject[4] = {nullptr, nullptr, nullptr, nullptr};
    SkinColor* playlistColors[9] = {};    // owned; null when absent
    SkinFont* playlistFont = nullptr;     // not owned
    SkinFont* playlistFontSelected = nullptr;
    CPicture* scrollPictures[4] = {};     // up, up pressed, down, down pressed; not owned
    SkinImageRef* icons[ICON_COUNT] = {}; // owned (a shared fallback once)

private:
    // False for a player outside 0-3 or a window without an interface; else
    // turns a point of the copy into skin units (divided by the display zoom).
    bool acceptInput(int player, float& x, float& y) const;
    // Flags 0 take the skin's key state; control alone turns left into right.
    void pressFlags(int& button, int& modifiers) const;
    void readEdges(const std::string& text, std::string& lower);
    void readIcons(const std::string& text, std::string& lower);
    void layoutObject(SkinObject* object);

    SkinDrawTarget* targets_[4] = {nullptr, nullptr, nullptr, nullptr};
};
