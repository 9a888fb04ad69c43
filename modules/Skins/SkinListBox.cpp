// List box model: construction from the object's window, layout, selection,
// moves, scrolling, columns and the column-width settings piece. See
// SkinListBox.h for the threads and the lock.
#include "SkinListBox.h"

#include <algorithm>
#include <cmath>

#include "Picture.h"
#include "SkinColor.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinWindow.h"
#include "modTools.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The list colours of a window, in the window's order, with their defaults.
// The header colour has none of its own: it defaults to the selected
// background colour just read.
struct ColorSlot {
    // A pointer to member, so that one loop in the constructor can fill nine differently named
    // fields.
    uint32_t SkinListBox::*field;
    uint32_t fallback;
};
const ColorSlot kColorSlots[9] = {
    {&SkinListBox::backgroundColor, 0x000000},     {&SkinListBox::backgroundColor2, 0},
    {&SkinListBox::sideColor, 0},                  {&SkinListBox::fontColor, 0xFFFFFF},
    {&SkinListBox::selectedFontColor, 0xFFFFFF},   {&SkinListBox::selectedBackColor, 0xC00000},
    {&SkinListBox::headerBackColor, 0},            {&SkinListBox::scrollbarColor, 0xE1D4CD},
    {&SkinListBox::scrollbarPressedColor, 0x804040},
};
// Index of headerBackColor in the table above. It has to stay behind selectedBackColor, whose
// final value serves as its fallback.
constexpr int kHeaderColorSlot = 6;

// Settings text: column numbers outside this range are ignored, so a damaged
// or hostile file cannot make the tables grow without bound.
constexpr int kMaxStoredColumn = 255;
// Smallest share a visible column may have when stored widths are loaded, so none comes back too
// narrow to see.
constexpr float kMinShare = 0.05f;

} // namespace

SkinListBox::SkinListBox(SkinInterface* skinInterface, SkinRect* rectangle, SkinObject* skinObject)
    : interface(skinInterface), rect(rectangle), object(skinObject) {
    if (object) object->opaque = true;
    target = new CPicture();
    target->uploadChangedRowsOnly = true; // a redraw often changes a few rows or none
    // Left unset: the box is dirty, and a dirty draw fills every pixel first.
    target->createUnset(int(boxWidth()), int(boxHeight()));
    font = new SkinFont("");
    fontBold = new SkinFont("<bold>yes</bold>");
    header = new SkinListItem(this);
    SkinWindow* window = object ? object->window : nullptr;
    for (int i = 0; i < 9; ++i) {
        const SkinColor* color = window ? window->playlistColors[i] : nullptr;
        uint32_t fallback = kColorSlots[i].fallback;
        if (i == kHeaderColorSlot) fallback = selectedBackColor;
        // A missing colour and one named "empty" are treated alike: both take the fallback.
        this->*kColorSlots[i].field = color && color->name != "empty" ? color->color : fallback;
    }
    if (window) {
        scrollUpPicture = window->scrollPictures[0];
        scrollUpSelectedPicture = window->scrollPictures[1];
        scrollDownPicture = window->scrollPictures[2];
        scrollDownSelectedPicture = window->scrollPictures[3];
    }
}

SkinListBox::~SkinListBox() {
    // Both threads end before any row is deleted, as they work on the rows, the selection and the
    // offset of a live list.
    skinListboxThread_Stop(); // whichever list it serves
    endPictureLoader();
    for (SkinListItem* row : rows) delete row;
    delete target;
    if (!fontOwnedByCaller) delete font;
    if (!fontBoldOwnedByCaller) delete fontBold;
    delete header;
}

// A list without a rectangle counts as 0 by 0, so the layout and drawing sizes need no null check
// of their own.
float SkinListBox::boxWidth() const { return rect ? rect->width : 0; }
float SkinListBox::boxHeight() const { return rect ? rect->height : 0; }

// ---- appearance ----

