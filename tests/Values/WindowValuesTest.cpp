// Window, tag-editor and panel values through the skin command layer on the
// real application object: the tag editor on sox-made songs tagged with
// mutagen (fields, rating texts, TLEN on first opening, the genre menu, BPM
// to the deck, an edited title read back by mutagen after the quit), the
// quit question, the deck, effect and song-list window buttons, and tab
// buttons lit by a connected (fake MIDI) controller's tab.
#include "ControllerTestDoubles.h"
#include "SkinValuesTestUtil.h"

#include "HIDDevice.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SkinColor.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "modTools.h"

#include <algorithm>
#include <cmath>

using namespace skinvalues;

namespace {

// Drives skin commands on a live Vellmix object by simulated mouse clicks and checks the outcome
// through the value getters, the window states or the written file. The fixture builds the
// application, its interface and a small skin whose main window has one button for each command
// that the tests press. A click writes its specifier onto the button, runs through the interface
// and changes the application, which the tests then read back by numeric value code, specifier and
// deck. Songs are real files, so the tag editor, the deck and mutagen work on the same data. The
// fixture is built anew for each test, so no state passes between them.
constexpr int kTagEditField = 204, kOpenTagEditor = 205, kShowPlaylist = 231, kShowDeck = 232, kShowFx = 233,
              kShowFxOneDeck = 234;

// Sets frames of an MP3's ID3 tag with mutagen: pairs of frame id and text;
// "POPM" takes the rating as text.
void mutagenTag(const std::string& path, const std::vector<std::pair<std::string, std::string>>& frames) {
    // With "-c", sys.argv[1] is the path and the rest is a flat list, so {"TIT2", "Old"}, {"TPE1",
    // "Artist"} arrives as TIT2 Old TPE1 Artist, and the two slices pair it up again. The tag
    // starts empty, and an empty list still saves a tag without frames. Encoding 3 is UTF-8.
    std::string script =
        "import sys, mutagen.id3 as m\n"
        "t = m.ID3()\n"
        "a = sys.argv[2:]\n"
        "for k, v in zip(a[0::2], a[1::2]):\n"
        "    if k == 'POPM': t.add(m.POPM(email='x@y', rating=int(v), count=0))\n"
        "    else: t.add(getattr(m, k)(encoding=3, text=[v]))\n"
        "t.save(sys.argv[1])\n";
    std::vector<std::string> argv = {vxtest::python(), "-c", script, path};
    for (const auto& [id, text] : frames) argv.insert(argv.end(), {id, text});
    // A fatal assertion leaves only this helper: song() still returns its path and the test goes
    // on with the failure recorded.
    ASSERT_TRUE(vxtest::runOk(argv));
}

// Reads with mutagen, independently of the program's own tag code. Any exception, such as an
// absent frame or tag, gives "-", so a lost frame can't be mistaken for an empty text.
std::string mutagenFrame(const std::string& path, const std::string& id) {
    return vxtest::run({vxtest::python(), "-c",
                        "import sys, mutagen.id3\ntry:\n print(mutagen.id3.ID3(sys.argv[1])[sys.argv[2]].text[0], "
                        "end='')\nexcept Exception:\n print('-', end='')",
                        path, id})
        .out;
}

class WindowValuesTest : public vellmixtest::HomeFixture {
protected:
    // The order matters: the interface is built on the application and the skin on the interface,
    // and only then does the application get its plain pointers to both. The fake MIDI system is
    // installed before the application exists.
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        // The controller test uses this same name in its mapping file and its assignment.
        midi.sources = midi.destinations = {"Tab Box"};
        setMidiSystem(&midi);
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DeckDoubleInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text;
        // The buttons stand 20 apart, at 20, 40 and so on up to 160. Each is named after its
        // command, which is how press() finds it.
        int x = 0;
        for (const char* value : {"quit", "tageditfield", "opentageditor", "showdeck", "button_showpl", "button_showfx",
                                  "button_showfxonedeck", "tabselect"})
            text += object(x += 20, value, "button", value);
        main = addWindow(skin.get(), "main", text);
        player = addWindow(skin.get(), "player", "");
        // The effect window test relies on this height: a deck window at y 20 puts its effect
        // window at 20 + 300 = 320.
        player->height = 300;
        fx = addWindow(skin.get(), "fx", "");
        addWindow(skin.get(), "playlist", "");
        editor = addWindow(skin.get(), "_tageditor", "");
        popup = addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
    }
    // The application goes first because it holds plain pointers to the skin and the interface,
    // then the skin, which was built on the interface. Left to the members' own destruction, the
    // order would be skin, interface, application. A test that has already reset the application
    // is fine, as resetting an empty pointer does nothing.
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    // An MP3 tone made by sox, tagged by mutagen.
    std::string song(const std::string& name, const std::vector<std::pair<std::string, std::string>>& frames) {
        const std::string path = dir.file(name);
        // Three seconds of stereo tone at 44100 Hz. The check is an EXPECT because fatal
        // assertions can't be used in a function that returns a value.
        EXPECT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", path, "synth", "3", "sine", "440"}));
        mutagenTag(path, frames);
        return path;
    }
    // The song on a deck with its tag as a loaded song has it.
    void putOnDeck(int deck, const std::string& path) {
        // The samples live in the fixture's buffers, one for each deck, so the deck number must be
        // 0 to 3.
        putSongOnDeck(app->decks[deck], path, &buffers[deck]);
        app->decks[deck]->tag = app->getTagForEditing(path);
    }
    // Makes one full click: the two calls differ only in the last flag, and together they toggle a
    // window once. The specifier stays on the button until the next press of it. Here "player" is
    // the deck number and hides the window member of the same name.
    void press(const std::string& value, const std::string& specifier, int player, int button = SKINBUTTON_LEFT) {
        SkinObject* o = main->getObject(value);
        ASSERT_NE(o, nullptr) << value;
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, button, 0, main, player, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, button, 0, main, player, true);
    }
    // The deck argument is a fixed 0, since these fields follow the tag under edit: after a switch
    // to deck 1 this reads deck 1's song.
    std::string field(const std::string& name) { return ui->getValueStr(kTagEditField, &name, 0); }
    bool flag(int value, const std::string& specifier, int player) {
        return ui->getValueBool(value, &specifier, player, nullptr);
    }
    bool shown(SkinWindow* w, int instance) { return w->states[instance].shown; }

    FakeMidiSystem midi;
    // Declared before the application, as is the MIDI system, so both outlive it.
    std::vector<int16_t> buffers[4];
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DeckDoubleInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow *main = nullptr, *player = nullptr, *fx = nullptr, *editor = nullptr, *popup = nullptr;
};

