// Video mixing, auto-play, karaoke, slide-show and deck LFO values through
// the skin command layer on the real application object: the video
// crossfader and its lock to the audio crossfader, effect and transition
// names with their menus over a program folder of ".ps" files, the output
// aspect ratio, the auto-play switches, the singer question of the karaoke
// list on sox-made songs, the slide-show folder, and the LFO's values with
// the menus from the shipped object lists.
#include "SkinValuesTestUtil.h"

#include "PictureSlideShow.h"
#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "TagCacheDirectory.h"
#include "VellmixBrowser.h"

#include <cmath>

using namespace skinvalues;

namespace {

// Codes passed as the value argument of the interface calls. They have to agree with the numbering
// of the command layer, because the tests hand them over as plain integers.
constexpr int kCrossfader = 62, kVideoCrossfader = 165, kVideoCrossfaderTo = 166, kCrossfadersLock = 169,
              kVideoEffect = 170, kVideoTransition = 171, kVideoStrength = 172, kAspect = 173, kMode = 190,
              kStartPosition = 193, kKaraokeMode = 194, kSetSinger = 195, kSlideShow = 196, kLfoControlValue = 198,
              kLfoSpecifier = 199, kLfoShape = 200, kLfoSpeed = 201;

// Records the questions the values ask instead of showing them.
class QuestionInterface : public DeckDoubleInterface {
public:
    using DeckDoubleInterface::DeckDoubleInterface;
    // One recorded question. The answer field holds the text or folder the dialog would have been
    // prefilled with, not something a user typed.
    struct Question {
        int value = 0, player = -1;
        std::string command, message, answer;
    };
    // Kept in the order asked and never cleared, so a test can check the size to prove that a
    // later click asked nothing new.
    std::vector<Question> inputs, folders;
    // Only records the question: no answer reaches the application from here. A test plays the
    // user by clicking the value again with the recorded command, its %value% replaced by a name.
    // A null specifier is recorded as an empty one.
    void showInputBox(int value, const std::string* specifier, int player, const std::string& message,
                      const std::string& defaultText) override {
        inputs.push_back({value, player, specifier ? *specifier : "", message, defaultText});
    }
    // The empty return means no folder was chosen, so the caller must leave its state as it was.
    std::string showFolderDialog(int value, const std::string* specifier, int player, const std::string& message,
                                 const std::string& defaultFolder, const std::string&) override {
        folders.push_back({value, player, specifier ? *specifier : "", message, defaultFolder});
        return "";
    }
};

// Counts the refills of the song lists.
class RefillCountingApp : public Vellmix {
public:
    int refills[4][2] = {}; // [player][0 file list, 1 playlist]
    // A refill is counted when the busy state is switched off for a box, so switching it on adds
    // nothing. A box that matches none of the eight lists is only passed on. The base call always
    // follows, which keeps the normal behaviour of the lists.
    void setSongListBusy(SkinListBox* box, bool on, double progress) override {
        for (int p = 0; p < 4; ++p)
            if (!on && box == fileListBox[p]) ++refills[p][0];
            else if (!on && box == playlistListBox[p]) ++refills[p][1];
        Vellmix::setSongListBusy(box, on, progress);
    }
};

// The player element ties the list box to one deck, so that the same value can be placed four
// times in one window.
std::string listObject(int x, const std::string& name, const std::string& value, int player) {
    return object(x, name, "listbox", value, "<player>" + std::to_string(player) + "</player>");
}

// Fixture with an application, a skin of three windows and an initially empty program folder for
// each test. Tests act through click() or the ui setters, then read the result back through
// text(), flag() and number() or directly from the application.
class VideoAutoPlayValuesTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        program = dir.path() + "/program";
        makeDirectory(program);
        // Set before the application is built, so that whatever it looks up in the program folder
        // comes from the temporary one.
        setProgramFolderOverride(program);
        app = std::make_unique<RefillCountingApp>();
        ui = std::make_unique<QuestionInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        // The application gets plain pointers to the skin and the interface, while the fixture
        // keeps ownership of both. TearDown therefore has to destroy the application first.
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text;
        int x = 0;
        // Each player takes two places of 20 units: player p has its file list at 20 + 40p and its
        // playlist at 40 + 40p. Player 3 ends at 160, which puts the button at 180.
        for (int p = 0; p < 4; ++p) {
            text += listObject(x += 20, "files" + std::to_string(p), "files", p);
            text += listObject(x += 20, "playlist" + std::to_string(p), "playlist", p);
        }
        // The value given to the button here is only a start value, since click() overwrites it
        // before every press.
        main = addWindow(skin.get(), "main", text + object(x += 20, "button", "button", "crossfaderslock"));
        output = addWindow(skin.get(), "_videooutput", "");
        popup = addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
        // Set only once all three windows exist.
        app->skinReady = true;
        // Stops the test early if a list has no list box behind it, as later code uses the
        // application's file and playlist boxes without a null check.
        for (int p = 0; p < 4; ++p)
            for (const char* kind : {"files", "playlist"})
                ASSERT_NE(ui->getListBox(main->getObject(kind + std::to_string(p))), nullptr);
    }
    void TearDown() override {
        // The application goes while the skin and interface it points to still exist, then the
        // skin before the interface it was built on.
        app.reset();
        skin.reset();
        ui.reset();
        // Clears the override so that the next test does not start with the path of a folder
        // belonging to this one.
        setProgramFolderOverride("");
        HomeFixture::TearDown();
    }

    // A press and release of a value from an object of the main window.
    void click(int value, const std::string& specifier, int player) {
        // One button serves for every value. Its value and specifier stay changed after the click,
        // so each call has to set both.
        SkinObject* o = main->getObject("button");
        o->value = value;
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, true);
    }
    // The same as a script, menu or controller makes it: without a window.
    void clickWithoutWindow(int value, const std::string& specifier, int player) {
        // No window is passed, so a command that depends on the clicked window has none to fall
        // back on.
        ui->handleMouseClickSimple(value, &specifier, player, false, SKINBUTTON_LEFT);
        ui->handleMouseClickSimple(value, &specifier, player, true, SKINBUTTON_LEFT);
    }
    // Passes the address of the specifier, so an empty string reaches the command layer as an
    // empty specifier and not as null; number() passes null instead.
    std::string text(int value, const std::string& specifier, int player) {
        return ui->getValueStr(value, &specifier, player);
    }
    bool flag(int value, const std::string& specifier, int player) {
        return ui->getValueBool(value, &specifier, player, nullptr);
    }
    double number(int value, int player = 0) { return ui->getValueDbl(value, nullptr, player); }
    // The popup menu's rows as caption, specifier and player.
    std::vector<std::string> menuRows() {
        // Columns are joined with a bar, for example "None|VideoEffect|None|1" for a row that sets
        // the video effect of player 1 to None. Without a popup list the result is empty.
        std::vector<std::string> rows;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) {
            SkinListItem* row = list->getRow(unsigned(i));
            rows.push_back(*row->getColumnByName("Text") + "|" + *row->getColumnByName("Value") + "|" +
                           *row->getColumnByName("ValueSpecifier") + "|" + *row->getColumnByName("Player"));
        }
        return rows;
    }
    // Gives the index of the row only when exactly one is selected, and -1 otherwise. The selected
    // item is matched by pointer, because the list returns the item and not its position.
    int selectedMenuRow() {
        SkinListBox* list = ui->popupList();
        if (!list || list->getNbSelectedItems() != 1) return -1;
        for (int i = 0; i < list->getNbItems(); ++i)
            if (list->getRow(unsigned(i)) == list->getSelectedItem(0)) return i;
        return -1;
    }
    // Rows of an earlier menu stay in the list, so it is emptied before a test that expects no
    // menu to open.
    void clearMenu() {
        if (SkinListBox* list = ui->popupList()) list->clear();
    }
    // Makes two seconds of a 440 Hz stereo tone. A failing sox run marks the test as failed, but
    // the path is still returned and the test goes on.
    std::string song(const std::string& name) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", path, "synth", "2", "sine", "440"}));
        return path;
    }

    std::string program;
    std::unique_ptr<RefillCountingApp> app;
    std::unique_ptr<QuestionInterface> ui;
    std::unique_ptr<Skin> skin;
    // Plain pointers returned by addWindow(); the fixture never deletes them.
    SkinWindow *main = nullptr, *output = nullptr, *popup = nullptr;
};

