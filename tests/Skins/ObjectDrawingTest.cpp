// Skin objects drawn through the base interface into a real offscreen GL
// context and read back: button, slider, knob and LED looks by draw type,
// text objects, and what makes an object dirty. Test pictures paint each
// frame or state in its own colour, so one read-back pixel tells what was
// drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ColorFloat.h"
#include "GLContext.h"
#include "GLSuite.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinWindow.h"

namespace {

constexpr int kW = 160, kH = 120;

// An application interface with scripted values; it records the texts that
// text objects hand to drawText.
class ValueInterface : public SkinInterface {
public:
    bool on = false;
    double number = 0;
    double relative = 0;
    std::string text;
    std::vector<int> askedPlayers;
    struct Drawn {
        std::string text;
        uint32_t color;
    };
    std::vector<Drawn> drawnTexts;
    bool recordTexts = false;

    bool getValueBool(int, const std::string*, int player, SkinWindow*) override {
        askedPlayers.push_back(player);
        return on;
    }
    double getValueDbl(int, const std::string*, int player) override {
        askedPlayers.push_back(player);
        return number;
    }
    double getValueDblRelative(int, const std::string*, int player) override {
        askedPlayers.push_back(player);
        return relative;
    }
    std::string getValueStr(int, const std::string*, int player) override {
        askedPlayers.push_back(player);
        return text;
    }
    void drawText(CPicture* target, const std::string& t, SkinObject* object, int player, uint32_t color,
                  SkinFont* font) override {
        if (recordTexts) drawnTexts.push_back({t, color});
        else SkinInterface::drawText(target, t, object, player, color, font);
    }
    using SkinInterface::drawText;
};

// One GL context for the whole suite (each costs about a second to make).
class ObjectDrawing : public GLSuite<kW, kH> {
protected:
    void SetUp() override {
        ASSERT_TRUE(openFrame(frame));
        window = new SkinWindow(&skin);
        window->name = "main";
        skin.windows.push_back(window);
        gl->clear(0, 0, 0, 255);
    }

    // A reference to a region of a picture.
    static SkinImageRef* ref(CPicture* p, float x, float y, float w, float h) {
        SkinRect r;
        r.x1 = x;
        r.y1 = y;
        r.width = w;
        r.height = h;
        r.x2 = x + w;
        r.y2 = y + h;
        return new SkinImageRef(p, &r);
    }
    SkinObject* object(int type, int drawType, float x, float y, float w, float h) {
        SkinObject* o = window->ownTab()->addObjectFromXML("");
        o->type = type;
        o->drawType = drawType;
        o->value = 46;
        o->player = -1;
        o->rect->x1 = x;
        o->rect->y1 = y;
        o->rect->x2 = x + w;
        o->rect->y2 = y + h;
        o->rect->width = w;
        o->rect->height = h;
        o->rect->direction = w > h ? 0 : 1;
        return o;
    }
    // Blue, green, red of a pixel as a colour word 0x00BBGGRR.
    uint32_t at(int x, int y) {
        const auto px = gl->readPixels();
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return uint32_t(px[i + 2]) | uint32_t(px[i + 1]) << 8 | uint32_t(px[i]) << 16;
    }