// The given font replaces one of the two, which is deleted unless the
// caller owned it; the list then lays out again.
void SkinListBox::replaceFont(SkinFont*& slot, bool& ownedByCaller, SkinFont* newFont) {
    Guard g(lock);
    // Setting the font already in use must not delete it. Ownership still passes to the caller in
    // that case, and the destructor then leaves the font alone.
    if (!ownedByCaller && newFont != slot) delete slot;
    slot = newFont;
    ownedByCaller = true;
    relayout = true;
}

void SkinListBox::setFont(SkinFont* newFont) { replaceFont(font, fontOwnedByCaller, newFont); }
void SkinListBox::setFontBold(SkinFont* newFont) { replaceFont(fontBold, fontBoldOwnedByCaller, newFont); }

void SkinListBox::setItemBold(int rowIndex) {
    Guard g(lock);
    boldItem = rowIndex;
    // No new layout is needed: row heights are measured with the plain row font only.
    dirty = true;
}

void SkinListBox::setDirty(bool on) {
    // Switching off clears only the redraw flag. A pending relayout survives, and isDirty() keeps
    // returning true until the layout has run.
    dirty = on;
    if (on) relayout = true;
}

void SkinListBox::setWorking(bool on, double progress) {
    // exchange() returns the previous state, so only a real switch asks for a redraw; a new
    // progress value alone does not mark the list dirty.
    if (working.exchange(on) != on) dirty = true;
    workingProgress = progress;
}

void SkinListBox::resize(SkinRect* rectangle) {
    Guard g(lock);
    rect = rectangle;
    const int w = int(boxWidth()), h = int(boxHeight());
    // With an empty rectangle the old target is kept, since no surface of that size is wanted; it
    // is remade once a real size arrives that differs from it.
    if (w > 0 && h > 0 && (target->width != w || target->height != h)) {
        target->createUnset(w, h); // filled whole by the dirty draw
        dirty = true;
        relayout = true;
    }
}

float SkinListBox::getMaxWidth() {
    Guard g(lock);
    layoutIfPending();
    float widest = 100;
    for (SkinListItem* row : rows) {
        float w = 0;
        row->getMaxSize(&w, nullptr);
        // The text is not all that needs room: 20 pixels are added for the side strip when it has
        // a colour, plus the scrollbar's width.
        widest = std::max(widest, w + (sideColor ? 20.0f : 0.0f) + scrollbarWidth);
    }
    return widest;
}

// ---- layout ----

void SkinListBox::calculateItemPositions() {
    Guard g(lock);
    float h = 17;
    if (interface) interface->getTextSize(target, "T", nullptr, &h, font);
    // Written as a negated comparison so that a NaN, which fails every comparison, also ends up at
    // 17.
    if (!(h > 0) || !std::isfinite(h)) h = 17; // nothing usable measured
    scrollbarWidth = 15;
    if (scrollDownPicture && scrollDownPicture->width > 15) scrollbarWidth = float(scrollDownPicture->width);
    // Only the header height is raised to at least 17; the rows below step by the measured h. With
    // h = 14 and a header, the rows start at 17, 31 and 45.
    rowHeight = h < 17 ? 17 : int(h);
    rowsHaveIcons = false;
    float y = showHeader ? float(rowHeight) : 0.0f;
    const int right = int(boxWidth() - scrollbarWidth);
    for (size_t i = 0; i < rows.size(); ++i) {
        SkinListItem* row = rows[i];
        row->left = 0;
        row->right = right;
        // y keeps its fraction and only the edges are cut to whole pixels, so rounding errors do
        // not pile up and neighbours share an edge. With h = 18.5 and no header the rows are 0 to
        // 18, 18 to 37 and 37 to 55.
        row->top = int(y);
        row->bottom = int(y + h);
        row->index = int(i);
        y += h;
        if (row->icon) rowsHaveIcons = true;
    }
    // Cleared only when all positions are set. New positions need a new drawing, hence the dirty
    // flag.
    relayout = false;
    dirty = true;
}

