// The keyboard commands of value 230 through the click frame: the command
// table (what press and release do for every word), the specifier parsing,
// the list commands on a temporary folder (with the colour word read back by
// mutagen), and the deck commands on the real decks.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "modTools.h"
#include "PlatformIndependent.h"
#include "SkinColor.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinValuesTestUtil.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"

using namespace skinvalues;

namespace {

// Records the clicks and setters a command makes and the songs it loads;
// clicks go on to the values only when passClicks is set. A recalled cue
// point becomes the deck's main cue point, as on the real deck.
class KeyInterface : public DeckDoubleInterface {
public:
    using DeckDoubleInterface::DeckDoubleInterface;
    bool passClicks = false;
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button) override {
        calls.push_back("click " + std::to_string(value) + " " + (specifier ? *specifier : "") + (up ? " up" : " down"));
        if (passClicks) DeckDoubleInterface::handleMouseClickSimple(value, specifier, player, up, button);
    }
    void setValueDbl(int value, const std::string* s, int player, double v) override {
        calls.push_back("set " + std::to_string(value) + " " + (s ? *s : ""));
        DeckDoubleInterface::setValueDbl(value, s, player, v);
    }
    void setValueDblRelative(int value, const std::string* s, int player, double v) override {
        calls.push_back("rel " + std::to_string(value) + " " + (s ? *s : ""));
        DeckDoubleInterface::setValueDblRelative(value, s, player, v);
    }
    void keyboardLoadSong(int deck, const std::string& path) override {
        calls.push_back("load " + std::to_string(deck) + " " + getFileName(path));
    }
    void deckRetrieveCuePoint(int deck, int n, bool aligned) override {
        DeckDoubleInterface::deckRetrieveCuePoint(deck, n, aligned);
        app->decks[deck]->cuePoint = app->decks[deck]->cuePoints[size_t(n - 1)].position;
    }
};

// Playlists are folders of the test (the database's playlist loader is not
// part of this build); everything else comes from the tag database.
class ListSource : public BrowserFolderSource {
public:
    explicit ListSource(TagCache* cache) : cache(cache), disk(cache) {}
    ~ListSource() override {
        for (auto& entry : lists) delete entry.second;
    }
    TagCacheDirectory* getFolder(const std::string& path, bool background, bool priority, bool force,
                                 int mode) override {
        if (!isRightCI(path, ".m3u")) return disk.getFolder(path, background, priority, force, mode);
        TagCacheDirectory*& folder = lists[path];
        if (!folder) {
            folder = new TagCacheDirectory(path, cache->getDBForFolder(path), cache, true, false, true);
            folder->ownsTags = false;
            folder->progress = 1.0;
            folder->loaded = true;
        }
        return folder;
    }
    TagCache* cache;
    TagCacheFolderSource disk;
    std::map<std::string, TagCacheDirectory*> lists;
};

class KeyboardCommands : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        Player::sml_separateLoadingThread = false;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<KeyInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        main = addWindow(skin.get(), "main", object(0, "key", "button", "keyboard"));
        source = std::make_unique<ListSource>(app->tagCache);
        app->browserFolders = source.get();
    }
    void TearDown() override {
        for (int b = 0; b < Vellmix::kNbDecks; ++b)
            app->fileListBox[b] = app->playlistListBox[b] = app->folderListBox[b] = nullptr;
        app->activeListBox = nullptr;
        boxes.clear();
        app->browserFolders = nullptr;
        source.reset();
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    // A press or release of the key with the specifier; the calls it made.
    std::string key(const std::string& specifier, bool up, int player = 0) {
        ui->calls.clear();
        SkinObject* o = main->getObject("key");
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, up);
        std::string out;
        for (const std::string& c : ui->calls) out += (out.empty() ? "" : "; ") + c;
        return out;
    }
    void push(const std::string& specifier, int player = 0) {
        key(specifier, false, player);
        key(specifier, true, player);
    }

    // A song list of rows with a "FileName" column (and the tag when given).
    SkinListBox* songList(std::vector<std::string> names, std::vector<CID3v2Tag*> tags = {}) {
        boxes.push_back(std::make_unique<SkinListBox>(ui.get(), nullptr, nullptr));
        SkinListBox* box = boxes.back().get();
        box->setColumns({"FileName"});
        for (size_t i = 0; i < names.size(); ++i) box->addRow({names[i]}, i < tags.size() ? tags[i] : nullptr);
        return box;
    }
    static void select(SkinListBox* box, std::initializer_list<unsigned> rows) {
        bool add = false;
        for (unsigned r : rows) {
            box->selectItem(box->getRow(r), add);
            add = true;
        }
    }
    std::string waitList() const { return app->playlistsFolder + "/waitlist.m3u"; }

    std::unique_ptr<Vellmix> app;
    std::unique_ptr<KeyInterface> ui;
    std::unique_ptr<Skin> skin;
    std::unique_ptr<ListSource> source;
    std::vector<std::unique_ptr<SkinListBox>> boxes;
    SkinWindow* main = nullptr;
};

