// Skin: one loaded skin. It owns its windows and the resources windows and
// objects share: the picture cache (keyed by file path), image elements,
// fonts, named colours, song colours and genre colours.
//
// Threads: the picture cache and the font list are shared with the
// window-loading threads and guarded by the process-wide recursive lock
// cs_windowCreation; pictures are decoded outside it. Colours and image
// elements are filled before any window-loading thread starts and only read
// afterwards; genre colours are filled on the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CPicture;
class SkinFont;
class SkinScript;
class SkinScriptTrigger;
class SkinImageRef;
class SkinInterface;
class SkinWindow;
struct SkinColor;

// One skin variable: names compare exactly when set and ignoring letter
// case when read; numbers are kept as their text.
struct tVariable {
    std::string name;
    std::string value;
    bool persistent = false; // written to the settings file
};

// The window-creation lock: the window-loading queue, a skin's window list,
// picture cache and font list.
extern std::recursive_mutex cs_windowCreation;

// A window name usable as an element name of the layout text: ASCII letters
// and "_" first, then also digits, "-" and ".".
bool isLayoutElementName(const std::string& name);
class Skin {
public:
    explicit Skin(SkinInterface* skinInterface);
    virtual ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // The cached or newly loaded picture of a name without extension (owned
    // by the skin); null when no file of that name exists. Search order:
    // skin folder, the folder beside it (.png .jpg .gif .bmp), then
    // "support/" above that and the program's "support" folder (.png only).
    CPicture* loadPicture(const std::string& name);
    // A new reference (owned by the caller) for a picture reference text: an
    // image element by "name", a whole picture by "file", or an image element
    // named by the whole text; null when none.
    SkinImageRef* getImageRef(const std::string& text, float width = 0, float height = 0);
    // Creates a font from a font element and keeps it.
    SkinFont* addFont(const std::string& text);
    // The font of that name; else "defaultbold" made bold on first use when
    // asked by exactly that name; else the "default" font (made when
    // missing). Never null.
    SkinFont* getFontHandle(const std::string& fontName);
    // A colour element's colour (components above 255 count as 255), or a
    // skin colour by name, or "#" and hexadecimal digits; else 0.
    uint32_t getColor(const std::string& text);
    // Appends one colour per "genre" element of a file.
    void readGenreColors(const std::string& path);

    // ---- variables (main thread) ----
    // The variable of exactly that name takes the value; else a new one,
    // not persistent.
    void setVariable(const std::string& name, const std::string& value);
    // The variable of exactly that name gets the flag and keeps its value;
    // else a new one with the initial value and the flag.
    void setVariablePersistent(const std::string& name, bool persistent, const std::string& initialValue);
    // The value of the first variable of that name ignoring letter case;
    // empty when there is none (nothing is created).
    std::string getVariable(const std::string& name);
    // The persistent variables as "<VARIABLE><NAME>..</NAME><VALUE>..</VALUE>
    // </VARIABLE>" elements, with "&", "<" and ">" escaped.
    std::string getVariablesXML() const;
    // Restores every "variable" element of the settings text (unescaped),
    // not persistent.
    void initVariablesFromXML(const std::string& text);

    // ---- scripts and triggers (main thread) ----
    // A kept script of exactly that name; else one read from the skin
    // folder, an inline "script:" text, or a file at that path; else null.
    SkinScript* getScript(const std::string& name);
    // The kept script of that name, or a new one made from the text.
    SkinScript* addScript(const std::string& name, const std::string& text);
    // Stops the script of that name for a player when it runs or waits.
    void stopScript(const std::string& name, int player);
    void addTrigger(SkinScriptTrigger* trigger);      // the skin owns it
    void removeTrigger(const std::string& name);     // every one of that name, any case
    // Once per frame: resumes waiting runs that are due, then checks every
    // trigger once and removes those whose runs are used up.
    void handleTriggers();