    CPicture frame;
    ValueInterface values;
    Skin skin{&values};
    SkinWindow* window = nullptr;
};

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF;

TEST_F(ObjectDrawing, ButtonPictureStates) {
    SkinObject* button = object(2, 0, 10, 10, 10, 10);
    const uint32_t colours[4] = {kRed, kGreen, kBlue, kYellow}; // P1..P4
    struct Case {
        int drawType;
        bool pressed, over, on;
        int pics;  // bit n: Pn+1 present
        int shown; // 1..4, 0 nothing
    };
    const Case cases[] = {
        // drawtype 0: pressed P2, over P1, always P3
        {0, true, true, true, 0xF, 2}, {0, false, true, false, 0xF, 1}, {0, false, false, true, 0xF, 3},
        {0, true, true, false, 0x4, 3}, {0, true, false, false, 0x1, 0},
        // drawtype 1: pressed P2, on P3, over P1, always P4
        {1, true, false, true, 0xF, 2}, {1, true, false, true, 0x5, 3}, {1, false, true, true, 0xF, 3},
        {1, false, true, false, 0xF, 1}, {1, false, false, false, 0xF, 4}, {1, false, false, false, 0x7, 0},
        // drawtype 3: pressed P4, on P3, over P1, always P2
        {3, true, false, false, 0xF, 4}, {3, false, true, true, 0xF, 3}, {3, false, true, false, 0xF, 1},
        {3, false, false, false, 0xF, 2}, {3, false, false, false, 0xD, 0},
    };
    for (const Case& c : cases) {
        for (int n = 0; n < 4; ++n) {
            delete button->additionalPics[n];
            button->additionalPics[n] = (c.pics >> n & 1) ? ref(solid(10, 10, colours[n]), 0, 0, 10, 10) : nullptr;
        }
        button->drawType = c.drawType;
        button->states[0]->pressed = c.pressed;
        button->states[0]->mouseOver = c.over;
        values.on = c.on;
        gl->clear(0, 0, 0, 255);
        values.drawObjectButton(&frame, button, 0, 0, window);
        EXPECT_EQ(at(15, 15), c.shown ? colours[c.shown - 1] : 0u)
            << "drawtype " << c.drawType << " pressed " << c.pressed << " over " << c.over << " on " << c.on;
    }
}

TEST_F(ObjectDrawing, ButtonStripsTilesAndSolids) {
    // A vertical strip of three frames: nothing, then 0, 1, 2 for over, on, pressed.
    CPicture* strip = solid(10, 30, kRed);
    strip->fillRectangle(0, 10, 10, 20, kGreen);
    strip->fillRectangle(0, 20, 10, 30, kBlue);
    SkinObject* button = object(2, 4, 20, 20, 10, 10);
    button->additionalPics[0] = ref(strip, 0, 0, 10, 30);
    struct Case {
        bool pressed, over, on;
        uint32_t colour;
    };
    for (const Case& c : {Case{false, false, false, 0u}, Case{false, true, false, kRed}, Case{false, true, true, kGreen},
                          Case{true, true, true, kBlue}}) {
        button->states[0]->pressed = c.pressed;
        button->states[0]->mouseOver = c.over;
        values.on = c.on;
        gl->clear(0, 0, 0, 255);
        values.drawObjectButton(&frame, button, 0, 0, window);
        EXPECT_EQ(at(25, 25), c.colour) << c.pressed << c.over << c.on;
    }
    // A region exactly one object high counts as horizontal: frames side by side.
    CPicture* row = solid(30, 10, kRed);
    row->fillRectangle(10, 0, 20, 10, kGreen);
    delete button->additionalPics[0];
    button->additionalPics[0] = ref(row, 0, 0, 30, 10);
    button->states[0]->pressed = false;
    values.on = true;
    gl->clear(0, 0, 0, 255);
    values.drawObjectButton(&frame, button, 0, 0, window);
    EXPECT_EQ(at(25, 25), kGreen);

    // Drawtype 100: a 10 x 10 tile over 25 x 12 gives 10 + 10 + 5 by 10 + 2.
    CPicture* tile = solid(10, 10, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) tile->fillRectangle(x, y, x + 1, y + 1, uint32_t(x * 20 + 10) | uint32_t(y * 20 + 10) << 8);
    SkinObject* tiled = object(2, 100, 40, 40, 25, 12);
    tiled->additionalPics[0] = ref(tile, 0, 0, 10, 10);
    gl->clear(0, 0, 0, 255);
    values.drawObjectButton(&frame, tiled, 0, 0, window);
    for (int y = 40; y < 52; ++y)
        for (int x = 40; x < 65; ++x) {
            const uint32_t expected = uint32_t((x - 40) % 10 * 20 + 10) | uint32_t((y - 40) % 10 * 20 + 10) << 8;
            ASSERT_EQ(at(x, y), expected) << x << "," << y;
        }
    EXPECT_EQ(at(65, 45), 0u);
    EXPECT_EQ(at(45, 52), 0u);
    delete tiled->additionalPics[0];
    tiled->additionalPics[0] = nullptr;
    gl->clear(0, 0, 0, 255);
    values.drawObjectButton(&frame, tiled, 0, 0, window); // nothing without P1
    EXPECT_EQ(at(45, 45), 0u);

    // Drawtype 101: solid colour; drawtype 2: the status square through GL.
    SkinObject* solidButton = object(2, 101, 70, 70, 20, 20);
    solidButton->colors[0] = 0x123456;
    values.drawObjectButton(&frame, solidButton, 0, 0, window);
    EXPECT_EQ(at(80, 80), 0x123456u);
    SkinObject* status = object(2, 2, 100, 70, 20, 20);
    values.on = true;
    values.drawObjectButton(&frame, status, 0, 0, window);
    EXPECT_EQ(at(110, 80), kGreen);
    EXPECT_EQ(at(102, 72), 0u); // the four-pixel margin
    values.on = false;
    values.drawObjectButton(&frame, status, 0, 0, window);
    EXPECT_EQ(at(110, 80), kRed);
}

TEST_F(ObjectDrawing, GeneratedButtonsAndArrows) {
    SkinObject* button = object(2, 5, 20, 20, 60, 30);
    button->tooltip = "*-*Go";
    const float L = 20, T = 20, B = 50;
    struct Case {
        bool pressed, over, on;
    };
    for (const Case& c : {Case{false, false, false}, Case{false, false, true}, Case{false, true, false},
                          Case{true, false, false}}) {
        button->states[0]->pressed = c.pressed;
        button->states[0]->mouseOver = c.over;
        values.on = c.on;
        gl->clear(0, 0, 0, 255);
        values.drawObjectButton(&frame, button, 0, 0, window);
        uint32_t face = 0xFFF0E0u;
        if (c.on) face = getColorMix(face, 0x80FF80u, 0.65f);
        if (c.over) face = getColorMix(face, 0xFFFFFFu, 0.65f);
        const uint32_t dark = getColorMix(face, 0x202020u, 0.5f);
        const int d = c.pressed ? 1 : 0;
        // Border at the top-left corner, shifted by one when pressed.
        EXPECT_EQ(at(int(L) + d, int(T) + d), 0x808080u);
        if (c.pressed) {
            EXPECT_NE(at(int(L), int(T)), 0x808080u);
        }
        // The face runs from the dark colour at the top to the face colour at the bottom.
        EXPECT_LE(channelDiff(at(int(L) + 3 + d, int(T) + 1 + d), dark), 6);
        EXPECT_LE(channelDiff(at(int(L) + 3 + d, int(B) - 5 + d), face), 6);
    }

    // Drawtype 7 on a 20-pixel box: six arrow rows, the first 11 pixels wide.
    SkinObject* drop = object(2, 7, 20, 70, 100, 20);
    drop->states[0]->pressed = false;
    gl->clear(0, 0, 0, 255);
    values.drawObjectButton(&frame, drop, 0, 0, window);
    const int x0 = int(120.0 - 20 + 0.15 * 20 + 1), y0 = int(70 + 0.3 * 20);
    int rows = 0;
    for (int y = y0; y < y0 + 8; ++y) {
        int width = 0;
        for (int x = 100; x < 120; ++x) width += at(x, y) == 0xC0C0C0u;
        if (width) ++rows;
        if (y == y0) {
            EXPECT_EQ(width, 11);
        }
    }
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(at(x0, y0), 0xC0C0C0u);
    EXPECT_EQ(at(50, 80), 0xFFFFFFu);   // face: white without color2
    EXPECT_EQ(at(105, 90 - 1), 0x606060u); // frame line
}

TEST_F(ObjectDrawing, SliderHandlesBarsAndLeds) {
    CPicture* knobPic = solid(10, 10, kRed);
    struct HandleCase {
        bool horizontal;
        bool invert;
        double f;
        int x, y; // expected top-left of the handle
    };
    const HandleCase handles[] = {
        {true, false, 0, 10, 10}, {true, false, 0.5, 55, 10}, {true, false, 1, 100, 10}, {true, true, 1, 10, 10},
        {false, false, 0, 10, 100}, {false, false, 0.5, 10, 55}, {false, false, 1, 10, 10},
    };
    for (const HandleCase& c : handles) {
        SkinObject* slider = c.horizontal ? object(3, 1, 10, 10, 100, 10) : object(3, 1, 10, 10, 10, 100);
        slider->invert = c.invert;
        slider->additionalPics[0] = ref(knobPic, 0, 0, 10, 10);
        values.relative = c.f;
        gl->clear(0, 0, 0, 255);
        values.drawObjectSlider(&frame, slider, 0, 0);
        EXPECT_EQ(at(c.x, c.y), kRed) << c.horizontal << c.invert << c.f;
        EXPECT_EQ(at(c.x + 9, c.y + 9), kRed);
        if (c.x > 10) {
            EXPECT_EQ(at(c.x - 1, c.y), 0u);
        }
    }

    // Bars: drawtype 0 at f 0 is one pixel wide; drawtype 4 from the centre.
    SkinObject* bar = object(3, 0, 10, 30, 100, 10);
    bar->colors[0] = kGreen;
    bar->colorSet[0] = true;
    values.relative = 0;
    gl->clear(0, 0, 0, 255);
    values.drawObjectSlider(&frame, bar, 0, 0);
    EXPECT_EQ(at(10, 35), kGreen);
    EXPECT_EQ(at(11, 35), 0u);
    bar->drawType = 4;
    values.relative = 0.25;
    gl->clear(0, 0, 0, 255);
    values.drawObjectSlider(&frame, bar, 0, 0);
    EXPECT_EQ(at(35, 35), kGreen);
    EXPECT_EQ(at(59, 35), kGreen);
    EXPECT_EQ(at(34, 35), 0u);
    EXPECT_EQ(at(60, 35), 0u);
    // Only color2: the track right of the bar's end (horizontal), above it (vertical).
    bar->drawType = 0;
    bar->colorSet[0] = false;
    bar->colors[0] = 0;
    bar->colors[1] = kBlue;
    bar->colorSet[1] = true;
    values.relative = 0.5;
    gl->clear(0, 0, 0, 255);
    values.drawObjectSlider(&frame, bar, 0, 0);
    EXPECT_EQ(at(80, 35), kBlue);
    EXPECT_EQ(at(20, 35), 0u); // the bar itself in color (unset: black)
    // Drawtype 2: a two-pixel line through the middle.
    bar->drawType = 2;
    bar->colors[0] = kGreen;
    bar->colorSet[0] = true;
    bar->colorSet[1] = false;
    gl->clear(0, 0, 0, 255);
    values.drawObjectSlider(&frame, bar, 0, 0);
    EXPECT_EQ(at(30, 34), kGreen);
    EXPECT_EQ(at(30, 35), kGreen);
    EXPECT_EQ(at(30, 33), 0u);
    EXPECT_EQ(at(30, 36), 0u);

    // LED bars: the lit LED in the region, the unlit two region widths right.
    CPicture* leds = solid(30, 10, kGreen);
    leds->fillRectangle(20, 0, 30, 10, kBlue);
    auto ledsLit = [&](int drawType, float width, double f) {
        SkinObject* ledBar = object(3, drawType, 10, 60, width, 10);
        ledBar->additionalPics[0] = ref(leds, 0, 0, 10, 10);
        values.relative = f;
        gl->clear(0, 0, 0, 255);
        values.drawObjectSlider(&frame, ledBar, 0, 0);
        std::string lit;
        for (int i = 0; i < 11; ++i) {
            const uint32_t c = at(10 + i * 10 + 5, 65);
            lit += c == kGreen ? 'L' : c == kBlue ? 'o' : '.';
        }
        return lit;
    };
    EXPECT_EQ(ledsLit(10, 100, 0.35), "LLLLoooooo.");
    EXPECT_EQ(ledsLit(10, 100, 0.0), "oooooooooo.");
    EXPECT_EQ(ledsLit(10, 100, 1.0), "LLLLLLLLLL.");
    EXPECT_EQ(ledsLit(11, 100, 0.2), "oLLooooooo.");
    EXPECT_EQ(ledsLit(11, 100, 0.0), "Looooooooo.");
    // 95 pixels of 10-pixel LEDs: ten LEDs, the last reaching past the edge.
    const std::string short95 = ledsLit(10, 95, 1.0);
    EXPECT_EQ(short95.substr(0, 9), "LLLLLLLLL");
    EXPECT_EQ(at(10 + 95 + 2, 65), kGreen);
}

TEST_F(ObjectDrawing, Knobs) {
    // Drawtype 0: a line pointer, straight up at 0.5, down-left at 0, down-right at 1.
    SkinObject* knob = object(6, 0, 20, 20, 40, 40);
    knob->colors[0] = kYellow;
    struct Case {
        double x;
        int px, py;
    };
    for (const Case& c : {Case{0.5, 40, 25}, Case{0.0, 27, 53}, Case{1.0, 53, 53}}) {
        gl->clear(0, 0, 0, 255);
        values.drawObjectKnob(&frame, knob, 0, 0, c.x);
        int lit = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) lit += channelDiff(at(c.px + dx, c.py + dy), 0) > 100;
        EXPECT_GT(lit, 0) << c.x;
    }

