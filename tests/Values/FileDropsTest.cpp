// Files dropped on skin objects, on the real application object with its tag
// database, list fills, decks and sampler, over a temporary music folder of
// sox-made songs: mapping and timecode-table installs (copies checked with
// cmp and xmllint), songs and playlists dropped on the browser's lists, a
// list reordered by a drag, and drop boxes loading decks and sampler slots
// (a deck's song dragged to another deck continues there).
#include "VellmixTestUtil.h"
#include "DeckToneUtil.h"

#include "DesktopDoubles.h"
#include "ID3v2Tag.h"
#include "VellmixBrowser.h"
#include "Player.h"
#include "PlatformIndependent.h"
#include "Sampler.h"
#include "Skin.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TrackLoading.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Builds the skin text of one object, 100 wide and 300 high at the top of its window. The caller
// picks x so that neighbours do not overlap (0, 100, 200, 300). The strings go in unescaped, so a
// name or value holding an angle bracket or an ampersand would break the markup.
std::string object(int x, const std::string& name, const std::string& type, const std::string& value,
                   const std::string& extra = "") {
    return "<object><name>" + name + "</name><type>" + type + "</type><value>" + value + "</value>" + extra +
           "<position><x>" + std::to_string(x) + "</x><y>0</y><width>100</width><height>300</height></position>"
           "</object>";
}