bool SkinListBox::getThumb(int* thumbTop, int* thumbBottom, float* length) {
    Guard g(lock);
    const int count = int(rows.size());
    // The visible range dates from the last drawing and may no longer fit the rows. The test also
    // rejects an empty list, so rows.back() below is valid.
    if (firstVisible < 0 || lastVisible < firstVisible || lastVisible >= count) return false;
    const float height = boxHeight();
    const float total = float(rows.back()->bottom);
    if (!(total > height)) return false;
    const float track = height - 2 * scrollbarWidth;
    const float visible = std::min(float(int(height)), float(rows[size_t(lastVisible)]->bottom -
                                                              rows[size_t(firstVisible)]->top));
    // The thumb relates to the track as the visible part to the content. For a box of 200 with 15
    // pixel arrows the track is 170; with 1000 pixels of rows the size is 200 / 1000 * 170 = 34,
    // and at offset -400 the top is 68 + 15 = 83 and the bottom 117.
    float size = visible / total * track;
    int top = int(float(int(-offsetY / total * track)) + scrollbarWidth);
    const int bottom = int(float(top) + size);
    if (bottom - top < 5) {
        size = 5;
        if (float(top) + 5 > height - scrollbarWidth) top = bottom - 5;
    }
    if (thumbTop) *thumbTop = top;
    if (thumbBottom) *thumbBottom = bottom;
    if (length) *length = size;
    return true;
}

void SkinListBox::layoutIfPending() {
    // Positions are computed on first need, so adding a thousand rows costs one layout. The
    // callers hold the list lock.
    if (relayout) calculateItemPositions();
}

void SkinListBox::clampOffset() {
    if (!std::isfinite(offsetY)) offsetY = 0;
    // The lower limit comes first and the limit of 0 last, so that a short list ends at the top.
    // Rows of 1000 pixels in a box of 200 allow -800 to 0; rows of 100 in the same box give +100
    // here, which the next step turns into 0. Positions must be up to date, as the last row's
    // bottom is read.
    if (!rows.empty()) offsetY = std::max(offsetY, -(float(rows.back()->bottom) - boxHeight()));
    offsetY = std::min(offsetY, 0.0f);
}

double SkinListBox::getOffsetY() {
    Guard g(lock);
    return offsetY;
}

void SkinListBox::setOffsetY(double y) {
    Guard g(lock);
    offsetY = float(y);
    // Layout before clamping: after a refill the last row has no valid bottom yet, and the
    // requested offset would be cut against it.
    layoutIfPending();
    clampOffset();
    dirty = true;
}

float SkinListBox::getItemPositionTop(SkinListItem* row) {
    Guard g(lock);
    layoutIfPending();
    return float(row->top) + offsetY;
}

float SkinListBox::getTotalHeight() {
    Guard g(lock);
    layoutIfPending();
    return rows.empty() ? 0.0f : float(rows.back()->bottom);
}

void SkinListBox::ensureVisible(SkinListItem* row) {
    if (!row) return;
    Guard g(lock);
    layoutIfPending();
    const float rowSize = float(row->bottom - row->top);
    const float screenTop = float(row->top) + offsetY, screenBottom = float(row->bottom) + offsetY;
    // The header covers the top of the box, so a row under it does not count as visible.
    const float minTop = showHeader ? rowSize + 3 : 0.0f;
    if (screenTop >= minTop && screenBottom <= boxHeight()) return;
    // A row out of view is not just nudged in but placed 25 pixels below the top, or below the
    // header. A row with top 500 gives offset -475 without a header; clamping may then move it
    // further down the box when it is near the end of the list.
    offsetY = 25.0f - float(row->top) + (showHeader ? rowSize : 0.0f);
    clampOffset();
    dirty = true;
}

// ---- rows ----

SkinListItem* SkinListBox::addRow(const std::vector<std::string>& texts, void* rowData) {
    SkinListItem* row = new SkinListItem(this);
    row->setColumns(texts);
    row->data = rowData;
    // The row gets its texts and data before the lock is taken, so other threads meet it only once
    // it is filled, and the lock is held briefly.
    Guard g(lock);
    row->index = int(rows.size());
    rows.push_back(row);
    dirty = true;
    relayout = true;
    return row;
}