// Every command word with the number 2 for player 0 on an empty program (no
// lists, no cue points, no song): the clicks, setters and deck calls of the
// press and of the release. Commands whose effect is on state are checked
// below; here their rows show that the second group does nothing on release.
TEST_F(KeyboardCommands, EveryWordOnPressAndRelease) {
    struct Row {
        const char* word;
        const char* press;
        const char* release;
    };
    const char* none = "";
    const Row rows[] = {
        {"play", "click 46 2 down", "click 46 2 up"},
        {"pause", "click 47 2 down", "click 47 2 up"},
        {"stop", "click 48 2 down", "click 48 2 up"},
        {"playfromstart", "setposition 0 0; click 46 2 down", "setposition 0 0; click 46 2 up"},
        {"pitch_up", "click 78 2 down", "click 78 2 up"},
        {"pitch_down", "click 79 2 down", "click 79 2 up"},
        {"pitch_equal", "click 141 2 down", "click 141 2 up"},
        {"pitch_zero", "click 77 2 down", "click 77 2 up"},
        {"ud_pitch_bend_down_fixed", "click 81 2 fixed down", "click 81 2 fixed up"},
        {"ud_pitch_bend_up_fixed", "click 80 2 fixed down", "click 80 2 fixed up"},
        {"ud_pitch_bend_down", "click 81 2 down", "click 81 2 up"},
        {"ud_pitch_bend_up", "click 80 2 down", "click 80 2 up"},
        {"ud_pitch_reversed", "pitchmode 0 7 0 0 0", "pitchmode 0 0 0 0 0"},
        {"ud_pitch_fastforward", "pitchmode 0 1 150 0 0", "pitchmode 0 0 0 0 0"},
        {"cue_left", "click 81 2 fixed down", "click 81 2 fixed up"},
        {"cue_right", "click 80 2 fixed down", "click 80 2 fixed up"},
        {"cue_prev", none, none},
        {"cue_next", none, none},
        {"loop_startstop", "click 107 2 down", "click 107 2 up"},
        {"loop_setout", "click 115 2 down", "click 115 2 up"},
        {"loop_setoutbeats", "click 115 beats down", "click 115 beats up"},
        {"loop_setin", "click 114 2 down", "click 114 2 up"},
        {"ud_loopreversed", "pitchmode 0 7 0 0 0", "pitchmode 0 0 0 0 0"},
        {"ud_loop_quick", none, none},
        {"ud_volume_cut", none, none},
        {"popupmenu_scrolldown", none, none},
        {"popupmenu_scrollup", none, none},
        {"pl_active_scrolldown", none, none},
        {"pl_active_scrollup", none, none},
        {"plbrowsefolders_scrolldown", none, none},
        {"plbrowsefolders_scrollup", none, none},
        {"pitch_backspin", "pitchmode 0 8 3000 0 0", none},
        {"gain_up", "set 123 amp_set", none},
        {"gain_down", "set 123 amp_set", none},
        {"fx_eq_low_down", "rel 123 eq_low; set 123 eq_low", none},
        {"fx_eq_low_up", "rel 123 eq_low; set 123 eq_low", none},
        {"fx_eq_mid_down", "rel 123 eq_mid; set 123 eq_mid", none},
        {"fx_eq_mid_up", "rel 123 eq_mid; set 123 eq_mid", none},
        {"fx_eq_high_down", "rel 123 eq_high; set 123 eq_high", none},
        {"fx_eq_high_up", "rel 123 eq_high; set 123 eq_high", none},
        {"loop_stop", none, none},
        {"loop_setlength", none, none},
        {"fade_right_full", "rel 63 2; set 63 2", none},
        {"fade_left_full", "rel 63 2; set 63 2", none},
        {"fade_center", "rel 63 2; set 63 2", none},
        {"fade_right", "rel 63 2; set 63 2", none},
        {"fade_left", "rel 63 2; set 63 2", none},
        {"mainvolume_up", "rel 56 2; set 56 2", none},
        {"mainvolume_down", "rel 56 2; set 56 2", none},
        {"mainvolume_zero", "rel 56 2; set 56 2", none},
        {"mixnow", none, none},
        {"popupmenu_select", none, none},
        {"focussearchfield", none, none},
        {"opensearchwindow", none, none},
        {"pl_active_switch", none, none},
        {"pl_active_load", none, none},
        {"pl_active_select", none, none},
        {"plbrowse_load", none, none},
        {"plbrowse_loadright", none, none},
        {"plbrowse_loadleft", none, none},
        {"plbrowse_loadfree", none, none},
        {"plbrowsefolders_select", none, none},
        {"pl_addfavouritefolder", "click 221  down", none},
        {"pl_waitlist", none, none},
        {"pl_waitlist_add", none, none},
        {"pl_playlist_add", none, none},
        {"pl_waitlist_remove", none, none},
        {"pl_edit", none, none},
        {"pl_previewtrack", none, none},
        {"pl_previewtrack_stop", none, none},
        {"pl_previewtrack_ff", none, none},
        {"pl_previewtrack_rew", none, none},
        {"pl_settrackcolor", none, none},
        {"loadnext", none, none},
        {"loadprevious", none, none},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        EXPECT_EQ(key(std::string(r.word) + " 2", false), r.press);
        EXPECT_EQ(key(std::string(r.word) + " 2", true), r.release);
    }
    // Words are compared exactly; an unknown one does nothing.
    for (const char* word : {"Play 2", "play_ 2", "", " play", "jump 2"}) EXPECT_EQ(key(word, false), "") << word;
    // Release-only group commands change no state on release either.
    app->decks[0]->loopLength = 4;
    key("loop_setlength 8", true);
    EXPECT_EQ(app->decks[0]->loopLength, 4);
    app->crossfaderTarget = 0.2;
    key("mixnow", true);
    EXPECT_EQ(app->getCrossfader(true), 0.2);
}