class FileDropsTest : public vellmixtest::HomeFixture {
protected:
    // The base SetUp has to run first because home is read right after it. Both folder paths end
    // in a slash, since the tests append file names directly. The songs are written before the
    // application is made, so the music folder is complete when its file list fills.
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        music = home + "/Music/";
        drops = home + "/Drops/";
        makeDirectory(music);
        makeDirectory(drops);
        for (const char* title : {"Alpha", "Bravo", "Charlie"}) song(music + title + ".wav");
        // Delta and Echo lie outside the music folder, so the file list starts with exactly three
        // rows and a test can tell a dropped song from one that was there.
        for (const char* title : {"Delta", "Echo"}) song(drops + title + ".wav");
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        lists = addWindow("playlist", object(0, "files", "listbox", "files", "<player>0</player>") +
                                          object(100, "playlist", "listbox", "playlist", "<player>0</player>") +
                                          object(200, "folders", "listbox", "foldersandcases", "<player>0</player>"));
        // The drop boxes differ by player and specifier alone: box0 and box1 stand for decks 0 and
        // 1, while slot3 carries the Sampler specifier and so means sampler slot 3, not deck 3.
        decks = addWindow("decks", object(0, "box0", "button", "dropbox", "<player>0</player>") +
                                       object(100, "box1", "button", "dropbox", "<player>1</player>") +
                                       object(200, "slot3", "button", "dropbox",
                                              "<player>3</player><valuespecifier>Sampler</valuespecifier>") +
                                       object(300, "drag0", "button", "songtitle",
                                              "<player>0</player><left-action>dragtrack</left-action>"));
        app->skinReady = true;
        for (const char* name : {"files", "playlist", "folders"}) ASSERT_TRUE(ui->getListBox(list(name))) << name;
        // Waits until Alpha, Bravo and Charlie are listed, so that later row counts start from a
        // known 3. On a time-out the assertion ends SetUp and the test body is skipped.
        ASSERT_TRUE(frames([&] { return app->fileListBox[0]->getNbItems() == 3; }));
        desktop = std::make_unique<vxtest::DesktopDoubles>();
    }
    // TearDown runs even when SetUp stopped early, for instance without sox, hence the test of
    // app. The frames call waits for running list fills to settle. The application goes before the
    // skin and the interface it holds plain pointers to, and the skin before the interface it was
    // built on.
    void TearDown() override {
        if (app) frames([] { return true; });
        desktop.reset();
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    void song(const std::string& path) {
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "8000", "-c", "1", path, "synth", "0.2", "sine", "440"}));
    }
    // text is taken by value because the start position is put in front of it. The 1800 by 300
    // window leaves room for the objects, which reach x 400 at most. The new window goes into the
    // skin's list, and the fixture keeps just a plain pointer.
    SkinWindow* addWindow(const std::string& name, std::string text) {
        text = "<startposition_1><width>1800</width><height>300</height></startposition_1>" + text;
        SkinWindow* w = new SkinWindow(skin.get(), &text, name);
        skin->windows.push_back(w);
        return w;
    }
    SkinObject* list(const char* name) { return lists->getObject(name); }
    // Stands in for the drawing loop: about once a millisecond it lets the two lists follow their
    // loading, then tests the condition. It gives up after 20 seconds and returns false, so
    // callers must check the result.
    bool frames(const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            for (const char* name : {"files", "playlist"}) followBrowserListLoading(*ui, list(name));
            // A matching row count is not enough, because a fill may still be pending or running.
            // Waiting for the three flags too keeps a late fill from changing the rows while the
            // test reads them.
            if (done() && !app->fileListFilling && !app->fileListPending[0] && !app->playlistUpdateRunning)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void drop(SkinObject* target, const std::vector<std::string>& paths, float y = 1) {
        ui->handleFileDrop(target, 0, paths, target->rect->x1 + 5, y);
    }
    // The middle of a row of a list, in window units.
    float rowY(SkinListBox* box, int index) {
        // The lock covers layout and reading, so the row cannot move between them. The layout is
        // computed afresh because rows may have been added since. For a row from 40 to 60, an
        // offset of -20 and a list starting at y 0, the result is 50 - 20 + 0 = 30.
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        box->calculateItemPositions();
        SkinListItem* row = box->getRow(unsigned(index));
        return float(row->top + row->bottom) / 2 + box->offsetY + box->rect->y1;
    }
    std::vector<std::string> entries(TagCacheDirectory* folder) {
        std::vector<std::string> paths;
        // The paths are copied under the entry lock, so the count and the tags read by index
        // belong to the same state of the folder. Callers compare the copy after the lock is
        // released.
        TagCacheDirectory::EntryLock lock(folder->entryLock());
        for (unsigned i = 0; i < folder->getNbTags(); ++i) paths.push_back(folder->getTag(i)->path);
        return paths;
    }
    TagCacheDirectory* folderOf(const std::string& path) { return app->folderSource()->getFolder(path, false, true, false, 0); }
    // A playlist file of songs of the music folder, shown in browser 0's playlist list.
    TagCacheDirectory* showPlaylist(const std::string& name, const std::vector<std::string>& titles) {
        std::string text;
        for (const std::string& t : titles) text += music + t + ".wav\n";
        const std::string path = app->playlistsFolder + "/" + name;
        // ASSERT needs a function returning void, so this helper records failures with EXPECT and
        // goes on. The path is set before the update, which shows the playlist currently set for
        // browser 0.
        EXPECT_TRUE(vxtest::writeFile(path, text));
        app->CURRENTPLAYLIST[0] = path;
        app->updatePlaylist(0);
        EXPECT_TRUE(frames([&] { return app->playlistListBox[0]->getNbItems() == int(titles.size()); }));
        return folderOf(path);
    }

    std::string music, drops;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    std::unique_ptr<vxtest::DesktopDoubles> desktop;
    SkinWindow* lists = nullptr;
    SkinWindow* decks = nullptr;
};

const char* const kMapping =
    "<?xml version=\"1.0\"?>\n<DEVICE><NAME>Deck Pad</NAME><DESCRIPTOR><VENDOR>1</VENDOR></DESCRIPTOR></DEVICE>\n";

} // namespace

// ---- installs ----

