// Skin fonts and text: font elements, sizes, measuring against HarfBuzz's
// own shaper (hb-shape), colour, alignment, shortening, encodings, the
// per-object cache and scrolling on a test clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GLContext.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinText.h"
#include "TestSupport.h"

namespace {

// Checks how SkinFont reads its element text and how SkinInterface measures, shortens, aligns,
// caches and scrolls text with that font. Most tests build a font from an element string, pass it
// with a CPicture to the interface, and read back a number, a string or the inked columns.
// Expected widths come from hb-shape run as a separate process on the file that fc-match names.
// The scrolling test replaces the global time source and must hand it back at its end. The last
// test draws through a GL context and judges the pixels read back.
std::unique_ptr<SkinFont> font(const std::string& element) { return std::make_unique<SkinFont>(element); }

TEST(SkinFont, ElementsAndSizes) {
    struct Case {
        const char* element;
        float size;
    };
    // macsize ends up one less than written: 12 gives 11 and 0 gives -1. The size element fits
    // 0.99 * size - 1, so 10 gives 8.9 and 20 gives 18.8. In the two rows that also hold pointsize
    // 1, the later macsize or size decides the result.
    const Case cases[] = {
        {"<name>default</name>", 12.74f},
        {"<pointsize>10</pointsize>", 14.203f},
        {"<macsize>12</macsize>", 11.0f},
        {"<macsize>0</macsize>", -1.0f},
        {"<pointsize>1</pointsize><macsize>9</macsize>", 8.0f},
        {"<pointsize>1</pointsize><size>10</size>", 8.9f},
        {"<size>20</size>", 18.8f},
    };
    for (const Case& c : cases) EXPECT_NEAR(font(c.element)->size, c.size, 1e-4) << c.element;

    auto plain = font("<name>default</name>");
    EXPECT_EQ(plain->name, "default");
    EXPECT_EQ(plain->face, "Arial");
    EXPECT_FALSE(plain->isBold());
    EXPECT_EQ(plain->angle, 0);
    EXPECT_TRUE(plain->cleartype);
    // Element names are matched in any case, and "Yes" counts as true for bold.
    auto styled = font("<NAME>Big</NAME><Face>DejaVu Sans</Face><bold>Yes</bold><angle>90</angle>"
                       "<cleartype>no</cleartype>");
    EXPECT_EQ(styled->face, "DejaVu Sans");
    EXPECT_TRUE(styled->isBold());
    EXPECT_EQ(styled->angle, 90);
    EXPECT_FALSE(styled->cleartype);

    struct Step {
        float from;
        int step;
        float to;
    };
    // Negative sizes step away from zero: step 1 takes -3 to -4, and step -1 takes it to -2. Zero
    // goes the negative way, to -1. Shrinking has a floor: 2.0 and -2.0 stay put, while 2.5 may
    // still drop to 1.5.
    const Step steps[] = {{2.0f, -1, 2.0f}, {2.5f, -1, 1.5f}, {-3.0f, 1, -4.0f}, {-3.0f, -1, -2.0f},
                          {-2.0f, -1, -2.0f}, {10.0f, 2, 12.0f}, {0.0f, 1, -1.0f}, {5.0f, 0, 5.0f}};
    for (const Step& s : steps) {
        auto f = font("");
        f->size = s.from;
        f->changeFontSize(s.step);
        EXPECT_FLOAT_EQ(f->size, s.to) << s.from << " " << s.step;
    }
}

std::string fontFile(const std::string& family) {
    // The format string has no newline, so the output serves as a path just as it comes. fc-match
    // names its best match even for a family that is not installed, so a path that is not empty
    // does not prove the family is there.
    const auto r = vxtest::run({"fc-match", "-f", "%{file}", family});
    return r.out;
}

// hb-shape's advance of the text in pixels at `points`, from a shaping at
// 100 times the size.
double hbAdvance(const std::string& file, int points, const std::string& text) {
    // hb-shape prints whole numbers as advances. Shaping 12 points at size 1200 makes one unit a
    // hundredth of a pixel, which keeps the rounding of single glyphs out of the sum.
    const auto r = vxtest::run({"hb-shape", "--font-size=" + std::to_string(points * 100), "--no-glyph-names",
                                "--no-clusters", "--output-format=json", file, text});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    double sum = 0;
    // Walks the JSON as plain text. The key with its quotes and colon is 5 characters long, so
    // atof starts right at the number. Advances of 1234 and 566 add up to 1800, which is returned
    // as 18 pixels.
    for (size_t at = r.out.find("\"ax\":"); at != std::string::npos; at = r.out.find("\"ax\":", at + 1))
        sum += std::atof(r.out.c_str() + at + 5);
    return sum / 100.0;
}

TEST(SkinText, MeasuresLikeHarfBuzzAndSwapsForAngles) {
    if (!vxtest::requireTool("hb-shape") || !vxtest::requireTool("fc-match")) return;
    // Faces: the family, its metric twin, else Arial's face; bold is its own face.
    EXPECT_NE(skinFontLookup("Liberation Sans", false), 0);
    // The lower-case name shows that the lookup ignores case. The line also expects Arial to
    // resolve to the Liberation face.
    EXPECT_EQ(skinFontLookup("Arial", false), skinFontLookup("liberation sans", false));
    EXPECT_EQ(skinFontLookup("No Such Family 42", false), skinFontLookup("Arial", false));
    EXPECT_NE(skinFontLookup("DejaVu Sans", false), skinFontLookup("Arial", false));
    EXPECT_NE(skinFontLookup("DejaVu Sans", true), skinFontLookup("DejaVu Sans", false));
    SkinInterface skin;
    CPicture picture;
    picture.create(400, 40);
    // The second text holds kerning pairs, which adding up unshaped character widths would get
    // wrong. The third mixes ASCII with characters of two and three bytes.
    const std::vector<std::string> texts = {"Hello World", "AVATAR Typography", "Tïtle ☃ 128 BPM", "W"};
    for (const char* family : {"DejaVu Sans", "Liberation Sans"}) {
        const std::string file = fontFile(family);
        ASSERT_FALSE(file.empty()) << family;
        for (int points : {12, 24}) {
            // The font takes one off macsize, so points + 1 is written to arrive at the size
            // handed to hb-shape: 13 for 12, 25 for 24.
            auto f = font(std::string("<face>") + family + "</face><macsize>" + std::to_string(points + 1) +
                          "</macsize>");
            for (const std::string& text : texts) {
                float width = -1, height = -1;
                skin.getTextSize(&picture, text, &width, &height, f.get());
                // The measured width is one pixel more than the text's advance, so that pixel
                // comes off before the comparison.
                EXPECT_NEAR(width - 1, std::round(hbAdvance(file, points, text)), 1.0)
                    << family << " " << points << " " << text;
                EXPECT_GT(height, points * 0.9) << family << " " << points;
                // At 90 degrees the two results change places, and the extra pixel of the width is
                // dropped: a text of 81 by 15 becomes 15 by 80. The angle must go back to 0
                // afterwards, because the next text measures with the same font.
                f->angle = 90;
                float w90 = -1, h90 = -1;
                skin.getTextSize(&picture, text, &w90, &h90, f.get());
                EXPECT_EQ(w90, height);
                EXPECT_EQ(h90, width - 1);
                f->angle = 0;
            }
        }
    }
    // Text valid in neither encoding: the outputs stay as they were.
    auto f = font("<face>DejaVu Sans</face>");
    float width = -7, height = -7;
    // 0x81 is a stray continuation byte in UTF-8 and unassigned in Windows-1252, so neither
    // reading works. No measurement gives -7, so finding it afterwards proves that nothing was
    // written; a caller must preset its outputs.
    skin.getTextSize(&picture, "ab\x81", &width, &height, f.get());
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -7);
    // Windows-1252 bytes measure as their characters.
    float utf8Width = 0, ansiWidth = 0;
    skin.getTextSize(&picture, "caf\xC3\xA9 \xE2\x80\x9Cok\xE2\x80\x9D", &utf8Width, nullptr, f.get());
    // 0xE9 followed by a space is not valid UTF-8, so the text is read as Windows-1252, where 0xE9
    // is the accented e and 0x93 and 0x94 are the curly quotes spelled out in UTF-8 above.
    skin.getTextSize(&picture, "caf\xE9 \x93ok\x94", &ansiWidth, nullptr, f.get());
    EXPECT_EQ(utf8Width, ansiWidth);
}