// ---- video ----

TEST_F(VideoAutoPlayValuesTest, VideoCrossfaderSetsBothOrOnlyTheTargetAndFollowsTheLockedAudioOne) {
    // Writing the position moves the target with it: false reads the current position and true the
    // target. Without this the fader would glide back to its old target on the next frame.
    ui->setValueDbl(kVideoCrossfader, nullptr, 0, 0.3);
    EXPECT_DOUBLE_EQ(app->getCrossfaderVideo(false), 0.3);
    EXPECT_DOUBLE_EQ(app->getCrossfaderVideo(true), 0.3);
    ui->setValueDbl(kVideoCrossfaderTo, nullptr, 0, 0.9);
    EXPECT_DOUBLE_EQ(number(kVideoCrossfader), 0.3) << "the position glides, it does not jump";
    EXPECT_DOUBLE_EQ(number(kVideoCrossfaderTo), 0.9);
    // The frame tick glides it there, a whole sweep in CROSSFADERSPEED seconds.
    app->CROSSFADERSPEED = 1.0;
    // Nine frames of 33 ms are 0.297 s. At one full sweep per second that is a move of about 0.3,
    // from 0.3 to roughly 0.6, well inside the wide limits checked below.
    for (int i = 0; i < 9; ++i) {
        vellmixtest::gNow += 33.0;
        app->update();
    }
    EXPECT_GT(app->getCrossfaderVideo(false), 0.35);
    EXPECT_LT(app->getCrossfaderVideo(false), 0.85);
    // The whole glide of 0.6 needs about 0.6 s, and 39 frames give 1.287 s. The surplus shows that
    // the fader stops exactly on its target and does not run past it.
    for (int i = 0; i < 30; ++i) {
        vellmixtest::gNow += 33.0;
        app->update();
    }
    EXPECT_DOUBLE_EQ(app->getCrossfaderVideo(false), 0.9);
    ui->resetValue(kVideoCrossfader, nullptr, 0);
    EXPECT_DOUBLE_EQ(app->getCrossfaderVideo(false), 0.5);
    EXPECT_DOUBLE_EQ(app->getCrossfaderVideo(true), 0.5);

    // The lock is on at start: the audio crossfader moves the video one.
    EXPECT_TRUE(flag(kCrossfadersLock, "", 0));
    ui->setValueDbl(kCrossfader, nullptr, 0, 0.8);
    EXPECT_DOUBLE_EQ(app->getCrossfaderVideo(false), app->getCrossfader(false));
    // Rules out that the video fader simply stayed at its reset position of 0.5.
    EXPECT_NE(app->getCrossfaderVideo(false), 0.5);
    click(kCrossfadersLock, "", 0);
    EXPECT_FALSE(flag(kCrossfadersLock, "", 0));
    // The position is remembered after unlocking, so the next audio move can be shown to leave it
    // alone.
    const double video = app->getCrossfaderVideo(false);
    ui->setValueDbl(kCrossfader, nullptr, 0, 0.1);
    EXPECT_DOUBLE_EQ(app->getCrossfaderVideo(false), video);
}