TEST_F(FileDropsTest, MappingDropAsksToInstallOrOverwriteAndYesCopiesIt) {
    ASSERT_TRUE(vxtest::requireTool("cmp"));
    ASSERT_TRUE(vxtest::requireTool("xmllint"));
    const std::string mapping = drops + "Deck Pad.xml";
    const std::string installed = support() + "/devices/Deck Pad.xml";
    ASSERT_TRUE(vxtest::writeFile(mapping, kMapping));
    // Any object takes it, a song list as well as a drop box.
    drop(list("files"), {mapping, drops + "Delta.wav"});
    tSkinDialogRequest ask;
    ASSERT_TRUE(ui->takeDialogRequest(&ask));
    EXPECT_EQ(ask.kind, 0);
    EXPECT_EQ(ask.message, "Do you want to install this controller mapping? (Deck Pad.xml)");
    EXPECT_EQ(ask.value, 220);
    EXPECT_EQ(ask.specifier, mapping + "||" + installed);
    EXPECT_FALSE(isRegularFile(installed)) << "nothing before the answer";
    EXPECT_EQ(app->fileListBox[0]->getNbItems(), 3) << "the drop ends with the question";
    ui->handleInputBox("Yes");
    ASSERT_TRUE(isRegularFile(installed));
    EXPECT_TRUE(vxtest::runOk({"cmp", mapping, installed}));
    EXPECT_TRUE(vxtest::runOk({"xmllint", "--noout", installed}));

    // Installed once: the same name asks to overwrite.
    drop(decks->getObject("box1"), {mapping});
    ASSERT_TRUE(ui->takeDialogRequest(&ask));
    EXPECT_EQ(ask.message, "Do you want to overwrite this controller mapping? (Deck Pad.xml)");

    // A file that already lies in the support folder (any letter case) asks nothing.
    std::string inside = installed;
    // Just the letter case of the path changes here. The folder name must occur in the path, since
    // find would otherwise give npos and replace would throw. The 8 is the length of that name.
    inside.replace(inside.find("Qelm Oru"), 8, "QELM ORU");
    for (const std::string& path : {installed, inside}) {
        drop(list("files"), {path});
        EXPECT_FALSE(ui->takeDialogRequest(&ask)) << path;
    }
}

TEST_F(FileDropsTest, XmlDropsThatAreNoMappingInstallNothing) {
    // Answer 0 is Yes and 1 is No. The first case needs two answers, one for the question and one
    // for the note after it; the last expects no box and queues none.
    struct Case {
        const char* content;
        std::deque<int> answers;  // message box answers
        size_t boxes;             // message boxes shown
    } cases[] = {
        {"<skin><window/></skin>", {0, 0}, 2},        // Yes, then the note that it is not built
        {"<skin><window/></skin>", {1}, 1},           // No
        {"<playlist><device/></playlist>", {}, 0},    // a device without a descriptor
    };
    const std::string path = drops + "thing.xml";
    for (const Case& c : cases) {
        ASSERT_TRUE(vxtest::writeFile(path, c.content));
        // The double lives on through the loop, so its record is emptied for each case. Otherwise
        // the second case would count 2 + 1 = 3 boxes rather than 1.
        desktop->alerts.asked.clear();
        desktop->alerts.answers = c.answers;
        drop(list("playlist"), {path});
        tSkinDialogRequest ask;
        EXPECT_FALSE(ui->takeDialogRequest(&ask)) << c.content;
        ASSERT_EQ(desktop->alerts.asked.size(), c.boxes) << c.content;
        if (c.boxes > 0) {
            EXPECT_EQ(desktop->alerts.asked[0].title, "Install skin?");
        }
        if (c.boxes > 1) {
            EXPECT_EQ(desktop->alerts.asked[1].title, "Under construction");
        }
    }
    EXPECT_FALSE(isRegularFile(support() + "/skins/thing.xml"));
    EXPECT_FALSE(isRegularFile(support() + "/devices/thing.xml"));
}

TEST_F(FileDropsTest, TimecodeTablesInstallUnderTheirNamesAndOthersAreSkipped) {
    const std::string pinky = drops + "MSPinky.dat", other = drops + "other.dat", ours = drops + "VellmixVC.dat";
    for (const std::string& path : {pinky, other, ours}) ASSERT_TRUE(vxtest::writeFile(path, "table " + path));
    // Three answers serve the whole test: two boxes in the first drop and one in the second. The
    // unknown table asks nothing.
    desktop->alerts.answers = {0, 0, 0};
    drop(decks->getObject("box0"), {pinky, other, ours});
    const std::string folder = support() + "/vinylcontrol/";
    EXPECT_TRUE(vxtest::runOk({"cmp", pinky, folder + "mspinky.dat"}));
    EXPECT_TRUE(vxtest::runOk({"cmp", ours, folder + "vellmix_vc.dat"}));
    EXPECT_FALSE(isRegularFile(folder + "other.dat"));
    ASSERT_EQ(desktop->alerts.asked.size(), 2u);
    EXPECT_EQ(desktop->alerts.asked[0].title, "Installed VC plugin");
    EXPECT_EQ(desktop->alerts.asked[0].text, "mspinky.dat installed.");
    EXPECT_EQ(desktop->alerts.asked[1].text, "vellmix_vc.dat installed.");
    EXPECT_EQ(app->decks[0]->player, nullptr) << "the drop ends with the install";
    // The first path decides the kind: another table first still installs the known one.
    desktop->alerts.asked.clear();
    drop(decks->getObject("box0"), {other, pinky});
    ASSERT_EQ(desktop->alerts.asked.size(), 1u);
    EXPECT_EQ(desktop->alerts.asked[0].text, "mspinky.dat installed.");
}

