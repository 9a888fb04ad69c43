// List box drawing: the rows in columns under a header or as a left and a
// right text, highlights, icons and pictures, the scrollbar, the information
// panes and the busy indicator, and the per-list "LoadPictures" thread that
// asks the application for row pictures so the drawing never waits for them.
//
// Threads: draw and drawWorking run on the main thread with the list lock
// held for the whole drawing. The picture loader takes the lock for each row
// it asks a picture for, so the application's picture callback runs on the
// loader thread with the lock held. Whoever ends the loader (clear, the
// destructor) asks it to stop and waits for it WITHOUT holding the list lock
// (a loader waiting for the lock polls the stop request instead of
// blocking), and rows are only freed under the lock, which the loader holds
// while it uses a row. The wait thus lasts at most one running callback.
//
// Units: pixels of the target picture (list coordinates), right and bottom
// edges excluded; the busy indicator uses window coordinates. Colours are
// 0x00BBGGRR words.
#include "SkinListBox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "ColorFloat.h"
#include "Picture.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kSideStrip = 15;           // width of the side colour strip
constexpr int kSideIconShift = 17;       // icons move this far left into the side strip
constexpr uint32_t kPanelColor = 0x200909;
constexpr uint32_t kPanelBorder = 0x646464;
constexpr uint32_t kBusyFrame = 0xC8C8C8;
constexpr uint32_t kBusyStart = 0xF03232, kBusyEnd = 0xFFDCDC;
constexpr int kTextShortened = 1, kTextPlain = 0; // drawTextOnPic modes
constexpr auto kLoaderLockPoll = std::chrono::milliseconds(1);
constexpr auto kLoaderEndPoll = std::chrono::milliseconds(2);

void fill(CPicture* p, float x1, float y1, float x2, float y2, uint32_t color) {
    p->fillRectangle(int(x1), int(y1), int(x2), int(y2), color);
}

// Blits an icon or picture at (x, y), at most maxW x maxH of it from its
// top-left corner, by its own transparency mode.
void blitClipped(CPicture* target, CPicture* source, int x, int y, int maxW, int maxH) {
    if (!source || source->isEmpty()) return;
    CPicture::bitblt(target, x, y, std::min(source->width, maxW), std::min(source->height, maxH), source, 0, 0);
}

} // namespace

float SkinListBox::columnStart() const { return iconWidth + (showPictures ? float(pictureSize) : 0.0f); }

void SkinListBox::walkColumns(float x0, float available,
                              const std::function<bool(int, float, float, int)>& visit) {
    const size_t count = std::min({header->columns.size(), columnWidths.size(), columnVisible.size()});
    int ordinal = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!columnVisible[i]) continue;
        const float w = columnWidths[i] * available;
        if (visit(int(i), x0, w, ordinal++)) return;
        x0 += w;
    }
}

void SkinListBox::draw(CPicture* context, SkinObject* skinObject) {
    Guard g(lock);
    if (skinObject) object = skinObject;
    const int W = int(boxWidth()), H = int(boxHeight());
    if (W > 0 && H > 0 && (target->width != W || target->height != H)) {
        target->createUnset(W, H); // filled whole below
        dirty = true;
        relayout = true;
    }
    if (working) {
        drawWorking(context); // dirty stays set: a busy list is drawn every frame
        return;
    }
    if (relayout) calculateItemPositions();
    bool picturesNeeded = false;
    if (dirty) {
        if (!relayout) dirty = false;
        fill(target, 0, 0, float(W), float(H), backgroundColor);
        if (sideColor) {
            fill(target, 0, 0, kSideStrip, float(H), sideColor);
            const uint32_t frame = getColorMix(sideColor, 0, 0.25f);
            fill(target, 0, 0, float(W), 1, frame);
            fill(target, 0, 0, 1, float(H), frame);
            fill(target, float(W - 1), 0, float(W), float(H), frame);
            fill(target, 0, float(H - 1), float(W), float(H), frame);
        }
        drawRows(&picturesNeeded);
        if (showHeader) drawHeader();
        drawScrollbar();
        if (showItemInfo) drawItemInfo(target);
        if (showListBoxInfo) drawListBoxInfo(target);
        target->uploadPending = true;
    }
    if (interface && rect)
        interface->bitblt(context, int(rect->x1), int(rect->y1), int(rect->width), int(rect->height), target, 0, 0);
    if (picturesNeeded) startListBoxLoadPictures();
}