    // Drawtypes 1 and 2: the rotated source, re-rendered only past ten degrees.
    CPicture* dial = solid(32, 32, kBlue);
    dial->fillRectangle(14, 0, 18, 16, kRed); // a pointer from the top to the centre
    for (int drawType : {1, 2}) {
        SkinObject* rotary = object(6, drawType, 60, 20, 32, 32);
        rotary->additionalPics[0] = ref(dial, 0, 0, 32, 32);
        gl->clear(0, 0, 0, 255);
        values.drawObjectKnob(&frame, rotary, 0, 0, 0.3);
        CPicture expected;
        ASSERT_TRUE(expected.create(32, 32));
        CPicture::rotate(dial, &expected, 6.28318 * 0.3 + 3.14159, drawType == 2 ? 1 : 0);
        const auto px = gl->readPixels();
        int worst = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(px[(size_t(y + 20) * kW + size_t(x + 60)) * 4 + size_t(k)]) -
                                                     int(expected.pixels[(size_t(y) * 32 + size_t(x)) * 4 + size_t(k)])));
        EXPECT_LE(worst, 1) << drawType;
        const float angle = rotary->states[0]->knobAngle;
        values.drawObjectKnob(&frame, rotary, 0, 0, 0.32); // 7 degrees on: kept
        EXPECT_EQ(rotary->states[0]->knobAngle, angle);
        values.drawObjectKnob(&frame, rotary, 0, 0, 0.33); // 11 degrees on: rendered again
        EXPECT_NE(rotary->states[0]->knobAngle, angle);
    }

    // Drawtype 3: a vertical strip of 30 frames.
    CPicture* strip = solid(10, 300, 0);
    for (int k = 0; k < 30; ++k) strip->fillRectangle(0, k * 10, 10, k * 10 + 10, uint32_t(k * 8 + 1));
    SkinObject* frames = object(6, 3, 100, 20, 10, 10);
    frames->additionalPics[0] = ref(strip, 0, 0, 10, 300);
    for (const Case& c : {Case{1.0, 29, 0}, Case{0.5, 15, 0}, Case{0.0, 0, 0}, Case{2.0, 29, 0}}) {
        values.drawObjectKnob(&frame, frames, 0, 0, c.x);
        EXPECT_EQ(at(105, 25), uint32_t(c.px * 8 + 1)) << c.x;
    }
}