// ---- lists ----

TEST_F(FileDropsTest, SongsDroppedOnAPlaylistRowArriveInOrderFromThere) {
    TagCacheDirectory* set = showPlaylist("set.m3u", {"Alpha", "Bravo", "Charlie"});
    SkinListBox* box = app->playlistListBox[0];
    // Row 2 is Charlie, so both songs go in before it, in the order of the drop.
    drop(list("playlist"), {drops + "Delta.wav", drops + "Echo.wav"}, rowY(box, 2));
    const std::vector<std::string> expected = {music + "Alpha.wav", music + "Bravo.wav", drops + "Delta.wav",
                                               drops + "Echo.wav", music + "Charlie.wav"};
    EXPECT_EQ(entries(set), expected);
    ASSERT_EQ(box->getNbItems(), 5);
    // The rows must point at the folder's own tags, not at equal copies, and stay in step with the
    // folder after the insertion.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(box->getRow(unsigned(i))->data, set->getTag(unsigned(i))) << i;
    // Below the last row: before the last row too; with no rows: appended.
    drop(list("playlist"), {music + "Alpha.wav"}, 299);
    // The list held Alpha, Bravo, Delta, Echo, Charlie. Inserting before the last row gives six
    // entries, with the new Alpha at index 4 and Charlie at 5. A song already in the list is taken
    // again.
    EXPECT_EQ(entries(set)[4], music + "Alpha.wav");
    TagCacheDirectory* empty = showPlaylist("empty.m3u", {});
    drop(list("playlist"), {drops + "Delta.wav", drops + "Echo.wav"}, 299);
    EXPECT_EQ(entries(empty), (std::vector<std::string>{drops + "Delta.wav", drops + "Echo.wav"}));
}

// Auto-mix has put the row's song on deck 1 as the next one: a song dropped
// onto that row takes its place on the deck.
TEST_F(FileDropsTest, SongDroppedOnTheNextSongsRowBecomesTheNextSong) {
    TagCacheDirectory* set = showPlaylist("set.m3u", {"Alpha", "Bravo", "Charlie"});
    app->autoPlayFolder = set->path;
    app->autoMix = true;
    VellmixPlayer* next = app->decks[1];
    next->loadSong(music + "Charlie.wav", false, false);
    ASSERT_NE(next->tag, nullptr);
    next->autoMixState = 1; // not prepared: stays
    drop(list("playlist"), {drops + "Delta.wav"}, rowY(app->playlistListBox[0], 2));
    EXPECT_EQ(next->tag->path, music + "Charlie.wav");
    // In state 2 the deck's song gets replaced. The earlier drop put Delta at row 2 and moved
    // Charlie to row 3, so that is the row to hit.
    next->autoMixState = 2;
    drop(list("playlist"), {drops + "Echo.wav"}, rowY(app->playlistListBox[0], 3)); // Charlie's row now
    EXPECT_EQ(next->tag->path, drops + "Echo.wav");
    app->autoMix = false;
}

TEST_F(FileDropsTest, DroppedPlaylistOpensInThePlaylistListAndAsTheFileListsFolder) {
    const std::string crate = drops + "crate.m3u";
    ASSERT_TRUE(vxtest::writeFile(crate, music + "Bravo.wav\n" + music + "Charlie.wav\n"));
    drop(list("playlist"), {crate});
    EXPECT_EQ(app->CURRENTPLAYLIST[0], crate);
    EXPECT_TRUE(frames([&] { return app->playlistListBox[0]->getNbItems() == 2; }));
    drop(list("files"), {crate});
    EXPECT_EQ(app->CURRENTFOLDER[0], crate);
    EXPECT_TRUE(frames([&] { return app->fileListBox[0]->getNbItems() == 2; }));
    // A song dropped on the file list joins the playlist it shows.
    drop(list("files"), {drops + "Delta.wav"}, rowY(app->fileListBox[0], 0));
    EXPECT_EQ(entries(folderOf(crate)).front(), drops + "Delta.wav");
}