TEST_F(KeyboardCommands, SpecifierSplitsAtSingleBlanks) {
    EXPECT_EQ(key("play 2", false), "click 46 2 down");
    EXPECT_EQ(key("play  2", false), "click 46  down");  // two blanks: an empty second word
    EXPECT_EQ(key("play 2 7", false), "click 46 2 down"); // a third word is ignored
    EXPECT_EQ(key("play 3", false, 1), "click 46 3 down");
    EXPECT_EQ(key("pitch_backspin 50", false), "pitchmode 0 8 3000 0 0");
    EXPECT_EQ(key("pitch_backspin 1500", false), "pitchmode 0 8 1500 0 0");
    EXPECT_EQ(key("pitch_backspin 100", false), "pitchmode 0 8 100 0 0");

    // Without a number the steps add 0; the equaliser steps 0.25.
    const std::string amp = "amp_set", low = "eq_low";
    ui->setValueDbl(123, &amp, 0, 0.7);
    const double gain = ui->getValueDbl(123, &amp, 0);
    key("gain_up", false);
    EXPECT_DOUBLE_EQ(ui->getValueDbl(123, &amp, 0), gain);
    key("gain_up 0.1", false);
    EXPECT_NEAR(ui->getValueDbl(123, &amp, 0), gain + 0.1, 1e-6);
    ui->setValueDblRelative(123, &low, 0, 0.5);
    key("fx_eq_low_up", false);
    EXPECT_NEAR(ui->getValueDblRelative(123, &low, 0), 0.75, 1e-9);
    key("fx_eq_low_down 0.5", false);
    EXPECT_NEAR(ui->getValueDblRelative(123, &low, 0), 0.25, 1e-9);
}