// Columns that hold ink (alpha above 0) in a picture.
void inkColumns(const CPicture& p, int* first, int* last) {
    *first = -1;
    *last = -1;
    // Scans column by column and leaves a column at its first inked pixel, so last ends as the
    // rightmost one. Both results stay -1 for a blank picture. The pixels must be four bytes each
    // with alpha as the fourth.
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            if (p.pixels[(size_t(y) * p.width + size_t(x)) * 4 + 3] > 0) {
                if (*first < 0) *first = x;
                *last = x;
                break;
            }
}

// Draws one text with alignment 0 (left), 1 (centred) and 2 (right) and compares where the ink
// lies. Comparing the drawings with each other cancels the small gap between the pen position and
// the first letter's ink, which is the same in all three.
TEST(SkinText, AlignmentPlacesTheInk) {
    SkinInterface skin;
    auto f = font("<face>DejaVu Sans</face><macsize>17</macsize>");
    const std::string text = "Deck 2";
    CPicture probe;
    probe.create(300, 30);
    float width = 0;
    skin.getTextSize(&probe, text, &width, nullptr, f.get());
    const double advance = width - 1;
    int left[3][2];
    for (int alignment = 0; alignment < 3; ++alignment) {
        CPicture p;
        ASSERT_TRUE(p.create(300, 30));
        // Clears to alpha 0, so that whatever inkColumns finds comes from the text.
        p.fillRectangle(0, 0, 300, 30, 0, 0);
        skin.drawTextOnPic(&p, text, 10, 2, 250, 26, 0xFFFFFFu, f.get(), nullptr, 0, alignment);
        inkColumns(p, &left[alignment][0], &left[alignment][1]);
        ASSERT_GE(left[alignment][0], 0) << alignment;
    }
    // The slack is the box width less the advance. With an advance of 60, right alignment moves
    // the ink by 190 pixels and centring by 95.
    EXPECT_NEAR(left[2][0] - left[0][0], 250 - advance, 1.0);
    EXPECT_NEAR(left[1][0] - left[0][0], (250 - advance) / 2, 1.0);
    EXPECT_NEAR(left[2][1] - left[0][1], 250 - advance, 1.0);
    EXPECT_LE(left[2][1], 10 + 250);
}

