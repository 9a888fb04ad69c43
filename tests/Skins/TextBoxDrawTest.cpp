// Text boxes with a real font: the caret placed by the mouse from measured
// widths, and the drawing into an offscreen GL context read back: selection,
// caret and scroll mark in their colours, the caret's blink on a test clock,
// the focused box's redraw, and the masked card number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ColorFloat.h"
#include "GLContext.h"
#include "GLSuite.h"
#include "Picture.h"
#include "SkinFont.h"
#include "TextBoxTestUtil.h"

using namespace textboxtest;

namespace {

constexpr int kW = 240, kH = 120;

float widthOf(SkinInterface& ui, SkinFont* font, const std::string& text) {
    if (text.empty()) return 0;
    float w = 0, h = 0;
    ui.getTextSize(nullptr, text, &w, &h, font);
    return w;
}

// ---- the mouse (measuring only, no drawing) ----

TEST(SkinTextBoxMouse, ClicksTakeTheNearerBoundary) {
    Fixture f;
    SkinObject* o = f.add(SKINTYPE_TEXTBOX, "field", 20, 10, 300, 20);
    f.ui.slot("field") = "abcdef";
    CPicture surface;
    surface.create(4, 4);
    SkinTextBox* box = f.box(o);
    box->surface = &surface;
    SkinFont* font = f.skin.getFontHandle("default");
    std::vector<float> edge;
    for (int i = 0; i <= 6; ++i) edge.push_back(20 + widthOf(f.ui, font, f.ui.slot("field").substr(0, size_t(i))));
    ASSERT_GT(edge[2] - edge[1], 3.0f);

    struct Case {
        float x;
        int caret;
    };
    const std::vector<Case> cases = {
        {edge[1] + (edge[2] - edge[1]) * 0.3f, 1}, {edge[1] + (edge[2] - edge[1]) * 0.7f, 2},
        {edge[0] + 0.5f, 0}, {edge[5] + 1, 5}, {edge[6] + 40, 6}, {5, 6} /* left of the box */};
    for (const Case& c : cases) {
        box->handleMouseClick(c.x, 15, 1, 0, false);
        box->handleMouseClick(c.x, 15, 1, 0, true);
        EXPECT_EQ(box->caret, c.caret) << c.x;
        EXPECT_EQ(box->selStart, box->selEnd);
    }
    // Press and release span a selection.
    box->handleMouseClick(edge[1], 15, 1, 0, false);
    box->handleMouseClick(edge[4], 15, 1, 0, true);
    EXPECT_EQ(box->selStart, 1);
    EXPECT_EQ(box->selEnd, 4);
    EXPECT_EQ(box->caret, 4);
    // Shift with a click extends from the caret.
    box->handleMouseClick(edge[3], 15, 1, 0, false);
    box->handleKeyPress(0x38, "", false);
    box->handleMouseClick(edge[5], 15, 1, 0, false);
    EXPECT_EQ(box->selStart, 3);
    EXPECT_EQ(box->selEnd, 5);
}

// The widths of all prefixes (and of the text from each character on) from
// one measuring equal each part measured on its own: kerned pairs,
// characters of two and three bytes, Windows-1252 text, and a rotated font
// (as wide as it is high).
TEST(SkinTextBoxMouse, PartWidthsEqualEachPartMeasured) {
    Fixture f;
    SkinFont* font = f.skin.getFontHandle("default");
    ASSERT_TRUE(font);
    SkinFont rotated("<face>Arial</face><size>14</size><angle>90</angle>");
    const struct {
        std::string text;
        SkinFont* font;
    } cases[] = {{"abcdef", font},
                 {"AVAWAY To. Wa, Te LT P. Yo", font},
                 {"a\xC3\xA9\xE2\x82\xAC" "b caf\xC3\xA9", font},
                 {"caf\xE9 \x80 5\x80", font},  // not UTF-8: Windows-1252
                 {"", font},
                 {"rotated", &rotated}};
    for (const auto& c : cases) {
        std::vector<float> prefixes, suffixes;
        f.ui.getTextPrefixWidths(nullptr, c.text, &prefixes, c.font);
        f.ui.getTextSuffixWidths(nullptr, c.text, &suffixes, c.font);
        ASSERT_EQ(prefixes.size(), c.text.size() + 1) << c.text;
        ASSERT_EQ(suffixes.size(), c.text.size() + 1) << c.text;
        EXPECT_EQ(prefixes[0], 0.0f);
        EXPECT_EQ(suffixes[c.text.size()], 0.0f);
        for (int b = 0; b < int(c.text.size());) {
            EXPECT_EQ(suffixes[size_t(b)], widthOf(f.ui, c.font, c.text.substr(size_t(b)))) << c.text << " from " << b;
            b = SkinTextBox::strMoveRight(c.text, b, 1);
            EXPECT_EQ(prefixes[size_t(b)], widthOf(f.ui, c.font, c.text.substr(0, size_t(b)))) << c.text << " to " << b;
        }
    }
}

// A click and a caret kept in view measure text in proportion to what lies
// before the pointer or fits the box, not once per prefix or start: on a
// text of 6000 characters three clicks measured 18 million bytes. The caret
// lands on the nearer boundary as each prefix measured alone places it, and
// End scrolls the text just as far as measuring each start alone says.
TEST(SkinTextBoxMouse, ClicksAndScrollingMeasureInProportionToTheText) {
    class CountingInterface : public ValueInterface {
    public:
        size_t measured = 0; // bytes handed to the measuring calls
        void getTextSize(CPicture* p, const std::string& t, float* w, float* h, SkinFont* font) override {
            measured += t.size();
            ValueInterface::getTextSize(p, t, w, h, font);
        }
        void getTextPrefixWidths(CPicture* p, const std::string& t, std::vector<float>* w, SkinFont* font) override {
            measured += t.size();
            ValueInterface::getTextPrefixWidths(p, t, w, font);
        }
        void getTextSuffixWidths(CPicture* p, const std::string& t, std::vector<float>* w, SkinFont* font) override {
            measured += t.size();
            ValueInterface::getTextSuffixWidths(p, t, w, font);
        }
    };
    FixtureOf<CountingInterface> f;
    SkinObject* o = f.add(SKINTYPE_TEXTBOX, "long", 10, 0, 100000, 20);
    std::string text;
    while (text.size() < 6000) text += "Sphinx of black quartz, judge my vow. ";
    CountingInterface& ui = f.ui;
    ui.slot("long") = text;
    SkinTextBox* box = f.box(o);
    SkinFont* font = f.skin.getFontHandle("default");
    const float end = 10 + widthOf(ui, font, text);
    const int w = int(text.find('w', 3000)); // a wide letter about halfway
    const float before = 10 + widthOf(ui, font, text.substr(0, size_t(w)));
    const float after = 10 + widthOf(ui, font, text.substr(0, size_t(w + 1)));
    ASSERT_GT(after - before, 4.0f);

    const struct {
        float x;
        int caret;
    } clicks[] = {{end + 50, int(text.size())}, {before + 1, w}, {after - 1, w + 1}};
    for (const auto& c : clicks) {
        ui.measured = 0;
        box->handleMouseClick(c.x, 15, 1, 0, false);
        EXPECT_EQ(box->caret, c.caret) << c.x;
        EXPECT_LE(ui.measured, 3 * size_t(c.caret)) << c.x;
    }

    // A box 60 pixels wide: End shows the end, measuring a few dozen bytes.
    CPicture surface;
    surface.create(4, 4);
    box->surface = &surface;
    o->rect->width = 60;
    o->rect->x2 = o->rect->x1 + 60;
    box->caret = 0;
    ui.measured = 0;
    box->handleKeyPress(0x77, "", false);
    EXPECT_EQ(box->caret, int(text.size()));
    EXPECT_LE(ui.measured, 256u);
    const std::string last = text.substr(size_t(box->firstShown));
    EXPECT_LE(widthOf(ui, font, last), 60.0f);
    EXPECT_GT(widthOf(ui, font, text.substr(size_t(box->firstShown - 1))), 60.0f);
}

TEST(SkinTextBoxMouse, ACaretNeverLandsInsideACharacter) {
    Fixture f;
    SkinObject* o = f.add(SKINTYPE_TEXTBOX, "field", 20, 10, 300, 20);
    f.ui.slot("field") = "a\xC3\xA9\xE2\x82\xAC" "b"; // a, two bytes, three bytes, b
    SkinTextBox* box = f.box(o);
    for (float x = 19; x < 80; x += 0.5f) {
        box->handleMouseClick(x, 15, 1, 0, false);
        EXPECT_TRUE(box->caret == 0 || box->caret == 1 || box->caret == 3 || box->caret == 6 || box->caret == 7)
            << x << " -> " << box->caret;
    }
}

// Clicks on a text of one- to four-byte characters, long enough that the
// measured window grows several times and its ends fall inside characters:
// a click 30 % into a character puts the caret before it and one 70 % into
// it after it, the boundaries placed by measuring each prefix alone.
TEST(SkinTextBoxMouse, ClicksOnMultiByteTextTakeTheBoundaryOfEachPrefixMeasuredAlone) {
    Fixture f;
    SkinObject* o = f.add(SKINTYPE_TEXTBOX, "field", 20, 10, 4000, 20);
    std::string text;
    while (text.size() < 300) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80W \xD0\x96q";
    f.ui.slot("field") = text;
    SkinTextBox* box = f.box(o);
    SkinFont* font = f.skin.getFontHandle("default");
    std::vector<int> starts; // byte offset of each character, then the end
    for (int i = 0; i < int(text.size()); ++i)
        if ((uint8_t(text[size_t(i)]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(int(text.size()));
    std::vector<float> edge;
    for (int start : starts) edge.push_back(20 + widthOf(f.ui, font, text.substr(0, size_t(start))));

    int checked = 0;
    for (size_t c = 0; c + 1 < starts.size(); ++c) {
        const float w = edge[c + 1] - edge[c];
        if (w < 3) continue; // too narrow to tell 30 % from 70 %
        for (const auto& [part, caret] : {std::pair{0.3f, starts[c]}, std::pair{0.7f, starts[c + 1]}}) {
            box->handleMouseClick(edge[c] + w * part, 15, 1, 0, false);
            EXPECT_EQ(box->caret, caret) << "character at byte " << starts[c] << ", " << part;
        }
        ++checked;
    }
    EXPECT_GT(checked, int(starts.size()) / 2);
    box->handleMouseClick(edge.back() + 30, 15, 1, 0, false);
    EXPECT_EQ(box->caret, int(text.size()));
}

TEST(SkinTextBoxMouse, DoubleClickSelectsAllWhileScrolled) {
    Fixture f;
    SkinObject* o = f.add(SKINTYPE_TEXTBOX, "field", 20, 10, 60, 20);
    std::string text;
    for (int i = 0; i < 10; ++i) text += "0123456789";
    f.ui.slot("field") = text;
    CPicture surface;
    surface.create(4, 4);
    SkinTextBox* box = f.box(o);
    box->surface = &surface;
    box->handleKeyPress(0x77, "", false); // End scrolls the caret into view
    ASSERT_GT(box->firstShown, 0);
    SkinFont* font = f.skin.getFontHandle("default");
    EXPECT_LE(widthOf(f.ui, font, text.substr(size_t(box->firstShown))), 60.0f);
    EXPECT_GT(widthOf(f.ui, font, text.substr(size_t(box->firstShown - 1))), 60.0f);
    // A click at the left edge lands on the first shown character.
    box->handleMouseClick(20.5f, 15, 1, 0, false);
    EXPECT_EQ(box->caret, box->firstShown);
    box->handleMouseClick(40, 15, 4, 0, false);
    EXPECT_EQ(box->selStart, 0);
    EXPECT_EQ(box->selEnd, 100);
    // Home scrolls back.
    box->handleKeyPress(0x73, "", false);
    EXPECT_EQ(box->firstShown, 0);
}

// ---- drawing ----

class TextBoxDrawing : public GLSuite<kW, kH> {
protected:
    void SetUp() override {
        ASSERT_TRUE(openFrame(frame));
        gl->clear(0, 0, 0, 255);
    }
    uint32_t at(int x, int y) {
        const auto px = gl->readPixels();
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return uint32_t(px[i + 2]) | uint32_t(px[i + 1]) << 8 | uint32_t(px[i]) << 16;
    }
    // The pixels of a rectangle of the frame, blue, green, red, alpha.
    std::vector<uint8_t> region(int x1, int y1, int x2, int y2) {
        const auto px = gl->readPixels();
        std::vector<uint8_t> out;
        for (int y = y1; y < y2; ++y)
            out.insert(out.end(), px.begin() + (size_t(y) * kW + size_t(x1)) * 4,
                       px.begin() + (size_t(y) * kW + size_t(x2)) * 4);
        return out;
    }

    CPicture frame;
};

constexpr uint32_t kRed = 0x0000FF, kWhite = 0xFFFFFF;

// A focused box, 150 x 24 at (10, 10), with a red caret, already focused.
SkinTextBox* redCaretBox(Fixture& f, const std::string& text) {
    SkinTextBox* box = f.field("field", text, 0, 10, 150, 24);
    box->object->colors[0] = kRed;
    box->object->colorSet[0] = true;
    f.focus(box->object);
    box->notYetFocused = false;
    return box;
}

TEST_F(TextBoxDrawing, SelectionCaretAndScrollMarkInTheirColours) {
    ClockScope clock(100200); // the blink is on
    Fixture f;
    SkinTextBox* box = redCaretBox(f, "ab        cd");
    SkinObject* o = box->object;
    SkinFont* font = f.skin.getFontHandle("default");
    float h = 0, unused = 0;
    f.ui.getTextSize(nullptr, "ab  ", &unused, &h, font);

    // Selection over the blanks 3 to 8, caret elsewhere (at 0, hidden under the left edge colour check).
    box->selStart = 3;
    box->selEnd = 8;
    box->caret = 0;
    box->draw(&frame);
    EXPECT_EQ(o->colors[1], kWhite); // the background colour was filled in
    const float wa = widthOf(f.ui, font, "ab "), wb = widthOf(f.ui, font, "ab      ");
    const uint32_t selection = getColorMix(kWhite, 0xFF4040, 0.5f);
    EXPECT_LE(channelDiff(at(int(10 + (wa + wb) / 2), int(10 + h / 2)), selection), 1);
    EXPECT_LE(channelDiff(at(int(10 + (wa + wb) / 2), 10), kWhite), 1); // the row above the selection

    // The caret among the blanks, in the first colour.
    box->selStart = box->selEnd = 0;
    box->caret = 5;
    box->draw(&frame);
    const int caretX = int(10 + std::max(0.0f, widthOf(f.ui, font, "ab   ") - 2));
    EXPECT_LE(channelDiff(at(caretX, int(10 + h / 2)), kRed), 1);
    EXPECT_LE(channelDiff(at(caretX + 1, int(10 + h / 2)), kWhite), 1);
    EXPECT_LE(channelDiff(at(int(10 + (wa + wb) / 2), int(10 + h / 2)), kWhite), 1);

    // A long text scrolled to its end: the mark along the bottom edge.
    std::string digits;
    for (int i = 0; i < 8; ++i) digits += "0123456789";
    f.ui.slot("field") = digits;
    box->handleKeyPress(0x77, "", false); // End
    box->handleKeyPress(0x77, "", true);
    ASSERT_GT(box->firstShown, 0);
    box->draw(&frame);
    const std::string shown = digits.substr(size_t(box->firstShown));
    const double f0 = double(box->firstShown) / double(digits.size());
    double f1 = (1 - f0) * 150 / widthOf(f.ui, font, shown);
    if (f0 + f1 > 0.999) f1 = 0.999 - f0;
    const uint32_t mark = getColorMix(0xF05F37, kWhite, 0.7f);
    EXPECT_LE(channelDiff(at(int(10 + 150 * (f0 + f1 / 2)), 33), mark), 1);
    EXPECT_LE(channelDiff(at(int(10 + 150 * f0) - 2, 33), kWhite), 1); // left of the mark
}

TEST_F(TextBoxDrawing, CaretBlinksAndStaysOnNearKeys) {
    ClockScope clock(100000);
    Fixture f;
    SkinTextBox* box = redCaretBox(f, "ab        cd");
    box->caret = 5;
    SkinFont* font = f.skin.getFontHandle("default");
    float h = 0, unused = 0;
    f.ui.getTextSize(nullptr, "T", &unused, &h, font);
    const int caretX = int(10 + std::max(0.0f, widthOf(f.ui, font, "ab   ") - 2)), caretY = int(10 + h / 2);
    auto caretAt = [&](double now) {
        gNow = now;
        box->draw(&frame);
        return channelDiff(at(caretX, caretY), kRed) <= 1;
    };
    EXPECT_TRUE(caretAt(100250));
    EXPECT_TRUE(caretAt(100499));
    EXPECT_FALSE(caretAt(100500));
    EXPECT_FALSE(caretAt(100999));
    EXPECT_TRUE(caretAt(101000));
    // A key keeps it on for 500 ms.
    gNow = 101600;
    box->handleKeyPress(0x24, "\r", false);
    box->handleKeyPress(0x24, "\r", true);
    EXPECT_TRUE(caretAt(101700)); // in the blink's off half
    EXPECT_TRUE(caretAt(101999));
    EXPECT_FALSE(caretAt(102600));
    // A held key keeps it on.
    gNow = 102600;
    box->handleKeyPress(0x24, "\r", false);
    EXPECT_TRUE(caretAt(103700));
    box->handleKeyPress(0x24, "\r", true);
    EXPECT_FALSE(caretAt(103700));
    // Without the focus, or in a window that is not the focused one: never.
    f.skin.focusWindow = nullptr;
    EXPECT_FALSE(caretAt(104100));
    f.focus(nullptr);
    EXPECT_FALSE(caretAt(104100));
}

TEST_F(TextBoxDrawing, AFocusedBoxIsDirtyEvery100Ms) {
    ClockScope clock(200000);
    Fixture f;
    SkinTextBox* box = f.field("a", "", 0, 10, 150, 24);
    SkinTextBox* otherBox = f.field("b", "", 0, 40, 150, 24);
    SkinObject* focused = box->object;
    f.focus(focused);
    box->draw(&frame);
    otherBox->draw(&frame);
    focused->states[0]->scrollTime = gNow - 50;
    EXPECT_FALSE(box->isDirty());
    focused->states[0]->scrollTime = gNow - 101;
    EXPECT_TRUE(box->isDirty());
    gNow += 5000;
    EXPECT_FALSE(otherBox->isDirty());
    // Through the interface: the focused box is marked for drawing each time.
    focused->states[0]->dirty = false;
    f.ui.updateDirty(focused, 0);
    f.ui.updateDirty(focused, 0);
    EXPECT_TRUE(focused->states[0]->dirty);
}

TEST_F(TextBoxDrawing, CardNumberIsMaskedLikeTheSameTextDrawnPlainly) {
    ClockScope clock(300000);
    Fixture f;
    SkinObject* card = f.add(SKINTYPE_TEXTBOX, "CreditCardNumber", 10, 10, 200, 24);
    f.ui.slot("CreditCardNumber") = "1234-5678-9012-3456";
    SkinTextBox* box = f.box(card);
    box->draw(&frame);
    ASSERT_FALSE(f.ui.drawnTexts.empty());
    EXPECT_EQ(f.ui.drawnTexts.back(), "****-****-****-3456");
    const std::vector<uint8_t> masked = region(10, 10, 210, 34);

    SkinObject* plain = f.add(SKINTYPE_TEXTBOX, "plain", 10, 10, 200, 24);
    f.ui.slot("plain") = "****-****-****-3456";
    gl->clear(0, 0, 0, 255);
    f.ui.drawObject(&frame, plain, 0, f.window); // the interface makes the box and draws it
    ASSERT_NE(SkinTextBox::of(plain, 0), nullptr);
    EXPECT_EQ(region(10, 10, 210, 34), masked);
    EXPECT_EQ(f.ui.slot("CreditCardNumber"), "1234-5678-9012-3456"); // only the drawing is masked

    // Masked also in the program's first seconds; typing shows it until 7 s
    // have passed.
    gNow = 3000;
    box->draw(&frame);
    EXPECT_EQ(f.ui.drawnTexts.back(), "****-****-****-3456");
    box->handleKeyPress(0x77, "", false); // End
    box->handleKeyPress(0x15, "4", false);
    box->draw(&frame);
    EXPECT_EQ(f.ui.drawnTexts.back(), "1234-5678-9012-34564");
    gNow = 10001;
    box->draw(&frame);
    EXPECT_EQ(f.ui.drawnTexts.back(), "****-****-****-4564");

    // Typing right after focusing a box with four digits: four asterisks and
    // the new digit.
    SkinObject* fresh = f.add(SKINTYPE_TEXTBOX, "creditcardnumber", 10, 50, 200, 24);
    f.ui.slot("creditcardnumber") = "1234";
    f.focus(fresh);
    SkinTextBox* freshBox = f.box(fresh);
    gNow = 300100; // blink on: the focused drawing takes the focus
    freshBox->draw(&frame);
    EXPECT_EQ(freshBox->caret, 4);
    freshBox->handleKeyPress(0x17, "5", false);
    freshBox->handleKeyPress(0x17, "5", true);
    freshBox->draw(&frame);
    EXPECT_EQ(f.ui.drawnTexts.back(), "****5");
    EXPECT_EQ(f.ui.slot("creditcardnumber"), "12345");
    EXPECT_TRUE(f.ui.logged.empty());
}

} // namespace
