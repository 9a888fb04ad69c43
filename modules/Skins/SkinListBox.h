// SkinListBox: the list control behind every list object of a skin (file
// lists, playlists, folder trees, popup menus): rows (SkinListItem.h) laid
// out from the row font's height, a selection, a pixel scroll offset, column
// names and column shares that are kept across runs as a small XML piece.
// Drawing (SkinListBoxDraw.cpp) and input with the key repeat
// (SkinListBoxInput.cpp) come on top of this model.
//
// Threads: the main thread (drawing, clicks, most application calls), the
// application's list-refresh thread (clear, prepare, addRow, setWorking,
// setOffsetY, calculateItemPositions), the shared repeat thread (offset
// changes, moveUp, moveDown) and the list's picture loader. The list lock is
// recursive and every operation that changes or walks the rows, the
// selection or the offset takes it, so a repeat step and a click may change
// the selection at the same time; a caller that keeps a row pointer across
// calls holds the lock as well. The flags read to decide on a redraw
// (dirty, relayout, working, the progress) are atomics. While `working` is
// set a refill is under way and the drawing touches no row.
//
// Units: skin pixels. A row's top and bottom are content coordinates; on
// screen a row lies at top + offsetY to bottom + offsetY (offsetY is 0 at the
// top and negative when scrolled down). Colours are 0x00BBGGRR words.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DesktopServices.h"
#include "PlatformIndependent.h"
#include "SkinControl.h"

class CPicture;
class SkinFont;
class SkinInterface;
class SkinListBox;
class SkinListItem;
class SkinObject;
class SkinRect;

// Picture of a row on demand: (row, picture size, user data) -> picture or null.
typedef CPicture* (*SkinListBoxPictureCallback)(SkinListItem* row, int size, void* userData);
// Draws the selected row's information pane into the target.
typedef void (*SkinListItemInfoCallback)(CPicture* target, SkinInterface* skinInterface, SkinListItem* row,
                                         tagRECT inner, void* userData);
// Draws the list's information pane into the target.
typedef void (*SkinListBoxInfoCallback)(CPicture* target, SkinInterface* skinInterface, SkinListBox* list,
                                        tagRECT inner, void* userData);

// The one key-repeat thread of the program ("ListBoxRepeat"), serving the
// list that started it. Milliseconds between repeated moves.
extern int listBoxRepeatDelay;
// The repeat thread's body: steps the list every 20 ms until it is done or
// asked to stop.
void skinListboxThread_Proc(SkinListBox* list);
// Asks a running repeat thread to stop and waits for it (25 ms polls, at most
// 4000); false when none ran.
bool skinListboxThread_Stop();
// True while the repeat thread runs.
bool skinListboxThread_Running();

class SkinListBox : public SkinControl {
public:
    // A list for a skin object: opaque object, own target at the rectangle's
    // size, default fonts, header row, colours and arrow pictures from the
    // object's window. Any of the three may be null in tests.
    SkinListBox(SkinInterface* skinInterface, SkinRect* rectangle, SkinObject* skinObject);
    ~SkinListBox() override;
    SkinListBox(const SkinListBox&) = delete;
    SkinListBox& operator=(const SkinListBox&) = delete;

    // ---- appearance ----
    // The font becomes caller-owned; the previous one is deleted unless it was.
    void setFont(SkinFont* newFont);
    void setFontBold(SkinFont* newFont);
    void setItemBold(int rowIndex);
    // dirty = on; with true also relayout.
    void setDirty(bool on);
    bool isDirty() const { return dirty || relayout; }
    void setWorking(bool on, double progress);
    bool isWorking() const { return working; }
    // Takes the new rectangle; a new size remakes the target.
    void resize(SkinRect* rectangle);
    // Widest row for sizing a popup list (at least 100).
    float getMaxWidth();
    // Draws the list into its target when something changed and puts the
    // target on the window frame at the box position (main thread).
    void draw(CPicture* context, SkinObject* skinObject);
    // The busy indicator, straight onto the window frame.
    void drawWorking(CPicture* context);
    // The list's and the selected row's information panes, into a picture.
    void drawListBoxInfo(CPicture* picture);
    void drawItemInfo(CPicture* picture);
    // Starts the "LoadPictures" thread unless one runs.
    void startListBoxLoadPictures();
    // One pass of the picture loader over the visible rows; true when the
    // visible range changed meanwhile and another pass is needed.
    bool loadPictures();

