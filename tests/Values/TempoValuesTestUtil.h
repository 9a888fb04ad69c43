// Shared by the tempo and meter value tests: the real application object and
// its four decks under the skin command layer, whose transport seams are the
// recording double (so a seek shows the position asked for before the deck
// aligns it), a window with one button per value and two seek-bar special
// objects, and presses and releases through the click frame as any window
// instance, with modifier keys.
#pragma once

#include "SkinValuesTestUtil.h"

#include "Vellmix.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tempovalues {

using namespace skinvalues;

class TempoValuesFixture : public vellmixtest::HomeFixture {
protected:
    void SetUpWith(std::initializer_list<const char*> buttons) {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        Player::sml_separateLoadingThread = false;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DeckDoubleInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text;
        int x = 0;
        for (const char* v : buttons) text += object(x += 20, v, "button", v);
        // Seek bars 100 units wide from x = 200, and a vertical one.
        text += "<object><name>overview</name><type>special</type><value>waveformcomplete</value>"
                "<left-action>default</left-action><position><x>200</x><y>0</y><width>100</width>"
                "<height>20</height></position></object>";
        text += "<object><name>overviewv</name><type>special</type><value>waveformcomplete</value>"
                "<left-action>default</left-action><position><x>320</x><y>0</y><width>20</width>"
                "<height>80</height><direction>vertical</direction></position></object>";
        text += "<object><name>sampleroverview</name><type>special</type><value>waveformcomplete_sampler</value>"
                "<left-action>default</left-action><player>5</player><position><x>200</x><y>40</y>"
                "<width>100</width><height>20</height></position></object>";
        main = addWindow(skin.get(), "main", text);
    }
    void TearDown() override {
        app.reset();  // the decks go before their songs' buffers
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    // A stereo tone of `seconds` at 8 kHz on a deck, stopped, at 120 BPM set by the user.
    void loadTone(int d, double seconds = 10) {
        const std::string song = dir.file("tone" + std::to_string(d) + ".wav");
        makeTone(song, 440, 0.25, seconds, 8000);
        putSongOnDeck(app->decks[d], song, &buffers[d]);
        userBPM(d, 120);
    }
    void userBPM(int d, double bpm) {
        app->decks[d]->bpm = bpm;
        app->decks[d]->bpmConfidence = 200;
    }
    void playing(int d, bool on) { app->decks[d]->setParam(PLAYERPARAM_PLAYING, on ? 1.0 : 0.0); }

    SkinObject* objectNamed(const std::string& name, const std::string& specifier) {
        SkinObject* o = main->getObject(name);
        EXPECT_NE(o, nullptr) << name;
        if (o) o->specifier = specifier;
        return o;
    }
    void click(const std::string& name, const std::string& specifier, int player, bool up, int modifiers = 0,
               float x = 1, float y = 1) {
        if (SkinObject* o = objectNamed(name, specifier))
            ui->handleMouseClick(o, x, y, SKINACTION_DEFAULT, SKINBUTTON_LEFT, modifiers, main, player, up);
    }
    // A press and its release.
    void push(const std::string& name, const std::string& specifier = "", int player = 0, int modifiers = 0) {
        click(name, specifier, player, false, modifiers);
        click(name, specifier, player, true, modifiers);
    }

    bool flag(int value, const std::string& specifier = "", int player = 0) {
        return ui->getValueBool(value, &specifier, player, nullptr);
    }
    std::string text(int value, const std::string& specifier = "", int player = 0) {
        return ui->getValueStr(value, &specifier, player);
    }
    double number(int value, const std::string& specifier = "", int player = 0) {
        return ui->getValueDbl(value, &specifier, player);
    }
    void set(int value, double v, const std::string& specifier = "", int player = 0) {
        ui->setValueDbl(value, &specifier, player, v);
    }

    std::vector<int16_t> buffers[Vellmix::kNbDecks];
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DeckDoubleInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
};

}  // namespace tempovalues