// The text is cut at its end and three dots are added. The dots do not count against the limit, so
// the result as a whole may be wider than asked.
TEST(SkinText, ShorteningKeepsWholeCharacters) {
    SkinInterface skin;
    auto f = font("<face>Liberation Sans</face><macsize>13</macsize>");
    CPicture p;
    p.create(400, 20);
    auto measure = [&](const std::string& t) {
        float w = 0;
        skin.getTextSize(&p, t, &w, nullptr, f.get());
        return double(w);
    };
    const std::string title = "Ünïcödé Àccénts Évérywhérè — ☃☃☃ ñoño";
    const double full = measure(title);
    // At most 4 % too wide: whole.
    EXPECT_EQ(skin.shortenText(&p, title, float(std::ceil(full / 1.04)), f.get()), title);
    for (float limit : {200.0f, 120.0f, 60.0f, 25.0f, 3.0f}) {
        const std::string cut = skin.shortenText(&p, title, limit, f.get());
        // Must stop the test on failure: with fewer than three bytes, size() - 3 would wrap around
        // and substr would throw.
        ASSERT_GE(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "...");
        const std::string kept = cut.substr(0, cut.size() - 3);
        // A cut inside one of the title's multi-byte characters would leave a broken sequence at
        // the end and fail here.
        EXPECT_TRUE(skinTextIsUtf8(kept)) << limit;
        EXPECT_EQ(title.compare(0, kept.size(), kept), 0);
        // Only the kept part is held to the limit, with the same 4 % allowance: a limit of 60 lets
        // 62.4 pixels pass.
        EXPECT_LE(measure(kept), 1.04 * limit) << limit;
    }
    // Windows-1252 text is cut per byte and stays Windows-1252.
    const std::string ansi = "Caf\xE9 del Mar \x96 Chill Out Session";
    const std::string cut = skin.shortenText(&p, ansi, 50, f.get());
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // Compares raw bytes, so a result converted to UTF-8 would differ as soon as the 0xE9 is among
    // the kept ones.
    EXPECT_EQ(ansi.compare(0, cut.size() - 3, cut.substr(0, cut.size() - 3)), 0);

    // Bytes valid in neither encoding draw nothing.
    CPicture blank;
    ASSERT_TRUE(blank.create(100, 20));
    blank.fillRectangle(0, 0, 100, 20, 0, 0);
    skin.drawTextOnPic(&blank, "x\x81y", 0, 0, 100, 20, 0xFFFFFFu, f.get(), nullptr, 1, 0);
    // A box without width must leave the picture blank too. Both calls draw into the same picture,
    // so one ink check covers them.
    skin.drawTextOnPic(&blank, "zero width", 0, 0, 0, 20, 0xFFFFFFu, f.get(), nullptr, 0, 0);
    int first, last;
    inkColumns(blank, &first, &last);
    EXPECT_EQ(first, -1);
}