TEST_F(VideoAutoPlayValuesTest, EffectNamesKeepTheirCaseAndTheMenuMatchesIgnoringIt) {
    makeDirectory(program + "/support");
    makeDirectory(program + "/support/effects");
    for (const char* name : {"blur.ps", "glow.ps"}) ASSERT_TRUE(writeFileAtomic(program + "/support/effects/" + name, "x", 1));

    // An empty name is displayed as "None" for an effect but as "Default" for a transition.
    EXPECT_EQ(text(kVideoEffect, "", 1), "None");
    EXPECT_EQ(text(kVideoTransition, "", 0), "Default");
    EXPECT_FALSE(flag(kVideoEffect, "", 1)) << "no specifier: never lit";

    click(kVideoEffect, "BLUR.PS", 1);
    EXPECT_EQ(app->decks[1]->videoEffect, "BLUR.PS");
    EXPECT_EQ(text(kVideoEffect, "", 1), "BLUR.PS");
    EXPECT_TRUE(flag(kVideoEffect, "BLUR.PS", 1));
    EXPECT_FALSE(flag(kVideoEffect, "blur.ps", 1)) << "the flag compares exactly";
    EXPECT_EQ(text(kVideoEffect, "", 0), "None") << "per deck";

    click(kVideoEffect, "", 1);
    std::vector<std::string> rows = menuRows(); // "None", then the folder in its listing order
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "None|VideoEffect|None|1");
    // The folder's listing order is not fixed, so the test finds out which row holds blur. The two
    // rows are 1 and 2 and add up to 3: if blur is 2, glow is 3 - 2 = 1.
    const int blur = rows[1] == "blur.ps|VideoEffect|blur.ps|1" ? 1 : 2, glow = 3 - blur;
    EXPECT_EQ(rows[size_t(blur)], "blur.ps|VideoEffect|blur.ps|1");
    EXPECT_EQ(rows[size_t(glow)], "glow.ps|VideoEffect|glow.ps|1");
    EXPECT_EQ(selectedMenuRow(), blur) << "the current name matches its row ignoring case";

    // Picking a row clicks the value with its specifier.
    ui->handleItemClick(popup->getObject("list"), {glow}, SKINBUTTON_LEFT, 0);
    EXPECT_EQ(app->decks[1]->videoEffect, "glow.ps");
    // "None" is a command word, not a name: it is stored as the empty string.
    click(kVideoEffect, "None", 1);
    EXPECT_EQ(app->decks[1]->videoEffect, "");

    // The transition: no folder lists only "None", selected while the name is empty.
    click(kVideoTransition, "", 2);
    EXPECT_EQ(menuRows(), (std::vector<std::string>{"None|VideoTransition|None|2"}));
    EXPECT_EQ(selectedMenuRow(), 0);
    // Set through player 0 and read through player 3, which shows that the transition is shared by
    // all decks, unlike the effect.
    click(kVideoTransition, "wipe.Ps", 0);
    EXPECT_EQ(text(kVideoTransition, "", 3), "wipe.Ps");
    click(kVideoTransition, "None", 0);
    EXPECT_EQ(text(kVideoTransition, "", 0), "Default");

    ui->setValueDbl(kVideoStrength, nullptr, 2, 1.5);
    EXPECT_DOUBLE_EQ(number(kVideoStrength, 2), 1.5) << "unclamped";
    EXPECT_DOUBLE_EQ(number(kVideoStrength, 0), 0.0);
}