TEST_F(FileDropsTest, SongsDroppedOnAFolderRowJoinOnlyAPlaylist) {
    const std::string crate = app->playlistsFolder + "/crate.m3u";
    ASSERT_TRUE(vxtest::writeFile(crate, music + "Alpha.wav\n"));
    SkinListBox* folders = app->folderListBox[0];
    // The rows are replaced by two known ones, so index 0 is a disk folder and index 1 a playlist
    // file. The second column holds the path that a drop on the row goes to.
    folders->clear();
    folders->addRow({"Music", music}, nullptr);
    folders->addRow({"crate", crate}, nullptr);
    const size_t before = entries(folderOf(music)).size();
    drop(list("folders"), {drops + "Delta.wav"}, rowY(folders, 0));
    EXPECT_EQ(entries(folderOf(music)).size(), before) << "a disk folder takes nothing";
    drop(list("folders"), {drops + "Delta.wav", drops + "Echo.wav"}, rowY(folders, 1));
    EXPECT_EQ(entries(folderOf(crate)),
              (std::vector<std::string>{music + "Alpha.wav", drops + "Delta.wav", drops + "Echo.wav"}));
    EXPECT_NE(app->CURRENTFOLDER[0], crate);
    // A playlist dropped on the folder list opens it.
    drop(list("folders"), {drops + "Delta.wav", crate}, 299);
    // The song comes first in that drop, so the playlist is found although it is the second path.
    EXPECT_EQ(app->CURRENTFOLDER[0], crate);
}

TEST_F(FileDropsTest, DraggingRowsWithinAListReordersIt) {
    TagCacheDirectory* set = showPlaylist("set.m3u", {"Alpha", "Bravo", "Charlie"});
    SkinListBox* box = app->playlistListBox[0];
    box->selectItem(box->getRow(0), false);
    ui->handleItemDragStart(list("playlist"), {0});
    ASSERT_TRUE(ui->dragging);
    drop(list("playlist"), {music + "Alpha.wav"}, rowY(box, 2));
    // Alpha leaves index 0 and lands after Charlie, on whose row it was dropped. A move down thus
    // ends behind the target row, while a new song goes in front of it.
    EXPECT_EQ(entries(set),
              (std::vector<std::string>{music + "Bravo.wav", music + "Charlie.wav", music + "Alpha.wav"}));
    ASSERT_EQ(box->getNbItems(), 3);
    EXPECT_EQ(box->getRow(2)->data, set->getTag(2));
    // Onto a selected row: nothing moves.
    drop(list("playlist"), {music + "Alpha.wav"}, rowY(box, 2));
    EXPECT_EQ(entries(set)[2], music + "Alpha.wav");
    // The same paths after the drag ended are a new drop: inserted.
    ui->dragging = false;
    drop(list("playlist"), {music + "Alpha.wav"}, rowY(box, 0));
    EXPECT_EQ(entries(set).size(), 4u);
}

// ---- drop boxes ----

