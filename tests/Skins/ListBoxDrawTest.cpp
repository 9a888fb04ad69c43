// List box drawing read back from a real offscreen GL context: header mode
// with selection, hover, odd rows, indent, header band, separators and sort
// column; no-header rows over the scrollbar strip; the thumb and its 5-pixel
// minimum; arrows; the information panes and their callbacks; the busy bar.
// Expected pixels are computed from the layout rules (rows 12 pixels apart,
// header 17 high, scrollbar 15 wide). Also the "LoadPictures" thread: each
// row asked once on the loader, and clear and the destructor during a slow
// picture callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <GL/gl.h>

#include "ColorFloat.h"
#include "GLContext.h"
#include "GLSuite.h"
#include "ListBoxTestUtil.h"
#include "Picture.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "Skin.h"
#include "SkinDrawTarget.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"

namespace {

using listboxtest::box;
using listboxtest::fontMeasuring;
using Clock = std::chrono::steady_clock;

constexpr int kW = 840, kH = 200;
constexpr uint32_t kBack = 0x102030, kBack2 = 0x405060, kSelBack = 0x0000C0, kHeaderBack = 0x800000;
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kMagenta = 0xFF00FF;

class ListBoxDrawing : public GLSuite<kW, kH> {
protected:
    void SetUp() override {
        ASSERT_TRUE(openFrame(frame));
        gl->clear(0, 0, 0, 255);
        font.reset(fontMeasuring(ui, 12));
        ASSERT_NE(font, nullptr);
    }

    // A list in `rect` with a 12-pixel font, the test colours and `count`
    // rows of empty texts (two columns).
    SkinListBox& make(int count, bool header) {
        list = std::make_unique<SkinListBox>(&ui, &rect, nullptr);
        list->setFont(font.get());
        list->showHeader = header;
        list->backgroundColor = kBack;
        list->backgroundColor2 = kBack2;
        list->selectedBackColor = kSelBack;
        list->headerBackColor = kHeaderBack;
        list->selectedFontColor = 0xFFFFFF;
        list->fontColor = 0xC0C0C0;
        list->setColumns({"Name", "Size"});
        for (int i = 0; i < count; ++i) list->addRow({"", ""}, nullptr);
        return *list;
    }
    void draw() {
        list->draw(&frame, nullptr);
        glFinish();
        pixels = gl->readPixels();
    }
    // A pixel of the last drawing as 0x00BBGGRR, in list coordinates.
    uint32_t at(int x, int y) const {
        x += int(rect.x1);
        y += int(rect.y1);
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return uint32_t(pixels[i + 2]) | uint32_t(pixels[i + 1]) << 8 | uint32_t(pixels[i]) << 16;
    }
    static bool near(uint32_t a, uint32_t b) { return channelDiff(a, b) <= 1; }
    // Leftmost pixel of a list band, from x = from on, that differs clearly
    // from a colour.
    int firstInk(int y1, int y2, uint32_t background, int from = 0) const {
        for (int x = from; x < 150; ++x)
            for (int y = y1; y < y2; ++y)
                if (channelDiff(at(x, y), background) > 40) return x;
        return -1;
    }

    struct Expect {
        int x, y;
        uint32_t color;
        const char* what;
    };
    void check(const std::vector<Expect>& expected) const {
        for (const Expect& e : expected)
            EXPECT_PRED2(near, at(e.x, e.y), e.color) << e.what << " at " << e.x << "," << e.y << " got " << std::hex
                                                      << at(e.x, e.y);
    }