    // ---- input (window coordinates; the box left and top are subtracted) ----
    // Buttons 1 left, 2 right, 3 centre, 4 double click; mask 1 Shift,
    // 2 Command, 4 Option. Keys are Mac virtual key codes.
    virtual void handleMouseMove(float x, float y, int button, int modifiers);
    virtual void handleMouseClick(float x, float y, int button, int modifiers, bool up);
    virtual bool handleKeyPress(int keyCode, const char* text, bool up);
    virtual void handleMouseDragOver(float x, float y);
    virtual void handleMouseDragExit();
    // Starts the shared repeat thread for this list unless it runs.
    void startListBoxThread();
    // One repeat step after `ms` milliseconds; false when nothing is left to
    // repeat. Takes the list lock.
    bool doUpdates(double ms);

    // ---- rows and columns ----
    SkinListItem* addRow(const std::vector<std::string>& texts, void* rowData);
    void prepare(unsigned count);
    void clear();
    void deleteItem(SkinListItem* row);
    void moveItem(SkinListItem* row, int newIndex);
    SkinListItem* getRow(unsigned i);
    int getNbItems();
    // The row drawn at a point in list coordinates; only rows of the last
    // drawing count.
    SkinListItem* getRowAt(float x, float y);
    void setColumns(const std::vector<std::string>& names);
    void setColumnWidth(unsigned column, float share, bool renormalise);
    void setColumnVisible(unsigned column, bool visible);
    void checkColumnWidths();
    std::string getColumnName(int column);

    // ---- selection and scrolling ----
    void selectItem(SkinListItem* row, bool add);
    SkinListItem* getSelectedItem(int i);
    int getNbSelectedItems();
    void moveUp(int n);
    void moveDown(int n);
    void scrollDown(double steps);
    void scrollUp(double steps) { scrollDown(-steps); }
    // Wheel: 18 pixels per unit of the vertical amount; while Command is
    // held, one font size step per event instead. The horizontal amount is
    // not used.
    void scrollWheel(double horizontal, double vertical);
    void ensureVisible(SkinListItem* row);
    double getOffsetY();
    void setOffsetY(double y);
    float getItemPositionTop(SkinListItem* row);
    float getTotalHeight();
    void calculateItemPositions();
    // Scrollbar thumb shared by the drawing and the input: its top and
    // bottom edge and the length used (at least 5). False when there is no
    // thumb (nothing drawn yet, or the rows fit into the box).
    bool getThumb(int* thumbTop, int* thumbBottom, float* length);

    // ---- column widths in the settings file ----
    std::string getSettingsXML();
    void initSettingsXML(const std::string& xml);

