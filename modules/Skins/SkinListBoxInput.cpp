// List box input: pointer presses, releases and moves (rows, header columns
// and their borders, scrollbar arrows, track and thumb), drag-over
// auto-scrolling, keys with type-ahead, and the one "ListBoxRepeat" thread of
// the program that repeats held keys, held arrow buttons and drag-over
// scrolling for the list that started it.
//
// Threads: input runs on the main thread under the list lock; the repeat
// thread runs doUpdates every 20 ms, which takes the same lock. The repeat
// thread's handle is guarded by its own small lock, never held while waiting
// for the thread, so a stop cannot deadlock with a step waiting for a list.
//
// Units: window coordinates come in; lx, ly are list coordinates (box left
// and top subtracted). Offsets in pixels, times in milliseconds. Keys are Mac
// virtual key codes; Command is Ctrl on Linux (the desktop layer maps it).
#include "SkinListBox.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <thread>

#include "DesktopServices.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListItem.h"
#include "SkinRect.h"

int listBoxRepeatDelay = 100;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Mac virtual key codes the list answers.
enum : int {
    kKeyReturn = 0x24,
    kKeyBackspace = 0x33,
    kKeyForwardDelete = 0x75,
    kKeyHome = 0x73,
    kKeyEnd = 0x77,
    kKeyPageUp = 0x74,
    kKeyPageDown = 0x79,
    kKeyUp = 0x7E,
    kKeyDown = 0x7D,
    kKeyCommandRight = 0x36,
    kKeyCommand = 0x37,
    kKeyShift = 0x38,
    kKeyShiftRight = 0x3C,
    kKeyA = 0x00,          // the A key: Command + A selects every row
    kKeySelectAll1 = 0x41, // keypad point, kept from the older key table
    kKeySelectAll2 = 0x61, // F6, kept likewise
    kKeyEquals = 0x18,
    kKeyMinus = 0x1B,
};
constexpr int kModShift = 1, kModCommand = 2, kModOption = 4;
constexpr int kButtonLeft = 1, kButtonRight = 2, kButtonCentre = 3, kButtonDouble = 4;
constexpr float kBorderGrab = 5;     // pixels either side of a column border
constexpr float kMinColumn = 10;     // a resize never makes a column this narrow or narrower
constexpr float kArrowStep = 10;     // pixels per arrow press and per 20 ms held
constexpr float kDragOverBand = 25;  // auto-scroll band at the top and bottom
constexpr double kMaxAutoScroll = 25;

// Key repeat direction: +1 down, -1 up, 0 not a repeating key.
int repeatDirection(int key) {
    switch (key) {
    case kKeyDown:
    case kKeyPageDown:
        return 1;
    case kKeyUp:
    case kKeyPageUp:
        return -1;
    default:
        return 0;
    }
}
bool isPageKey(int key) { return key == kKeyPageUp || key == kKeyPageDown; }

// The one repeat thread.
std::mutex repeatGuard;                     // guards repeatHandle
THREAD_HANDLE repeatHandle = nullptr;       // the last started thread, until joined
std::atomic<bool> repeatNeedsToStop{false}; // stop request
std::atomic<bool> repeatRunning{false};     // set at start, cleared by the thread as it ends

void* repeatThreadEntry(void* list) {
    pthread_setname_np(pthread_self(), "ListBoxRepeat");
    skinListboxThread_Proc(static_cast<SkinListBox*>(list));
    return nullptr;
}

} // namespace

// ---- repeat thread ----

void skinListboxThread_Proc(SkinListBox* list) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    double ms = 20; // the first step
    while (!repeatNeedsToStop) {
        if (!list->doUpdates(ms) || repeatNeedsToStop) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = Clock::now();
        ms = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
    }
    repeatNeedsToStop = false;
    repeatRunning = false; // last touch of shared state: a stopper may now join
}

bool skinListboxThread_Running() { return repeatRunning; }

