// The click frame over the real application parts: presses and releases
// through a window read from text reach the real controller learn object,
// the real deck and the browser's real list boxes (filled from a folder of
// sox-made songs by the application's own list fill). Only the list's row
// click is observed, to see which list is active when the row is selected.
#include "SkinValuesTestUtil.h"

#include "HIDObject.h"
#include "SkinListBox.h"
#include "SkinRect.h"
#include "SkinListItem.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"

#include <chrono>
#include <thread>

using namespace skinvalues;

namespace {

// Waits by the clock; false when the condition did not come in 30 s.
template <typename Condition>
bool waitFor(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The real interface; a row click notes the active list and the selection
// at that moment, then goes on as always.
class RowClickProbe : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    struct Seen {
        SkinListBox* active;
        std::vector<int> rows;
    };
    std::vector<Seen> seen;
    void handleItemClick(SkinObject* list, const std::vector<int>& rows, int button, int offsetX) override {
        seen.push_back({app->activeListBox, rows});
        VellmixSkinInterface::handleItemClick(list, rows, button, offsetX);
    }
};

class RealDeckClickTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        Player::sml_separateLoadingThread = false;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<RowClickProbe>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        // Deck 2's play button and file list, in window instance 0.
        main = addWindow(skin.get(), "main",
                         object(0, "play", "button", "play", "<valuespecifier>x1</valuespecifier><player>2</player>") +
                             "<object><name>files</name><type>listbox</type><value>files</value><player>2</player>"
                             "<left-action>default</left-action>"
                             "<position><x>100</x><y>0</y><width>200</width><height>100</height></position>"
                             "</object>");
        addWindow(skin.get(), "_options",
                  object(0, "close", "button", "showwindow", "<valuespecifier>_options</valuespecifier>"));
    }
    void TearDown() override {
        if (app) {
            EXPECT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
            app->learnObject = nullptr;
        }
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }
    bool optionsShown() {
        const std::string s = "_options";
        return ui->getValueBool(SKINVALUE_SHOWWINDOW, &s, 0, nullptr);
    }

    std::vector<int16_t> buffer;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<RowClickProbe> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
};

}  // namespace

// While a controller control waits to be learned, a press on deck 2's play
// button names the play value in the control, brings the options window
// back, and still starts deck 2.
TEST_F(RealDeckClickTest, LearningFromPlayStillStartsTheDeck) {
    const std::string song = dir.file("tone.wav");
    vellmixtest::makeTone(song, 440, 0.25, 5, 8000);
    putSongOnDeck(app->decks[2], song, &buffer);
    HIDObject control(ui.get(), nullptr);
    control.playerKind = HIDPLAYER_NUMBER;
    app->learnObject = &control;
    app->clickLearn = true;
    ASSERT_FALSE(optionsShown());

    main->mouseDown(5, 5, SKINBUTTON_LEFT, 0, 0);
    main->mouseUp(5, 5, SKINBUTTON_LEFT, 0, 0);
    EXPECT_EQ(46, control.value);
    EXPECT_EQ(SKINTYPE_BUTTON, control.type);
    EXPECT_EQ("x1", control.specifier);
    EXPECT_EQ(2, control.player);
    EXPECT_FALSE(app->clickLearn);
    EXPECT_TRUE(optionsShown());
    EXPECT_GT(app->decks[2]->getParam(PLAYERPARAM_PLAYING), 0.5) << "the learned button still plays";
    EXPECT_LT(app->decks[0]->getParam(PLAYERPARAM_PLAYING), 0.5);

    // A control that follows a variable keeps its own player.
    HIDObject follower(ui.get(), nullptr);
    follower.playerKind = HIDPLAYER_VARIABLE;
    follower.player = 3;
    app->learnObject = &follower;
    app->clickLearn = true;
    main->mouseDown(5, 5, SKINBUTTON_LEFT, 0, 0);
    main->mouseUp(5, 5, SKINBUTTON_LEFT, 0, 0);
    EXPECT_EQ(46, follower.value);
    EXPECT_EQ(3, follower.player);
    EXPECT_GT(app->decks[2]->getParam(PLAYERPARAM_PLAYING), 0.5) << "play on a playing deck: nothing";
}

// A press on a row of deck 2's file list: the list is the active one by the
// time the row is selected, and the row is selected.
TEST_F(RealDeckClickTest, DeckTwosFileListIsActiveBeforeItsRowIsSelected) {
    const std::string folder = home + "/Music/set/";
    makeDirectory(home + "/Music");
    makeDirectory(folder);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        vellmixtest::makeTone(folder + name, 440, 0.25, 0.5, 8000);
    app->CURRENTFOLDER[2] = folder;
    TagCacheDirectory* loaded = app->folderSource()->getFolder(folder, true, true, false, 0);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(waitFor([&] { return loaded->getProgress() >= 1.0; }));

    app->skinReady = true;  // the browser makes its lists once a skin is there
    SkinObject* files = main->getObject("files");
    SkinListBox* box = ui->getListBox(files);  // as the window's drawing asks for it
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box, app->fileListBox[2]);
    files->states[2]->control = box;
    ASSERT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
    ASSERT_EQ(3, box->getNbItems());
    box->draw(nullptr, nullptr);  // lays out the rows and notes the visible ones
    app->activeListBox = nullptr;  // no list active before the click
    box->selectItem(box->getRow(0), false);

    const SkinListItem* row = box->getRow(1);
    const float y = files->rect->y1 + float(row->top + row->bottom) / 2;
    main->mouseDown(150, y, SKINBUTTON_LEFT, 0, 0);
    main->mouseUp(150, y, SKINBUTTON_LEFT, 0, 0);
    ASSERT_EQ(1u, ui->seen.size());
    EXPECT_EQ(box, ui->seen[0].active);
    EXPECT_EQ(std::vector<int>{1}, ui->seen[0].rows);
    EXPECT_EQ(box, app->activeListBox);
    ASSERT_EQ(1, box->getNbSelectedItems());
    EXPECT_EQ(box->getRow(1), box->getSelectedItem(0));
}