void SkinListBox::prepare(unsigned count) {
    Guard g(lock);
    // Only memory is reserved; the number of rows stays the same until addRow.
    rows.reserve(count);
}

void SkinListBox::clear() {
    endPictureLoader(); // waits without the list lock (SkinListBoxDraw.cpp)
    Guard g(lock);
    for (SkinListItem* row : rows) delete row;
    rows.clear();
    // The selection holds pointers to the rows just deleted, so it has to be emptied under the
    // same lock.
    selection.clear();
    boldItem = -1;
    offsetY = 0;
    dirty = true;
    relayout = true;
}

int SkinListBox::indexOf(SkinListItem* row) const {
    if (!row) return -1;
    // The stored index is believed only if that slot really holds the row; otherwise the list is
    // searched. The row must still exist, as its index is read first.
    if (row->index >= 0 && size_t(row->index) < rows.size() && rows[size_t(row->index)] == row) return row->index;
    const auto found = std::find(rows.begin(), rows.end(), row);
    return found == rows.end() ? -1 : int(found - rows.begin());
}

void SkinListBox::deleteItem(SkinListItem* row) {
    Guard g(lock);
    const int at = indexOf(row);
    if (at < 0) return; // not a row of this list
    rows.erase(rows.begin() + at);
    // Indices are corrected right away, without waiting for the next layout, because indexOf and
    // the callers read them before that.
    for (size_t i = size_t(at); i < rows.size(); ++i) rows[i]->index = int(i);
    const int count = int(rows.size());
    // Keeps the range of the last drawing inside the list until the next one; deleting the last
    // remaining row leaves both ends at -1, meaning none.
    if (lastVisible >= count) lastVisible = count - 1;
    if (firstVisible >= count) firstVisible = count - 1;
    // Taken out of the selection before the delete, so no dangling pointer stays behind.
    selection.erase(std::remove(selection.begin(), selection.end(), row), selection.end());
    delete row;
    dirty = true;
    relayout = true;
}

void SkinListBox::moveItem(SkinListItem* row, int newIndex) {
    Guard g(lock);
    if (rows.empty()) return;
    const int targetIndex = std::clamp(newIndex, 0, int(rows.size()) - 1);
    layoutIfPending();
    int at = indexOf(row);
    if (at < 0 || at == targetIndex) return;
    const int step = targetIndex > at ? 1 : -1;
    // Swapping neighbours step by step keeps the order of the rows passed on the way: moving B
    // from 1 to 3 turns A B C D into A C D B.
    while (at != targetIndex) {
        const int next = at + step;
        std::swap(rows[size_t(at)], rows[size_t(next)]);
        rows[size_t(at)]->index = at;
        rows[size_t(next)]->index = next;
        // The bold mark belongs to a row, not to a position, so it travels with whichever of the
        // two swapped rows carries it.
        if (boldItem == at)
            boldItem = next;
        else if (boldItem == next)
            boldItem = at;
        at = next;
    }
    dirty = true;
    relayout = true;
}

SkinListItem* SkinListBox::getRow(unsigned i) {
    Guard g(lock);
    // i must be below getNbItems(); a caller that asks for the count first holds the lock across
    // both calls, as another thread may clear the list in between.
    return rows[i];
}

int SkinListBox::getNbItems() {
    Guard g(lock);
    return int(rows.size());
}

SkinListItem* SkinListBox::getRowAt(float x, float y) {
    Guard g(lock);
    if (firstVisible < 0 || lastVisible >= int(rows.size())) return nullptr;
    if (showHeader && y < 18) return nullptr;
    for (int i = firstVisible; i <= lastVisible; ++i) {
        SkinListItem* row = rows[size_t(i)];
        // Both edges count as inside. A point on the edge shared by two rows goes to the upper
        // one, which is met first.
        if (float(row->top) + offsetY <= y && y <= float(row->bottom) + offsetY && float(row->left) <= x &&
            x <= float(row->right))
            return row;
    }
    return nullptr;
}

// ---- columns ----

