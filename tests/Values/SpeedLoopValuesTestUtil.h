// Shared by the pitch and loop value tests: the real application object
// with the real skin command layer (no doubles), a window whose buttons are
// named after their values, and presses and releases through the click frame
// on deck 0.
#pragma once

#include "SkinValuesTestUtil.h"

#include "Vellmix.h"

#include <initializer_list>

namespace skinvalues {

class RealDeckValuesFixture : public vellmixtest::HomeFixture {
protected:
    // A window "main" with one button per value name.
    void SetUpWith(std::initializer_list<const char*> values) {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        Player::sml_separateLoadingThread = false;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text;
        int x = 0;
        for (const char* v : values) text += object(x += 20, v, "button", v);
        main = addWindow(skin.get(), "main", text);
        deck = app->decks[0];
    }
    void TearDown() override {
        app.reset();  // the decks go before the song's buffer
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    void click(const std::string& name, const std::string& specifier, bool up) {
        SkinObject* o = main->getObject(name);
        ASSERT_NE(o, nullptr) << name;
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, 0, up);
    }
    void press(const std::string& name, const std::string& specifier = "") { click(name, specifier, false); }
    void release(const std::string& name, const std::string& specifier = "") { click(name, specifier, true); }
    void click(const std::string& name, const std::string& specifier = "") {
        press(name, specifier);
        release(name, specifier);
    }

    std::vector<int16_t> buffer;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
    VellmixPlayer* deck = nullptr;
};

}  // namespace skinvalues
