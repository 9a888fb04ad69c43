// SkinWindow: one named drawing surface of a skin, serving all four player
// slots at once. Its tab groups, tabs and objects exist once; what differs per
// player (shown, position, pressed object, focus, full-redraw need) exists
// four times in SkinWindowStateInfo.
//
// So far the window holds its record, its own tab group, its presets and
// dirty marking; reading a window element, drawing and layout come with the
// window itself. Built on a window-loading thread, used on the main thread.
#pragma once

#include <string>
#include <vector>

class CPicture;
class Skin;
class SkinObject;
class SkinTab;
class SkinTabGroup;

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

class SkinWindow {
public:
    // An empty window of a skin: its own group (entry 0) with its own tab.
    explicit SkinWindow(Skin* skin = nullptr);
    virtual ~SkinWindow();
    SkinWindow(const SkinWindow&) = delete;
    SkinWindow& operator=(const SkinWindow&) = delete;

    // Marks the copy of a player for a full redraw; with `objects` also every
    // dirty-capable object on the current tabs.
    void setDirty(int player, bool objects);
    // The first object of that exact name on any tab of any group.
    SkinObject* getObject(const std::string& objectName) const;
    // The window's own tab (group 0, tab 0), which holds its top-level objects.
    SkinTab* ownTab() const;

    std::string name;                    // the window's name
    Skin* skin = nullptr;                // not owned
    std::vector<SkinObject*> presets;    // owned
    std::vector<SkinTabGroup*> tabGroups; // owned; entry 0 is the window's own group
    float width = 1, height = 1;
    float minWidth = 0, minHeight = 0;
    double objectScale = 1.0;
    CPicture* backgroundPicture = nullptr; // from the skin's picture cache
    CPicture* selectedPicture = nullptr;
    CPicture* activePicture = nullptr;
    CPicture* mouseOverPicture = nullptr;
    SkinWindowStateInfo states[4];
    SkinObject* focusObject[4] = {nullptr, nullptr, nullptr, nullptr};
};