void SkinListBox::renormalise(size_t limit) {
    // The three sizes may differ: settings can hold widths for columns the header does not have,
    // so the limit is cut to what both tables contain.
    limit = std::min({limit, columnWidths.size(), columnVisible.size()});
    double sum = 0;
    for (size_t i = 0; i < limit; ++i)
        if (columnVisible[i]) sum += columnWidths[i];
    if (!(sum > 0) || !std::isfinite(sum)) return; // nothing visible to share the width
    // Hidden columns are scaled as well though they are not in the sum. Shares 0.5, 0.3 and a
    // hidden 0.2 are divided by 0.8 and become 0.625, 0.375 and 0.25, so the visible ones add up
    // to 1.
    for (size_t i = 0; i < limit; ++i) columnWidths[i] = float(columnWidths[i] / sum);
}

void SkinListBox::setColumns(const std::vector<std::string>& names) {
    Guard g(lock);
    const size_t n = names.size();
    // The tables only grow. Widths loaded for columns beyond the names stay stored for a later
    // header.
    if (columnWidths.size() < n) columnWidths.resize(n, 0.0f);
    if (columnVisible.size() < n) columnVisible.resize(n, false);
    // Has to be read before the header takes the new names, since it tells which columns are new.
    const size_t oldCount = header->columns.size();
    header->setColumns(names);
    for (size_t i = oldCount; i < n; ++i) {
        // New columns start visible with an equal share and are then scaled with the rest. Going
        // from two columns at 0.5 to four gives 0.5, 0.5, 0.25, 0.25, a sum of 1.5, and so about
        // 0.33, 0.33, 0.17 and 0.17.
        columnWidths[i] = 1.0f / float(n);
        columnVisible[i] = true;
    }
    renormalise(columnWidths.size());
    dirty = true;
    relayout = true;
}

void SkinListBox::checkColumnWidths() {
    Guard g(lock);
    // Only the header's own columns take part. Shares have no effect on row positions, so a redraw
    // is enough.
    renormalise(header->columns.size());
    dirty = true;
}

void SkinListBox::setColumnWidth(unsigned column, float share, bool renormaliseShares) {
    Guard g(lock);
    if (column >= columnWidths.size()) return;
    columnWidths[column] = share;
    // Without renormalising, the share is merely stored and no redraw is asked for; a caller can
    // set several columns and finish with checkColumnWidths(). The lock is recursive, so the
    // nested call may take it again.
    if (renormaliseShares) checkColumnWidths();
}

void SkinListBox::setColumnVisible(unsigned column, bool visible) {
    Guard g(lock);
    if (column >= columnVisible.size() || column >= columnWidths.size() || columnVisible[column] == visible) return;
    columnVisible[column] = visible;
    if (visible) {
        // The column is already marked visible, so the count is at least 1. A third column joining
        // two at 0.5 gets 0.33, and after renormalising the shares are 0.375, 0.375 and 0.25.
        const auto shown = std::count(columnVisible.begin(), columnVisible.end(), true);
        columnWidths[column] = 1.0f / float(shown);
    }
    renormalise(header->columns.size());
    dirty = true;
    relayout = true;
}

std::string SkinListBox::getColumnName(int column) {
    Guard g(lock);
    if (column < 0 || column >= header->getNbColumns()) return std::string();
    return header->columns[size_t(column)];
}

// ---- selection ----

void SkinListBox::selectItem(SkinListItem* row, bool add) {
    Guard g(lock);
    // Without add the old selection goes first, so a null row with add false simply deselects
    // everything.
    if (!add) {
        for (SkinListItem* selected : selection) selected->selected = false;
        if (!selection.empty()) dirty = true;
        selection.clear();
    }
    // A row already selected is not entered twice, and it keeps its place in the selection order.
    if (!row || std::find(selection.begin(), selection.end(), row) != selection.end()) return;
    selection.push_back(row);
    row->selected = true;
    dirty = true;
}

SkinListItem* SkinListBox::getSelectedItem(int i) {
    Guard g(lock);
    // i counts in the order of selection, not in display order; an index out of range gives null.
    return i >= 0 && size_t(i) < selection.size() ? selection[size_t(i)] : nullptr;
}