TEST_F(KeyboardCommands, LoadsFromTheFileBox) {
    SkinListBox* files = songList({"/m/a.mp3", "/m/b.mp3"});
    app->fileListBox[0] = files;
    select(files, {1});
    EXPECT_EQ(key("plbrowse_load", false, 2), "load 2 b.mp3"); // browser 0's box for player 2
    EXPECT_EQ(key("plbrowse_load 0", false, 2), "load 2 b.mp3");
    EXPECT_EQ(key("plbrowse_load 3", false, 2), "load 3 b.mp3");
    EXPECT_EQ(key("plbrowse_load 4", false, 2), "load 2 b.mp3");
    EXPECT_EQ(key("plbrowse_loadright", false), "load 1 b.mp3");
    EXPECT_EQ(key("plbrowse_loadleft", false, 1), "load 0 b.mp3");

    // Free deck: both first decks loaded and playing: nothing; 5: nothing;
    // -1: the player's deck; 2: deck 2.
    ASSERT_TRUE(vxtest::requireTool("sox"));
    const std::string tone = dir.file("tone.wav");
    makeTone(tone, 440, 0.25, 12, 8000);
    std::vector<int16_t> buffers[2];
    auto fakeSong = [&](int d, bool playing) {
        if (!app->decks[d]->player) putSongOnDeck(app->decks[d], tone, &buffers[d]);
        app->decks[d]->player->setParameter(PLAYERPARAM_PLAYING, playing ? 1.0 : 0.0);
    };
    EXPECT_EQ(key("plbrowse_loadfree", false, 3), "load 0 b.mp3");
    fakeSong(0, true);
    EXPECT_EQ(key("plbrowse_loadfree", false, 3), "load 1 b.mp3");
    fakeSong(1, false);
    EXPECT_EQ(key("plbrowse_loadfree", false, 3), "load 1 b.mp3");
    fakeSong(1, true);
    EXPECT_EQ(key("plbrowse_loadfree", false, 3), "");
    EXPECT_EQ(key("plbrowse_loadfree 5", false, 3), "");
    EXPECT_EQ(key("plbrowse_loadfree -1", false, 3), "load 3 b.mp3");
    EXPECT_EQ(key("plbrowse_loadfree 2", false, 3), "load 2 b.mp3");

    // Nothing selected: nothing loaded.
    files->selectItem(nullptr, false);
    EXPECT_EQ(key("plbrowse_load", false), "");
}

TEST_F(KeyboardCommands, WaitListToggleAndEdits) {
    const std::string music = dir.path() + "/Music/";
    makeDirectory(music);
    app->changeFolder(0, music);
    key("pl_waitlist", false);
    EXPECT_EQ(app->CURRENTFOLDER[0], waitList());
    EXPECT_TRUE(FileExist(waitList())); // made empty when missing
    key("pl_waitlist", false);
    EXPECT_EQ(app->CURRENTFOLDER[0], music);

    // Adding the selected songs of the active song list, then removing one.
    CID3v2Tag a, b, c;
    a.path = music + "a.mp3";
    b.path = music + "b.mp3";
    c.path = music + "c.mp3";
    SkinListBox* files = songList({"a.mp3", "b.mp3", "c.mp3"}, {&a, &b, &c});
    app->fileListBox[0] = files;
    app->activeListBox = files;
    select(files, {0, 2});
    key("pl_waitlist_add", false);
    TagCacheDirectory* list = source->getFolder(waitList(), false, true, false, 0);
    ASSERT_EQ(list->getNbTags(), 2u);
    // The list holds the songs' shared tags (their folders' entries), never
    // the rows' own: those of a search go with the search.
    EXPECT_EQ(list->getTag(0), app->tagCache->getTagByFilename(a.path));
    EXPECT_EQ(list->getTag(1), app->tagCache->getTagByFilename(c.path));
    select(files, {0});
    key("pl_waitlist_remove", false);
    ASSERT_EQ(list->getNbTags(), 1u);
    EXPECT_EQ(list->getTag(0)->path, c.path);

    // A list that does not hold songs adds nothing.
    SkinListBox* folders = songList({"x"}, {&b});
    app->folderListBox[0] = folders;
    app->activeListBox = folders;
    select(folders, {0});
    key("pl_waitlist_add", false);
    EXPECT_EQ(list->getNbTags(), 1u);
}

