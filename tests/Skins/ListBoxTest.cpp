// List rows and list boxes: formatting, measuring and pictures of rows;
// colours from the window; layout from a real font; hit tests, scrolling,
// selection moves, deletes and row moves; column shares and the settings
// piece read back by xmllint; a refill on another thread while the main
// thread clicks and runs repeat steps; the list in object drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ListBoxTestUtil.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "TestSupport.h"

namespace {

using listboxtest::box;
using listboxtest::fontMeasuring;

// A list of `count` rows "row N" in a box, laid out with a 12-pixel font.
struct Fixture {
    SkinInterface ui;
    SkinRect rect;
    std::unique_ptr<SkinListBox> list;
    std::unique_ptr<SkinFont> font;

    Fixture(int count, float height = 100, bool header = false) : rect(box(200, height)) {
        list = std::make_unique<SkinListBox>(&ui, &rect, nullptr);
        font.reset(fontMeasuring(ui, 12));
        if (font) list->setFont(font.get());
        list->showHeader = header;
        for (int i = 0; i < count; ++i) list->addRow({"row " + std::to_string(i)}, nullptr);
        list->calculateItemPositions();
    }
    SkinListItem* row(int i) { return list->getRow(unsigned(i)); }
    int selectedIndex(int i = 0) { return list->getSelectedItem(i) ? list->getSelectedItem(i)->index : -1; }
};

TEST(SkinListItem, FormatsFromNumberedAndNamedColumns) {
    SkinListBox list(nullptr, nullptr, nullptr);
    list.setColumns({"Title", "Artist"});
    struct Case {
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {"%[Artist] - %[Title]", "Band - Song"},
        {"%[2]-%[1]", "Band-Song"},
        {"%[1]", "Song"},
        {"%[Album] / %[3] / %[title]", "%[Album] / %[3] / %[title]"}, // unknown and wrong-case names kept
        {"%[1]%[1]", "SongSong"},
        {"", ""},
    };
    for (const Case& c : cases) {
        list.leftFormat = c.format;
        list.rightFormat = c.format;
        SkinListItem* row = list.addRow({"Song", "Band"}, nullptr);
        EXPECT_EQ(row->getLeftFormattedString(), c.expected) << c.format;
        EXPECT_EQ(row->getRightFormattedString(), c.expected) << c.format;
    }
    // A column text holding a later column's placeholder is replaced too.
    list.leftFormat = "%[1]";
    SkinListItem* nested = list.addRow({"%[2]!", "x"}, nullptr);
    EXPECT_EQ(nested->getLeftFormattedString(), "x!");

    // Caches: kept until setColumn, then rebuilt at the next call.
    list.leftFormat = "%[Artist] - %[Title]";
    SkinListItem* row = list.addRow({"Song", "Band"}, nullptr);
    EXPECT_EQ(row->getLeftFormattedString(), "Band - Song");
    list.leftFormat = "changed";
    EXPECT_EQ(row->getLeftFormattedString(), "Band - Song");
    row->setColumn(0, "Other");
    EXPECT_EQ(row->getLeftFormattedString(), "changed");
    list.leftFormat = "%[1]";
    row->setColumn(0, "Other");
    EXPECT_EQ(row->getLeftFormattedString(), "Other");

    // By name; setColumn beyond the end grows the row.
    ASSERT_NE(row->getColumnByName("Artist"), nullptr);
    EXPECT_EQ(*row->getColumnByName("Artist"), "Band");
    EXPECT_EQ(row->getColumnByName("artist"), nullptr);
    EXPECT_TRUE(row->setColumnByName("Artist", "Group"));
    EXPECT_FALSE(row->setColumnByName("Album", "x"));
    EXPECT_EQ(*row->getColumn(1), "Group");
    row->setColumn(5, "six");
    ASSERT_EQ(row->getNbColumns(), 6);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(*row->getColumn(i), "") << i;
    EXPECT_EQ(*row->getColumn(5), "six");
    // A row lacking a header column formats it as empty text.
    list.leftFormat = "[%[2]]";
    EXPECT_EQ(list.addRow({"only"}, nullptr)->getLeftFormattedString(), "[]");
}

TEST(SkinListItem, MeasuresWithIconAndAsksForPictureOnce) {
    Fixture f(0);
    ASSERT_TRUE(f.font);
    f.list->setColumns({"Title"}); // the placeholders name header columns
    SkinListItem* row = f.list->addRow({"Some Title"}, nullptr);
    float textWidth = -1, textHeight = -1;
    f.ui.getTextSize(f.list->target, "Some Title", &textWidth, &textHeight, f.font.get());
    ASSERT_GT(textWidth, 10);
    float w = -1, h = -1;
    row->getMaxSize(&w, &h);
    EXPECT_EQ(w, textWidth);
    EXPECT_EQ(h, 12);
    CPicture icon;
    icon.create(16, 16);
    row->icon = &icon;
    row->setColumn(0, "Some Title");
    row->getMaxSize(&w, &h);
    EXPECT_EQ(w, textWidth + 16);
    EXPECT_EQ(f.list->getMaxWidth(), std::max(100.0f, textWidth + 16 + f.list->scrollbarWidth));

    // Without a font nothing is measured: -1 plus the icon.
    SkinListBox bare(nullptr, nullptr, nullptr);
    SkinListItem* unmeasured = bare.addRow({"x"}, nullptr);
    unmeasured->icon = &icon;
    unmeasured->getMaxSize(&w, &h);
    EXPECT_EQ(w, 15);
    EXPECT_EQ(h, -1);

    struct Counter {
        int asked = 0;
        CPicture* answer = nullptr;
    } counter;
    f.list->pictureCallbackData = &counter;
    f.list->pictureCallback = [](SkinListItem*, int size, void* data) -> CPicture* {
        EXPECT_EQ(size, 56);
        auto* c = static_cast<Counter*>(data);
        ++c->asked;
        return c->answer;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row->getPicture(56), nullptr);
    EXPECT_EQ(counter.asked, 1);
    EXPECT_TRUE(row->pictureAsked);
    counter.answer = &icon;
    SkinListItem* other = f.list->addRow({"b"}, nullptr);
    EXPECT_EQ(other->getPicture(56), &icon);
    EXPECT_EQ(other->getPicture(56), &icon);
    EXPECT_EQ(counter.asked, 2);
}

TEST(SkinListBox, ColoursAndArrowsFromTheWindow) {
    SkinWindow window;
    CPicture arrow;
    arrow.create(20, 20);
    window.scrollPictures[2] = &arrow;
    // selected back colour red, an "empty" font colour, a side colour.
    window.playlistColors[5] = new SkinColor("<name>sel</name><r>255</r><g>0</g><b>0</b>");
    window.playlistColors[3] = new SkinColor("");
    window.playlistColors[2] = new SkinColor("<name>side</name><r>1</r><g>2</g><b>3</b>");
    SkinObject object;
    object.window = &window;
    SkinRect r = box(100, 50);
    SkinListBox list(nullptr, &r, &object);
    EXPECT_TRUE(object.opaque);
    EXPECT_EQ(list.selectedBackColor, 0x0000FFu);
    EXPECT_EQ(list.headerBackColor, 0x0000FFu); // follows the selected colour just read
    EXPECT_EQ(list.fontColor, 0xFFFFFFu);       // "empty" gives the default
    EXPECT_EQ(list.sideColor, 0x030201u);
    EXPECT_EQ(list.backgroundColor, 0u);
    EXPECT_EQ(list.scrollbarColor, 0xE1D4CDu);
    EXPECT_EQ(list.scrollbarPressedColor, 0x804040u);
    EXPECT_EQ(list.scrollDownPicture, &arrow);
    EXPECT_EQ(list.scrollUpPicture, nullptr);
    list.calculateItemPositions();
    EXPECT_EQ(list.scrollbarWidth, 20);

    window.playlistColors[6] = new SkinColor("<name>hdr</name><r>0</r><g>255</g><b>0</b>");
    SkinListBox second(nullptr, &r, &object);
    EXPECT_EQ(second.headerBackColor, 0x00FF00u);
    SkinListBox noWindow(nullptr, &r, nullptr);
    EXPECT_EQ(noWindow.headerBackColor, 0xC00000u);
    EXPECT_EQ(noWindow.target->width, 100);
    EXPECT_EQ(noWindow.target->height, 50);
}

TEST(SkinListBox, LayoutFromARealFont) {
    Fixture f(20, 100, true);
    ASSERT_TRUE(f.font) << "no font size measures 12 pixels";
    EXPECT_EQ(f.list->rowHeight, 17);
    EXPECT_EQ(f.row(0)->top, 17);
    EXPECT_EQ(f.row(0)->bottom, 29);
    EXPECT_EQ(f.row(1)->top, 29);
    EXPECT_EQ(f.row(19)->index, 19);
    EXPECT_EQ(f.row(0)->right, 185);
    EXPECT_FALSE(f.list->relayout);
    EXPECT_FALSE(f.list->rowsHaveIcons);
    EXPECT_EQ(f.list->getTotalHeight(), 17 + 20 * 12);

    // Hit tests only among the rows of the last drawing, never in the header.
    f.list->firstVisible = 0;
    f.list->lastVisible = 5;
    EXPECT_EQ(f.list->getRowAt(10, 17.5f), nullptr);
    EXPECT_EQ(f.list->getRowAt(10, 20), f.row(0));
    EXPECT_EQ(f.list->getRowAt(10, 30), f.row(1));
    EXPECT_EQ(f.list->getRowAt(190, 30), nullptr);
    EXPECT_EQ(f.list->getRowAt(10, 17 + 6 * 12 + 5), nullptr); // row 6 is not drawn
    f.list->lastVisible = 20;
    EXPECT_EQ(f.list->getRowAt(10, 20), nullptr);
    f.list->firstVisible = -1;
    EXPECT_EQ(f.list->getRowAt(10, 20), nullptr);

    // Not in header mode: rows from 0, font of 20 pixels makes rows 20 high.
    Fixture plain(3);
    EXPECT_EQ(plain.row(0)->top, 0);
    std::unique_ptr<SkinFont> big(fontMeasuring(plain.ui, 20));
    ASSERT_TRUE(big);
    plain.list->setFont(big.get());
    EXPECT_TRUE(plain.list->relayout);
    EXPECT_EQ(plain.list->getTotalHeight(), 60);
    EXPECT_EQ(plain.list->rowHeight, 20);
    // No font measurement at all: 17.
    SkinRect r = box(50, 50);
    SkinListBox bare(nullptr, &r, nullptr);
    bare.addRow({"a"}, nullptr);
    bare.addRow({"b"}, nullptr);
    EXPECT_EQ(bare.getTotalHeight(), 34);
}

TEST(SkinListBox, OffsetClampAndEnsureVisible) {
    Fixture f(100); // 1200 pixels of rows in a 100-pixel box
    f.list->setOffsetY(-5000);
    EXPECT_EQ(f.list->getOffsetY(), -1100);
    f.list->setOffsetY(30);
    EXPECT_EQ(f.list->getOffsetY(), 0);
    f.list->ensureVisible(f.row(50));
    EXPECT_EQ(f.list->getItemPositionTop(f.row(50)), 25);
    f.list->ensureVisible(f.row(51)); // visible already: nothing moves
    EXPECT_EQ(f.list->getItemPositionTop(f.row(50)), 25);
    f.list->ensureVisible(f.row(99)); // the clamp wins at the end
    EXPECT_EQ(f.list->getOffsetY(), -1100);

    Fixture headed(100, 100, true);
    headed.list->ensureVisible(headed.row(50));
    EXPECT_EQ(headed.list->getItemPositionTop(headed.row(50)), 25 + 12);

    // The thumb: 100 of 1200 pixels shown on a 70-pixel track.
    f.list->firstVisible = 90;
    f.list->lastVisible = 99;
    int top = 0, bottom = 0;
    float length = 0;
    ASSERT_TRUE(f.list->getThumb(&top, &bottom, &length));
    EXPECT_FLOAT_EQ(length, 100.0f / 1200 * 70);
    EXPECT_EQ(top, int(1100.0 / 1200 * 70) + 15);
    EXPECT_EQ(bottom, int(top + length));
    // A long list: the thumb keeps 5 pixels, moved up at the track's end.
    Fixture huge(5000);
    huge.list->firstVisible = 4990;
    huge.list->lastVisible = 4999;
    huge.list->setOffsetY(-1e9);
    ASSERT_TRUE(huge.list->getThumb(&top, &bottom, &length));
    EXPECT_EQ(length, 5);
    EXPECT_EQ(bottom, 84); // 15 + (int)(59900 / 60000 x 70)
    EXPECT_EQ(top, 79);
    huge.list->firstVisible = -1;
    EXPECT_FALSE(huge.list->getThumb(&top, &bottom, &length));

    // A list shorter than its box always clamps to 0.
    Fixture shortList(3);
    for (double y : {-1000.0, -1.0, 0.0, 50.0, std::nan("")}) {
        shortList.list->setOffsetY(y);
        EXPECT_EQ(shortList.list->getOffsetY(), 0) << y;
    }
    shortList.list->scrollDown(0.5);
    EXPECT_EQ(shortList.list->getOffsetY(), 0);
    shortList.list->moveDown(10);
    EXPECT_EQ(shortList.list->getOffsetY(), 0);
    shortList.list->firstVisible = 0;
    shortList.list->lastVisible = 2;
    EXPECT_FALSE(shortList.list->getThumb(&top, &bottom, &length));
}

TEST(SkinListBox, EmptyList) {
    Fixture f(0);
    EXPECT_EQ(f.list->getTotalHeight(), 0);
    EXPECT_EQ(f.list->getMaxWidth(), 100);
    EXPECT_EQ(f.list->getRowAt(1, 1), nullptr);
    f.list->moveDown(1);
    f.list->moveUp(3);
    EXPECT_EQ(f.list->getNbSelectedItems(), 0);
    f.list->setOffsetY(10);
    EXPECT_EQ(f.list->getOffsetY(), 0);
    f.list->setOffsetY(-10); // without rows only the upper bound applies
    EXPECT_EQ(f.list->getOffsetY(), -10);
    f.list->scrollDown(2.5);
    EXPECT_EQ(f.list->getOffsetY(), -10);
    EXPECT_EQ(f.list->getNbSelectedItems(), 0);
    EXPECT_DOUBLE_EQ(f.list->scrollAccumulator, 0.5);
    f.list->scrollUp(0.25);
    EXPECT_DOUBLE_EQ(f.list->scrollAccumulator, 0.25);
    EXPECT_EQ(f.list->getSelectedItem(0), nullptr);
    EXPECT_EQ(f.list->getSelectedItem(-1), nullptr);
    EXPECT_EQ(f.list->getColumnName(0), "");
    f.list->setColumnWidth(3, 0.5f, true);
    f.list->setColumnVisible(3, true);
    EXPECT_TRUE(f.list->columnWidths.empty());
}

TEST(SkinListBox, SelectionMoves) {
    Fixture f(10);
    f.list->firstVisible = 2;
    f.list->lastVisible = 9;
    // Nothing selected: down starts at the first drawn row, up at the last.
    f.list->moveDown(5);
    EXPECT_EQ(f.selectedIndex(), 2);
    f.list->selectItem(nullptr, false);
    f.list->moveUp(5);
    EXPECT_EQ(f.selectedIndex(), 9);
    // Paging near the end moves a single row.
    f.list->selectItem(f.row(6), false);
    f.list->moveDown(5);
    EXPECT_EQ(f.selectedIndex(), 7);
    EXPECT_EQ(f.list->getNbSelectedItems(), 1);
    f.list->moveDown(1);
    f.list->moveDown(1);
    f.list->moveDown(1);
    EXPECT_EQ(f.selectedIndex(), 9);
    f.list->moveUp(5);
    EXPECT_EQ(f.selectedIndex(), 4);
    f.list->moveUp(5);
    EXPECT_EQ(f.selectedIndex(), 3);
    EXPECT_FALSE(f.row(4)->selected);
    EXPECT_TRUE(f.row(3)->selected);
    // Command and Shift extend the selection.
    f.list->shiftDown = true;
    f.list->moveDown(1);
    f.list->shiftDown = false;
    f.list->commandDown = true;
    f.list->moveDown(2);
    f.list->commandDown = false;
    ASSERT_EQ(f.list->getNbSelectedItems(), 3);
    EXPECT_EQ(f.selectedIndex(0), 3);
    EXPECT_EQ(f.selectedIndex(1), 4);
    EXPECT_EQ(f.selectedIndex(2), 6);
    // Selecting a row already selected with add changes nothing.
    f.list->dirty = false;
    f.list->selectItem(f.row(4), true);
    EXPECT_FALSE(f.list->dirty);
    EXPECT_EQ(f.list->getNbSelectedItems(), 3);
    f.list->moveDown(1);
    EXPECT_EQ(f.list->getNbSelectedItems(), 1);
    EXPECT_EQ(f.selectedIndex(), 7);

    // Paging in a long list scrolls the view by the page as well.
    Fixture longList(100);
    longList.list->selectItem(longList.row(5), false); // screen top 60 > 0.4 x 100
    longList.list->moveDown(5);
    EXPECT_EQ(longList.selectedIndex(), 10);
    EXPECT_EQ(longList.list->getOffsetY(), -60);
    longList.list->moveUp(5);
    EXPECT_EQ(longList.selectedIndex(), 5);
    EXPECT_EQ(longList.list->getOffsetY(), 0);
}

TEST(SkinListBox, JogSteppingKeepsTheRemainder) {
    Fixture f(100);
    f.list->firstVisible = 0;
    f.list->lastVisible = 8;
    f.list->scrollDown(0.5); // no whole step: the view moves half a row
    EXPECT_EQ(f.list->getNbSelectedItems(), 0);
    EXPECT_EQ(f.list->getOffsetY(), -6);
    f.list->scrollDown(0.75); // 1.25: one step selects the first drawn row
    EXPECT_EQ(f.selectedIndex(), 0);
    EXPECT_DOUBLE_EQ(f.list->scrollAccumulator, 0.25);
    f.list->scrollDown(2.0);
    EXPECT_EQ(f.selectedIndex(), 2);
    EXPECT_DOUBLE_EQ(f.list->scrollAccumulator, 0.25);
    f.list->scrollUp(1.25); // back to 0: one step up, no extra scrolling
    EXPECT_EQ(f.selectedIndex(), 1);
    EXPECT_DOUBLE_EQ(f.list->scrollAccumulator, 0.0);
    // At the first row a step up keeps it.
    f.list->scrollUp(3);
    EXPECT_EQ(f.selectedIndex(), 0);

    // The wheel scrolls 18 pixels a unit; with Command it steps the font size.
    f.list->setOffsetY(0);
    f.list->scrollWheel(5, -2);
    EXPECT_EQ(f.list->getOffsetY(), -36);
    f.list->scrollWheel(0, 10);
    EXPECT_EQ(f.list->getOffsetY(), 0);
    const float size = f.font->size;
    f.list->commandDown = true;
    f.list->scrollWheel(0, 0.5);
    EXPECT_EQ(f.font->size, size);
    f.list->scrollWheel(0, 4);
    EXPECT_EQ(f.font->size, size + 1);
    EXPECT_TRUE(f.list->relayout);
    EXPECT_EQ(f.list->getOffsetY(), 0);
    f.list->scrollWheel(0, -1);
    EXPECT_EQ(f.font->size, size);
}

TEST(SkinListBox, DeleteAndMoveRows) {
    Fixture f(10);
    f.list->firstVisible = 0;
    f.list->lastVisible = 9;
    SkinListItem* doomed = f.row(3);
    f.list->selectItem(f.row(1), false);
    f.list->selectItem(doomed, true);
    f.list->deleteItem(doomed);
    EXPECT_EQ(f.list->getNbItems(), 9);
    ASSERT_EQ(f.list->getNbSelectedItems(), 1);
    EXPECT_EQ(f.selectedIndex(), 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.row(i)->index, i);
    EXPECT_EQ(*f.row(3)->getColumn(0), "row 4");
    EXPECT_TRUE(f.list->relayout);
    f.list->deleteItem(f.row(8)); // the last drawn row
    EXPECT_EQ(f.list->lastVisible, 7);
    EXPECT_EQ(f.list->firstVisible, 0);
    SkinRect r = box(10, 10);
    SkinListBox other(nullptr, &r, nullptr);
    SkinListItem* stranger = other.addRow({"x"}, nullptr);
    f.list->deleteItem(stranger); // not a row of this list: ignored
    EXPECT_EQ(f.list->getNbItems(), 8);

    // The bold index travels with its row; a neighbour pushes it back.
    f.list->setItemBold(2);
    SkinListItem* bold = f.row(2);
    f.list->moveItem(bold, 5);
    EXPECT_EQ(f.list->boldItem, 5);
    EXPECT_EQ(f.row(5), bold);
    EXPECT_EQ(bold->index, 5);
    f.list->moveItem(f.row(6), 2); // passes over the bold row
    EXPECT_EQ(f.list->boldItem, 6);
    EXPECT_EQ(f.row(6), bold);
    f.list->moveItem(f.row(0), -4); // already there
    f.list->moveItem(f.row(0), 400);
    EXPECT_EQ(*f.row(7)->getColumn(0), "row 0");
    EXPECT_EQ(f.list->boldItem, 5);
    EXPECT_EQ(f.row(5), bold);

    f.list->selectItem(f.row(1), false);
    f.list->setOffsetY(-10);
    f.list->clear();
    EXPECT_EQ(f.list->getNbItems(), 0);
    EXPECT_EQ(f.list->getNbSelectedItems(), 0);
    EXPECT_EQ(f.list->boldItem, -1);
    EXPECT_EQ(f.list->getOffsetY(), 0);
}

std::string xpath(const std::string& xml, const std::string& path) {
    vxtest::TempDir dir;
    const std::string file = dir.file("widths.xml");
    EXPECT_TRUE(vxtest::writeFile(file, xml));
    const vxtest::RunResult result = vxtest::run({"xmllint", "--xpath", path, file});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(SkinListBox, ColumnSharesAndTheSettingsPiece) {
    ASSERT_TRUE(vxtest::requireTool("xmllint"));
    SkinListBox list(nullptr, nullptr, nullptr);
    list.setColumns({"Title", "Artist"});
    ASSERT_EQ(list.columnWidths.size(), 2u);
    EXPECT_FLOAT_EQ(list.columnWidths[0], 0.5f);
    EXPECT_EQ(list.getColumnName(1), "Artist");
    EXPECT_EQ(list.getColumnName(2), "");
    list.setColumnWidth(0, 0.6f, false);
    list.setColumnWidth(1, 0.4f, false);
    const std::string xml = list.getSettingsXML();
    EXPECT_EQ(xml, "<COLUMNWIDTHS><COL><NB>0</NB><WIDTH>0.60000</WIDTH></COL>"
                   "<COL><NB>1</NB><WIDTH>0.40000</WIDTH></COL></COLUMNWIDTHS>");
    EXPECT_EQ(xpath(xml, "string(/COLUMNWIDTHS/COL[1]/WIDTH)"), "0.60000");
    EXPECT_EQ(xpath(xml, "string(/COLUMNWIDTHS/COL[2]/WIDTH)"), "0.40000");
    EXPECT_EQ(xpath(xml, "string(/COLUMNWIDTHS/COL[2]/NB)"), "1");

    // Read back into a fresh list: case-insensitive, clamped to 0.05, shares of the visible width.
    struct Case {
        const char* xml;
        float first, second;
    };
    const Case cases[] = {
        {"<ColumnWidths><col><nb>0</nb><width>0.01</width></col><COL><NB>1</NB><WIDTH>0.5</WIDTH></COL>"
         "</ColumnWidths>",
         0.05f / 0.55f, 0.5f / 0.55f},
        {xml.c_str(), 0.6f, 0.4f},
        {"<columnwidths><col><nb>0</nb><width>3</width></col><col><nb>-1</nb><width>9</width></col>"
         "<col><nb>256</nb><width>9</width></col><col><nb>1</nb><width>junk</width></col></columnwidths>",
         3.0f / 3.05f, 0.05f / 3.05f},
        {"no widths here", 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SkinListBox fresh(nullptr, nullptr, nullptr);
        fresh.setColumns({"Title", "Artist"});
        fresh.initSettingsXML(c.xml);
        ASSERT_EQ(fresh.columnWidths.size(), 2u) << c.xml;
        EXPECT_NEAR(fresh.columnWidths[0], c.first, 1e-6) << c.xml;
        EXPECT_NEAR(fresh.columnWidths[1], c.second, 1e-6) << c.xml;
    }
    // A stored column beyond the list grows the tables, hidden.
    SkinListBox grown(nullptr, nullptr, nullptr);
    grown.setColumns({"A"});
    grown.initSettingsXML("<columnwidths><col><nb>3</nb><width>0.2</width></col></columnwidths>");
    ASSERT_EQ(grown.columnWidths.size(), 4u);
    EXPECT_FALSE(grown.columnVisible[3]);
    EXPECT_FLOAT_EQ(grown.columnWidths[0], 1.0f);
    // A single visible column below 0.1 is divided by 0.1.
    SkinListBox narrow(nullptr, nullptr, nullptr);
    narrow.setColumns({"A"});
    narrow.initSettingsXML("<columnwidths><col><nb>0</nb><width>0.07</width></col></columnwidths>");
    EXPECT_NEAR(narrow.columnWidths[0], 0.7f, 1e-6);

    // More columns: the new ones get 1/n before the renormalisation.
    list.setColumns({"Title", "Artist", "Album", "Genre"});
    ASSERT_EQ(list.columnWidths.size(), 4u);
    EXPECT_NEAR(list.columnWidths[0], 0.6 / 1.5, 1e-6);
    EXPECT_NEAR(list.columnWidths[3], 0.25 / 1.5, 1e-6);
    // Hiding keeps the shares of the others summing to 1; showing gives 1/visible first.
    list.setColumnVisible(3, false);
    EXPECT_NEAR(list.columnWidths[0] + list.columnWidths[1] + list.columnWidths[2], 1.0, 1e-6);
    list.setColumnVisible(3, true);
    float sum = 0;
    for (float share : list.columnWidths) sum += share;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(list.columnWidths[3], 0.25 / 1.25, 1e-6);
    const double others = 1.0 - list.columnWidths[0];
    list.setColumnWidth(0, 2.0f, true);
    EXPECT_NEAR(list.columnWidths[0], 2.0 / (2.0 + others), 1e-5);
    list.setColumnVisible(9, true); // no such column
    EXPECT_EQ(list.columnWidths.size(), 4u);
}

// The refill protocol: the refresh thread clears and fills the list with
// the busy flag on, while the main thread draws, clicks rows and runs
// repeat steps.
TEST(SkinListBox, RefillOnAnotherThreadWhileClickingAndStepping) {
    Fixture f(50);
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        for (int round = 0; round < 40; ++round) {
            f.list->setWorking(true, 0);
            f.list->clear();
            f.list->prepare(200);
            for (int i = 0; i < 200; ++i) {
                f.list->addRow({"r" + std::to_string(i), "b"}, nullptr);
                if (i % 50 == 0) f.list->setWorking(true, i / 200.0);
            }
            f.list->calculateItemPositions();
            f.list->setOffsetY(-float(round));
            f.list->setWorking(false, 1);
        }
        done = true;
    });
    int clicks = 0;
    while (!done) {
        {
            // A click: hit test and selection under the list lock.
            std::lock_guard<std::recursive_mutex> held(f.list->lock);
            f.list->firstVisible = f.list->getNbItems() > 0 ? 0 : -1;
            f.list->lastVisible = std::min(8, f.list->getNbItems() - 1);
            if (SkinListItem* row = f.list->getRowAt(10, 30)) {
                f.list->selectItem(row, clicks % 2 == 0);
                ++clicks;
            }
        }
        {
            // What the drawing does: under the lock, rows only while not busy.
            std::lock_guard<std::recursive_mutex> held(f.list->lock);
            if (!f.list->isWorking())
                for (int i = 0; i < std::min(8, f.list->getNbItems()); ++i) {
                    float w = 0;
                    f.list->getRow(unsigned(i))->getMaxSize(&w, nullptr);
                }
            f.list->dirty = false;
        }
        f.list->moveDown(3); // repeat steps
        f.list->scrollDown(0.7);
        f.list->moveUp(1);
        (void)f.list->isDirty();
        (void)f.list->getTotalHeight();
    }
    refresher.join();
    EXPECT_EQ(f.list->getNbItems(), 200);
    EXPECT_FALSE(f.list->isWorking());
    EXPECT_GT(clicks, 0);
}

// Object drawing keeps the list in the value player's state.
struct ListInterface : SkinInterface {
    int asked = 0;
    SkinRect rect = box(80, 40);
    SkinListBox* getListBox(SkinObject*) override {
        ++asked;
        return new SkinListBox(this, &rect, nullptr);
    }
};

TEST(SkinListBox, ObjectDrawingAsksOnceAndResizes) {
    ListInterface ui;
    SkinObject object;
    object.type = SKINTYPE_LISTBOX;
    object.rect->x2 = object.rect->width = 120;
    object.rect->y2 = object.rect->height = 60;
    ui.updateDirty(&object, 1);
    EXPECT_TRUE(object.states[1]->dirty);
    ui.drawObject(nullptr, &object, 1, nullptr);
    EXPECT_EQ(ui.asked, 1);
    auto* list = dynamic_cast<SkinListBox*>(object.states[1]->control);
    ASSERT_NE(list, nullptr);
    object.states[1]->dirty = true;
    ui.drawObject(nullptr, &object, 1, nullptr);
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(list->rect, object.rect);
    EXPECT_EQ(list->target->width, 120);
    list->dirty = false;
    list->relayout = false;
    object.states[1]->dirty = false;
    ui.updateDirty(&object, 1);
    EXPECT_FALSE(object.states[1]->dirty);
    list->setDirty(true);
    ui.updateDirty(&object, 1);
    EXPECT_TRUE(object.states[1]->dirty);
}

// Loading a tab marks its lists for redraw without a new layout.
struct FixedListInterface : SkinInterface {
    SkinListBox* list = nullptr;
    SkinListBox* getListBox(SkinObject*) override { return list; }
};

TEST(SkinListBox, TabLoadMarksListsForRedraw) {
    FixedListInterface ui;
    Skin skin(&ui);
    SkinWindow* window = new SkinWindow(&skin);
    skin.windows.push_back(window);
    window->ownTab()->addObjectFromXML("<name>files</name><type>listbox</type>");
    SkinRect r = box(50, 50);
    SkinListBox list(&ui, &r, nullptr);
    ui.list = &list;
    list.dirty = false;
    list.relayout = false;
    window->ownTab()->handleOnLoad(0, nullptr);
    EXPECT_TRUE(list.dirty);
    EXPECT_FALSE(list.relayout);
    ui.list = nullptr;
    window->ownTab()->handleOnLoad(0, nullptr); // no list: nothing to mark
}

} // namespace