TEST_F(WindowValuesTest, TagEditorFieldsOfAFileAndItsRatingTexts) {
    EXPECT_EQ(field("TIT2"), "0.0") << "no tag under edit: the defaults";
    // Rating 0 has a text of its own, while 1 is the lowest real rating and reads 0%. The middle
    // value 128 gives 50%.
    struct Case {
        int rating;
        const char* text;
    } cases[] = {{0, "No Rating"}, {1, "0%"}, {128, "50%"}, {255, "100%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rating);
        const std::string path = song("rated" + std::to_string(c.rating) + ".mp3",
                                      {{"TIT2", "Title " + std::to_string(c.rating)}, {"POPM", std::to_string(c.rating)}});
        // Each case has its own file name, so this press moves the open editor on to another song.
        press("opentageditor", path, 0);
        EXPECT_EQ(field("POPM"), c.text);
        const std::string popm = "POPM";
        // The same field read as a number gives the raw rating, not the percentage.
        EXPECT_EQ(ui->getValueDbl(kTagEditField, &popm, 0), c.rating);
        EXPECT_EQ(ui->getValueDblMax(kTagEditField, &popm, 0), 255);
        EXPECT_EQ(field("TIT2"), "Title " + std::to_string(c.rating));
        EXPECT_EQ(field("FileName"), path);
        EXPECT_EQ(field("FileNameOnly"), getFileName(path));
        EXPECT_EQ(field("PathOnly"), dir.path() + "/");
        EXPECT_EQ(app->tagUnderEdit->getFrame("TLEN"), nullptr) << "only a deck's song gets a length";
    }
    // The rating slider sets the rating; a smart list or a missing file opens nothing.
    const std::string popm = "POPM";
    // 300 is above the maximum of 255, so the text must read 100% and not about 118%.
    ui->setValueDbl(kTagEditField, &popm, 0, 300);
    EXPECT_EQ(field("POPM"), "100%");
    // An unchanged pointer shows that neither press replaced or closed the tag under edit.
    CID3v2Tag* before = app->tagUnderEdit;
    for (const std::string& other : {dir.file("list.spl"), dir.file("missing.mp3")}) press("opentageditor", other, 0);
    EXPECT_EQ(app->tagUnderEdit, before);
}

TEST_F(WindowValuesTest, OpeningTwiceClosesAndAnotherDeckSwitchesTheEditor) {
    putOnDeck(0, song("a.mp3", {{"TIT2", "Song A"}}));
    putOnDeck(1, song("b.mp3", {{"TIT2", "Song B"}}));
    // With an empty specifier the deck number chooses the song.
    press("opentageditor", "", 2); // an empty deck: nothing
    EXPECT_EQ(app->tagUnderEdit, nullptr);
    EXPECT_FALSE(shown(editor, 0));

    press("opentageditor", "", 0);
    EXPECT_TRUE(shown(editor, 0));
    EXPECT_EQ(field("TIT2"), "Song A");
    // The song had no length frame: it gets the deck's length in whole ms.
    const std::string tlen = field("TLEN");
    EXPECT_EQ(tlen, std::to_string(int64_t(app->decks[0]->getLength())));
    // The tone is 3 s long; the tolerance leaves room for what MP3 encoding adds.
    EXPECT_NEAR(strToDbl(tlen), 3000, 100);
    EXPECT_EQ(tlen.find('.'), std::string::npos);
    press("opentageditor", "", 0);
    EXPECT_FALSE(shown(editor, 0)) << "the same deck again closes the editor";
    // Opened again so that the next press tests a switch from an open editor.
    press("opentageditor", "", 0);
    EXPECT_TRUE(shown(editor, 0));
    press("opentageditor", "", 1);
    EXPECT_TRUE(shown(editor, 0)) << "another deck switches and stays open";
    EXPECT_EQ(field("TIT2"), "Song B");

    // The editor's BPM is the deck's tempo (deck 1 holds the tag under edit).
    const std::string tbpm = "TBPM";
    // The deck argument is 0, yet the tempo must land on deck 1, because its song is the one under
    // edit.
    ui->setValueStr(kTagEditField, &tbpm, 0, "128");
    EXPECT_DOUBLE_EQ(app->decks[1]->getBPM(false, false, false, 0), 128);
    EXPECT_EQ(field("TBPM"), "128");
}

TEST_F(WindowValuesTest, GenreMenuListsSkinGenresThenId3v1WithTheCurrentBold) {
    // The list must be filled and reach past "Rock", or the checks below would prove little.
    ASSERT_GT(CID3v2Tag::id3v1Genres.size(), 20u);
    auto* house = new SkinColor();
    house->name = "House";
    house->color = 0x0000FF;
    auto* rock = new SkinColor();
    rock->name = "Rock";
    rock->color = 0x00FF00;
    skin->genreColors = {house, rock};
    // The song is opened before the menu, since the menu marks the genre of the tag under edit.
    press("opentageditor", song("g.mp3", {{"TCON", "Rock"}}), 0);
    press("tageditfield", "TCON", 2);
    SkinListBox* list = ui->popupList();
    ASSERT_NE(list, nullptr);
    // A genre found in both lists keeps both rows, so the count is the plain sum.
    ASSERT_EQ(list->getNbItems(), int(2 + CID3v2Tag::id3v1Genres.size()));
    auto row = [&](int i) { return list->getRow(unsigned(i)); };
    EXPECT_EQ(*row(0)->getColumnByName("Text"), "House");
    EXPECT_EQ(row(0)->color, 0x0000FFu);
    // A row carries what its click needs: the frame id and genre joined by a colon, and the deck
    // that opened the menu.
    EXPECT_EQ(*row(1)->getColumnByName("ValueSpecifier"), "TCON:Rock");
    EXPECT_EQ(*row(1)->getColumnByName("Player"), "2");
    for (size_t i = 0; i < CID3v2Tag::id3v1Genres.size(); ++i) {
        EXPECT_EQ(*row(int(i) + 2)->getColumnByName("Text"), CID3v2Tag::id3v1Genres[i]);
        EXPECT_EQ(row(int(i) + 2)->color, 0u);
    }
    // "Rock" is both a skin genre and an ID3v1 genre: the last one is bold and selected.
    const int id3Rock = int(std::find(CID3v2Tag::id3v1Genres.begin(), CID3v2Tag::id3v1Genres.end(), "Rock") -
                            CID3v2Tag::id3v1Genres.begin());
    // The two skin genres come first, hence the offset. With "Rock" at its standard ID3v1 number
    // 17 this is row 19, not the skin's row 1.
    EXPECT_EQ(list->boldItem, 2 + id3Rock);
    ASSERT_EQ(list->getNbSelectedItems(), 1);
    EXPECT_EQ(list->getSelectedItem(0), row(2 + id3Rock));
    // Picking a row sets the genre.
    ui->handleItemClick(popup->getObject("list"), {0}, SKINBUTTON_LEFT, 0);
    EXPECT_EQ(field("TCON"), "House");
}

TEST_F(WindowValuesTest, EditedTitleIsInTheFileAfterTheQuit) {
    const std::string path = song("edit.mp3", {{"TIT2", "Old"}, {"TPE1", "Artist"}});
    app->WRITETAGS = true;
    press("opentageditor", path, 0);
    const std::string tit2 = "TIT2";
    // The last two bytes are an accented letter in UTF-8, so the text encoding is tested along
    // with the write.
    ui->setValueStr(kTagEditField, &tit2, 0, "Nouveau titre \xC3\xA9");
    // The interface still points to the application, so nothing below may use it.
    app.reset(); // the quit writes edited tags
    EXPECT_EQ(mutagenFrame(path, "TIT2"), "Nouveau titre \xC3\xA9");
    // A frame that was not edited must survive the write.
    EXPECT_EQ(mutagenFrame(path, "TPE1"), "Artist");
}

TEST_F(WindowValuesTest, QuitAsksOnlyWhileADeckIsHeard) {
    putOnDeck(1, song("q.mp3", {}));
    VellmixPlayer* deck = app->decks[1];
    // Each of the other rows changes just one thing from "playing and heard", so each condition is
    // shown to suppress the question by itself.
    struct Case {
        const char* name;
        bool playing;
        double volume;
        int side;           // crossfader side of the deck
        const char* specifier;
        bool warn;
        bool asks;
    } cases[] = {
        {"stopped", false, 1, 0, "", true, false},
        {"playing and heard", true, 1, 0, "", true, true},
        {"volume at 0", true, 0, 0, "", true, false},
        {"crossfader away from its side", true, 1, 1, "", true, false},
        {"force", true, 1, 0, "force", true, false},
        {"setting off", true, 1, 0, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the dialogs and any pending quit request, so that one case can't answer for the
        // next.
        ui->dialogs.clear();
        ui->takeQuitRequest();
        deck->player->setParameter(PLAYERPARAM_PLAYING, c.playing ? 1.0 : 0.0);
        deck->setVolume(c.volume, 0);
        deck->setCrossfaderSide(c.side);
        // A deck on side 1 is silent here, while one on side 0 is still heard.
        app->setCrossfader(1.0, false); // all the way to side 2
        app->WARNWHENLOADINGTRACK = c.warn;
        press("quit", c.specifier, 0);
        // Exactly one outcome is allowed: a quit request or a question.
        EXPECT_EQ(ui->takeQuitRequest(), !c.asks);
        ASSERT_EQ(ui->dialogs.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(ui->dialogs[0].value, SKINVALUE_QUIT);
            // This is the specifier that the "force" row shows to quit without asking.
            EXPECT_EQ(ui->dialogs[0].action, "force");
            EXPECT_EQ(ui->dialogs[0].message, "A song is still playing, are you sure you want to quit?");
        }
    }
}

TEST_F(WindowValuesTest, EffectWindowsOpenUnderTheDecksAndCloseTogether) {
    // Window 0 qualifies on both grounds, 1 by the player count alone, 2 by its open deck window
    // alone, and 3 on neither.
    skin->players = 2;
    player->states[0].shown = true;
    player->states[0].posX = 10;
    player->states[0].posY = 20;
    player->states[2].shown = true;
    player->states[2].posX = 500;
    player->states[2].posY = 40;
    press("button_showfx", "", 0);
    EXPECT_TRUE(shown(fx, 0));
    EXPECT_TRUE(shown(fx, 1)) << "below the skin's player count";
    EXPECT_TRUE(shown(fx, 2)) << "its deck window is open";
    EXPECT_FALSE(shown(fx, 3));
    EXPECT_EQ(fx->states[0].posX, 10);
    EXPECT_EQ(fx->states[0].posY, 320);
    EXPECT_EQ(fx->states[2].posX, 500);
    EXPECT_EQ(fx->states[2].posY, 340);
    EXPECT_TRUE(flag(kShowFx, "", 2));
    press("button_showfx", "", 0);
    // The second press also closes window 2, which lies beyond the player count.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(shown(fx, i)) << i;
}

TEST_F(WindowValuesTest, WindowButtonsToggleTheNamedInstance) {
    // A specifier names the instance and wins over the deck: "3" pressed for deck 0 opens instance
    // 3. Without one, the deck's own instance opens.
    struct Case {
        const char* value;
        const char* specifier;
        int player;
        const char* window;
        int instance;
    } cases[] = {
        {"showdeck", "3", 0, "player", 3},       {"showdeck", "", 2, "player", 2},
        {"button_showfxonedeck", "1", 3, "fx", 1}, {"button_showpl", "", 1, "playlist", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + std::string(" ") + c.specifier);
        SkinWindow* w = skin->getWindow(c.window);
        const int code = ui->getValue(c.value);
        press(c.value, c.specifier, c.player);
        EXPECT_TRUE(shown(w, c.instance));
        EXPECT_TRUE(flag(code, c.specifier, c.player));
        for (int i = 0; i < 4; ++i)
            if (i != c.instance) EXPECT_FALSE(shown(w, i)) << i;
        // Closing again is part of the test and also leaves the window clean for the next case,
        // since two cases share the deck window.
        press(c.value, c.specifier, c.player);
        EXPECT_FALSE(shown(w, c.instance));
        EXPECT_FALSE(flag(code, c.specifier, c.player));
    }
    EXPECT_EQ(ui->getValue("button_showdeck"), kShowDeck);
    EXPECT_EQ(ui->getValue("button_showpl"), kShowPlaylist);
    EXPECT_EQ(ui->getValue("button_showfxonedeck"), kShowFxOneDeck);
}

TEST_F(WindowValuesTest, TabButtonIsLitForAConnectedControllersTab) {
    const std::string mapping = "<DEVICE><NAME>Tab Box</NAME><TYPE>midi</TYPE><tabs>"
                                "<tab><name>pads</name></tab><tab><name>loops</name></tab></tabs></DEVICE>";
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Tab Box.xml", mapping));
    // The assignment and the mapping file must both be in place before the controllers are
    // connected.
    app->controllerAssignments = {{"Tab Box", "0", 0, "Tab Box.xml"}};
    app->connectHIDs();
    ASSERT_EQ(app->controllers.size(), 1u);
    HIDDevice* device = app->controllers[0];
    EXPECT_FALSE(flag(SKINVALUE_TABSELECT, "", 1));
    EXPECT_FALSE(flag(SKINVALUE_TABSELECT, "loops", 1));
    device->selectTab("loops", 1);
    EXPECT_TRUE(flag(SKINVALUE_TABSELECT, "loops", 1)) << "the skin has no such tab; the controller shows it";
    EXPECT_TRUE(flag(SKINVALUE_TABSELECTTEMPORARY, "loops", 1));
    // The selected tab is kept for each deck, so deck 2 stays unlit.
    EXPECT_FALSE(flag(SKINVALUE_TABSELECT, "loops", 2));
    // A tab button's press selects the tab on the controller for its deck.
    press("tabselect", "pads", 1);
    EXPECT_TRUE(device->isActiveTab("pads", 1, false));
    EXPECT_TRUE(flag(SKINVALUE_TABSELECT, "pads", 1));
    // "pads" is still the selected tab for deck 1 at this point, so only the lost connection can
    // turn the light off.
    device->disconnect();
    EXPECT_FALSE(flag(SKINVALUE_TABSELECT, "pads", 1)) << "a disconnected controller lights nothing";
}

} // namespace