    // Fields in declaration order; the application reads and sets several.
    std::recursive_mutex lock;                 // the list lock
    SkinInterface* interface = nullptr;        // not owned
    SkinRect* rect = nullptr;                  // the object's rectangle in window coordinates; not owned
    std::vector<SkinListItem*> rows;           // display order; owned
    std::atomic<bool> dirty{true};             // must be redrawn
    std::atomic<bool> relayout{true};          // row positions must be recomputed
    std::atomic<bool> working{false};          // busy indicator instead of the rows
    CPicture* target = nullptr;                // own drawing surface at the rectangle's size; owned
    std::vector<bool> columnVisible;           // per column: shown
    int boldItem = -1;                         // row drawn bold; -1 none
    double scrollAccumulator = 0;              // steps kept by scrollDown between calls
    float offsetY = 0;                         // scroll offset; 0 top, negative scrolled down
    float lastMouseX = 0, lastMouseY = 0;      // list coordinates
    float iconWidth = 0;                       // icon strip of the last header-mode drawing
    int firstVisible = 0, lastVisible = 0;     // rows of the last drawing; firstVisible -1 none
    int rowHeight = 17;                        // header height and minimum row height
    float scrollbarWidth = 15;                 // scrollbar strip and arrow square side
    std::vector<SkinListItem*> selection;      // selected rows in selection order
    int pressedPart = -1;                      // row index, -1 nothing, -2/-3 arrows, -4 thumb, -5 border
    int hoverRow = -1;
    int pressedColumn = -1;
    float pressY = 0;
    bool dragStarted = false;
    double autoScrollSpeed = 0;                // pixels per 20 ms; positive toward the top
    bool showItemInfo = false;
    bool showListBoxInfo = false;
    SkinFont* font = nullptr;                  // row font
    SkinFont* fontBold = nullptr;              // bold-row font
    bool fontOwnedByCaller = false, fontBoldOwnedByCaller = false;
    bool commandDown = false, shiftDown = false; // from the list's own key events
    double zoomAccumulator = 0;
    std::atomic<bool> stopPictureLoader{false}; // asks the picture loader to end
    int heldKey = 0;                           // key held for key repeat; 0 none
    double repeatTime = 0;                     // ms accumulated by the repeat thread
    SkinObject* object = nullptr;              // the object shown; not owned
    SkinListItem* header = nullptr;            // the column names; owned
    std::vector<float> columnWidths;           // per column: share of the available width
    bool showHeader = false;                   // header mode (application)
    int sortColumn = -1;                       // highlighted header column (application)
    int searchColumn = 0;                      // type-ahead column (application)
    std::string leftFormat = "%[1]";           // no-header left text format (application)
    std::string rightFormat;                   // right text format (application)
    std::vector<CPicture*> icons;              // not owned
    bool rowsHaveIcons = true;                 // found by the layout
    bool showPictures = false;                 // picture strip (application)
    int pictureSize = 56;
    uint32_t backgroundColor = 0x000000;
    uint32_t backgroundColor2 = 0;             // odd rows; 0 none
    uint32_t sideColor = 0;                    // side strip and frame; 0 none
    uint32_t fontColor = 0xFFFFFF;
    uint32_t selectedFontColor = 0xFFFFFF;     // selected rows and the header
    uint32_t selectedBackColor = 0xC00000;
    uint32_t scrollbarColor = 0xE1D4CD;
    uint32_t scrollbarPressedColor = 0x804040;
    uint32_t headerBackColor = 0xC00000;
    CPicture* scrollUpPicture = nullptr;       // the window's arrow pictures; not owned
    CPicture* scrollUpSelectedPicture = nullptr;
    CPicture* scrollDownPicture = nullptr;
    CPicture* scrollDownSelectedPicture = nullptr;
    std::atomic<double> workingProgress{0};    // 0 to 1
    void* pictureCallbackData = nullptr;
    SkinListBoxPictureCallback pictureCallback = nullptr;
    void* itemInfoCallbackData = nullptr;
    SkinListItemInfoCallback itemInfoCallback = nullptr;
    void* listBoxInfoCallbackData = nullptr;
    SkinListBoxInfoCallback listBoxInfoCallback = nullptr;
    THREAD_HANDLE pictureLoader = nullptr;     // this list's picture loader, kept for the join; null none
    std::atomic<bool> pictureLoaderDone{true}; // set by the loader as it ends
    double lastDrawTime = -1;                  // program clock (ms) when the skin last asked whether to draw it; -1 never

private:
    float boxHeight() const;
    float boxWidth() const;
    void layoutIfPending();
    void replaceFont(SkinFont*& slot, bool& ownedByCaller, SkinFont* newFont);
    void clampOffset();
    // Ends the picture loader: a stop request, then a wait for it that holds
    // no list lock (see SkinListBoxDraw.cpp).
    void endPictureLoader();
    void drawRows(bool* picturesNeeded);
    void drawHeader();
    void drawScrollbar();
    // Visible header columns from x0 over the available width: calls
    // visit(column, x, width, visibleOrdinal) until it returns true.
    void walkColumns(float x0, float available, const std::function<bool(int, float, float, int)>& visit);
    float columnStart() const;
    std::vector<int> selectionIndices() const;
    void pressOnRow(SkinListItem* row, int button, int modifiers, float lx);
    void pressOnHeader(float lx, int button);
    void pressOnScrollbar(float ly, int button);
    void deleteSelection();
    void typeAhead(char letter);
    void changeFontSizes(int step);
    // Takes the list lock for the picture loader; false (lock not taken)
    // when a stop request comes while it waits.
    bool lockForLoader();
    static void* pictureLoaderProc(void* list);
    void runPictureLoader();
    bool visibleRowsNeedPictures();
    void moveBy(int n, bool down);
    // Divides the shares of columns 0 to limit - 1 by the sum of the visible ones.
    void renormalise(size_t limit);
    int indexOf(SkinListItem* row) const;
};