TEST_F(FileDropsTest, DeckSongDraggedOntoAnotherDecksDropBoxContinuesThere) {
    const std::string track = drops + "long.wav";
    vellmixtest::makeTone(track, 440, 0.25, 8, 8000);
    VellmixPlayer* source = app->decks[0];
    VellmixPlayer* target = app->decks[1];
    ASSERT_TRUE(vellmixtest::loadSongDecoded(source, track));
    const double rate = source->getParam(4);
    // Parameters 13 and 15 are set 2 and 3 seconds into the song, and position 2500, in
    // milliseconds, lies halfway between them. The 8 second tone is long enough for both. Such
    // distinctive values let a copied state on the other deck be told from defaults.
    source->setParam(13, 2.0 * rate);
    source->setParam(15, 3.0 * rate);
    source->setParam(16, 1);
    source->setPosition(2500, false);
    source->setPitch(1.04, true);
    source->cuePoint = 1200;
    source->beatMarks = {100, 600};

    // The drag starts with a press on the deck's "dragtrack" object.
    SkinObject* handle = decks->getObject("drag0");
    decks->mouseDown(handle->rect->x1 + 5, 5, SKINBUTTON_LEFT, 0, 0);
    ASSERT_TRUE(ui->dragging);
    ASSERT_EQ(ui->dragPaths, std::vector<std::string>{track});

    // Onto its own deck's drop box: nothing.
    ASSERT_TRUE(trackLoading_Start());
    drop(decks->getObject("box0"), {track});
    EXPECT_NEAR(source->getPosition(), 2500, 1);
    EXPECT_EQ(target->player, nullptr);

    drop(decks->getObject("box1"), {track});
    trackLoading_Stop();
    ASSERT_NE(target->tag, nullptr);
    EXPECT_EQ(target->tag->path, track);
    EXPECT_NEAR(target->getPosition(), source->getPosition(), 1);
    for (int param : {13, 15, 16}) EXPECT_EQ(target->getParam(param), source->getParam(param)) << param;
    EXPECT_DOUBLE_EQ(target->getPitch(true), 1.04);
    EXPECT_DOUBLE_EQ(target->getPitchTo(), source->getPitchTo());
    EXPECT_EQ(target->cuePoint, 1200);
    EXPECT_EQ(target->beatMarks, source->beatMarks);
    decks->mouseUp(handle->rect->x1 + 5, 5, SKINBUTTON_LEFT, 0, 0);
    EXPECT_FALSE(ui->dragging);
}

TEST_F(FileDropsTest, SamplerDropBoxLoadsItsSlotAndAPlainDropLoadsTheDeck) {
    drop(decks->getObject("slot3"), {drops + "Delta.wav", drops + "Echo.wav"});
    ASSERT_NE(app->sampler, nullptr);
    EXPECT_EQ(app->sampler->getSampleData(3).sourceName, drops + "Delta.wav");
    // The object's player number is 3 as well, so this checks that the Sampler specifier keeps the
    // drop away from deck 3.
    EXPECT_EQ(app->decks[3]->player, nullptr);
    // The order is the reverse of the first drop, which shows that the first path decides and not
    // the name.
    drop(decks->getObject("box1"), {drops + "Echo.wav", drops + "Delta.wav"});
    ASSERT_NE(app->decks[1]->tag, nullptr);
    EXPECT_EQ(app->decks[1]->tag->path, drops + "Echo.wav");
}

TEST_F(FileDropsTest, SamplerSlotDraggedOntoADeckContinuesItsLoop) {
    const std::string track = drops + "loop.wav";
    vellmixtest::makeTone(track, 440, 0.25, 4, 8000);
    drop(decks->getObject("slot3"), {track});
    Sampler* sampler = app->sampler;
    ASSERT_EQ(sampler->getSampleData(3).sourceName, track);
    const double rate = sampler->getSampleParam(3, 4);
    ASSERT_GT(rate, 0);
    sampler->setSampleParam(3, 13, 1.0 * rate);
    sampler->setSampleParam(3, 15, 2.0 * rate);
    // The slot's position counts from its loop start, while the deck's counts from the song start.
    // With the loop starting at 1 second, a slot at 250 must put the deck at 1000 + 250 = 1250.
    const double played = sampler->getPosition(3);

    SkinObject* handle = decks->getObject("slot3");
    // The skin text gives slot3 no left action, so the drag action is set here, after the drop
    // that loaded the slot.
    handle->leftAction = VellmixSkinInterface::ACTION_DRAGSAMPLER;
    decks->mouseDown(handle->rect->x1 + 5, 5, SKINBUTTON_LEFT, 0, 0);
    ASSERT_EQ(ui->dragPaths, std::vector<std::string>{track});
    drop(decks->getObject("box1"), {track});
    VellmixPlayer* deck = app->decks[1];
    ASSERT_NE(deck->tag, nullptr);
    EXPECT_EQ(deck->getParam(13), sampler->getSampleParam(3, 13));
    EXPECT_EQ(deck->getParam(15), sampler->getSampleParam(3, 15));
    EXPECT_GT(deck->getParam(16), 0.5);
    EXPECT_NEAR(deck->getPosition(), 1000 + played, 1);
    decks->mouseUp(handle->rect->x1 + 5, 5, SKINBUTTON_LEFT, 0, 0);
}