    CPicture frame;
    SkinInterface ui;
    SkinRect rect = box(200, 150, 20, 10);
    std::unique_ptr<SkinFont> font;
    std::unique_ptr<SkinListBox> list;
    std::vector<uint8_t> pixels;
};

// Rows in header mode lie at 17 + 12 i; the header band is 17 high over a
// 185-pixel wide area (200 - the 15-pixel scrollbar strip).
TEST_F(ListBoxDrawing, HeaderModeRowsHighlightsAndBand) {
    SkinListBox& l = make(8, true);
    l.sortColumn = 1;
    l.selectItem(l.getRow(1), false);
    l.selectItem(l.getRow(3), true);
    l.getRow(3)->indent = 2;
    l.getRow(5)->setColumn(0, "MMM");
    l.getRow(5)->indent = 2;
    l.getRow(7)->setColumn(0, "MMM");
    draw();
    ASSERT_EQ(l.rowHeight, 17);
    ASSERT_EQ(l.getRow(2)->top, 17 + 24);
    // The pointer over row 2 (window coordinates).
    l.handleMouseMove(rect.x1 + 50, rect.y1 + 17 + 24 + 6, 0, 0);
    EXPECT_EQ(l.hoverRow, 2);
    EXPECT_TRUE(l.isDirty());
    draw();
    const uint32_t hover = getColorMix(kBack, kSelBack, 0.33f);
    const uint32_t line = getColorMix(kHeaderBack, kBack, 0.4f);
    const uint32_t sort = getColorMix(kHeaderBack, 0xFFFFFF, 0.15f);
    check({
        {100, 23, kBack, "row 0, even"},
        {2, 35, kSelBack, "row 1 selected from its left"},
        {184, 35, kSelBack, "row 1 selected to its right"},
        {186, 35, kBack, "header-mode rows stop before the scrollbar strip"},
        {100, 47, hover, "row 2 under the pointer"},
        {5, 59, kBack2, "row 3: the odd-row fill starts at the row's left"},
        {10, 59, kSelBack, "row 3: the highlight starts 10 pixels in"},
        {9, 59, kBack2, "row 3: nothing of the highlight before"},
        {100, 71, kBack, "row 4, even"},
        {100, 83, kBack2, "row 5, odd"},
        {80, 2, kHeaderBack, "header band"},
        {80, 17, line, "line under the header"},
        {90, 2, line, "separator before the second column"},
        {175, 2, sort, "sort column"},
        {183, 2, kHeaderBack, "sort fill ends 2 pixels before the column end"},
        {186, 2, kBack, "no header over the scrollbar strip"},
    });
    // The indented row's text starts 10 pixels right of the plain one's.
    const int plain = firstInk(17 + 84, 17 + 96, kBack2), indented = firstInk(17 + 60, 17 + 72, kBack2);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(indented - plain, 10);
    EXPECT_EQ(l.firstVisible, 0);
    EXPECT_EQ(l.lastVisible, 7);
    // Nothing changed: the same target goes on the window without a redraw.
    EXPECT_FALSE(l.isDirty());
    l.target->fillRectangle(0, 0, 5, 5, kGreen); // would show only if uploaded again
    l.target->uploadPending = false;
    draw();
    EXPECT_PRED2(near, at(100, 23), kBack);
}

TEST_F(ListBoxDrawing, NoHeaderRowsOverTheScrollbarStrip) {
    // Content shorter than the box: rows reach the right edge; no thumb.
    SkinListBox& shortList = make(3, false);
    shortList.backgroundColor2 = 0;
    shortList.selectItem(shortList.getRow(1), false);
    draw();
    check({{195, 18, kSelBack, "short list: row reaches the right edge"}, {195, 40, kBack, "below the rows"}});
    // Longer than the box: only the first drawn row reaches over the strip.
    SkinListBox& longList = make(30, false);
    longList.backgroundColor2 = 0;
    longList.selectItem(longList.getRow(0), false);
    longList.selectItem(longList.getRow(1), true);
    draw();
    check({{190, 6, kSelBack, "first drawn row over the strip"},
           {190, 13, kBack, "second row stops at the strip"},
           {184, 13, kSelBack, "second row up to the strip"}});
}

// Icons: before the text, or in the side strip when there is one; in header
// mode the columns (and the header's separators) start after the icon.
TEST_F(ListBoxDrawing, IconsAndTheSideStrip) {
    CPicture* icon = solid(10, 20, kRed); // taller than a row: cut to 12
    SkinListBox& header = make(3, true);
    header.backgroundColor2 = 0;
    header.getRow(1)->icon = icon;
    draw();
    EXPECT_EQ(header.iconWidth, 11);
    // Separator before column 1 at x0 - 2 with x0 = 11 + 0.5 x (185 - 11).
    check({{0, 29, kRed, "icon at the row's left"},
           {9, 40, kRed, "icon bottom row"},
           {9, 41, kBack, "icon cut to the row height"},
           {10, 35, kBack, "after the icon"},
           {96, 2, getColorMix(kHeaderBack, kBack, 0.4f), "separator moved by the icon strip"}});
    SkinListBox& side = make(3, false);
    side.backgroundColor2 = 0;
    side.sideColor = kGreen;
    side.getRow(1)->icon = icon;
    side.getRow(2)->setColumn(0, "MMM");
    draw();
    const uint32_t frame = getColorMix(kGreen, 0, 0.25f);
    check({{0, 5, frame, "frame left"},
           {5, 0, frame, "frame top"},
           {199, 60, frame, "frame right"},
           {100, 149, frame, "frame bottom"},
           {5, 5, kGreen, "side strip"},
           {14, 60, kGreen, "side strip to 15"},
           {15, 60, kBack, "after the strip"},
           {1, 15, kRed, "icon in the strip"}});
    EXPECT_GE(firstInk(24, 36, kBack, 15), 17) << "text after the strip";
}

// 1000 rows of 12 pixels in 150: thumb length 1.5 -> 5; scrolled to the end
// its top 133 would pass 135 (150 - 15), so it moves to 134 - 5 = 129.
TEST_F(ListBoxDrawing, ThumbAtLeastFivePixelsAndArrows) {
    SkinListBox& l = make(1000, false);
    l.backgroundColor2 = 0;
    l.scrollUpPicture = solid(15, 15, kRed);
    l.scrollDownPicture = solid(15, 15, kGreen);
    l.scrollUpSelectedPicture = solid(15, 15, kBlue);
    l.calculateItemPositions();
    l.setOffsetY(-1e9);
    draw();
    int top = 0, bottom = 0;
    float length = 0;
    ASSERT_TRUE(l.getThumb(&top, &bottom, &length));
    EXPECT_EQ(top, 129);
    EXPECT_EQ(bottom, 134);
    EXPECT_EQ(length, 5);
    const uint32_t body = l.scrollbarColor;
    check({
        {192, 128, kBack, "above the thumb"},
        {192, 129, body, "thumb body top row"},
        {192, 130, 0xFFFFFF, "light top edge"},
        {192, 131, body, "thumb body"},
        {186, 131, 0xFFFFFF, "light left edge"},
        {199, 131, 0x606060, "dark right edge"},
        {192, 134, 0x606060, "dark bottom edge at top + 5"},
        {192, 7, kRed, "up arrow"},
        {192, 142, kGreen, "down arrow"},
    });
    // Up arrow held, thumb dragged: the selected arrow and the pressed look.
    l.pressedPart = -2;
    l.setDirty(false);
    l.dirty = true;
    draw();
    check({{192, 7, kBlue, "selected up arrow"}});
    l.pressedPart = -4;
    l.dirty = true;
    draw();
    check({{192, 131, l.scrollbarPressedColor, "pressed thumb"},
           {192, 130, 0x808080, "pressed light edge"},
           {192, 134, 0xFFFFFF, "pressed dark edge"},
           {192, 7, kRed, "up arrow again"}});
    // Without a scrollbar no arrow is drawn.
    make(3, false).scrollUpPicture = solid(15, 15, kRed);
    draw();
    check({{192, 7, kBack, "no arrows without a scrollbar"}});
}

struct PaneRecord {
    int calls = 0;
    tagRECT inner;
    void* what = nullptr;
};

void itemPane(CPicture* target, SkinInterface*, SkinListItem* row, tagRECT inner, void* data) {
    auto* r = static_cast<PaneRecord*>(data);
    ++r->calls;
    r->inner = inner;
    r->what = row;
    target->fillRectangle(inner.left, inner.top, inner.left + 5, inner.top + 5, kMagenta);
}

void listPane(CPicture* target, SkinInterface*, SkinListBox* list, tagRECT inner, void* data) {
    auto* r = static_cast<PaneRecord*>(data);
    ++r->calls;
    r->inner = inner;
    r->what = list;
    target->fillRectangle(inner.right - 5, inner.bottom - 5, inner.right, inner.bottom, kMagenta);
}

TEST_F(ListBoxDrawing, InformationPanes) {
    SkinListBox& l = make(5, false);
    l.backgroundColor2 = 0;
    PaneRecord item, whole;
    l.itemInfoCallback = itemPane;
    l.itemInfoCallbackData = &item;
    l.listBoxInfoCallback = listPane;
    l.listBoxInfoCallbackData = &whole;
    draw();
    // A centre-button press on row 2 shows the selected row's pane until the release.
    l.handleMouseClick(rect.x1 + 50, rect.y1 + 30, 3, 0, false);
    EXPECT_TRUE(l.showItemInfo);
    draw();
    check({{100, 11, 0x646464, "pane border"},
           {100, 60, 0x200909, "pane panel"},
           {11, 11, kMagenta, "callback inside the rectangle"},
           {5, 5, kBack, "outside the pane"}});
    EXPECT_EQ(item.calls, 1);
    EXPECT_EQ(item.what, l.getRow(2));
    EXPECT_EQ(item.inner.left, 11);
    EXPECT_EQ(item.inner.top, 11);
    EXPECT_EQ(item.inner.right, 189);
    EXPECT_EQ(item.inner.bottom, 139);
    l.handleMouseClick(rect.x1 + 50, rect.y1 + 30, 3, 0, true);
    draw();
    check({{100, 60, kBack, "pane gone after the release"}});
    // A right-button press on the scrollbar strip shows the list's pane.
    l.handleMouseClick(rect.x1 + 195, rect.y1 + 75, 2, 0, false);
    EXPECT_TRUE(l.showListBoxInfo);
    draw();
    check({{100, 60, 0x200909, "list pane"}, {186, 136, kMagenta, "list callback inside its rectangle"}});
    EXPECT_EQ(whole.what, &l);
    // Without a callback the panel is still drawn.
    l.listBoxInfoCallback = nullptr;
    l.dirty = true;
    draw();
    check({{186, 136, 0x200909, "panel without callback"}});
    EXPECT_EQ(whole.calls, 1);
}

// The busy bar straight onto the window: 300 wide -> a 200 x 10 bar centred;
// 800 wide -> 280 x 12 from the centre - 100. Progress 0.5 fills half.
TEST_F(ListBoxDrawing, BusyBar) {
    struct Case {
        float width;
        int x0, y0, length, thick;
    };
    // Box at (10, 5), 60 high: y0 = 5 + 30 - thick / 2.
    for (const Case& c : {Case{300, 60, 30, 200, 10}, Case{800, 310, 29, 280, 12}}) {
        rect = box(c.width, 60, 10, 5);
        SkinListBox& l = make(20, false);
        l.setWorking(true, 0.5);
        draw();
        EXPECT_TRUE(l.isDirty()) << "a busy list is drawn every frame";
        const uint32_t bar = getColorMix(0xF03232, 0xFFDCDC, 0.25f);
        const int x0 = c.x0 - 10, y0 = c.y0 - 5; // list coordinates
        const int filled = c.length / 2;
        check({{x0, y0, bar, "bar start"},
               {x0 + filled - 1, y0 + c.thick - 1, bar, "bar at half"},
               {x0 + filled, y0 + 1, kBack, "unfilled half"},
               {x0 + c.length - 1, y0 + 1, kBack, "bar end unfilled"},
               {x0 - 2, y0 - 2, 0xC8C8C8, "frame top left"},
               {x0 + c.length + 1, y0 + c.thick + 1, 0xC8C8C8, "frame bottom right"},
               {x0 - 1, y0, kBack, "gap inside the frame"},
               {x0 + c.length, y0, kBack, "gap inside the frame, right"},
               {x0 - 3, y0, kBack, "outside the frame"}});
        const float centre = c.width / 2;
        if (c.width > 600) EXPECT_EQ(float(x0), centre - 100);
        else EXPECT_EQ(float(x0), centre - c.length / 2.0f);
        l.setWorking(false, 1);
    }
}

// A list object of a skin window: the window's frame shows the list at the
// object's place after the frame that created it; a scroll redraws it.
class WindowListInterface : public SkinInterface {
public:
    SkinListBox* list = nullptr;
    SkinFont* font = nullptr;
    SkinListBox* getListBox(SkinObject* object) override {
        if (list || !object || object->type != SKINTYPE_LISTBOX) return list;
        list = new SkinListBox(this, object->rect, object);
        list->setFont(font);
        list->backgroundColor = kBack;
        list->selectedBackColor = kSelBack;
        for (int i = 0; i < 30; ++i) list->addRow({"row " + std::to_string(i)}, nullptr);
        list->selectItem(list->getRow(1), false);
        return list;
    }
};

TEST_F(ListBoxDrawing, InASkinWindow) {
    WindowListInterface app;
    app.font = font.get();
    Skin skin(&app);
    std::string text = "<window-background-color><r>0</r><g>80</g><b>0</b></window-background-color>"
                       "<startposition_1><width>300</width><height>200</height></startposition_1>"
                       "<object><type>listbox</type><position><x>40</x><y>30</y><width>200</width>"
                       "<height>150</height></position></object>";
    auto* window = new SkinWindow(&skin, &text, "main");
    skin.windows.push_back(window);
    window->draw(0); // asks for the list
    ASSERT_NE(app.list, nullptr);
    window->draw(0);
    auto pixel = [&](int x, int y) {
        const std::vector<uint8_t> px = window->drawTarget(0)->readPixels();
        const size_t i = (size_t(y) * size_t(window->drawTarget(0)->width()) + size_t(x)) * 4;
        return uint32_t(px[i + 2]) | uint32_t(px[i + 1]) << 8 | uint32_t(px[i]) << 16;
    };
    EXPECT_PRED2(near, pixel(40 + 150, 30 + 18), kSelBack) << "row 1 at the object's place";
    EXPECT_PRED2(near, pixel(40 + 150, 30 + 30), kBack);
    EXPECT_PRED2(near, pixel(20, 20), 0x005000) << "window background";
    EXPECT_FALSE(app.list->isDirty());
    // A one-row scroll: the list is drawn again, row 1 now at the top.
    app.list->setOffsetY(-12);
    window->draw(0);
    EXPECT_PRED2(near, pixel(40 + 150, 30 + 6), kSelBack);
    EXPECT_PRED2(near, pixel(40 + 150, 30 + 18), kBack);
}

// ---- picture loader ----

struct PictureLog {
    std::mutex guard;
    std::map<SkinListItem*, int> asked;
    std::vector<std::thread::id> threads;
    CPicture* give = nullptr;
    std::atomic<int> slowMs{0};
    std::atomic<bool> inside{false};
};

CPicture* pictureFor(SkinListItem* row, int size, void* data) {
    auto* log = static_cast<PictureLog*>(data);
    {
        std::lock_guard<std::mutex> g(log->guard);
        ++log->asked[row];
        log->threads.push_back(std::this_thread::get_id());
    }
    log->inside = true;
    if (log->slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(log->slowMs.load()));
    (void)size;
    (void)row->getColumn(0)->size(); // uses the row while the loader holds it
    log->inside = false;
    return log->give;
}

template <typename Condition> bool waitFor(Condition done) {
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!done() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

TEST_F(ListBoxDrawing, PicturesAskedOncePerRowOnTheLoader) {
    PictureLog log;
    log.give = solid(40, 40, kGreen);
    SkinListBox& l = make(40, false);
    l.backgroundColor2 = 0;
    l.showPictures = true;
    l.pictureSize = 20;
    l.pictureCallback = pictureFor;
    l.pictureCallbackData = &log;
    draw(); // asks nothing itself; rows 0 to 12 are on screen
    const int visible = l.lastVisible - l.firstVisible + 1;
    ASSERT_EQ(visible, 13);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(log.guard);
        return int(log.asked.size()) == visible;
    }));
    ASSERT_TRUE(waitFor([&] { return l.pictureLoaderDone.load(); }));
    EXPECT_TRUE(l.isDirty()); // pictures came: redraw
    draw();
    draw();
    {
        std::lock_guard<std::mutex> g(log.guard);
        for (auto& [row, count] : log.asked) EXPECT_EQ(count, 1);
        for (std::thread::id id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
    }
    // The picture shows at the row's left, clipped to 20 x 12.
    check({{5, 5, kGreen, "row 0 picture"}, {19, 11, kGreen, "picture clipped to the strip"}});
    // Scrolled further: only the new rows are asked.
    l.setOffsetY(-12 * 20);
    draw();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(log.guard);
        return log.asked.size() == 26; // rows 20 to 32 added
    }));
    ASSERT_TRUE(waitFor([&] { return l.pictureLoaderDone.load(); }));
    std::lock_guard<std::mutex> g(log.guard);
    for (auto& [row, count] : log.asked) EXPECT_EQ(count, 1);
}

