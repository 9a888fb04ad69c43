// Start-up once a skin is loaded (scale, the video output window, start-up
// scripts, genre colours) and the command line (songs, playlists, switches),
// on a real application object with fake screens.
#include "VellmixTestUtil.h"

#include "DesktopDoubles.h"
#include "ID3v2Tag.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixSkinInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using vellmixtest::AppFixture;

namespace {

// Polls the condition by the clock for at most `seconds`.
bool waitUntil(const std::function<bool()>& done, double seconds) {
    // The deadline is on the steady clock, so setting the wall clock while a test runs neither
    // shortens nor lengthens the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // The condition is asked once more after the deadline, so one that came true during the
        // last 20 ms sleep still counts as met.
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The arguments are edges, not a position and a size: rect(1280, 0, 2304, 768) is a screen 1024
// wide and 768 high whose left edge is at 1280.
tagRECT rect(int left, int top, int right, int bottom) {
    tagRECT r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

// The application with a skin and its interface, as the front end sets them.
class StartupTest : public AppFixture {
protected:
    // The base set-up has to run first, since app is handed to the interface here. The skin is
    // then built on the interface, and app gets plain pointers to both, which the fixture keeps
    // and deletes itself.
    void SetUp() override {
        AppFixture::SetUp();
        ui = new VellmixSkinInterface(app);
        skin = new Skin(ui);
        app->skin = skin;
        app->skinInterface = ui;
    }
    // Both pointers are nulled before the base teardown, so nothing that runs there can reach the
    // skin or the interface through app. The skin is deleted before the interface because it was
    // constructed with a pointer to it.
    void TearDown() override {
        app->skin = nullptr;
        app->skinInterface = nullptr;
        AppFixture::TearDown();
        delete skin;
        delete ui;
    }
    // Replaces the whole screen list, so a test can call it again to drop screens added earlier.
    // The first rectangle is the full screen, the second its visible part.
    void oneScreen(int width = 1280, int height = 1024) {
        desktop.screens.screens = {{rect(0, 0, width, height), rect(0, 0, width, height - 24)}};
    }
    // Objects hold a numeric code rather than a name, so the name is translated once and compared
    // with each object in the window's own tab. The tests pass lower-case names although the
    // window text writes VideoMix or ShowWindow.
    int countValue(SkinWindow* window, const std::string& name) {
        const int code = ui->getValue(name);
        int n = 0;
        for (int i = 0; i < window->ownTab()->getNbObjs(); ++i)
            if (window->ownTab()->getObj(i)->value == code) ++n;
        return n;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the fake screens
    // are there for the whole life of app. Tests edit the list in place and the next call into the
    // program sees the change.
    vxtest::DesktopDoubles desktop;
    VellmixSkinInterface* ui = nullptr;
    Skin* skin = nullptr;
};

} // namespace

// A setting of -1 takes the smaller of the width and height ratios, capped at 1; -2 takes the
// width ratio alone, without the cap. For a 1440x1080 skin on 1280x900 the ratios are 0.889 and
// 0.833, so -1 gives 0.833 and -2 gives 0.889. 1.25 is used as it is, while 0, 0.05 and -1.5 fall
// back to 1.
TEST_F(StartupTest, SkinZoomFollowsTheSettingAndTheMainScreen) {
    struct Case {
        double setting;
        int skinWidth, skinHeight;
        int screenHeight;       // the main screen is 1280 wide, its visible part 24 lower
        bool screens;
        double zoom;
    } cases[] = {
        {-1.0, 1440, 1080, 1024, true, 1280.0 / 1440},  // fits: 960 high
        {-1.0, 1440, 1080, 900, true, 900.0 / 1080},    // too high: the height decides
        {-2.0, 1440, 1080, 900, true, 1280.0 / 1440},   // width only
        {-1.0, 1024, 768, 1024, true, 1.0},             // never enlarged to fit
        {-2.0, 1024, 768, 1024, true, 1.25},            // fills the width
        {1.25, 1440, 1080, 900, true, 1.25},
        {0.0, 1440, 1080, 900, true, 1.0},
        {0.05, 1440, 1080, 900, true, 1.0},
        {-1.5, 1440, 1080, 900, true, 1.0},
        {-1.0, 1440, 1080, 900, false, 1.0},            // no screen to measure
        {-1.0, 0, 1080, 900, true, 1.0},                // no design width
    };
    for (const Case& c : cases) {
        // Each row sets or clears the screens itself, so no row depends on what the one before it
        // left behind.
        if (c.screens)
            oneScreen(1280, c.screenHeight);
        else
            desktop.screens.screens.clear();
        // The height that counts is that of the full screen: the 900 row expects 900/1080, not
        // 876/1080 from the visible part.
        EXPECT_NEAR(c.zoom, Vellmix::skinZoomFor(c.setting, c.skinWidth, c.skinHeight), 1e-9)
            << c.setting << " " << c.skinWidth << "x" << c.skinHeight << " on 1280x" << c.screenHeight;
    }

    // The set-up scales the skin it is given.
    oneScreen(1280, 1024);
    // A rounded figure worked out by hand, as a check that does not repeat the division used in
    // the table.
    EXPECT_NEAR(0.889, Vellmix::skinZoomFor(-1.0, 1440, 1080), 0.0005);
    skin->designWidth = 1440;
    skin->designHeight = 1080;
    // The setting and the design size must be in place before the call, because the zoom is worked
    // out from them during it.
    app->SKINRESIZE = -1.0;
    app->updateAfterSkinLoad();
    EXPECT_NEAR(1280.0 / 1440, skin->zoom, 1e-9);
    EXPECT_TRUE(app->skinReady);
}

TEST_F(StartupTest, VideoOutputWindowFillsTheSecondScreenElseTheMainOne) {
    oneScreen(1280, 1024);
    // The skin's origin is subtracted from a screen's position to get the window's place. The main
    // screen at 0,0 therefore gives -10,-5, and the second screen at 1280 gives 1270 further down.
    skin->screenOriginX = 10;
    skin->screenOriginY = 5;
    // The last argument picks the form. With false, a ShowWindow button of the screen's pixel size
    // lies over everything and takes the left click, while the aspect ratio button takes the right
    // one. With true there is no ShowWindow button, and the aspect ratio button gets the pixel
    // size instead of percentages.
    EXPECT_EQ(Vellmix::videoOutputWindowText(-10, -5, 1280, 1024, false),
              "<window><name>_videooutput</name><startposition_1><x>-10</x><y>-5</y></startposition_1>"
              "<object><type>special</type><value>VideoMix</value><position><x>0</x><y>0</y><widthprcnt>100"
              "</widthprcnt><heightprcnt>100</heightprcnt></position></object>"
              "<object><type>button</type><value>VideoOutputAspectRatio</value><drawtype>-1</drawtype>"
              "<right-action>default</right-action><position><x>0</x><y>0</y><widthprcnt>100</widthprcnt>"
              "<heightprcnt>100</heightprcnt></position></object>"
              "<object><type>button</type><value>ShowWindow</value><valuespecifier>_videooutput</valuespecifier>"
              "<drawtype>-1</drawtype><left-action>default</left-action><position><x>0</x><y>0</y><width>1280"
              "</width><height>1024</height></position></object></window>");
    EXPECT_EQ(Vellmix::videoOutputWindowText(1280, 0, 1024, 768, true),
              "<window><name>_videooutput</name><startposition_1><x>1280</x><y>0</y></startposition_1>"
              "<object><type>special</type><value>VideoMix</value><position><x>0</x><y>0</y><widthprcnt>100"
              "</widthprcnt><heightprcnt>100</heightprcnt></position></object>"
              "<object><type>button</type><value>VideoOutputAspectRatio</value><drawtype>-1</drawtype>"
              "<right-action>default</right-action><position><x>0</x><y>0</y><width>1024</width><height>768"
              "</height></position></object></window>");

    // One screen: the window covers it, hidden and apart from the main
    // window, and a click anywhere hides it again.
    app->updateAfterSkinLoad_VideoOutput(true);
    SkinWindow* window = skin->getWindow("_videooutput");
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(1280, window->width);
    EXPECT_EQ(1024, window->height);
    // At a zoom of 1 the window's 1280x1024 are real screen pixels, whatever zoom the skin itself
    // has.
    EXPECT_EQ(1.0, window->displayZoom);
    EXPECT_FALSE(window->states[0].shown);
    EXPECT_TRUE(window->states[0].separateWindow);
    EXPECT_EQ(-10, window->states[0].posX);
    EXPECT_EQ(-5, window->states[0].posY);
    EXPECT_EQ(1, countValue(window, "videomix"));
    EXPECT_EQ(1, countValue(window, "videooutputaspectratio"));
    EXPECT_EQ(1, countValue(window, "showwindow"));
    app->updateAfterSkinLoad_VideoOutput(true);   // placed again: no second hide button
    EXPECT_EQ(1, countValue(window, "showwindow"));
    // The second call must reuse the same window object and keep it in the list once; the checks
    // below go on using this pointer.
    EXPECT_EQ(size_t(1), std::count(skin->windows.begin(), skin->windows.end(), window));

    // A second screen beside it: an existing window moves there and hides.
    desktop.screens.screens.push_back({rect(1280, 0, 2304, 768), rect(1280, 0, 2304, 768)});
    // Shown by hand so that the argument's effect can be seen: false moves the window and leaves
    // it shown, true hides it as well.
    window->states[0].shown = true;
    app->updateAfterSkinLoad_VideoOutput(false);
    EXPECT_TRUE(window->states[0].shown);
    EXPECT_EQ(1270, window->states[0].posX);
    EXPECT_EQ(1024, window->width);
    EXPECT_EQ(768, window->height);
    app->updateAfterSkinLoad_VideoOutput(true);
    EXPECT_FALSE(window->states[0].shown);
}

TEST_F(StartupTest, ASecondScreenAtTheOriginKeepsTheTwoScreenFormOnTheMainScreen) {
    struct Case {
        tagRECT second;
        float x, y, width, height;
    } cases[] = {
        {rect(1280, 0, 2304, 768), 1280, 0, 1024, 768},
        {rect(-1024, 100, 0, 868), -1024, 100, 1024, 768},
        {rect(0, 0, 1024, 768), 0, 0, 1280, 1024},   // not trusted: screen 0's place and size
    };
    // The rows cover a second screen to the right, one to the left with a negative x, and one
    // reported at 0,0. No skin origin is set here, so the expected places are the screens' own
    // coordinates.
    for (const Case& c : cases) {
        oneScreen(1280, 1024);
        desktop.screens.screens.push_back({c.second, c.second});
        // The list holds plain pointers, so the windows are deleted before it is cleared. With
        // none left, each row builds its window from new text and the object counts belong to that
        // row alone.
        for (SkinWindow* w : skin->windows) delete w;
        skin->windows.clear();
        app->updateAfterSkinLoad_VideoOutput(true);
        SkinWindow* window = skin->getWindow("_videooutput");
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(c.x, window->states[0].posX) << c.x;
        EXPECT_EQ(c.y, window->states[0].posY) << c.x;
        EXPECT_EQ(c.width, window->width) << c.x;
        EXPECT_EQ(c.height, window->height) << c.x;
        // The form follows the number of screens, not the place chosen: even the third row, which
        // ends up covering the main screen, gets no hide button.
        EXPECT_EQ(0, countValue(window, "showwindow")) << c.x;
        EXPECT_EQ(1, countValue(window, "videooutputaspectratio")) << c.x;
    }
}

TEST_F(StartupTest, StartupScriptsRunSupportFolderFirstAndGenreColoursComeFromTheSupportFolderFirst) {
    oneScreen();
    const std::string appFolder = dir.path() + "/app";
    makeDirectory(appFolder);
    makeDirectory(appFolder + "/settings");
    app->appFolder = appFolder;
    // Each script appends its mark to the variable, so the final text records the order of the
    // runs: a, ab, abc, abcd. The files are written in the order d, b, c, a, so running them in
    // order of creation would fail the check.
    const struct {
        std::string folder, name, mark;
    } scripts[] = {
        {appFolder, "startup.vlxscript", "d"},
        {app->supportFolder, "startup.vlxscript", "b"},
        {appFolder, "startup.djscript", "c"},
        {app->supportFolder, "startup.djscript", "a"},
    };
    for (const auto& s : scripts)
        ASSERT_TRUE(vxtest::writeFile(s.folder + "/" + s.name, "setvar order %order%" + s.mark + "\n"));
    // Both colour files exist for the first run. Finding one colour, Own, shows that the user's
    // file replaces the program's and is not merged with it.
    ASSERT_TRUE(vxtest::writeFile(app->supportFolder + "/genrecolors.xml",
                                  "<genre><name>Own</name><r>1</r><g>2</g><b>3</b></genre>"));
    ASSERT_TRUE(vxtest::writeFile(appFolder + "/settings/genrecolors.xml",
                                  "<genre><name>Shipped</name><r>4</r><g>5</g><b>6</b></genre>"));
    // Saved variables are kept as markup in the settings; skinSet has to carry them over into the
    // skin, which is checked through "kept".
    app->VARIABLES = "<VARIABLE><NAME>kept</NAME><VALUE>yes</VALUE></VARIABLE>";

    app->skinSet();
    EXPECT_EQ("abcd", skin->getVariable("order"));
    EXPECT_EQ("yes", skin->getVariable("kept"));
    ASSERT_EQ(size_t(1), skin->genreColors.size());
    EXPECT_EQ("Own", skin->genreColors[0]->name);
    EXPECT_NE(nullptr, skin->getWindow("_videooutput"));
    EXPECT_TRUE(app->skinReady);

    // A skin that has genre colours keeps them; without the user's file the
    // program's is read. Missing scripts are skipped.
    app->skinSet();
    EXPECT_EQ(size_t(1), skin->genreColors.size());
    // An empty colour list is what makes the next skinSet read a file again, so the old colours
    // are deleted and the list cleared first.
    for (SkinColor* c : skin->genreColors) delete c;
    skin->genreColors.clear();
    deleteFile(app->supportFolder + "/genrecolors.xml");
    deleteFile(app->supportFolder + "/startup.djscript");
    deleteFile(appFolder + "/startup.djscript");
    // The scripts append, and the second skinSet has run them again, so the variable is emptied to
    // let the third run's order stand alone.
    skin->setVariable("order", "");
    app->skinSet();
    ASSERT_EQ(size_t(1), skin->genreColors.size());
    EXPECT_EQ("Shipped", skin->genreColors[0]->name);
    // With both .djscript files gone, the support folder's b still comes before the program
    // folder's d.
    EXPECT_EQ("bd", skin->getVariable("order"));
}

TEST_F(StartupTest, SongArgumentsFillDecks0And1ThenBrowser0sPlaylist) {
    app->STREAMINGMODE = 0;
    const std::string first = dir.file("first song.flac"), second = dir.file("second.wav"),
                      third = dir.file("third.flac");
    for (const std::string& path : {first, second, third})
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "1", "sine", "440"}));
    vxtest::writeFile(dir.file("notes.txt"), "not a song");
    // The switch has to be off beforehand, or finding it on later would prove nothing about
    // -logall.
    ASSERT_FALSE(app->logAll);