void SkinListBox::drawRows(bool* picturesNeeded) {
    firstVisible = -1;
    const float height = boxHeight();
    const float s = scrollbarWidth;
    const bool noScrollbar = rows.empty() || float(rows.back()->bottom) <= height;
    const uint32_t hoverColor = getColorMix(backgroundColor, selectedBackColor, 0.33f);
    for (size_t i = 0; i < rows.size(); ++i) {
        SkinListItem* row = rows[i];
        const int t = int(float(row->top) + offsetY);
        if (float(t) >= height) break;
        const int b = int(float(row->bottom) + offsetY);
        if (b <= 0) continue;
        const bool firstDrawn = firstVisible == -1;
        if (firstDrawn) firstVisible = int(i);
        lastVisible = int(i);
        const float xl = float(row->left);
        float xr = float(row->right);
        const float xs = xl + float(row->indent * 5);
        if (!showHeader && (firstDrawn || noScrollbar)) xr += s;
        if (backgroundColor2 && i % 2 == 1) fill(target, xl, float(t), xr, float(b), backgroundColor2);
        SkinFont* rowFont = int(i) == boldItem ? fontBold : font;
        const uint32_t textColor = row->color ? row->color : (row->selected ? selectedFontColor : fontColor);
        if (row->selected)
            fill(target, xs, float(t), xr, float(b), selectedBackColor);
        else if (int(i) == hoverRow)
            fill(target, xs, float(t), xr, float(b), hoverColor);
        const int rowH = row->bottom - row->top;
        CPicture* icon = rowsHaveIcons ? row->icon : nullptr;
        // The row's picture: an unasked row shows none and calls the loader.
        auto drawPicture = [&](float x) {
            if (!showPictures) return;
            if (!row->pictureAsked) {
                *picturesNeeded = true;
                return;
            }
            blitClipped(target, row->picture, int(x), t, pictureSize, rowH);
        };
        if (showHeader) {
            float x = xs, width = xr - xs;
            if (icon) {
                iconWidth = float(icon->width + 1);
                if (sideColor) {
                    blitClipped(target, icon, int(xs) - kSideIconShift, t, icon->width, rowH);
                } else {
                    blitClipped(target, icon, int(xs), t, icon->width, rowH);
                    x += float(icon->width + 1);
                    width -= float(icon->width + 1);
                }
            }
            drawPicture(x);
            if (showPictures) {
                x += float(pictureSize);
                width -= float(pictureSize);
            }
            if (!interface) continue;
            const size_t count = std::min({row->columns.size(), header->columns.size(), columnWidths.size(),
                                           columnVisible.size()});
            for (size_t j = 0; j < count; ++j) {
                if (!columnVisible[j]) continue;
                const float cw = columnWidths[j] * width;
                interface->drawTextOnPic(target, row->columns[j], x, float(t), cw, float(b - t), textColor, rowFont,
                                         nullptr, kTextShortened, 0);
                x += cw;
            }
        } else {
            const std::string& leftText = row->getLeftFormattedString();
            const std::string& rightText = row->getRightFormattedString();
            float rw = 0;
            if (!rightText.empty() && interface) interface->getTextSize(target, rightText, &rw, nullptr, rowFont);
            float x = sideColor ? xs + kSideIconShift : xs;
            if (icon) {
                if (sideColor) {
                    blitClipped(target, icon, int(x) - kSideIconShift, t, icon->width, rowH);
                    if (icon->width >= kSideIconShift) x += float(icon->width - 16);
                } else {
                    blitClipped(target, icon, int(x), t, icon->width, rowH);
                    x += float(icon->width + 1);
                }
            }
            drawPicture(x);
            if (showPictures) x += float(pictureSize);
            if (!interface) continue;
            interface->drawTextOnPic(target, leftText, x, float(t), xr - x - rw, float(b - t), textColor, rowFont,
                                     nullptr, kTextShortened, 0);
            if (!rightText.empty())
                interface->drawTextOnPic(target, rightText, xr - rw, float(t), rw, float(b - t), textColor, rowFont,
                                         nullptr, kTextPlain, 0);
        }
    }
}