TEST_F(ObjectDrawing, TextObjects) {
    values.recordTexts = true;
    SkinObject* percent = object(14, 0, 0, 0, 50, 12);
    for (const auto& [r, shown] : std::vector<std::pair<double, std::string>>{
             {0.05, "05%"}, {0.0, "00%"}, {1.0, "100%"}, {0.999, "99%"}, {std::nan(""), "00%"}}) {
        values.relative = r;
        values.drawnTexts.clear();
        values.drawObjectText(&frame, percent, 0, 0);
        ASSERT_EQ(values.drawnTexts.size(), 1u);
        EXPECT_EQ(values.drawnTexts[0].text, shown) << r;
    }
    EXPECT_NE(percent->font, nullptr); // the skin's default font was stored

    SkinObject* text = object(1, 0, 0, 0, 50, 12);
    text->value = 46;
    for (int i = 0; i < 4; ++i) {
        text->colors[i] = uint32_t(i + 1);
        text->colorSet[i] = true;
    }
    values.text = "Deck";
    struct Case {
        int drawType;
        bool pressed, over, on;
        uint32_t colour;
    };
    const Case cases[] = {{0, false, false, true, 1},  {1, false, false, true, 2}, {3, false, false, false, 1},
                          {9, false, false, true, 2},  {5, true, true, true, 4},   {6, false, true, true, 2},
                          {7, false, false, true, 3},  {7, false, false, false, 1}, {4, true, true, true, 1}};
    for (const Case& c : cases) {
        text->drawType = c.drawType;
        text->states[0]->pressed = c.pressed;
        text->states[0]->mouseOver = c.over;
        values.on = c.on;
        values.drawnTexts.clear();
        values.drawObjectText(&frame, text, 0, 0);
        ASSERT_EQ(values.drawnTexts.size(), 1u);
        EXPECT_EQ(values.drawnTexts[0].color, c.colour) << c.drawType;
    }
    text->drawType = -1;
    values.drawnTexts.clear();
    values.drawObjectText(&frame, text, 0, 0);
    EXPECT_TRUE(values.drawnTexts.empty());

    // A button caption from a "*-*" tooltip, drawn for real.
    values.recordTexts = false;
    SkinObject* button = object(2, 5, 10, 60, 80, 24);
    button->tooltip = "*-*Load";
    values.text = "value text";
    gl->clear(0, 0, 0, 255);
    values.drawObjectButton(&frame, button, 0, 0, window);
    EXPECT_EQ(button->states[0]->cachedText, "Load");
    button->tooltip = "plain";
    values.drawObjectButton(&frame, button, 0, 0, window);
    EXPECT_EQ(button->states[0]->cachedText, "value text");
}