    app->handleCommandLine("");
    EXPECT_EQ(nullptr, app->decks[0]->tag);
    // The quotes keep a path with a blank together as one argument; the switch after it is still
    // taken as a switch.
    app->handleCommandLine("\"" + first + "\" -logall");
    ASSERT_NE(nullptr, app->decks[0]->tag);
    EXPECT_EQ(first, app->decks[0]->tag->path);
    EXPECT_EQ(nullptr, app->decks[1]->tag);
    EXPECT_TRUE(app->logAll);
    EXPECT_TRUE(app->tagCache->logEnabled);
    EXPECT_FALSE(app->decks[0]->isPlaying());

    // Deck 0 is taken now: the next song goes to deck 1, the one after to
    // browser 0's playlist; what is not an existing song is left alone.
    const std::string playlist = app->CURRENTPLAYLIST[0];
    ASSERT_FALSE(playlist.empty());
    // The missing file, the text file, the unknown switch and the trailing blank use up no place:
    // second still lands on deck 1 and third still goes to the playlist.
    app->handleCommandLine("\"" + dir.file("missing.flac") + "\" \"" + dir.file("notes.txt") + "\" -unknown \"" +
                           second + "\" \"" + third + "\" ");
    ASSERT_NE(nullptr, app->decks[1]->tag);
    EXPECT_EQ(second, app->decks[1]->tag->path);
    EXPECT_EQ(first, app->decks[0]->tag->path);
    // Deck 2 is free but stays empty, since song arguments fill decks 0 and 1 and then overflow to
    // the playlist.
    EXPECT_EQ(nullptr, app->decks[2]->tag);
    TagCacheDirectory* list = app->tagCache->getFolderFromCacheOnly(playlist);
    ASSERT_NE(nullptr, list);
    {
        // The lock is held across both reads so that the count and the entry come from the same
        // state of the list; the inner braces release it before teardown.
        TagCacheDirectory::EntryLock entries(list->entryLock());
        ASSERT_EQ(1u, list->getNbTags());
        EXPECT_EQ(third, list->getTag(0)->path);
    }
}

