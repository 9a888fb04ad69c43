// Shared by the jog and deck display value tests: the real application
// object and its decks under the skin command layer, whose pitch-mode calls
// are recorded with their exact arguments and then reach the real deck, and
// a window with the disc and touchpad special objects (100 units square) and
// buttons for the deck values.
#pragma once

#include "SkinValuesTestUtil.h"

#include "Vellmix.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace jogvalues {

using namespace skinvalues;

// One pitch-mode call as the skin command layer made it. deckSetPitchModeWith appends an entry
// before it forwards the call, so the entries stand in call order and hold the caller's own
// numbers, before the real deck has acted on them.
struct tModeCall {
    int deck, mode;
    double a, b, c;
};

// For pitch modes, and for positions when asked, the overrides name VellmixSkinInterface outright
// and so step past DeckDoubleInterface to the real deck. An unqualified call would only come back
// to the override.
class JogInterface : public DeckDoubleInterface {
public:
    using DeckDoubleInterface::DeckDoubleInterface;
    std::vector<tModeCall> modes;
    bool realPositions = false;  // positions of the real deck instead of the recorded ones
    double deckGetPosition(int deck) override {
        return realPositions ? VellmixSkinInterface::deckGetPosition(deck) : DeckDoubleInterface::deckGetPosition(deck);
    }
    // The double is told in both modes. With realPositions on, the same arguments also go to the
    // real deck, whose position deckGetPosition then returns.
    void deckSetPosition(int deck, double ms, bool snap) override {
        DeckDoubleInterface::deckSetPosition(deck, ms, snap);
        if (realPositions) VellmixSkinInterface::deckSetPosition(deck, ms, snap);
    }
    void deckSetPitchModeWith(int deck, int mode, double a, double b, double c) override {
        modes.push_back({deck, mode, a, b, c});
        VellmixSkinInterface::deckSetPitchModeWith(deck, mode, a, b, c);
    }
};

class JogValuesFixture : public vellmixtest::HomeFixture {
protected:
    // Each object is built on the one before: ui needs app, skin needs ui, and the window needs
    // skin. The application gets raw pointers only, so ownership stays with the fixture.
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        Player::sml_separateLoadingThread = false;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<JogInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text;
        // The step is added before use, so the six buttons start at x 220, 240 and so on up to
        // 320, to the right of the disc (0 to 100) and the touchpad (100 to 200).
        int x = 200;
        for (const char* v : {"discmode", "touchpadx", "touchpady", "timeinfo", "timeelapsedremaining",
                              "jogwheeltouch"})
            text += object(x += 20, v, "button", v);
        text += "<object><name>disc</name><type>special</type><value>disc</value><left-action>default</left-action>"
                "<position><x>0</x><y>0</y><width>100</width><height>100</height></position></object>";
        text += "<object><name>touchpad</name><type>special</type><value>touchpad</value>"
                "<left-action>default</left-action><position><x>100</x><y>0</y><width>100</width>"
                "<height>100</height></position></object>";
        main = addWindow(skin.get(), "main", text);
    }
    // The application goes first, while the skin and the interface it points to still exist; the
    // skin goes before the interface it was built on.
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    // A stereo tone on a deck, stopped.
    void loadTone(int d, double seconds = 10, double peak = 0.25) {
        // File and buffer are both chosen by deck number, so tones on two decks do not overwrite
        // each other. The number must be below Vellmix::kNbDecks.
        const std::string song = dir.file("tone" + std::to_string(d) + ".wav");
        makeTone(song, 440, peak, seconds, 8000);
        putSongOnDeck(app->decks[d], song, &buffers[d]);
    }
    void playing(int d, bool on) { app->decks[d]->setParam(PLAYERPARAM_PLAYING, on ? 1.0 : 0.0); }
    VellmixPlayer* deck(int d = 0) { return app->decks[d]; }

    // The specifier is written into the object and stays there until the next call. A missing name
    // fails the test and gives null, which callers have to check.
    SkinObject* objectNamed(const std::string& name, const std::string& specifier) {
        SkinObject* o = main->getObject(name);
        EXPECT_NE(o, nullptr) << name;
        if (o) o->specifier = specifier;
        return o;
    }
    void click(const std::string& name, const std::string& specifier, bool up, int action = SKINACTION_DEFAULT,
               float x = 1, float y = 1) {
        if (SkinObject* o = objectNamed(name, specifier))
            ui->handleMouseClick(o, x, y, action, SKINBUTTON_LEFT, 0, main, 0, up);
    }
    // Press and release carry the same specifier; leaving it out clears one set earlier on the
    // object.
    void push(const std::string& name, const std::string& specifier = "") {
        click(name, specifier, false);
        click(name, specifier, true);
    }
    // Leaves the specifier alone, so the one given to the preceding click stays in force while
    // dragging. An unknown name does nothing.
    void drag(const std::string& name, float x, float y, float previousX, float previousY, int action) {
        if (SkinObject* o = main->getObject(name))
            ui->handleMouseMove(o, x, y, previousX, previousY, action, SKINBUTTON_LEFT, 0, main, 0);
    }
    // Stamped with gNow, so a test sets the time between two movements by changing that clock.
    void jog(int value, const std::string& specifier, double m, double f = 1.0, int player = 0) {
        ui->handleJogWheel(value, &specifier, player, m, f, vellmixtest::gNow);
    }

    // This reader and the three below ask the interface by value number with no skin object
    // between, so a specifier set through objectNamed does not reach them.
    bool flag(int value, const std::string& specifier = "", int player = 0) {
        return ui->getValueBool(value, &specifier, player, nullptr);
    }
    std::string text(int value, const std::string& specifier = "", int player = 0) {
        return ui->getValueStr(value, &specifier, player);
    }
    double number(int value, const std::string& specifier = "", int player = 0) {
        return ui->getValueDbl(value, &specifier, player);
    }
    double relative(int value, const std::string& specifier = "", int player = 0) {
        return ui->getValueDblRelative(value, &specifier, player);
    }

    // One sample buffer for each deck, handed out by address in loadTone. Being declared before
    // app, the buffers are destroyed after it.
    std::vector<int16_t> buffers[Vellmix::kNbDecks];
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<JogInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
};

}  // namespace jogvalues