// An interface that counts measurings (a scrolling text's render measures
// it first) and keeps the source x of every blit.
class RecordingInterface : public SkinInterface {
public:
    // The base class's render reaches this override, so each new rendering of a scrolling text
    // adds one. Direct calls from a test count as well, which is why the scrolling test zeroes the
    // counter after measuring for itself.
    void getTextSize(CPicture* p, const std::string& t, float* w, float* h, SkinFont* f) override {
        ++measures;
        SkinInterface::getTextSize(p, t, w, h, f);
    }
    // Records the source x whether or not it draws. With draw off nothing reaches the target, so a
    // frame of 10 by 10 is enough for the scrolling test.
    void bitblt(CPicture* target, int x, int y, int w, int h, CPicture* s, int sx, int sy) override {
        sourceXs.push_back(sx);
        if (draw) SkinInterface::bitblt(target, x, y, w, h, s, sx, sy);
    }
    int measures = 0;
    std::vector<int> sourceXs;
    bool draw = false;
};

// In milliseconds; the scrolling test moves it on by 33.3 per frame.
double gClock = 0;
double testClock() { return gClock; }

TEST(SkinText, CacheAndScrolling) {
    setExactTimeSource(testClock);
    gClock = 100000;
    RecordingInterface skin;
    auto f = font("<face>DejaVu Sans</face><macsize>13</macsize>");
    CPicture frame;
    frame.create(10, 10);
    const std::string text = "A rather long track title that scrolls across its box";
    float width = 0;
    skin.getTextSize(&frame, text, &width, nullptr, f.get());
    SkinObjectStateInfo state;
    const float boxWidth = width - 100; // 100 pixels too wide
    skin.measures = 0;
    // The first draw renders the whole text into the state's cached picture. Later draws only
    // choose which part of it shows, through the source x of the blit.
    skin.drawText(&frame, text, 0, 0, boxWidth, 16, 0xFFFFFFu, f.get(), 0, &state, true);
    EXPECT_EQ(skin.measures, 1);
    ASSERT_TRUE(state.cachedPicture);
    EXPECT_EQ(state.cachedPicture->mode, TRANSPARENCY_CG_PREMULTIPLIED);
    EXPECT_EQ(state.cachedPicture->width, int(width));

    // 30 pixels per second: one pixel per 33.3 ms step. Forward 100 steps, a
    // 25-step pause, back 100 steps, a 25-step pause: a 250-step cycle.
    skin.sourceXs.clear();
    // 261 draws cover the 250-step cycle and ten steps of the next one. Each draw makes one blit,
    // so the index into sourceXs is the step number.
    for (int step = 0; step <= 260; ++step) {
        skin.drawText(&frame, text, 0, 0, boxWidth, 16, 0xFFFFFFu, f.get(), 0, &state, true);
        gClock += 33.3;
    }
    EXPECT_EQ(skin.measures, 1); // the same text and colour are never rendered again
    ASSERT_EQ(skin.sourceXs.size(), 261u);
    EXPECT_EQ(skin.sourceXs[0], 0); // the first step after a render starts over
    // Step 40 expects 40, step 110 waits at 100, step 200 is on its way back at 25, and step 240
    // rests at 0. The tolerance of one pixel is needed because 33.3 ms at 30 pixels per second is
    // 0.999 of a pixel.
    for (int k = 1; k <= 250; ++k) {
        int expected;
        if (k <= 100) expected = k;
        else if (k <= 125) expected = 100;
        else if (k <= 225) expected = 225 - k;
        else expected = 0;
        ASSERT_NEAR(skin.sourceXs[size_t(k)], expected, 1) << k;
    }
    // Steps 100 to 125 sit at the far end, which makes 26 blits from x 100.
    int atEnd = 0;
    for (int x : skin.sourceXs) atEnd += x == 100;
    EXPECT_NEAR(atEnd, 26, 2);

    // A new colour renders again; a fitting text never moves.
    skin.drawText(&frame, text, 0, 0, boxWidth, 16, 0x00FF00u, f.get(), 0, &state, true);
    EXPECT_EQ(skin.measures, 2);
    SkinObjectStateInfo fitting;
    skin.sourceXs.clear();
    // 40 steps are about 1.3 seconds, in which a scrolling text would have moved some 40 pixels.
    for (int step = 0; step < 40; ++step) {
        skin.drawText(&frame, "Fits", 0, 0, 200, 16, 0xFFFFFFu, f.get(), 0, &fitting, true);
        gClock += 33.3;
    }
    for (int x : skin.sourceXs) EXPECT_EQ(x, 0);

    // A fixed text is drawn into its box, clipped, without being measured.
    SkinObjectStateInfo fixed;
    skin.measures = 0;
    skin.sourceXs.clear();
    skin.drawText(&frame, text, 0, 0, 60, 16, 0xFFFFFFu, f.get(), 0, &fixed, false);
    skin.drawText(&frame, text, 0, 0, 60, 16, 0xFFFFFFu, f.get(), 0, &fixed, false);
    EXPECT_EQ(skin.measures, 0);
    ASSERT_TRUE(fixed.cachedPicture);
    EXPECT_EQ(fixed.cachedPicture->width, 60);
    int first = -1, last = -1;
    inkColumns(*fixed.cachedPicture, &first, &last);
    EXPECT_GE(first, 0);
    // Ink this close to the right edge of the 60-pixel picture shows that the text runs on to the
    // border and is clipped there.
    EXPECT_GT(last, 50);
    EXPECT_EQ(skin.sourceXs, std::vector<int>({0, 0}));
    // The states live on the stack, and the test itself frees the pictures cached in them.
    delete fixed.cachedPicture;
    delete state.cachedPicture;
    delete fitting.cachedPicture;
    setExactTimeSource(nullptr);
}