TEST_F(StartupTest, APlaylistArgumentBecomesBrowser0sPlaylistAndSwitchesTakeEffect) {
    const std::string playlist = dir.file("my set.m3u");
    ASSERT_TRUE(vxtest::writeFile(playlist, "#EXTM3U\n"));
    // A playlist that does not exist must leave the current one in place, so this is tried before
    // the real file.
    app->handleCommandLine("\"" + dir.file("absent.m3u") + "\"");
    EXPECT_NE(dir.file("absent.m3u"), app->CURRENTPLAYLIST[0]);
    app->handleCommandLine("\"" + playlist + "\"");
    EXPECT_EQ(playlist, app->CURRENTPLAYLIST[0]);

    // Asked beforehand so that the request found afterwards can only come from -QUIT, which also
    // has to work in capitals and behind an unknown switch.
    EXPECT_FALSE(ui->takeQuitRequest());
    app->handleCommandLine("-whatever -QUIT");
    EXPECT_TRUE(ui->takeQuitRequest());

    // The cleanup runs on the tag database's loading thread, which logs it.
    const std::string databaseLog = app->supportFolder + "/dblogfile.txt";
    // The log must not hold the line yet, or the wait below would succeed at once without any
    // cleanup having run.
    EXPECT_EQ(std::string::npos, vxtest::readFile(databaseLog).find("tag database cleanup"));
    app->handleCommandLine("-Cleanup");
    EXPECT_TRUE(waitUntil([&] { return vxtest::readFile(databaseLog).find("tag database cleanup") != std::string::npos; }, 30));

    EXPECT_FALSE(app->stressTestRunning());
    app->handleCommandLine("-STABILITY");
    EXPECT_TRUE(app->stressTestRunning());
    // The stress test is ended here, and is expected to be reported as stopped as soon as the call
    // returns, so it is not still driving the decks when the fixture is taken down.
    app->stopStressTest();
    EXPECT_FALSE(app->stressTestRunning());
}
