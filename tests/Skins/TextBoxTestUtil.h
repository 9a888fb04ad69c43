// Helpers of the text box tests: an interface that keeps the edited value,
// a clipboard double, a settable program clock and a window with text box
// objects.
#pragma once

#include <string>
#include <vector>

#include "DesktopServices.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"

namespace textboxtest {

constexpr int kValueCode = 200; // the value the test's text boxes edit

// Keeps one text per specifier for kValueCode; every other value goes to
// the base interface. Records what reaches the log and what is drawn.
class ValueInterface : public SkinInterface {
public:
    std::vector<std::pair<std::string, std::string>> values; // specifier, text
    int stores = 0;
    std::vector<std::string> logged;
    std::vector<std::string> drawnTexts;

    std::string& slot(const std::string& specifier) {
        for (auto& v : values)
            if (v.first == specifier) return v.second;
        values.push_back({specifier, std::string()});
        return values.back().second;
    }
    std::string getValueStr(int value, const std::string* specifier, int player) override {
        if (value != kValueCode) return SkinInterface::getValueStr(value, specifier, player);
        return slot(specifier ? *specifier : std::string());
    }
    void setValueStr(int value, const std::string* specifier, int player, const std::string& text) override {
        if (value != kValueCode) return SkinInterface::setValueStr(value, specifier, player, text);
        ++stores;
        slot(specifier ? *specifier : std::string()) = text;
    }
    bool getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) override {
        return value == kValueCode ? false : SkinInterface::getValueBool(value, specifier, player, window);
    }
    void log(const std::string& text) override { logged.push_back(text); }
    void drawText(CPicture* target, const std::string& text, SkinObject* object, int player, uint32_t color,
                  SkinFont* font) override {
        drawnTexts.push_back(text);
        SkinInterface::drawText(target, text, object, player, color, font);
    }
    using SkinInterface::drawText;
};

// A clipboard that holds one text; `accept` false makes it refuse texts.
class FakeClipboard : public ClipboardService {
public:
    std::string held;
    bool accept = true;
    std::string text() override { return held; }
    bool setText(const std::string& text) override {
        if (!accept) return false;
        held = text;
        return true;
    }
};

// The program clock, set by the test.
inline double gNow = 100000;
inline double testClock() { return gNow; }

struct ClockScope {
    explicit ClockScope(double start) {
        gNow = start;
        setExactTimeSource(&testClock);
    }
    ~ClockScope() { setExactTimeSource(nullptr); }
};

// A window "main" of a skin with the test interface (or one derived from it).
template <class Interface = ValueInterface>
struct FixtureOf {
    Interface ui;
    Skin skin{&ui};
    SkinWindow* window = nullptr;
    FakeClipboard clipboard;

    FixtureOf() {
        window = new SkinWindow(&skin);
        window->name = "main";
        window->width = 400;
        window->height = 200;
        skin.windows.push_back(window);
        tDesktopServices services;
        services.clipboard = &clipboard;
        installDesktopServices(services);
    }
    ~FixtureOf() {
        SkinTextBox::keyRepeatStop();
        installDesktopServices(tDesktopServices());
    }

    // An object of a type on the window's own tab, editing the specifier's text.
    SkinObject* add(int type, const std::string& specifier, float x, float y, float w, float h, int drawType = 0) {
        SkinObject* o = window->ownTab()->addObjectFromXML("");
        o->type = type;
        o->value = kValueCode;
        o->specifier = specifier;
        o->player = -1;
        o->drawType = drawType;
        o->rect->x1 = x;
        o->rect->y1 = y;
        o->rect->x2 = x + w;
        o->rect->y2 = y + h;
        o->rect->width = w;
        o->rect->height = h;
        return o;
    }
    SkinTextBox* box(SkinObject* o, int player = 0) { return SkinTextBox::obtain(&ui, o, player); }
    // The box of a new text box object at (10, y) whose value holds `text`,
    // with the caret at `caret`.
    SkinTextBox* field(const std::string& specifier, const std::string& text, int caret = 0, float y = 10,
                       float w = 200, float h = 20) {
        SkinObject* o = add(SKINTYPE_TEXTBOX, specifier, 10, y, w, h);
        ui.slot(specifier) = text;
        SkinTextBox* b = box(o);
        b->caret = caret;
        return b;
    }
    // Gives an object the keyboard focus of player 0 in a focused window.
    void focus(SkinObject* o) {
        window->focusObject[0] = o;
        skin.focusWindow = window;
        skin.focusPlayer = 0;
    }
};
using Fixture = FixtureOf<>;

} // namespace textboxtest
