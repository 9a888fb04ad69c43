// SkinInterface: the one class through which the skin engine talks to the
// application it is drawn for. Object words become codes here, objects ask it
// for their text, state and number when drawn, every click, drag, wheel turn,
// key, drop and list action is handed to it, and it carries the engine's
// requests to the desktop front end (popup list, dialog, minimise, quit) as
// fields that the front end polls once per frame (SkinFrontEnd.h).
//
// The base class answers the base value codes 1 to 45 and gives the default
// behaviour; the application derives from it, handles its own codes (25 and
// 46 up) and calls the base for every code it does not handle.
//
// Threads: everything runs on the main thread, except that the controller
// (MIDI) thread calls handleMouseClickSimple, handleJogWheel,
// handleSliderRelative and setValueDblRelative for mapped controls. The
// front-end requests can therefore be set from that thread: they are kept
// under their own small lock and handed over whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "SkinVocabulary.h"

class CPicture;
class HIDDevice;
class HIDObject;
class Skin;
class SkinInterface;
class SkinFont;
class SkinImageRef;
class SkinListBox;
class SkinObject;
class SkinWindow;
struct SkinObjectStateInfo;
struct tPictureContext;

// One entry of the vocabulary lists read by readLists.
struct tObjectListItem {
    std::string name;        // the word
    int code = -1;           // its type or value code; -1 for specifier entries
    std::string filterWords; // lower case, one space before and after each word
    std::string description;
};

// A popup request as the front end takes it.
struct tSkinPopupRequest {
    float x = 0, y = 0, width = 0, height = 0;
    bool screenCoordinates = false; // x and y are screen coordinates
};

// A dialog request and the command its answer runs.
struct tSkinDialogRequest {
    int kind = 0;             // 0 yes/no, 1 text input, 2 save file, 3 open file, 4 folder
    std::string message;
    std::string defaultValue; // for an input box also the text being typed
    std::string defaultFolder;
    std::string fileTypes;
    std::string title;
    int value = 0;            // command run with the answer: value code,
    std::string specifier;    //   specifier ("%value%" stands for the answer)
    int player = 0;           //   and player
};

// One row of a menu as the popup list gets it (SkinDialogs.cpp).
struct tMenuRow {
    std::string text;      // the caption
    std::string value;     // value name, resolved through getValue when chosen
    std::string specifier;
    std::string player;    // decimal
    uint32_t color = 0;    // with colorSet: the row's text colour
    bool colorSet = false;
};

// Menu files are read only when they are regular files of at most this size.
extern const int64_t kMaxMenuFileBytes;
// The whole menu file; "" when it is missing, not a regular file or too large.
std::string readMenuFile(const std::string& path);
// The rows of a menu file's text for a player: the plain form (caption and
// script lines) or the element form ("<popupmenu>" with "item" elements,
// conditions evaluated for the window). The value text replaces "%value%" in
// each field after the text is parsed. *boldRow: the last shown row marked
// "boldonactive" whose value is on, else -1.
std::vector<tMenuRow> parseMenuText(SkinInterface* ui, const std::string& text, int player,
                                    const std::string& valueText, SkinWindow* window, int* boldRow);

class SkinInterface {
public:
    SkinInterface();