TEST_F(KeyboardCommands, TrackColourIsWrittenToTheSongFile) {
    ASSERT_TRUE(vxtest::requireTool("ffmpeg"));
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-id3v2_version", "3",
                               "-metadata", "title=T", song}));
    for (const char* name : {"Red", "Blue"}) {
        SkinColor* colour = new SkinColor();
        colour->name = name;
        colour->color = name[0] == 'R' ? 0x0000FF : 0xFF0000;
        skin->songColors.push_back(colour);
    }
    CID3v2Tag tag;
    tag.path = song;
    SkinListBox* files = songList({"song.mp3"}, {&tag});
    app->fileListBox[0] = files;
    app->activeListBox = files;
    select(files, {0});
    SkinListItem* row = files->getRow(0);
    auto colourInFile = [&] {
        // The tag the program edits, written as the quit writes it.
        CID3v2Tag* edited = app->getTagForEditing(song);
        EXPECT_TRUE(edited && edited->writeToID3v2(song));
        return vxtest::run({vxtest::python(), "-c",
                            "import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                            "print(t['TXXX:Color'].text[0] if 'TXXX:Color' in t else '-')",
                            song})
            .out;
    };

    key("pl_settrackcolor 3", false);
    EXPECT_EQ(row->color, 0xFF0000u);
    EXPECT_EQ(colourInFile(), "Blue\n");
    key("pl_settrackcolor 2", false);
    EXPECT_EQ(row->color, 0x0000FFu);
    EXPECT_EQ(colourInFile(), "Red\n");
    key("pl_settrackcolor 4", false); // past the skin's colours: nothing
    EXPECT_EQ(row->color, 0x0000FFu);
    EXPECT_EQ(colourInFile(), "Red\n");
    key("pl_settrackcolor 1", false);
    EXPECT_EQ(row->color, 0u);
    EXPECT_EQ(colourInFile(), "-\n");
}

TEST_F(KeyboardCommands, SearchFieldFocusGoesToTheLastOneMet) {
    auto field = [](int x, const char* name) {
        return object(x, name, "textbox", "searchfield");
    };
    SkinWindow* first = addWindow(skin.get(), "first", field(0, "s1") + field(40, "s2"));
    addWindow(skin.get(), "second", object(0, "other", "textbox", "keyboard"));
    key("focussearchfield", false);
    EXPECT_EQ(skin->focusWindow, first);
    EXPECT_EQ(first->focusObject[0], first->getObject("s2"));
}

TEST_F(KeyboardCommands, DeckCommands) {
    VellmixPlayer* deck = app->decks[0];
    // Volume cut: the release restores the volume of the first press.
    deck->setVolume(0.8, 0);
    key("ud_volume_cut", false);
    key("ud_volume_cut", false); // key repeat
    EXPECT_EQ(deck->getVolume(0), 0.0);
    key("ud_volume_cut", true);
    EXPECT_DOUBLE_EQ(deck->getVolume(0), 0.8);

    // The master volume moves by the number.
    app->setVolumeMaster(0.5);
    key("mainvolume_up 0.1", false);
    EXPECT_NEAR(app->getVolumeMaster(), 0.6, 1e-9);
    key("mainvolume_up", false);
    EXPECT_NEAR(app->getVolumeMaster(), 0.6, 1e-9);
    key("mainvolume_down 0.2", false);
    EXPECT_NEAR(app->getVolumeMaster(), 0.4, 1e-9);
    key("mainvolume_zero", false);
    EXPECT_EQ(app->getVolumeMaster(), 0.0);

    // Mix now glides to the other side and starts its first deck only.
    ASSERT_TRUE(vxtest::requireTool("sox"));
    const std::string tone = dir.file("tone.wav");
    makeTone(tone, 440, 0.25, 2, 8000);
    std::vector<int16_t> buffers[4];
    for (int d = 0; d < 4; ++d) putSongOnDeck(app->decks[d], tone, &buffers[d]);
    for (int d = 0; d < 4; ++d) app->decks[d]->crossfaderSide = d % 2 ? 2 : 1;
    app->crossfaderTarget = 0.5;
    key("mixnow", false);
    EXPECT_EQ(app->getCrossfader(true), 1.0);
    EXPECT_TRUE(app->autoStopPending);
    EXPECT_GT(app->decks[1]->getParam(PLAYERPARAM_PLAYING, 0), 0.5);
    EXPECT_LT(app->decks[3]->getParam(PLAYERPARAM_PLAYING, 0), 0.5);
    key("mixnow", false);
    EXPECT_EQ(app->getCrossfader(true), 0.0);
    EXPECT_GT(app->decks[0]->getParam(PLAYERPARAM_PLAYING, 0), 0.5);
    EXPECT_LT(app->decks[2]->getParam(PLAYERPARAM_PLAYING, 0), 0.5);
}

