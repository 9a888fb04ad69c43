// The skin scale and the video output window on the screens of a real X
// server (Xvfb with one and with two screens), read through the desktop
// layer's SDL screen service.
#include "VellmixTestUtil.h"

#include "DesktopServices.h"
#include "SdlDesktop.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinWindow.h"
#include "VellmixSkinInterface.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::vector<std::string> screens;
    double zoom;
    float width, height;   // of the video output window
    bool hideButton;       // the one-screen form
};

class StartupScreensTest : public vellmixtest::AppFixture, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(StartupScreensTest, ScaleAndVideoWindowFollowTheServersScreens) {
    ASSERT_TRUE(vxtest::requireTool("Xvfb"));
    const Case& c = GetParam();
    vxtest::XvfbServer display(c.screens);
    ASSERT_TRUE(display.running());
    display.useDisplay();
    {
        SdlScreenService screens;
        installDesktopServices({nullptr, nullptr, nullptr, nullptr, &screens});
        ASSERT_EQ(int(c.screens.size()), screens.count());
        VellmixSkinInterface ui(app);
        Skin* skin = new Skin(&ui);
        skin->designWidth = 1440;
        skin->designHeight = 1080;
        app->skin = skin;
        app->skinInterface = &ui;
        app->SKINRESIZE = -1.0;
        app->updateAfterSkinLoad();
        EXPECT_NEAR(c.zoom, skin->zoom, 1e-9);
        SkinWindow* window = skin->getWindow("_videooutput");
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(0, window->states[0].posX);
        EXPECT_EQ(0, window->states[0].posY);
        EXPECT_EQ(c.width, window->width);
        EXPECT_EQ(c.height, window->height);
        const int hide = ui.getValue("showwindow");
        bool hasHide = false;
        for (int i = 0; i < window->ownTab()->getNbObjs(); ++i) hasHide = hasHide || window->ownTab()->getObj(i)->value == hide;
        EXPECT_EQ(c.hideButton, hasHide);
        installDesktopServices(tDesktopServices());
        app->skin = nullptr;
        app->skinInterface = nullptr;
        delete skin;
    }
}

// Xvfb's second X screen has its own origin 0,0: it is not trusted for the
// place, and the window keeps the two-screen form on the main screen.
INSTANTIATE_TEST_SUITE_P(Heads, StartupScreensTest,
                         ::testing::Values(Case{"OneScreen", {"1280x1024x24"}, 1280.0 / 1440, 1280, 1024, true},
                                           Case{"TwoScreens", {"1280x800x24", "1024x768x24"}, 800.0 / 1080, 1280,
                                                800, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
