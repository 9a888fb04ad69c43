// SkinObject: one control of a skin (button, slider, knob, text, list box ...)
// read from an object element: its type, value code, specifier and player,
// its mouse actions, draw type, rectangle and links, colours, pictures, font
// and one SkinObjectStateInfo per player slot, and the objects that must be
// redrawn with it.
//
// Threads: objects are built on a window-loading thread and afterwards used
// on the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPicture;
class SkinControl;
class SkinFont;
class SkinImageRef;
class SkinRect;
class SkinTab;
class SkinWindow;

// Per-player drawing and input state of an object (four per object).
struct SkinObjectStateInfo {
    bool mouseOver = false;       // the pointer is over the object
    bool pressed = false;         // a button went down on it and is not released yet
    double scrollOffset = 0;      // text scroll position
    double textWidth = 0;         // width of the drawn text
    uint32_t textColor = 0;       // colour the cached text picture was drawn in
    double scrollTime = 0;        // clock time of the last scroll step
    std::string cachedText;       // text held in cachedPicture
    std::string previousSpecifier; // specifier before a key went to a text box
    CPicture* cachedPicture = nullptr; // released by the object
    SkinControl* control = nullptr; // list box, text box or special state; released by the object
    int extraInt = 0;             // free for the application's special objects
    bool dirty = true;            // must be drawn again for this player
    double lastNumber = 0;        // number last drawn
    int extraState = -1;          // free for the application's special objects
    std::string lastText;         // value text last drawn
    int lastOnState = -2;         // on/off state last drawn; -2 never drawn
    bool lastPressed = false;     // pressed as last drawn
    bool lastMouseOver = false;   // mouseOver as last drawn
    float knobAngle = -999;       // angle (radians) the knob picture was last rotated to

    // ---- the application's special objects: redraw records and drawing state ----
    // Written only by the application's drawObject and updateDirty (main
    // thread). The recorded pointer flags are lastMouseOver and lastPressed.
    double lastRedrawTime = 0;         // clock ms of the last timed redraw
    double recordedPosition = 0;       // deck position (ms), disc key, or crossfader fade plus curve
    int recordedCrossfaderType = -1;   // crossfader type at the last record
    double crossfaderFade = 0;         // transparency share of a crossfader-type frame (0 opaque)
    double discSpeed = 0;              // drawn disc speed: angle step between trail dots
    float discMoving = 0;              // 1.0 while the drawn speed still runs toward its target
    float touchpadX = 0, touchpadY = 0; // the two bound numbers at the last drawing
    CPicture* coverPicture = nullptr;  // owned by the tag's or the folder's picture cache
    std::string coverPath;             // file path of the tag the cover was fetched for
    uint64_t coverTagSerial = 0;       // that tag's serial: a reloaded tag of the same path differs
    float coverWidth = 0;              // object width the cover was fetched for
    double responseStamp = 0;          // equaliser-response parameter stamp at the last drawing
    double waveformNumber = 0;         // kept up to date by the waveform drawings
    double waveformMotion = 0;         // smoothed motion behind a scrolling waveform's centre line
    const void* recordedController = nullptr; // the edited controller the object list shows
};

class SkinObject {
public:
    // A short-lived object (no window): no type, value or actions, a default
    // rectangle and four fresh states; its creator fills value, specifier,
    // player and type.
    SkinObject();
    // Reads an object element of a window's tab (tab null for presets).
    SkinObject(const std::string& text, SkinWindow* window, SkinTab* tab);
    virtual ~SkinObject();

    // Copies name, codes, specifier, actions, player, draw type, font,
    // colours, the rectangle's edges, sizes and direction, and new references
    // to the other's pictures.
    void initFromObj(const SkinObject* other);
    // The first object of that name on the tab, else in the whole window.
    static SkinObject* getObject(const std::string& objectName, SkinWindow* window, SkinTab* tab);
    // Marks the object and everything overlapping it dirty for a player.
    void setDirty(int player);
    // true: as setDirty(player); false: clears that player's flag only.
    void setDirty(int player, bool dirty);
    // Forget the overlap list; the next setDirty collects it again.
    void resetOverLappingObjects();
    SkinObject(const SkinObject&) = delete;
    SkinObject& operator=(const SkinObject&) = delete;

    std::vector<SkinObject*> overlapping; // redrawn whenever this one is
    bool overlapsCollected = false;
    std::string name;
    std::string tooltip;
    int linkLeft = 0;
    SkinObject* linkLeftObject = nullptr;
    int linkRight = 0;
    SkinObject* linkRightObject = nullptr;
    int linkBottom = 0;
    SkinObject* linkBottomObject = nullptr;
    int linkTop = 0;
    SkinObject* linkTopObject = nullptr;
    std::string specifier;      // parameter of the value
    int leftAction = 0;         // SkinActionCode of a left click
    int centerAction = 0;
    int rightAction = 0;
    int doubleClickAction = 0;
    int drawType = 0;           // negative: never drawn, never dirty
    int type = 0;               // SkinObjectType
    int value = 0;              // SkinValueCode
    bool invert = false;
    int player = 0;             // 0-3 a deck; -1 auto, -2 active
    SkinRect* rect = nullptr;   // owned, always present
    double typeVariable = 0;
    uint32_t colors[4] = {0, 0, 0, 0};
    bool colorSet[4] = {false, false, false, false};
    SkinFont* font = nullptr;             // owned by the skin
    SkinImageRef* additionalPics[4] = {nullptr, nullptr, nullptr, nullptr}; // owned
    SkinObjectStateInfo* states[4] = {nullptr, nullptr, nullptr, nullptr}; // owned, always four
    SkinWindow* window = nullptr;         // not owned
    SkinTab* tab = nullptr;               // not owned
    bool opaque = false;
    bool opaqueByContainment = false;
};