void SkinListBox::drawHeader() {
    const float avail = boxWidth() - scrollbarWidth;
    const float rh = float(rowHeight);
    fill(target, 0, 0, float(int(avail)), rh, headerBackColor);
    const uint32_t line = getColorMix(headerBackColor, backgroundColor, 0.4f);
    const uint32_t sortColor = getColorMix(headerBackColor, selectedFontColor, 0.15f);
    fill(target, 0, rh, float(int(avail)), rh + 1, line);
    if (header->columns.empty()) return;
    const float x0 = columnStart();
    walkColumns(x0, avail - x0, [&](int i, float x, float cw, int) {
        if (i == sortColumn) fill(target, float(int(x - 1)), 0, float(int(x + cw - 2)), rh, sortColor);
        fill(target, float(int(x - 2)), 0, float(int(x - 1)), rh, line);
        if (interface)
            interface->drawTextOnPic(target, header->columns[size_t(i)], x + 1, 0, cw, rh, selectedFontColor, font,
                                     nullptr, kTextShortened, 0);
        return false;
    });
}

void SkinListBox::drawScrollbar() {
    if (firstVisible < 0 || rows.empty() || !(float(rows.back()->bottom) > boxHeight())) return;
    int thumbTop = 0, thumbBottom = 0;
    float length = 0;
    if (!getThumb(&thumbTop, &thumbBottom, &length)) return;
    const float W = float(int(boxWidth())), s = scrollbarWidth;
    const bool dragged = pressedPart == -4;
    fill(target, W - s, float(thumbTop), W, float(thumbBottom), dragged ? scrollbarPressedColor : scrollbarColor);
    const uint32_t light = dragged ? 0x808080 : 0xFFFFFF;
    const uint32_t dark = dragged ? 0xFFFFFF : 0x606060;
    const float a = float(int(W - (s - 1)));
    const float top = float(thumbTop), bottom = float(thumbBottom);
    fill(target, a, top + 1, W - 2, top + 2, light);
    fill(target, a, top + 1, W - (s - 2), bottom - 1, light);
    fill(target, a, float(int(top + length)), W - 1, bottom + 1, dark);
    fill(target, W - 1, top + 1, W, bottom, dark);
    const int side = int(s);
    const int arrowX = int(boxWidth() - s);
    CPicture* up = pressedPart == -2 && scrollUpSelectedPicture ? scrollUpSelectedPicture : scrollUpPicture;
    CPicture* down = pressedPart == -3 && scrollDownSelectedPicture ? scrollDownSelectedPicture : scrollDownPicture;
    blitClipped(target, up, arrowX, 0, side, side);
    blitClipped(target, down, arrowX, int(boxHeight() - s), side, side);
}

void SkinListBox::drawWorking(CPicture* context) {
    if (!interface || !rect) return;
    const double w = rect->width, h = rect->height;
    interface->fillRectangle(context, int(rect->x1), int(rect->y1), int(rect->x2), int(rect->y2), backgroundColor);
    const double base = w < 240 ? 0.8 * w : 200;
    const double length = w > 600 ? 280 : base;
    const double thick = w > 600 ? 12 : 10;
    const double x0 = rect->x1 + w / 2 - base / 2;
    const double y0 = rect->y1 + h / 2 - thick / 2;
    auto box = [&](double x1, double y1, double x2, double y2, uint32_t color) {
        interface->fillRectangle(context, int(x1), int(y1), int(x2), int(y2), color);
    };
    box(x0 - 2, y0 - 2, x0 + length + 2, y0 - 1, kBusyFrame);
    box(x0 - 2, y0 + thick + 1, x0 + length + 2, y0 + thick + 2, kBusyFrame);
    box(x0 - 2, y0 - 2, x0 - 1, y0 + thick + 2, kBusyFrame);
    box(x0 + length + 1, y0 - 2, x0 + length + 2, y0 + thick + 2, kBusyFrame);
    double progress = workingProgress;
    if (!std::isfinite(progress)) progress = 0;
    progress = std::clamp(progress, 0.0, 1.0);
    box(x0, y0, x0 + length * progress, y0 + thick, getColorMix(kBusyStart, kBusyEnd, float(progress * progress)));
}