TEST_F(KeyboardCommands, CueStepsWalkTheValidCuePointsByPosition) {
    ui->passClicks = true;
    VellmixPlayer* deck = app->decks[0];
    // Numbers 1 to 4 with 3 empty; by position: 2 (1 s), 4 (2 s), 1 (5 s).
    deck->cuePoints.resize(4);
    for (auto [n, ms] : {std::pair{1, 5000.0}, {2, 1000.0}, {4, 2000.0}}) {
        deck->cuePoints[size_t(n - 1)].position = ms;
        deck->cuePoints[size_t(n - 1)].valid = true;
    }
    auto step = [&](const char* word) {
        const std::string pressed = key(word, false);
        key(word, true);
        const size_t at = pressed.find("retrieve");
        return at == std::string::npos ? std::string("none") : pressed.substr(at, pressed.find(';', at) - at);
    };
    ui->position[0] = 0;
    EXPECT_EQ(step("cue_next"), "retrieve 0 2");
    EXPECT_EQ(step("cue_next"), "retrieve 0 4");
    EXPECT_EQ(step("cue_next"), "retrieve 0 1");
    EXPECT_EQ(step("cue_next"), "none");
    EXPECT_EQ(step("cue_prev"), "retrieve 0 4");
    EXPECT_EQ(step("cue_prev"), "retrieve 0 2");
    EXPECT_EQ(step("cue_prev"), "none");
    // Away from a cue point the play position is the reference.
    deck->cuePoint = 0;
    ui->position[0] = 3000;
    EXPECT_EQ(step("cue_prev"), "retrieve 0 4");
    deck->cuePoint = 0;
    EXPECT_EQ(step("cue_next"), "retrieve 0 1");
}

} // namespace

namespace {

// The shipped keyboard mapping assigned to the keyboard controller (the
// setting the options window changes): keys reach value 230 with the
// command of their page; the modifier keys hold their pages while down.
TEST_F(KeyboardCommands, ShippedMappingDrivesTheCommands) {
    app->controllerAssignments = {{"Keyboard", "0", 0, "Keyboard Commands.xml"}};
    app->connectHIDs();
    ASSERT_NE(app->keyboardController, nullptr);
    ui->passClicks = true;
    auto keys = [&](std::initializer_list<std::pair<const char*, bool>> presses) {
        ui->calls.clear();
        for (auto [name, down] : presses) app->handleControllerKey(name, down);
        std::vector<std::string> out;
        for (const std::string& c : ui->calls)
            if (c.rfind("click 230", 0) != 0) out.push_back(c);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keys({{"q", true}}), (V{"click 46  down", "playpause 0"}));
    EXPECT_EQ(keys({{"u", true}}), (V{"click 46  down", "playpause 1"}));
    EXPECT_EQ(keys({{"F1", true}, {"F1", false}}), (V{"click 81  down", "click 81  up"}));
    EXPECT_EQ(keys({{"SHIFT", true}, {"q", true}, {"q", false}}), (V{"pitchmode 0 8 3000 0 0"}));
    EXPECT_EQ(keys({{"SHIFT", false}, {"x", true}}), (V{"click 77  down"}));

}

} // namespace