bool skinListboxThread_Stop() {
    THREAD_HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> g(repeatGuard);
        handle = repeatHandle;
        repeatHandle = nullptr;
    }
    if (!handle) return false;
    const bool wasRunning = repeatRunning;
    if (wasRunning) {
        repeatNeedsToStop = true;
        for (int i = 0; i < 4000 && repeatRunning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (repeatRunning)
        pthread_detach(*handle); // did not end in time: forgotten
    else
        pthread_join(*handle, nullptr);
    delete handle;
    return wasRunning;
}

void SkinListBox::startListBoxThread() {
    Guard g(lock);
    std::lock_guard<std::mutex> rg(repeatGuard);
    if (repeatRunning) return; // it keeps serving the list that started it
    if (repeatHandle) {
        pthread_join(*repeatHandle, nullptr); // an ended one
        delete repeatHandle;
        repeatHandle = nullptr;
    }
    repeatTime = -listBoxRepeatDelay;
    repeatNeedsToStop = false;
    repeatRunning = true;
    repeatHandle = createThread(&repeatThreadEntry, this, 0, "ListBoxRepeat");
    if (!repeatHandle) repeatRunning = false; // could not start: no repeat, the press itself still acted
}

bool SkinListBox::doUpdates(double ms) {
    Guard g(lock);
    if (!std::isfinite(ms) || ms < 0) ms = 0;
    repeatTime += ms;
    const bool haveRows = !rows.empty();
    if (pressedPart == -2) { // up arrow held
        offsetY = std::min(0.0f, float(offsetY + ms * kArrowStep / 20));
        dirty = true;
        return true;
    }
    if (pressedPart == -3) { // down arrow held
        if (haveRows) {
            offsetY -= float(ms * kArrowStep / 20);
            clampOffset();
            dirty = true;
        }
        return true;
    }
    if (autoScrollSpeed != 0) { // drag-over
        if (repeatTime < 0) return true;
        if (haveRows) {
            offsetY += float(autoScrollSpeed * ms / 20);
            clampOffset();
        }
        if (std::abs(autoScrollSpeed) < kMaxAutoScroll)
            autoScrollSpeed += (autoScrollSpeed > 0 ? 1 : -1) * ms * 0.05 / 20;
        dirty = true;
        return true;
    }
    const int direction = repeatDirection(heldKey);
    if (!direction) return false;
    const bool page = isPageKey(heldKey);
    const float firstRowHeight = haveRows ? float(rows.front()->bottom - rows.front()->top) : 0.0f;
    if (haveRows) {
        const float step = page ? boxHeight() : firstRowHeight;
        if (step > 0 && repeatTime > 0) {
            offsetY -= float(ms * direction * step / listBoxRepeatDelay);
            clampOffset();
            dirty = true;
        }
    }
    while (repeatTime > listBoxRepeatDelay) {
        const int n = page && haveRows && firstRowHeight > 0 ? int(boxHeight() / firstRowHeight) : 1;
        if (direction > 0)
            moveDown(n);
        else
            moveUp(n);
        repeatTime -= listBoxRepeatDelay;
    }
    return true;
}

// ---- pointer ----

std::vector<int> SkinListBox::selectionIndices() const {
    std::vector<int> indices;
    indices.reserve(selection.size());
    for (SkinListItem* row : selection) indices.push_back(row->index);
    return indices;
}

void SkinListBox::pressOnRow(SkinListItem* row, int button, int modifiers, float lx) {
    pressedPart = row->index;
    if (row->selected) {
        if (selection.size() >= 2 && (modifiers & kModCommand)) {
            selection.erase(std::remove(selection.begin(), selection.end(), row), selection.end());
            row->selected = false;
        }
        // Otherwise the selection stays, so several rows can be dragged.
    } else if (!selection.empty() && (modifiers & kModShift)) {
        const int from = selection.back()->index, to = row->index;
        const int step = to > from ? 1 : -1;
        for (int i = from + step; i != to + step; i += step)
            if (i >= 0 && size_t(i) < rows.size()) selectItem(rows[size_t(i)], true);
    } else {
        selectItem(row, (modifiers & kModCommand) != 0);
    }
    if (button == kButtonCentre || (modifiers & kModOption)) showItemInfo = true;
    if (interface) interface->handleItemClick(object, selectionIndices(), button, int(lx));
    dragStarted = false;
}

void SkinListBox::pressOnHeader(float lx, int button) {
    const float x0 = columnStart();
    const float avail = boxWidth() - scrollbarWidth - x0;
    pressedColumn = -1;
    bool onBorder = false;
    walkColumns(x0, avail, [&](int column, float x, float w, int ordinal) {
        if (ordinal >= 1 && x - kBorderGrab < lx && lx < x + kBorderGrab) {
            pressedPart = -5;
            pressedColumn = column;
            onBorder = true;
            return true;
        }
        if (x < lx && lx < x + w - kBorderGrab) {
            pressedColumn = column;
            return true;
        }
        return false;
    });
    if (pressedColumn >= 0 && !onBorder && interface) interface->handleColumnClick(object, pressedColumn, button);
}

void SkinListBox::pressOnScrollbar(float ly, int button) {
    const float height = boxHeight();
    if (button == kButtonRight) {
        showListBoxInfo = true;
    } else if (ly < scrollbarWidth) {
        pressedPart = -2;
        offsetY = std::min(0.0f, offsetY + kArrowStep);
        dirty = true;
        startListBoxThread();
    } else if (ly > height - scrollbarWidth) {
        pressedPart = -3;
        if (!rows.empty()) {
            offsetY -= kArrowStep;
            clampOffset();
        }
        dirty = true;
        startListBoxThread();
    } else {
        int thumbTop = 0, thumbBottom = 0;
        float length = 0;
        if (!rows.empty() && firstVisible >= 0 && getThumb(&thumbTop, &thumbBottom, &length) &&
            (ly > float(thumbBottom) || ly < float(thumbTop))) {
            const float total = float(rows.back()->bottom);
            const float track = height - 2 * scrollbarWidth;
            offsetY = -(total * (ly - length / 2 - scrollbarWidth) / track);
            clampOffset();
        }
        pressedPart = -4;
    }
}

void SkinListBox::handleMouseClick(float x, float y, int button, int modifiers, bool up) {
    Guard g(lock);
    dirty = true;
    const float lx = x - (rect ? rect->x1 : 0), ly = y - (rect ? rect->y1 : 0);
    pressedPart = -1;
    lastMouseX = lx;
    lastMouseY = ly;
    if (up) {
        showItemInfo = false;
        showListBoxInfo = false;
    } else {
        pressY = ly;
    }
    SkinListItem* row = getRowAt(lx, ly);
    if (up) {
        if (row && !dragStarted && button == kButtonLeft && modifiers == 0 && selection.size() >= 2)
            selectItem(row, false);
        dragStarted = false;
        return;
    }
    if (row) {
        pressOnRow(row, button, modifiers, lx);
        return;
    }
    if (showHeader && ly < float(rowHeight)) pressOnHeader(lx, button);
    if (lx > boxWidth() - scrollbarWidth) pressOnScrollbar(ly, button);
    dragStarted = false;
}

void SkinListBox::handleMouseMove(float x, float y, int button, int) {
    Guard g(lock);
    const float lx = x - (rect ? rect->x1 : 0), ly = y - (rect ? rect->y1 : 0);
    if (showItemInfo) {
        lastMouseX = lx;
        lastMouseY = ly;
        return;
    }
    bool resizeCursor = false;
    if (pressedPart == -4) {
        const float d = ly - pressY;
        if (d != 0 && !rows.empty()) {
            const float total = float(rows.back()->bottom);
            const float track = boxHeight() - 2 * scrollbarWidth;
            offsetY -= d * total / track;
            pressY = ly;
            clampOffset();
            dirty = true;
        }
    } else if (pressedPart >= 0 && !dragStarted) {
        if (interface) interface->handleItemDragStart(object, selectionIndices());
        dragStarted = true;
    } else if (pressedPart == -5 && pressedColumn > 0) {
        const float x0 = columnStart();
        const float avail = boxWidth() - scrollbarWidth - x0;
        const float delta = (lastMouseX - lx) / avail;
        size_t j = 0;
        for (int k = pressedColumn - 1; k >= 0; --k)
            if (size_t(k) < columnVisible.size() && columnVisible[size_t(k)]) {
                j = size_t(k);
                break;
            }
        const size_t p = size_t(pressedColumn);
        if (p < columnWidths.size() && j < columnWidths.size() && std::isfinite(delta) &&
            (columnWidths[j] - delta) * avail > kMinColumn && (columnWidths[p] + delta) * avail > kMinColumn) {
            columnWidths[j] -= delta;
            columnWidths[p] += delta;
        }
        dirty = true;
        resizeCursor = true;
    } else if (showHeader && ly < float(rowHeight) && button == 0) {
        const float x0 = columnStart();
        walkColumns(x0, boxWidth() - scrollbarWidth - x0, [&](int, float cx, float, int ordinal) {
            if (ordinal >= 1 && cx - kBorderGrab < lx && lx < cx + kBorderGrab) resizeCursor = true;
            return resizeCursor;
        });
    }
    SkinListItem* hovered = getRowAt(lx, ly);
    const int hover = hovered ? hovered->index : -1;
    if (hover != hoverRow) {
        hoverRow = hover;
        dirty = true;
    }
    if (resizeCursor) setMouseCursor(CURSOR_RESIZE_LEFTRIGHT);
    lastMouseX = lx;
    lastMouseY = ly;
}

void SkinListBox::handleMouseDragOver(float, float y) {
    Guard g(lock);
    const float ly = y - (rect ? rect->y1 : 0);
    const float height = boxHeight();
    if (ly > 0 && ly < kDragOverBand) {
        autoScrollSpeed = 1;
        startListBoxThread();
    } else if (ly > height - kDragOverBand && ly < height) {
        autoScrollSpeed = -1;
        startListBoxThread();
    } else {
        autoScrollSpeed = 0;
    }
}

void SkinListBox::handleMouseDragExit() {
    Guard g(lock);
    autoScrollSpeed = 0;
}

// ---- keys ----

void SkinListBox::changeFontSizes(int step) {
    if (font) font->changeFontSize(step);
    if (fontBold) fontBold->changeFontSize(step);
    dirty = true;
    relayout = true;
}

void SkinListBox::deleteSelection() {
    if (selection.empty()) return;
    const int firstIndex = selection.front()->index;
    const std::vector<SkinListItem*> offered = selection;
    for (SkinListItem* row : offered) {
        if (indexOf(row) < 0) continue; // the application removed it meanwhile
        bool keep = false;
        if (interface) interface->handleItemDelete(object, row->index, &keep);
        if (!keep && indexOf(row) >= 0) deleteItem(row);
    }
    if (selection.empty() && !rows.empty())
        selectItem(rows[size_t(std::min(firstIndex, int(rows.size()) - 1))], false);
}

void SkinListBox::typeAhead(char letter) {
    for (SkinListItem* row : rows) {
        if (searchColumn < 0 || searchColumn >= row->getNbColumns()) continue;
        const std::string& text = row->columns[size_t(searchColumn)];
        if (text.empty() || std::tolower(static_cast<unsigned char>(text[0])) != letter || row->selected) continue;
        selectItem(row, false);
        ensureVisible(row);
        return;
    }
}

bool SkinListBox::handleKeyPress(int keyCode, const char* text, bool up) {
    Guard g(lock);
    // Shift and Command are the interface's: released while another object
    // had the keys, they are released here too.
    if (interface) {
        interface->noteModifierKey(keyCode, up);
        commandDown = interface->commandKeyDown;
        shiftDown = interface->shiftKeyDown;
    }
    heldKey = up ? 0 : keyCode;
    const bool press = !up;
    switch (keyCode) {
    case kKeyReturn:
        if (press && !selection.empty() && interface)
            interface->handleItemClick(object, selectionIndices(), kButtonDouble, selection.front()->left + 1);
        return true;
    case kKeyBackspace:
    case kKeyForwardDelete:
        if (press) deleteSelection();
        return true;
    case kKeyHome:
    case kKeyEnd:
        if (press && !rows.empty()) {
            SkinListItem* row = keyCode == kKeyHome ? rows.front() : rows.back();
            selectItem(row, false);
            ensureVisible(row);
        }
        return true;
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyUp:
    case kKeyDown:
        if (press && (!isPageKey(keyCode) || !rows.empty())) {
            layoutIfPending();
            const float first = rows.empty() ? 0.0f : float(rows.front()->bottom - rows.front()->top);
            const int n = isPageKey(keyCode) && first > 0 ? int(boxHeight() / first) : 1;
            if (repeatDirection(keyCode) > 0)
                moveDown(n);
            else
                moveUp(n);
            startListBoxThread();
        }
        return true;
    case kKeyCommand:
    case kKeyCommandRight:
        commandDown = press;
        return false;
    case kKeyShift:
    case kKeyShiftRight:
        shiftDown = press;
        return false;
    default:
        break;
    }
    if (commandDown) {
        switch (keyCode) {
        case kKeyA:
        case kKeySelectAll1:
        case kKeySelectAll2: // press and release alike
            for (SkinListItem* row : rows) selectItem(row, true);
            return true;
        case kKeyEquals:
            if (press) changeFontSizes(1);
            return true;
        case kKeyMinus:
            if (press) changeFontSizes(-1);
            return true;
        default:
            break;
        }
    }
    if (text && text[0] >= 'a' && text[0] <= 'z' && text[1] == 0) {
        if (press) typeAhead(text[0]);
        return true;
    }
    return keyCode >= 0x41 && keyCode <= 0x5A;
}