// clear and the destructor during a slow picture callback wait for that one
// callback (not 5 s) and free no row the loader still uses (ASan checks).
TEST_F(ListBoxDrawing, ClearAndDestroyDuringASlowPicture) {
    for (bool destroy : {false, true}) {
        PictureLog log;
        log.slowMs = 300;
        SkinListBox& l = make(40, false);
        l.showPictures = true;
        l.pictureCallback = pictureFor;
        l.pictureCallbackData = &log;
        for (int i = 0; i < 40; ++i) l.getRow(unsigned(i))->setColumn(0, "row " + std::to_string(i));
        draw();
        ASSERT_TRUE(waitFor([&] { return log.inside.load(); }));
        size_t askedBefore = 0; // the row in the callback now included
        {
            std::lock_guard<std::mutex> g(log.guard);
            askedBefore = log.asked.size();
        }
        const auto start = Clock::now();
        if (destroy)
            list.reset();
        else
            l.clear();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        EXPECT_LT(ms, 1500) << (destroy ? "destructor" : "clear");
        EXPECT_FALSE(log.inside.load());
        std::lock_guard<std::mutex> g(log.guard);
        EXPECT_EQ(log.asked.size(), askedBefore) << "no row asked after the stop";
        if (!destroy) {
            EXPECT_EQ(l.getNbItems(), 0);
            EXPECT_EQ(l.pictureLoader, nullptr);
        }
    }
}

// A clear from a caller that already holds the list lock: the loader waits
// for the lock, sees the stop request and ends.
TEST_F(ListBoxDrawing, ClearWhileHoldingTheLock) {
    PictureLog log;
    SkinListBox& l = make(40, false);
    l.showPictures = true;
    l.pictureCallback = pictureFor;
    l.pictureCallbackData = &log;
    std::lock_guard<std::recursive_mutex> held(l.lock);
    draw(); // the loader starts and waits for the lock
    const auto start = Clock::now();
    l.clear();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_LT(ms, 1500);
    EXPECT_EQ(l.getNbItems(), 0);
    std::lock_guard<std::mutex> g(log.guard);
    EXPECT_TRUE(log.asked.empty());
}

} // namespace