    // ---- virtual operations, in the order of the class's table ----
    virtual SkinListBox* popupCustomMenu(SkinWindow* window, int windowPlayer, const std::string& menuName,
                                         int player, const std::string& valueText, float x, float y, bool flag,
                                         bool show);
    virtual ~SkinInterface();
    virtual void showPopupMenu(SkinWindow* source, int player, float x, float y, float width, float height,
                               bool relative);
    virtual void showInputBox(int value, const std::string* specifier, int player, const std::string& message,
                              const std::string& defaultText);
    virtual void showDialogBox(int value, const std::string* specifier, int player, const std::string& message);
    virtual std::string showFolderDialog(int value, const std::string* specifier, int player,
                                         const std::string& message, const std::string& defaultFolder,
                                         const std::string& unused);
    virtual void showFileDialog(int value, const std::string* specifier, int player, const std::string& message,
                                const std::string& defaultValue, const std::string& defaultFolder, int mode,
                                const std::string& fileTypes);
    virtual int getMaxPlayer(int value);
    virtual int getType(const std::string& name);
    virtual int getValue(const std::string& name);
    virtual int getAction(const std::string& name);
    virtual std::string getValueStr(int value, const std::string* specifier, int player);
    virtual bool getValueBool(int value, const std::string* specifier, int player, SkinWindow* window);
    virtual double getValueDbl(int value, const std::string* specifier, int player);
    virtual double getValueDblMin(int value, const std::string* specifier, int player);
    virtual double getValueDblMax(int value, const std::string* specifier, int player);
    virtual double getValueDblRelative(int value, const std::string* specifier, int player);
    virtual void setValueDbl(int value, const std::string* specifier, int player, double number);
    virtual void setValueDblRelative(int value, const std::string* specifier, int player, double fraction);
    virtual void setValueStr(int value, const std::string* specifier, int player, const std::string& text);
    virtual void resetValue(int value, const std::string* specifier, int player);
    virtual SkinListBox* getListBox(SkinObject* object);
    virtual void startDragOperation(SkinObject* object, int player, const std::vector<std::string>& paths);
    virtual void handleFileDrop(SkinObject* object, int player, const std::vector<std::string>& paths, float x,
                                float y);
    virtual void handleInputBox(const std::string& answer);
    virtual void handleCommandLine(const std::string& commandLine);
    virtual void handleMouseMove(SkinObject* object, float x, float y, float previousX, float previousY,
                                 int action, int button, int modifiers, SkinWindow* window, int player);
    virtual void handleMouseClick(SkinObject* object, float x, float y, int action, int button, int modifiers,
                                  SkinWindow* window, int player, bool up);
    virtual void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button);
    virtual void handleScrollWheel(SkinObject* object, float x, float y, float deltaX, float deltaY);
    virtual void handleJogWheel(int value, const std::string* specifier, int player, double delta, double factor,
                                double unused);
    virtual bool handleKeyPress(SkinObject* object, int keyCode, const std::string& characters, bool up,
                                int player);
    virtual void handleSliderRelative(int value, const std::string* specifier, int player, double delta);
    virtual void handleColumnClick(SkinObject* list, int column, int button);
    virtual void handleItemClick(SkinObject* list, const std::vector<int>& rows, int button, int offsetX);
    virtual void handleItemDragStart(SkinObject* list, const std::vector<int>& rows);
    virtual void handleItemDelete(SkinObject* list, int row, bool* keep);
    virtual void handleSpecialHIDOutput(HIDDevice* device, HIDObject* control, int player, int extra);
    // Draws a dirty object for a window player (the window copy being drawn).
    virtual void drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window);
    // Marks the object dirty for a window player when what it shows changed.
    virtual void updateDirty(SkinObject* object, int windowPlayer);
    virtual bool canGetDirty(SkinObject* object);
    virtual void bitblt(CPicture* target, int x, int y, int width, int height, CPicture* source, int sourceX,
                        int sourceY);
    virtual void fillRectangle(CPicture* target, int x1, int y1, int x2, int y2, uint32_t color);
    virtual void fillRectangleBegin(CPicture* target, bool flag);
    virtual void fillRectangleEnd(CPicture* target, bool flag);
    virtual void fillRectangleGradient(CPicture* target, int x1, int y1, int x2, int y2, uint32_t color1,
                                       uint32_t color2, bool flag);
    virtual void fillTransparent(CPicture* target, float x1, float y1, float x2, float y2, uint32_t color,
                                 int transparency);
    virtual void drawLine(CPicture* target, int x1, int y1, int x2, int y2, float lineWidth, uint32_t color,
                          float transparency);
    virtual void drawLineBegin(CPicture* target, float lineWidth);
    virtual void drawLineEnd(CPicture* target);
    virtual void log(const std::string& text);
    // True while the application logs everything (its full logging switch):
    // drawing code writes its diagnosis timings to `log` only then.
    virtual bool logsEverything() const { return false; }
    virtual void drawObjectText(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer);
    virtual void drawObjectButton(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer,
                                  SkinWindow* window);
    virtual void drawObjectSlider(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer);
    // position: 0 to 1, negative to ask the value
    virtual void drawObjectKnob(CPicture* target, SkinObject* object, int valuePlayer, int windowPlayer,
                                double position);
    virtual void drawText(CPicture* target, const std::string& text, SkinObject* object, int player,
                          uint32_t color, SkinFont* font);
    virtual void drawText(CPicture* target, const std::string& text, float x1, float y1, float x2, float y2,
                          uint32_t color, SkinFont* font, int alignment, SkinObjectStateInfo* state, bool flag);
    virtual void drawTextOnPic(CPicture* picture, const std::string& text, float x1, float y1, float x2, float y2,
                               uint32_t color, SkinFont* font, tPictureContext* context, int drawMode,
                               int alignment);
    virtual void getTextSize(CPicture* picture, const std::string& text, float* width, float* height,
                             SkinFont* font);
    // (*widths)[b] for b = 0 .. text.size(): the width of the first b bytes
    // as getTextSize measures text (0 for none), all from one shaping of the
    // whole text (skinTextPrefixAdvances), so in time linear in its length.
    // All 0 when the text cannot be measured.
    virtual void getTextPrefixWidths(CPicture* picture, const std::string& text, std::vector<float>* widths,
                                     SkinFont* font);
    // The same for the rest of the text from each byte: (*widths)[b] is the
    // width of text.substr(b) as getTextSize measures it (0 at the end).
    virtual void getTextSuffixWidths(CPicture* picture, const std::string& text, std::vector<float>* widths,
                                     SkinFont* font);
    // One LED: the reference's region when lit, the region two widths to its
    // right when not.
    virtual void drawLed(CPicture* target, SkinImageRef* led, float x, float y, bool lit, bool flag);

    // ---- secret text values (passwords, payment card fields) ----
    // True for a text value that holds a secret: getValueStr gives it masked
    // (one "*" per byte) for text objects and controller displays, and a text
    // box edits the real text (getEditableValueStr) but draws it masked.
    virtual bool isSecretValue(int value, const std::string* specifier);
    // The text a text box edits: getValueStr, or the real text of a secret.
    virtual std::string getEditableValueStr(int value, const std::string* specifier, int player);

    // ---- not virtual ----
    // The program folder without a trailing "/": the foundation's program
    // folder ("app/" beside the executable, or the test override); "" when it
    // is unknown. The current directory is never changed.
    static std::string getCurDir();
    // Reads "objectvalues.lst", "objecttypes.lst" and "objectspecifiers.lst"
    // of a folder once per interface, then adds the skin's window names.
    void readLists(const std::string& folder);
    // The name of the first value (type) list entry with that code, or the
    // code as decimal text.
    std::string objGetValueName(int code) const;
    std::string objGetTypeName(int code) const;
    // The text as drawTextOnPic draws it with shortening: unchanged while it
    // measures at most 1.04 x width, else cut at the end (never inside a
    // character) until it fits, followed by "...".
    std::string shortenText(CPicture* picture, const std::string& text, float width, SkinFont* font);
    // One line of a list file: three double-quoted fields separated by
    // commas (name, filter words, description). False for other lines and
    // for comments (a name beginning with "'"); the code is left at -1.
    static bool readObjectListLine(const std::string& line, tObjectListItem* item);
    // The player whose values an object shows: its own when it is 0 or more
    // and below getMaxPlayer of its value, else the window player.
    int valuePlayerOf(SkinObject* object, int windowPlayer);
    // What an LED bar (a slider of draw type 10, 11 or 12 with its LED
    // picture, at most 52 LEDs) shows for the value player: which of its LEDs
    // are lit, as a number (bit i for LED i; not a number where nothing is
    // drawn). False for other objects. updateDirty compares it in place of
    // the value, so a meter is drawn again only when an LED changes.
    bool ledStateOf(SkinObject* object, int valuePlayer, double* state);
    // Whether a picture knob (draw type 1 or 2) drawn now at the position
    // (0 to 1) would show its turned picture as it stands: the picture is
    // turned again only once the knob has moved by about 10 degrees. False
    // for other knobs and before the first drawing.
    bool knobPictureStill(SkinObject* object, int windowPlayer, double position);
    // The colour of a text object's or text box's text by its draw type: 1, 2,
    // 3, 8 and 9 the second colour while the value is on; 5, 6 and 7 the
    // fourth while pressed, the second while the pointer is over it, else
    // while on the third (or the second when it has only that); otherwise, and
    // for unset colours, the first. With constantIsOff value code 1 is never on.
    uint32_t objectTextColor(SkinObject* object, int valuePlayer, int windowPlayer, bool constantIsOff);

    // ---- front-end requests (set by the engine, taken by SkinFrontEnd.h) ----
    // A request set again before the front end takes it replaces the earlier.
    void requestPopup(const tSkinPopupRequest& request);
    void requestDialog(const tSkinDialogRequest& request);
    void requestMinimize();
    void requestQuit();
    // Each hands a pending request over once and clears it.
    bool takePopupRequest(tSkinPopupRequest* out);
    bool takeDialogRequest(tSkinDialogRequest* out);
    bool takeMinimizeRequest();
    bool takeQuitRequest();
    // The command of the last dialog request (kept for the answer).
    tSkinDialogRequest pendingDialog() const;
    // Keeps a dialog's command and texts without asking the front end (the
    // skin's own input window shows it).
    void setPendingDialog(const tSkinDialogRequest& request);
    // The text of the input box (the dialog request's default value).
    std::string inputText() const;
    void setInputText(const std::string& text);

    // ---- menus (SkinDialogs.cpp) ----
    // The popup list for player 0; null without a "_popupwindow".
    SkinListBox* popupList();
    // Clears the list and fills it with the rows; boldRow -1 for none.
    void fillPopupList(SkinListBox* list, const std::vector<tMenuRow>& rows, int boldRow);
    // The press of a popupmenu, mainmenu or taborderselect button.
    void handleMenuPress(SkinObject* object, float x, float y, SkinWindow* window, int eventPlayer, int player);
    // The tab-order menu: "position|group|window" builds and shows it,
    // a fourth piece (the chosen tab from 1) puts that tab at the position.
    void tabOrderMenu(const std::string& specifier, float x, float y, SkinWindow* window, int player);

    // ---- controller calls from other threads ----
    // handleMouseClickSimple, handleJogWheel, handleSliderRelative and
    // setValueDblRelative of the base touch windows, scripts and variables
    // that only the main thread changes; called on another thread they are
    // queued here and carried out by runQueuedCalls, once per frame on the
    // main thread, in the order they came. Then the held-key repeat steps of
    // the text boxes that are due (SkinTextBox::keyRepeatTick).
    void runQueuedCalls();
    bool onMainThread() const;
    // Makes the calling thread the interface's main thread. An interface made
    // and given its skin on another thread (while the program's window is
    // made) is handed over so, before controllers start.
    void takeMainThread();
    // Called (on the queuing thread) each time a call is queued, so that the
    // main thread runs runQueuedCalls at once instead of at its next frame.
    // The front end fills it before controllers start (for example with a
    // posted event); empty: the calls wait for the next frame.
    std::function<void()> wakeMainThread;

    // ---- state ----
    Skin* skin = nullptr;        // the skin in use; set by the skin; not owned
    Skin* pendingSkin = nullptr; // replacement swapped in by the front end
    std::string programFolder;   // getCurDir() at construction
    double startTime = 0;        // program clock (ms) at construction

    std::atomic<int> activeDeck{0};        // 0 to 3
    std::atomic<bool> lockWindows{false};  // title-bar drags do not move windows
    // The modifier keys as the last key events left them, whichever object
    // took those keys; text and list boxes read them from here.
    std::atomic<bool> commandKeyDown{false};
    std::atomic<bool> optionKeyDown{false};
    std::atomic<bool> shiftKeyDown{false};
    // Notes an edge of a modifier key (Option, Command, Shift; left or right).
    void noteModifierKey(int keyCode, bool up);

    SkinObject* dragSource = nullptr;      // object a drag of files started from
    int dragPlayer = 0;
    std::vector<std::string> dragPaths;
    bool dragging = false;
    SkinObject* dragOverList = nullptr;    // list object under the pointer during the drag

    float targetFrameRate = 30;  // lowered to 25 under high processor load
    double fps = 30;             // the figure shown by "fps"

    bool partialRedraw = true;   // windows redraw only their dirty objects
    bool fillBatchOpen = false; // a caller opened fillRectangleBegin
    bool lineBatchOpen = false; // a caller opened drawLineBegin

    // Batched plain fills (SkinInterfaceDraw.cpp): the rectangles of an open
    // fill batch wait here; a long batch is painted into a scratch picture of
    // the target's GL context and put on the frame with one blit, a short one
    // goes to GL as quads. Each context has a ring of scratch pictures, so a
    // batch seldom rewrites a texture that the GL has not yet drawn from.
    struct tPendingFill {
        int x1, y1, x2, y2;
        uint32_t color;
    };
    std::vector<tPendingFill> pendingFills;
    bool pendingFillsBlended = false;
    // The batch's quads (short runs of plain fills, transparent fills and
    // gradients) in drawing order, sent to GL together at the batch's end or
    // before a scratch picture's blit. A quad whose pixels a later quad of
    // the batch sets whatever lies below (an opaque fill) is sent without
    // the part that quad covers: the same pixels, fewer of them shaded.
    struct tBatchQuad {
        float x1, y1, x2, y2;
        uint32_t color1, color2; // colour words; color2 for gradients
        float alpha1, alpha2;    // the alpha handed to GL
        int kind;                // 0 flat, 1 gradient left to right, 2 gradient top to bottom
    };
    std::vector<tBatchQuad> batchQuads;
    struct tFillScratch {
        void* context = nullptr;
        CPicture* picture = nullptr; // owned
        int lastUse = 0;             // fill batch counter at its last use
        // The batch its texture shows and that batch's clipped bounds: the
        // same batch again (an overview between two moves of its play
        // position) is only blitted.
        std::vector<tPendingFill> drawn;
        int drawnBounds[4] = {0, 0, 0, 0};
    };
    int fillBatchesDrawn = 0;
    std::vector<tFillScratch> fillScratch;
    void flushPendingFills(CPicture* target);
    void drawBatchQuads();

    std::vector<tObjectListItem> objectTypes;
    std::vector<tObjectListItem> objectValues;
    std::vector<tObjectListItem> valueSpecifiers;
    bool listsRead = false;

protected:
    // Queues a call for runQueuedCalls (in order) and calls wakeMainThread.
    void queueForMainThread(std::function<void()> call);

private:
    mutable std::mutex requestLock_;   // guards the request fields below
    bool popupPending_ = false;
    tSkinPopupRequest popup_;
    bool dialogPending_ = false;
    tSkinDialogRequest dialog_;
    bool minimizePending_ = false;
    bool quitPending_ = false;
    std::atomic<std::thread::id> mainThread_{std::this_thread::get_id()}; // the thread that made the interface, or took it
    std::mutex queueLock_;                       // guards queued_
    std::vector<std::function<void()>> queued_;  // controller calls for the main thread
};