int SkinListBox::getNbSelectedItems() {
    Guard g(lock);
    return int(selection.size());
}

void SkinListBox::moveBy(int n, bool down) {
    Guard g(lock);
    if (n < 1) n = 1;
    layoutIfPending();
    const int count = int(rows.size());
    if (selection.empty()) {
        // With nothing selected, the move starts at the edge of what is on screen rather than at
        // the end of the list. If that range is out of date, the first or last row is taken.
        const int start = down ? firstVisible : lastVisible;
        if (start >= 0 && start < count)
            selectItem(rows[size_t(start)], false);
        else if (count > 0)
            selectItem(down ? rows.front() : rows.back(), false);
    } else {
        // The move starts from the row selected last. When a full step does not fit, it shrinks to
        // one row: with 10 rows and n = 5, row 3 goes to 8, row 8 to 9, and row 9 stays.
        const int k = indexOf(selection.back());
        int to = -1;
        if (k >= 0) {
            if (down)
                to = k < count - n ? k + n : (k < count - 1 ? k + 1 : -1);
            else
                to = k >= n ? k - n : (k > 0 ? k - 1 : -1);
        }
        // With Command or Shift held the new row joins the selection; otherwise it replaces it.
        if (to >= 0) selectItem(rows[size_t(to)], commandDown || shiftDown);
    }
    if (selection.empty()) return;
    const float screenTop = float(selection.front()->top) + offsetY;
    const float page = float(n) * float(rows.back()->bottom - rows.back()->top);
    // The list scrolls along once the first selected row has passed 40 percent of the box height,
    // so the rows ahead stay in view. In a box of 200 pixels, moving down scrolls when that row's
    // top lies below 80.
    if (down ? screenTop > 0.4f * boxHeight() : screenTop < 0.4f * boxHeight()) {
        offsetY += down ? -page : page;
        clampOffset();
    }
    // Comes last because the scrolling above follows the first selected row, while the row just
    // reached is the one that must be seen.
    ensureVisible(selection.back());
}

void SkinListBox::moveDown(int n) { moveBy(n, true); }
void SkinListBox::moveUp(int n) { moveBy(n, false); }

void SkinListBox::scrollDown(double steps) {
    Guard g(lock);
    layoutIfPending();
    // Fractions are kept between calls, so slow input still moves: three calls with 0.4 add up to
    // 1.2, which makes one step and leaves 0.2.
    scrollAccumulator += steps;
    if (!std::isfinite(scrollAccumulator)) scrollAccumulator = 0; // never loop on an endless count
    const int count = int(rows.size());
    bool stepped = false;
    while (scrollAccumulator >= 1) {
        if (selection.empty()) {
            if (firstVisible >= 0 && firstVisible < count) selectItem(rows[size_t(firstVisible)], false);
        } else {
            const int k = indexOf(selection.front());
            if (k >= 0 && k + 1 < count) selectItem(rows[size_t(k + 1)], false);
        }
        // Counted off even at the end of the list, where no row is left to select; surplus steps
        // are dropped, so turning back responds at once.
        scrollAccumulator -= 1;
        stepped = true;
    }
    // The same for upward steps, given as negative values; with nothing selected it starts from
    // the last visible row.
    while (scrollAccumulator <= -1) {
        if (selection.empty()) {
            if (lastVisible >= 0 && lastVisible < count) selectItem(rows[size_t(lastVisible)], false);
        } else {
            const int k = indexOf(selection.front());
            if (k > 0) selectItem(rows[size_t(k - 1)], false);
        }
        scrollAccumulator += 1;
        stepped = true;
    }
    // While a fraction is left over, the list also glides by this call's steps in row heights, and
    // the selected row is then brought back into view if it slid out.
    if (scrollAccumulator != 0 && count > 0) {
        offsetY -= float(steps * double(rows.front()->bottom - rows.front()->top));
        clampOffset();
        if (!selection.empty()) ensureVisible(selection.front());
        dirty = true;
    }
    // Needed as well when the steps came out whole, because the block above is skipped then.
    if (stepped && !selection.empty()) {
        ensureVisible(selection.front());
        dirty = true;
    }
}