namespace {

// The pane's panel and its 2-pixel border; gives the inner rectangle for the
// application's callback.
tagRECT drawPaneFrame(CPicture* p, int W, int H) {
    fill(p, 10, 10, float(W - 10), float(H - 10), kPanelColor);
    fill(p, 10, 10, float(W - 10), 12, kPanelBorder);
    fill(p, 10, 10, 12, float(H - 10), kPanelBorder);
    fill(p, float(W - 12), 10, float(W - 10), float(H - 10), kPanelBorder);
    fill(p, 10, float(H - 12), float(W - 10), float(H - 10), kPanelBorder);
    tagRECT inner;
    inner.left = 11;
    inner.top = 11;
    inner.right = W - 11;
    inner.bottom = H - 11;
    return inner;
}

} // namespace

void SkinListBox::drawItemInfo(CPicture* picture) {
    Guard g(lock);
    if (!picture || selection.empty()) return;
    const tagRECT inner = drawPaneFrame(picture, int(boxWidth()), int(boxHeight()));
    if (itemInfoCallback) itemInfoCallback(picture, interface, selection.front(), inner, itemInfoCallbackData);
}

void SkinListBox::drawListBoxInfo(CPicture* picture) {
    Guard g(lock);
    if (!picture) return;
    const tagRECT inner = drawPaneFrame(picture, int(boxWidth()), int(boxHeight()));
    if (listBoxInfoCallback) listBoxInfoCallback(picture, interface, this, inner, listBoxInfoCallbackData);
}

// ---- picture loader ----

void SkinListBox::startListBoxLoadPictures() {
    Guard g(lock);
    if (stopPictureLoader) return; // being stopped: the next drawing starts one
    if (pictureLoader) {
        if (!pictureLoaderDone) return; // one runs
        pthread_join(*pictureLoader, nullptr); // it has ended; collect it
        delete pictureLoader;
        pictureLoader = nullptr;
    }
    pictureLoaderDone = false;
    pictureLoader = createThread(&SkinListBox::pictureLoaderProc, this, 0, "LoadPictures");
    if (!pictureLoader) pictureLoaderDone = true; // could not start: the next drawing tries again
}

bool SkinListBox::lockForLoader() {
    while (!lock.try_lock()) {
        if (stopPictureLoader) return false;
        std::this_thread::sleep_for(kLoaderLockPoll);
    }
    return true;
}

bool SkinListBox::loadPictures() {
    if (!lockForLoader()) return false;
    const int first = firstVisible, last = lastVisible;
    lock.unlock();
    if (first < 0) return false;
    for (int i = first; i <= last; ++i) {
        if (!lockForLoader()) return false;
        if (size_t(i) < rows.size() && !rows[size_t(i)]->pictureAsked && rows[size_t(i)]->getPicture(pictureSize))
            dirty = true;
        const bool moved = firstVisible != first || lastVisible != last;
        lock.unlock();
        if (stopPictureLoader) return false;
        if (moved) return true;
    }
    return false;
}

bool SkinListBox::visibleRowsNeedPictures() {
    if (!showPictures || firstVisible < 0) return false;
    for (int i = firstVisible; i <= lastVisible && size_t(i) < rows.size(); ++i)
        if (!rows[size_t(i)]->pictureAsked) return true;
    return false;
}

void* SkinListBox::pictureLoaderProc(void* list) {
    pthread_setname_np(pthread_self(), "LoadPictures");
    static_cast<SkinListBox*>(list)->runPictureLoader();
    return nullptr;
}

void SkinListBox::runPictureLoader() {
    for (;;) {
        if (loadPictures()) continue;
        // Ends under the lock, so a drawing that finds unasked rows either
        // sees this loader still running (and it looks once more here) or
        // sees it done and starts another.
        if (!lockForLoader()) break;
        const bool more = !stopPictureLoader && visibleRowsNeedPictures();
        if (!more) pictureLoaderDone = true;
        lock.unlock();
        if (!more) return;
    }
    pictureLoaderDone = true;
}

void SkinListBox::endPictureLoader() {
    // The request needs no lock, so a loader inside the picture callback
    // (which holds the lock) sees it as soon as the callback returns; one
    // waiting for the lock sees it there. Nothing here waits with the lock.
    stopPictureLoader = true;
    while (!pictureLoaderDone) std::this_thread::sleep_for(kLoaderEndPoll);
    Guard g(lock);
    if (pictureLoader) {
        pthread_join(*pictureLoader, nullptr); // it has ended or is ending without the lock
        delete pictureLoader;
        pictureLoader = nullptr;
    }
    stopPictureLoader = false;
}