    // ---- layout kept across runs (SkinLayout.cpp) ----
    // "<SKINNAME>" (escaped) and one "<name>TABORDER" element per window
    // whose name can be an element name, in window order.
    std::string getTabOrderXML();
    // Applies a saved layout when its skin name equals this skin's exactly.
    void initTabOrderFromXML(const std::string& text);
    // The layout as the settings file "config.xml" keeps it:
    // "<SKINTABORDER>", getTabOrderXML, "</SKINTABORDER>\n".
    std::string getTabOrderSettingsElement();
    // Applies the content of the settings text's "skintaborder" element (the
    // first step of making a loaded skin current).
    void initTabOrderFromSettings(const std::string& settingsText);
    // ---- loading ----
    // Loads a skin description file: settings, image elements, fonts,
    // colours, windows built on the window-loading threads (in file order),
    // the built-in windows, initial visibility, the playlist repairs and the
    // default tabs. False, with lastError set and the skin not loaded, for a
    // ".zip", a missing, unreadable or empty file, a damaged file (cut short,
    // closing tags missing or out of place, bytes that are not text: what is
    // wrong and on which line), a text without any skin element, or an
    // include that cannot be used or is damaged.
    bool loadSkin(const std::string& path);
    // Set before loadSkin, the load leaves the skin's own start-up scripts
    // to runStartupScripts: a skin loaded on another thread while the
    // program's window is made has them run on the main thread (a script may
    // open windows).
    bool deferStartupScripts = false;
    // The skin's own start-up scripts: "startup.djscript", then
    // "startup.vlxscript" (loadSkin runs them at its end unless deferred).
    void runStartupScripts();
    // Deletes the windows and resources of a loaded skin.
    void closeSkin();
    // The first window of that exact name, or null.
    SkinWindow* getWindow(const std::string& windowName) const;
    // The area the shown, attached window copies need.
    void getBounds(float* boundsWidth, float* boundsHeight, float* boundsZoom) const;
    // Adds "_popupwindow" and the support-file windows the skin lacks.
    void createDefaultWindows(const std::string& path);
    // Converts the objects of the "playlist" windows and adds a title bar.
    void fixPlaylist();
    // Rescales the whole skin to a new zoom on the window-loading threads,
    // with the rescaled-picture cache of picCacheDir.
    void resizeSkin(double newZoom);
    // A new skin loaded from a path for an interface: on success it is the
    // interface's pending skin (the front end swaps it in) and the current
    // skin stays; on failure it is dropped, the current skin stays, and
    // `error` says why.
    static Skin* loadNewSkin(SkinInterface* skinInterface, const std::string& path, std::string* error);

    // Folder of the rescaled-picture cache, without a trailing "/"; empty:
    // no cache, nothing read from or written to disk.
    static std::string picCacheDir;
    // Largest number of window-loading threads (the processor count).
    static int nbCores;
    std::string lastError; // why the last load failed

    std::vector<SkinColor*> colors;       // "colors" block, owned
    std::vector<SkinImageRef*> imageElements; // "elements" block, owned
    std::vector<SkinFont*> fonts;         // owned
    std::vector<CPicture*> pictureCache;  // owned, load order
    std::vector<std::string> pictureKeys; // the file path of each cached picture
    std::vector<SkinColor*> songColors;   // owned
    std::vector<SkinColor*> genreColors;  // owned
    std::string filePath;                 // the description file of the last load ("" none)
    std::string skinFolder;               // ends with "/"
    std::string skinName;
    bool loaded = false;
    int minimalBuild = 2000;
    int players = 2;
    bool showBackground = true;
    bool showEffects = true;
    int designWidth = 1024;
    int designHeight = 768;
    CPicture* backgroundPicture = nullptr; // an entry of the picture cache
    std::vector<SkinWindow*> windows;     // owned
    SkinWindow* focusWindow = nullptr;
    int focusPlayer = 0;
    // Where the keys went before the popup list took them; they go back
    // there once the popup hides (SkinInterface::showPopupMenu records it).
    SkinWindow* focusBeforePopup = nullptr;
    int focusPlayerBeforePopup = 0;
    SkinInterface* skinInterface = nullptr; // not owned
    float screenOriginX = 0, screenOriginY = 0;
    double pendingZoom = 1.0;
    double zoom = 1.0;
    std::vector<tVariable> variables; // creation order
    std::vector<SkinScript*> scripts;         // owned, load order
    std::vector<SkinScriptTrigger*> triggers; // owned
    int triggerPass = 0;                       // > 0 while handleTriggers walks the triggers
    size_t lastVariableIndex = 0;     // the variable getVariable found last
};