void SkinListBox::scrollWheel(double, double vertical) {
    Guard g(lock);
    if (commandDown) {
        zoomAccumulator = vertical; // each event counts alone
        // The amount counts only as a direction: one event changes the font by one size at most,
        // and amounts between -1 and 1 change nothing.
        const int step = zoomAccumulator >= 1 ? 1 : (zoomAccumulator <= -1 ? -1 : 0);
        if (step) {
            if (font) font->changeFontSize(step);
            if (fontBold) fontBold->changeFontSize(step);
        }
        // Row heights follow the font size, so every position has to be computed again.
        relayout = true;
    } else {
        layoutIfPending();
        // Positive amounts go toward the top: at offset -100 an amount of 2 gives -64. The layout
        // has to be current for the clamp that follows.
        offsetY += float(vertical * 18);
        clampOffset();
    }
    dirty = true;
}

// ---- column widths in the settings file ----

std::string SkinListBox::getSettingsXML() {
    Guard g(lock);
    std::string xml = "<COLUMNWIDTHS>";
    // Each stored column is written with its number, hidden ones and those beyond the header
    // included, so their widths are not lost. Visibility itself is not written.
    for (size_t i = 0; i < columnWidths.size(); ++i)
        xml += "<COL><NB>" + intToStr(int(i)) + "</NB><WIDTH>" + dblToStr(columnWidths[i], 5) + "</WIDTH></COL>";
    return xml + "</COLUMNWIDTHS>";
}

void SkinListBox::initSettingsXML(const std::string& xml) {
    Guard g(lock);
    std::string lower = strtolower(xml);
    const std::string widths = getXMLElementCIFast(xml, lower, "columnwidths", size_t(0));
    std::string widthsLower = strtolower(widths);
    size_t position = 0;
    for (;;) {
        size_t end = position;
        const std::string col = getXMLElementCIFast(widths, widthsLower, "col", position, &end);
        // An end position that has not moved means no further column was found. This also
        // guarantees that the loop ends.
        if (end == position) break;
        position = end;
        std::string colLower = strtolower(col);
        const int nb = strToInt(getXMLElementCIFast(col, colLower, "nb", size_t(0)));
        const double share = strToDbl(getXMLElementCIFast(col, colLower, "width", size_t(0)));
        // Finiteness is tested after the cast to float, as a large double such as 1e300 becomes
        // infinite only there. The position has already moved on, so a bad entry is skipped and
        // the next one read.
        if (nb < 0 || nb > kMaxStoredColumn || !std::isfinite(float(share))) continue;
        // Columns may come in any order or with gaps. Numbers in between get share 0 and stay
        // hidden until setColumns or setColumnVisible shows them.
        if (size_t(nb) >= columnWidths.size()) columnWidths.resize(size_t(nb) + 1, 0.0f);
        if (size_t(nb) >= columnVisible.size()) columnVisible.resize(size_t(nb) + 1, false);
        columnWidths[size_t(nb)] = float(share);
    }
    double sum = 0;
    for (size_t i = 0; i < columnWidths.size() && i < columnVisible.size(); ++i) {
        if (!columnVisible[i]) continue;
        // The negated comparison lifts a NaN to the minimum too. Visible shares 0.6, 0 and 0.35
        // become 0.6, 0.05 and 0.35; hidden columns keep what was stored.
        if (!(columnWidths[i] >= kMinShare)) columnWidths[i] = kMinShare;
        sum += columnWidths[i];
    }
    // Keeps the divisor away from zero; with no visible column the sum is 0 and the loop below
    // changes nothing.
    if (sum < 0.1) sum = 0.1;
    if (std::isfinite(sum))
        for (size_t i = 0; i < columnWidths.size() && i < columnVisible.size(); ++i)
            if (columnVisible[i]) columnWidths[i] = float(columnWidths[i] / sum);
    dirty = true;
}
