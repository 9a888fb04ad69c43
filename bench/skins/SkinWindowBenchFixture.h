// The skin window of the drawing benchmarks on the offscreen GL context
// (llvmpipe here): a 1280 x 800 window of 300 objects (60 texts, 40
// generated buttons, 8 sliders, 4 knobs, LED bars, picture buttons cut from
// three pictures), with values that change when the bench asks. Shared by
// WindowBench.cpp and ListBoxDrawBench.cpp.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "GLContext.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinWindow.h"

namespace skinbench {

// Values that change when the bench asks.
class BenchInterface : public SkinInterface {
public:
    // Raising this by one is how a bench changes values; the getters below derive their results
    // from it, so between raises they return the same ones.
    int generation = 0;
    // Only specifiers 0 to 3 carry the generation: at generation 7, specifier 2 gives "Text 2 gen
    // 7" and specifier 10 stays "Text 10". A null specifier counts as 0 and so changes.
    std::string getValueStr(int, const std::string* specifier, int) override {
        const int n = specifier ? std::atoi(specifier->c_str()) : 0;
        return "Text " + std::to_string(n) + (n < 4 ? " gen " + std::to_string(generation) : "");
    }
    // Specifiers below 100 step through 0.0 to 0.9 and start over every ten generations, so 13
    // gives 0.3. Those from 100 up stay at 0.5, which lets windowText choose by number which
    // sliders and knobs move.
    double getValueDblRelative(int, const std::string* specifier, int) override {
        const int n = specifier ? std::atoi(specifier->c_str()) : 0;
        return n < 100 ? (generation % 10) / 10.0 : 0.5;
    }
    double getValueDbl(int value, const std::string* specifier, int player) override {
        return getValueDblRelative(value, specifier, player);
    }
    bool getValueBool(int, const std::string*, int, SkinWindow*) override { return false; }
};

std::string pos(int x, int y, int w, int h) {
    return "<position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height></position>";
}

// Builds the window's XML with exactly 300 objects. The width changes only the window: the grid
// ends at 5 + 11 * 105 + 100 = 1260, so a wider window has free room on the right for extra
// objects.
std::string windowText(int width = 1280) {
    std::string text = "<window-background-color><r>30</r><g>30</g><b>40</b></window-background-color>"
                       "<startposition_1><width>" + std::to_string(width) + "</width><height>800</height>"
                       "</startposition_1>";
    int count = 0;
    // Gives the next cell of a 12-column grid, row by row: count 13 gives x = 110, y = 36. The
    // pitch of 105 x 31 exceeds the largest object, 100 x 28, so objects never overlap and a
    // change in one touches no neighbour.
    auto next = [&](int w, int h, int& x, int& y) {
        x = 5 + (count % 12) * 105;
        y = 5 + (count / 12) * 31;
        ++count;
        (void)w;
        (void)h;
    };
    int x, y;
    for (int i = 0; i < 60; ++i) {
        next(100, 20, x, y);
        text += "<object><type>text</type><drawtype>1</drawtype><color><r>255</r><g>255</g><b>255</b></color>"
                "<valuespecifier>" + std::to_string(i) + "</valuespecifier>" + pos(x, y, 100, 20) + "</object>";
    }
    for (int i = 0; i < 40; ++i) {
        next(100, 28, x, y);
        text += "<object><name>B" + std::to_string(i) + "</name><type>button</type><drawtype>5</drawtype>" +
                pos(x, y, 100, 28) + "</object>";
    }
    for (int i = 0; i < 8; ++i) {
        next(100, 12, x, y);
        text += "<object><type>slider</type><drawtype>0</drawtype><valuespecifier>" + std::to_string(i) +
                "</valuespecifier><color><g>200</g></color>" + pos(x, y, 100, 12) + "</object>";
    }
    // The first two knobs use specifiers 0 and 1 and move with the generation; the other two use
    // 202 and 203 and stay at 0.5.
    for (int i = 0; i < 4; ++i) {
        next(28, 28, x, y);
        text += "<object><type>knob</type><drawtype>" + std::to_string(i < 2 ? 0 : 1) + "</drawtype><valuespecifier>" +
                std::to_string(i < 2 ? i : 200 + i) + "</valuespecifier><additionalpic_1><file>knob</file>"
                "</additionalpic_1><color><r>255</r></color>" + pos(x, y, 28, 28) + "</object>";
    }
    // Specifiers 300 to 307 keep these bars at a fixed value. The picture name "led" has to match
    // the image element that open() registers.
    for (int i = 0; i < 8; ++i) {
        next(100, 10, x, y);
        text += "<object><type>slider</type><drawtype>10</drawtype><valuespecifier>" + std::to_string(300 + i) +
                "</valuespecifier><additionalpic_1><name>led</name></additionalpic_1>" + pos(x, y, 100, 10) +
                "</object>";
    }
    // The groups above make 120 objects, so this adds 180 buttons. next() has already raised count
    // when the sheet is chosen: the first button sees 121 and takes sheetB, and each sheet serves
    // 60 buttons.
    while (count < 300) {
        next(60, 24, x, y);
        const char* sheet[3] = {"sheetA", "sheetB", "sheetC"};
        text += "<object><type>button</type><drawtype>0</drawtype><additionalpic_3><file>" +
                std::string(sheet[count % 3]) + "</file></additionalpic_3>" + pos(x, y, 60, 24) + "</object>";
    }
    return text;
}

// Members are destroyed in reverse order, so the skin goes before the interface it points to and
// before the GL context. Keep gl and ownInterface declared ahead of skin.
struct Fixture {
    GLContext gl;
    BenchInterface ownInterface;
    // Refers to ownInterface or to the caller's object, which then has to outlive the fixture;
    // ListFixture declares its interface before its window for this reason.
    BenchInterface& ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* window = nullptr;
    std::string folder;
    Fixture() : ui(ownInterface) {}
    explicit Fixture(BenchInterface& other) : ui(other) {}
    // The window, `width` wide, with `extraObjects` (object elements) after
    // the 300.
    bool open(int width = 1280, const std::string& extraObjects = std::string()) {
        GLContext::installPictureHooks();
        // The context has to be current before anything is drawn, and the benches' glFinish acts
        // on it too. On failure window stays null, so callers must check the result before using
        // it.
        if (!gl.create(8, 8) || !gl.makeCurrent()) return false;
        char pattern[] = "/tmp/vx_skinbench_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        folder = pattern;
        skin = std::make_unique<Skin>(&ui);
        // Set before loadPicture below, since the pictures are written to this folder and asked
        // for by bare name.
        skin->skinFolder = folder + "/";
        // These names are the ones windowText puts in its file elements; a renamed picture has to
        // change in both places.
        for (const char* name : {"knob", "sheetA", "sheetB", "sheetC"}) {
            CPicture p;
            p.create(60, 28);
            p.fillRectangle(0, 0, 60, 28, 0x406080u);
            p.fillRectangle(20, 0, 24, 14, 0xFFFFFFu);
            p.saveToBMP(folder + "/" + name + ".bmp");
        }
        CPicture leds;
        leds.create(30, 10);
        leds.fillRectangle(0, 0, 10, 10, 0x00FF00u);
        leds.fillRectangle(20, 0, 30, 10, 0x004000u);
        leds.saveToBMP(folder + "/leds.bmp");
        const std::string ledElement = "<name>led</name><position><x>0</x><y>0</y><width>10</width><height>10</height>"
                                       "</position>";
        // Registered before the window is built, so the name "led" is already there when the
        // sliders' XML is read.
        skin->imageElements.push_back(new SkinImageRef(skin->loadPicture("leds"), &ledElement));
        std::string text = windowText(width) + extraObjects;
        window = new SkinWindow(skin.get(), &text, "main");
        // The window is handed to the skin's list; the fixture keeps a plain pointer, never
        // deletes it, and may use it only while the skin lives.
        skin->windows.push_back(window);
        return true;
    }
};

} // namespace skinbench