TEST(SkinText, ColourAndObjectAlignmentInGL) {
    GLContext gl;
    if (!gl.create(200, 40) || !gl.makeCurrent()) {
        ADD_FAILURE() << "no offscreen GL context: " << gl.error();
        return;
    }
    gl.clear(0, 0, 0, 255);
    CPicture frame;
    frame.create(200, 40);
    frame.textureContext = gl.handle();
    SkinInterface skin;
    auto f = font("<face>DejaVu Sans</face><bold>1</bold><macsize>25</macsize>");
    SkinObject object;
    object.type = 2;
    object.drawType = 5; // a button: centred
    object.rect->x1 = 0;
    object.rect->x2 = 200;
    object.rect->y1 = 4;
    object.rect->y2 = 36;
    // Colour words are 0x00BBGGRR, while the pixels read back are in the order blue, green, red,
    // alpha. The text must therefore show in p[2] alone.
    skin.drawText(&frame, "IIII", &object, 1, 0x0000FFu, f.get()); // red
    const auto px = gl.readPixels();
    int strongest = 0, first = -1, last = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint8_t* p = &px[(size_t(y) * 200 + size_t(x)) * 4];
            EXPECT_LE(p[0], 2);
            EXPECT_LE(p[1], 2);
            if (p[2] > strongest) strongest = p[2];
            // Half brightness as the threshold leaves the faint smoothed edges out of the extent.
            if (p[2] > 128) {
                if (first < 0 || x < first) first = x;
                if (x > last) last = x;
            }
        }
    EXPECT_GE(strongest, 250);
    // Four equal letters have their ink centred on their advance, so its middle must fall on the
    // middle of the 200-pixel box.
    EXPECT_NEAR((first + last) / 2.0, 100, 2.5);
    // The cache is kept per player: drawing for player 1 fills that state and leaves player 0's
    // empty.
    EXPECT_TRUE(object.states[1]->cachedPicture);
    EXPECT_FALSE(object.states[0]->cachedPicture);
}

} // namespace