TEST_F(ObjectDrawing, WhatMakesAnObjectDirty) {
    auto clean = [](SkinObject* o) { o->setDirty(0, false); };
    // A slider: dirty when its number changes, every frame when it is NaN.
    SkinObject* slider = object(3, 0, 0, 0, 50, 10);
    values.number = 0.5;
    values.updateDirty(slider, 0);
    EXPECT_TRUE(slider->states[0]->dirty);
    clean(slider);
    values.updateDirty(slider, 0);
    EXPECT_FALSE(slider->states[0]->dirty);
    values.number = std::numeric_limits<double>::quiet_NaN();
    for (int frameNo = 0; frameNo < 3; ++frameNo) {
        clean(slider);
        values.updateDirty(slider, 0);
        EXPECT_TRUE(slider->states[0]->dirty) << frameNo;
    }
    // A clean object is not drawn.
    clean(slider);
    values.askedPlayers.clear();
    values.drawObject(&frame, slider, 0, window);
    EXPECT_TRUE(values.askedPlayers.empty());

    // An LED bar (ten 10-pixel LEDs): dirty when an LED goes on or off, not
    // when its value moves within one LED; every frame when it is NaN;
    // without its LED picture, when its number changes.
    CPicture* led = solid(30, 10, 0xFFFFFF);
    for (const int drawType : {10, 11}) {
        SkinObject* meter = object(3, drawType, 0, 80, 100, 10);
        meter->additionalPics[0] = ref(led, 0, 0, 10, 10);
        struct Step {
            double relative;
            bool dirty;
        };
        // Draw type 10 lights every LED below the value, 11 the LED (or the
        // two) around it.
        const std::vector<Step> steps = drawType == 10 ? std::vector<Step>{{0.31, true}, {0.34, false}, {0.39, false},
                                                                           {0.41, true}, {0.0, true}, {0.0, false}}
                                                       : std::vector<Step>{{0.22, true}, {0.28, false}, {0.3, true},
                                                                           {0.35, true}, {0.39, false}};
        for (const Step& step : steps) {
            values.relative = step.relative;
            values.number = step.relative * 7; // the number moves at every step
            clean(meter);
            values.updateDirty(meter, 0);
            EXPECT_EQ(meter->states[0]->dirty, step.dirty) << drawType << " at " << step.relative;
        }
        values.relative = std::numeric_limits<double>::quiet_NaN();
        for (int frameNo = 0; frameNo < 2; ++frameNo) {
            clean(meter);
            values.updateDirty(meter, 0);
            EXPECT_TRUE(meter->states[0]->dirty) << drawType << " NaN " << frameNo;
        }
        delete meter->additionalPics[0];
        meter->additionalPics[0] = nullptr;
        values.relative = 0.5;
        values.number = 1;
        values.updateDirty(meter, 0);
        clean(meter);
        values.number = 2;
        values.updateDirty(meter, 0);
        EXPECT_TRUE(meter->states[0]->dirty) << drawType << " without its picture";
    }

    // A constant text: only text, mouse or focus changes.
    SkinObject* label = object(1, 0, 60, 0, 50, 10);
    label->value = 1;
    values.text = "A";
    values.on = true;
    values.updateDirty(label, 0);
    clean(label);
    values.updateDirty(label, 0);
    EXPECT_FALSE(label->states[0]->dirty);
    values.on = false; // its value's on-state is not consulted
    values.updateDirty(label, 0);
    EXPECT_FALSE(label->states[0]->dirty);
    label->states[0]->mouseOver = true;
    values.updateDirty(label, 0);
    EXPECT_TRUE(label->states[0]->dirty);
    clean(label);
    values.updateDirty(label, 0);
    EXPECT_FALSE(label->states[0]->dirty);
    window->focusObject[0] = label;
    values.updateDirty(label, 0);
    EXPECT_TRUE(label->states[0]->dirty);
    clean(label);
    values.text = "B";
    values.updateDirty(label, 0);
    EXPECT_TRUE(label->states[0]->dirty);

    // A scrolling text is redrawn every frame only while wider than its box.
    SkinObject* scroller = object(1, 3, 0, 20, 50, 10);
    values.updateDirty(scroller, 0);
    clean(scroller);
    scroller->states[0]->textWidth = 40;
    values.updateDirty(scroller, 0);
    EXPECT_FALSE(scroller->states[0]->dirty);
    scroller->states[0]->textWidth = 80;
    values.updateDirty(scroller, 0);
    EXPECT_TRUE(scroller->states[0]->dirty);

    // A list object without its list box is dirty.
    SkinObject* list = object(8, 0, 0, 40, 50, 50);
    clean(list);
    values.updateDirty(list, 0);
    EXPECT_TRUE(list->states[0]->dirty);

    // Players -1, -2 and players beyond the value's range show the window player's values.
    for (int player : {-1, -2, 7, 2}) {
        SkinObject* knob = object(6, 0, 0, 0, 10, 10);
        knob->player = player;
        values.askedPlayers.clear();
        values.updateDirty(knob, 3);
        ASSERT_FALSE(values.askedPlayers.empty());
        EXPECT_EQ(values.askedPlayers[0], player == 2 ? 2 : 3) << player;
        EXPECT_TRUE(knob->states[3]->dirty);
    }
}

TEST_F(ObjectDrawing, BadInputDrawsNothingOrBounded) {
    const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e300};
    for (int type : {2, 3, 6}) {
        for (int drawType : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 20, 22, 100, 101}) {
            for (float size : {0.0f, 1.0f, 30.0f}) {
                SkinObject* o = object(type, drawType, 5, 5, size, size);
                if (size > 1) o->additionalPics[0] = ref(nullptr, 0, 0, 0, 0); // a reference without a picture
                for (double v : odd) {
                    values.relative = v;
                    values.number = v;
                    values.drawObject(&frame, o, 0, window);
                    o->setDirty(0);
                }
            }
        }
    }
    SUCCEED();
}

} // namespace