TEST_F(VideoAutoPlayValuesTest, AspectRatioOfANamedOrTheClickedWindow) {
    // Three parts name a window, a width and a height. The ratio is kept in that window's state
    // for the clicked player, here 16 / 9 for player 2.
    click(kAspect, "_videooutput:16:9", 2);
    EXPECT_DOUBLE_EQ(output->states[2].aspectRatio, 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(output->states[0].aspectRatio, 0.0) << "only the clicked player's instance";
    clickWithoutWindow(kAspect, "_videooutput:4:3", 1);
    EXPECT_DOUBLE_EQ(output->states[1].aspectRatio, 4.0 / 3.0) << "a named window needs no clicked one";

    // The cases run in order on the same state. The first sets 0 / 1 = 0 and the second restores
    // 16:9, so the remaining ones show that a rejected specifier keeps the ratio already there.
    // Reordering them would change the expected values.
    struct Case {
        const char* specifier;
        double expected;
    } cases[] = {
        {"_videooutput:0:1", 0.0},       // "Auto"
        {"_videooutput:16:9", 16.0 / 9}, // back
        {"nowindow:4:3", 16.0 / 9},      // an unknown window changes nothing
        {"_videooutput:4:0", 16.0 / 9},  // nor a height of 0
        {"_videooutput:4:-3", 16.0 / 9},
        {"_videooutput", 16.0 / 9},      // one part
    };
    for (const Case& c : cases) {
        click(kAspect, c.specifier, 2);
        EXPECT_DOUBLE_EQ(output->states[2].aspectRatio, c.expected) << c.specifier;
    }
    click(kAspect, "4:3", 3);
    EXPECT_DOUBLE_EQ(main->states[3].aspectRatio, 4.0 / 3.0) << "two parts: the clicked window";

    // The menu names the clicked window; without a window nothing opens.
    clickWithoutWindow(kAspect, "", 0);
    EXPECT_TRUE(menuRows().empty());
    // The rows carry the window name in a full three-part specifier, so picking one does not
    // depend on which window is clicked then.
    click(kAspect, "", 1);
    EXPECT_EQ(menuRows(), (std::vector<std::string>{"Auto|VideoOutputAspectRatio|main:0:1|1",
                                                    "4:3|VideoOutputAspectRatio|main:4:3|1",
                                                    "16:9|VideoOutputAspectRatio|main:16:9|1"}));
}

// ---- auto-play and karaoke ----

TEST_F(VideoAutoPlayValuesTest, AutoPlayModeCycleKaraokeAndStartPosition) {
    app->AUTOMIXMODE = 0;
    std::vector<std::string> seen;
    // The fourth click shows the wrap: from Basic the cycle goes on to Beatmatching again. One
    // Deck is not part of the cycle and is reached by its specifier only.
    for (int i = 0; i < 4; ++i) {
        click(kMode, "", 0);
        seen.push_back(text(kMode, "", 0));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Beatmatching", "Fully Automatic", "Basic", "Beatmatching"}));
    app->AUTOMIXMODE = 1;
    click(kMode, "", 0);
    EXPECT_EQ(app->AUTOMIXMODE, 0) << "one deck steps to basic";
    click(kMode, "onedeck", 0);
    EXPECT_EQ(text(kMode, "", 0), "One Deck");
    EXPECT_TRUE(flag(kMode, "onedeck", 0));
    EXPECT_FALSE(flag(kMode, "basic", 0));
    // Mode specifiers are case sensitive, so this spelling matches none and One Deck stays set.
    click(kMode, "OneDeck", 0);
    EXPECT_EQ(app->AUTOMIXMODE, 1) << "an unknown specifier does nothing";

    // Karaoke mode sets the mode with it, whatever it was.
    app->AUTOMIXMODE = 3;
    // Switching karaoke on forces mode 1 and switching it off forces mode 0. The earlier mode is
    // not restored, which is why the test puts 2 in between.
    click(kKaraokeMode, "", 0);
    EXPECT_TRUE(app->karaokeMode);
    EXPECT_EQ(app->AUTOMIXMODE, 1);
    app->AUTOMIXMODE = 2;
    click(kKaraokeMode, "", 0);
    EXPECT_FALSE(app->karaokeMode);
    EXPECT_EQ(app->AUTOMIXMODE, 0);

    // The text cuts the percentage and does not round it: 25.7 becomes "25%". The flag compares
    // the stored number, so "0.25" stays unlit although the text reads 25%.
    ui->setValueDbl(kStartPosition, nullptr, 0, 0.257);
    EXPECT_EQ(text(kStartPosition, "", 0), "25%");
    EXPECT_TRUE(flag(kStartPosition, "0.257", 0));
    EXPECT_FALSE(flag(kStartPosition, "0.25", 0));
    click(kStartPosition, "", 0);
    EXPECT_DOUBLE_EQ(app->AUTOMIXSTARTPOSITION, 0.257) << "an empty specifier does nothing";
    click(kStartPosition, "0.5", 0);
    EXPECT_EQ(text(kStartPosition, "", 0), "50%");

    // Shuffle and repeat toggle; the folder takes any specifier, empty included.
    const bool repeat = app->AUTOMIXREPEAT;
    // Repeat is compared with the value read just before, as its start value is a setting, while
    // shuffle is expected to start switched off.
    click(192, "", 0);
    click(189, "", 0);
    EXPECT_EQ(app->AUTOMIXREPEAT, !repeat);
    EXPECT_TRUE(app->autoPlayShuffle);
    click(191, "/music/list.m3u", 0);
    EXPECT_EQ(app->autoPlayFolder, "/music/list.m3u");
    click(191, "", 0);
    EXPECT_EQ(app->autoPlayFolder, "");
}

TEST_F(VideoAutoPlayValuesTest, SingerOfTheSelectedPlaylistRowIsAskedAndSet) {
    const std::string a = song("a.mp3"), b = song("b.mp3"), list = dir.file("party.m3u");
    const std::string m3u = "#EXTM3U\n" + a + "\n" + b + "\n";
    ASSERT_TRUE(writeFileAtomic(list, m3u.data(), m3u.size()));
    // The order matters: the path is set first, then the folder is loaded, and only then does
    // updatePlaylist() fill the box, so both rows are there to select.
    app->CURRENTPLAYLIST[0] = list;
    app->folderSource()->getFolder(list, false, true, false, 0); // loaded before it is shown
    app->updatePlaylist(0);
    SkinListBox* box = app->playlistListBox[0];
    TagCacheDirectory* folder = app->shownPlaylistFolder[0];
    ASSERT_TRUE(folder);
    ASSERT_EQ(box->getNbItems(), 2);

    click(kSetSinger, "pl", 0);
    EXPECT_TRUE(ui->inputs.empty()) << "no selected row: no question";
    // Rows and folder entries share their index here, so entry 1 is the second song and the row
    // selected next.
    folder->setSinger(1, "Carla");
    box->selectItem(box->getRow(1), false);
    click(kSetSinger, "pl", 0);
    ASSERT_EQ(ui->inputs.size(), 1u);
    // %value% marks where the typed name goes. With "Dana" the command becomes "pl=Dana", which is
    // what the test clicks further down.
    EXPECT_EQ(ui->inputs[0].command, "pl=%value%");
    EXPECT_EQ(ui->inputs[0].message, "Enter the name of the singer");
    EXPECT_EQ(ui->inputs[0].answer, "Carla");
    EXPECT_EQ(ui->inputs[0].value, kSetSinger);

    // Showing the playlist may already have counted refills, so only the increase from here on is
    // checked.
    const int before = app->refills[0][1];
    click(kSetSinger, "pl=Dana", 0);
    EXPECT_EQ(folder->getSinger(1), "Dana");
    EXPECT_EQ(folder->getSinger(0), "");
    EXPECT_GT(app->refills[0][1], before) << "the playlist is refilled";
    click(kSetSinger, "xx", 0);
    EXPECT_EQ(ui->inputs.size(), 1u) << "an unknown form does nothing";
}

TEST_F(VideoAutoPlayValuesTest, AddingToTheKaraokeListAsksAndRefillsEveryListShowingIt) {
    const std::string a = song("a.mp3"), b = song("b.mp3"), karaoke = dir.file("karaoke.m3u");
    ASSERT_TRUE(writeFileAtomic(karaoke, "#EXTM3U\n", 8));
    // Karaoke mode has to be on before songs are added, since adding is what should raise the
    // singer question.
    app->karaokeMode = true;
    TagCacheDirectory* folder = app->folderSource()->getFolder(karaoke, false, true, false, 0);
    // Players 1 and 2 show the same folder object while player 0 does not, which gives both a
    // positive and a negative case for the refills.
    for (int p : {1, 2}) {
        app->CURRENTPLAYLIST[p] = karaoke;
        app->updatePlaylist(p);
        ASSERT_EQ(app->shownPlaylistFolder[p], folder);
    }
    // The question needs a selected row in the player's file list: the
    // file the DJ took from there.
    SkinListBox* files = app->fileListBox[1];
    app->addTagToListbox(app->getTagForEditing(a), nullptr, files, true);
    app->addFileToPlaylist(1, a, -1);
    EXPECT_TRUE(ui->inputs.empty()) << "no selected file row: no question";
    files->selectItem(files->getRow(0), false);
    // The selected row only allows the question. The question itself is about the added file, so
    // the command names b although the row of a is selected.
    app->addFileToPlaylist(1, b, -1);
    ASSERT_EQ(folder->getNbTags(), 2u);
    ASSERT_EQ(ui->inputs.size(), 1u);
    // This form names the list and the track, joined by two bars, so the answer finds its entry
    // without any selection in a playlist.
    EXPECT_EQ(ui->inputs[0].command, folder->path + "||" + b + "=%value%");
    EXPECT_EQ(ui->inputs[0].player, 1);
    EXPECT_EQ(ui->inputs[0].answer, "") << "the new entry has no singer yet";

    const int before1 = app->refills[1][1], before2 = app->refills[2][1], before0 = app->refills[0][1];
    click(kSetSinger, folder->path + "||" + b + "=Eve", 1);
    EXPECT_EQ(folder->getSinger(1), "Eve");
    EXPECT_EQ(folder->getSinger(0), "");
    EXPECT_GT(app->refills[1][1], before1);
    EXPECT_GT(app->refills[2][1], before2);
    EXPECT_EQ(app->refills[0][1], before0) << "a list showing another folder is left alone";
    // A track that is not in the list sets nothing but still refills.
    click(kSetSinger, folder->path + "||/no/such.mp3=Zed", 1);
    EXPECT_EQ(folder->getSinger(0), "");
    EXPECT_EQ(folder->getSinger(1), "Eve");
    // More than before2 + 1 means at least two refills since the baseline, which covers the valid
    // click and the one with the missing track.
    EXPECT_GT(app->refills[2][1], before2 + 1);
}

TEST_F(VideoAutoPlayValuesTest, SlideShowFolderIsAskedOrSet) {
    click(kSlideShow, "", 3);
    ASSERT_EQ(ui->folders.size(), 1u);
    EXPECT_EQ(ui->folders[0].command, "%value%");
    EXPECT_EQ(ui->folders[0].message, "Select folder to use for slideshow");
    EXPECT_EQ(ui->folders[0].player, 3);
    EXPECT_EQ(ui->folders[0].answer, "");
    // The recorded dialog returned an empty folder, so no slide show may have been made.
    EXPECT_EQ(app->slideShow, nullptr);

    const std::string pictures = dir.path() + "/pictures/";
    makeDirectory(pictures);
    click(kSlideShow, pictures, 0);
    ASSERT_NE(app->slideShow, nullptr);
    PictureSlideShow* show = app->slideShow;
    // Compares pointers: the slide show uses the same folder object that the folder source hands
    // out for this path.
    EXPECT_EQ(show->folder, app->folderSource()->getFolder(pictures, true, false, false, 0));
    EXPECT_EQ(app->slideShowFolder, pictures);
    // The second folder is never created on disk. The setting follows the specifier all the same,
    // and the existing slide show object is kept.
    click(kSlideShow, dir.path() + "/other/", 0);
    EXPECT_EQ(app->slideShow, show) << "made once";
    EXPECT_EQ(app->slideShowFolder, dir.path() + "/other/");
}

// ---- LFO ----

class LfoValuesTest : public VideoAutoPlayValuesTest {
protected:
    // The base SetUp has to run first, because it sets its own program folder and would replace
    // this one. The base TearDown clears whichever is set.
    void SetUp() override {
        VideoAutoPlayValuesTest::SetUp();
        // The shipped object lists.
        setProgramFolderOverride(vxtest::sourceDir() + "/app");
    }
};

TEST_F(LfoValuesTest, FreshDeckShapesAndSpeedFlag) {
    EXPECT_EQ(text(kLfoShape, "", 2), "Sine");
    EXPECT_EQ(text(kLfoControlValue, "", 2), "volume_player");
    EXPECT_EQ(text(kLfoSpecifier, "", 2), "");
    EXPECT_FALSE(flag(197, "", 2));

    // The set value is sorted into three ranges with edges at 0.3 and 0.6, and it reads back as
    // the fixed number of its shape. So 0.59 is a Triangle and reads 0.5, not 0.59.
    struct Shape {
        double set;
        const char* name;
        double number;
    } shapes[] = {{0.29, "Sine", 0.0}, {0.3, "Triangle", 0.5}, {0.59, "Triangle", 0.5}, {0.6, "Square", 1.0}};
    for (const Shape& s : shapes) {
        ui->setValueDbl(kLfoShape, nullptr, 1, s.set);
        EXPECT_EQ(text(kLfoShape, "", 1), s.name) << s.set;
        EXPECT_DOUBLE_EQ(number(kLfoShape, 1), s.number) << s.set;
    }

    // The flag allows a distance of about 0.1 from the specifier: 1.91 is 0.09 away from 2 and
    // lit, 1.89 is 0.11 away and not.
    struct Speed {
        double speed;
        bool lit;
    } speeds[] = {{1.89, false}, {1.91, true}, {2.0, true}, {2.09, true}, {2.11, false}};
    for (const Speed& s : speeds) {
        ui->setValueDbl(kLfoSpeed, nullptr, 0, s.speed);
        EXPECT_EQ(flag(kLfoSpeed, "2", 0), s.lit) << s.speed;
    }
    click(kLfoSpeed, "0.5", 3);
    EXPECT_DOUBLE_EQ(app->decks[3]->lfoSpeed, 0.5);
    EXPECT_DOUBLE_EQ(ui->getValueDblMin(kLfoSpeed, nullptr, 3), 0.03125);
    EXPECT_DOUBLE_EQ(ui->getValueDblMax(kLfoSpeed, nullptr, 3), 16);

    click(197, "", 3);
    EXPECT_TRUE(app->decks[3]->lfoOn);
    // A number is turned into a switch here, and 0.4 counts as off.
    ui->setValueDbl(197, nullptr, 3, 0.4);
    EXPECT_FALSE(app->decks[3]->lfoOn);
    ui->setValueDbl(202, nullptr, 3, 0.2);
    ui->setValueDbl(203, nullptr, 3, 0.8);
    EXPECT_DOUBLE_EQ(app->decks[3]->lfoMin, 0.2);
    EXPECT_DOUBLE_EQ(number(203, 3), 0.8);
}

TEST_F(LfoValuesTest, ControlValueMenuListsTheShippedSliderValues) {
    click(kLfoControlValue, "", 1);
    const std::vector<std::string> rows = menuRows();
    // Without this check an empty menu would pass the loop below without testing a single row.
    ASSERT_FALSE(rows.empty());
    // Every row is an entry of the value list whose filter words hold "slider".
    const std::string lst = readFileContents(vxtest::sourceDir() + "/app/settings/objectvalues.lst");
    for (const std::string& row : rows) {
        const std::string name = row.substr(0, row.find('|'));
        EXPECT_EQ(row, name + "|LFO_ControlValue|" + name + "|1");
        // Searches for the quoted name followed by its filter words, so a name that is only part
        // of a longer one does not match.
        EXPECT_NE(lst.find("\"" + name + "\",\"value slider "), std::string::npos) << name;
    }
    EXPECT_NE(std::find(rows.begin(), rows.end(), "volume_player|LFO_ControlValue|volume_player|1"), rows.end());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "play|LFO_ControlValue|play|1"), rows.end());

    // Picks the first row whatever it is. The deck stores the numeric code of the value, which is
    // looked up from the caption in front of the first bar.
    ui->handleItemClick(popup->getObject("list"), {0}, SKINBUTTON_LEFT, 0);
    EXPECT_EQ(app->decks[1]->lfoValue, ui->getValue(rows[0].substr(0, rows[0].find('|'))));
    click(kLfoControlValue, "pitch", 1);
    EXPECT_EQ(app->decks[1]->lfoValue, 71);
    EXPECT_EQ(text(kLfoControlValue, "", 1), "pitch");
    // The unknown name replaces the earlier 71 with 0 and is not ignored. The specifier menu at
    // the end relies on this 0.
    click(kLfoControlValue, "nosuchvalue", 1);
    EXPECT_EQ(app->decks[1]->lfoValue, 0) << "an unknown name drives nothing";

    click(kLfoSpecifier, "bass", 1);
    EXPECT_EQ(text(kLfoSpecifier, "", 1), "bass");
    // The rows of the control value menu opened above are still in the list and would hide that no
    // specifier menu opens.
    clearMenu();
    click(kLfoSpecifier, "", 1);
    EXPECT_TRUE(menuRows().empty()) << "no shipped specifier names value code 0";
}

} // namespace
