// Background task, broadcast and store purchase values through the skin
// command layer on the real application object: conversions, analyses and
// tag-database work queued on a held worker and a real tag database, the
// progress badge, the broadcast panel against a private icecast2, the
// purchase form with its country menu, record and folder panel, and the
// masking of the secret fields.
#include "DesktopDoubles.h"
#include "ID3v2Tag.h"
#include "IcecastServer.h"
#include "Recorder.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinTextBox.h"
#include "SkinValuesTestUtil.h"
#include "TagCache.h"
#include "VellmixBackgroundWorker.h"
#include "modTools.h"

#include <algorithm>
#include <cmath>

using namespace skinvalues;

namespace {

// The tests press, set and read values by number and specifier, then look at what reached the
// application object behind the skin layer. The fixture swaps in a worker marked as stopped, so a
// press leaves its task in the queue, where queued() copies it out for comparison. Questions to
// the user are collected with takeDialogRequest and answered with handleInputBox, which may queue
// work or raise a further question. Menus are read as rows of the list in the popup window. Tasks
// pile up within a test, so several checks count from the queue length noted before the press.
constexpr int kConvert = 206, kWorkerBadge = 207, kShoutcast = 209, kBuildTagCache = 216, kAnalyse = 217,
              kDownloadSong = 227, kPurchase = 228;

// A copy of a task's fields, so a test can compare them after the worker's lock is released and
// without holding a pointer into the queue.
struct tQueued {
    int kind;
    std::string source, destination, settings;
    bool neverSaved;
};

class TaskValuesTest : public vellmixtest::HomeFixture {
protected:
    // The order follows the pointers: the interface takes the application and the skin takes the
    // interface. The two text boxes exist for the masking test, the list for the menus, and the
    // empty purchase window so that its being shown can be read back.
    void SetUp() override {
        HomeFixture::SetUp();
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text = object(0, "password", "textbox", "shoutcast", "<valuespecifier>password</valuespecifier>") +
                           object(20, "card", "textbox", "purchasesongdetails",
                                  "<valuespecifier>CreditCardNumber</valuespecifier>");
        main = addWindow(skin.get(), "main", text);
        popup = addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
        addWindow(skin.get(), "_purchasewindow", "");
        // A worker that holds its tasks: they stay queued to be looked at.
        delete app->worker;
        app->worker = new VellmixBackgroundWorker();
        std::lock_guard<std::recursive_mutex> guard(app->worker->lock);
        // Set under the worker's lock and before any test queues work, so that no task is taken up
        // ahead of the checks.
        app->worker->stopped = true;
    }
    // The application goes first, while the skin and interface it points to still exist. Left to
    // the members, destruction would run the other way round, skin first and application last. The
    // skin goes before the interface it was built on, and the home fixture is taken down last.
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    // Sends both halves of a left click, the press and then the release, so a test need not know
    // which half a value acts on.
    void press(int value, const std::string& specifier, int player = 0) {
        ui->handleMouseClickSimple(value, &specifier, player, false, SKINBUTTON_LEFT);
        ui->handleMouseClickSimple(value, &specifier, player, true, SKINBUTTON_LEFT);
    }
    std::string text(int value, const std::string& specifier) { return ui->getValueStr(value, &specifier, 0); }
    void set(int value, const std::string& specifier, const std::string& t) {
        ui->setValueStr(value, &specifier, 0, t);
    }
    // The tasks queued from `from` on.
    std::vector<tQueued> queued(size_t from = 0) {
        // Held for the whole copy, as the task list belongs to the worker and is guarded by this
        // lock.
        std::lock_guard<std::recursive_mutex> guard(app->worker->lock);
        std::vector<tQueued> out;
        // Passing the queue length from before a press gives just the tasks that press added; a
        // start at or past the end gives an empty list.
        for (size_t i = from; i < app->worker->tasks.size(); ++i) {
            tBackgroundTask* t = app->worker->tasks[i];
            out.push_back({int(t->kind), t->source, t->getDestination(), t->settings, t->neverSaved});
        }
        return out;
    }
    // One column of the popup menu, top to bottom. A missing list and a list without rows both
    // give an empty result.
    std::vector<std::string> popupRows(const char* column) {
        std::vector<std::string> out;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) out.push_back(*list->getRow(unsigned(i))->getColumnByName(column));
        return out;
    }

    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow *main = nullptr, *popup = nullptr;
};

// ---- conversions, analyses, tag database, progress ----

TEST_F(TaskValuesTest, ConversionsQueueOneTaskPerSourceNamedByTheDestination) {
    ASSERT_NE(app->tagCache, nullptr); // opened at start
    // A CD track's file name says little, so its destination is named from the tag: number, artist
    // and title joined by " - ". The slash and question mark in the title test the cleaning of
    // file names: "Why/Not?" becomes "Why-Not " with a trailing space.
    const std::string cd = dir.file("Track03.cda");
    vxtest::writeFile(cd, "");
    CID3v2Tag* tag = app->tagCache->getTagByFilename(cd);
    ASSERT_NE(tag, nullptr);
    const std::string number = "3", artist = "Some Artist", title = "Why/Not?";
    tag->setFrame("TRCK", &number);
    tag->setFrame("TPE1", &artist);
    tag->setFrame("TIT2", &title);

    struct Case {
        std::string specifier;
        std::vector<std::pair<std::string, std::string>> tasks; // source, destination
    };
    // With dstpath, the folder and the type come from the given path and the name from the source:
    // /m/a.mp3 with /out/x.flac gives /out/a.flac, and a dstpath without a type gives a name
    // without one. With dst, the path is taken as it is, so two sources share it. Tags match in
    // either case, and without a source nothing is queued.
    const std::vector<Case> cases = {
        {"<src>/m/a.mp3</src><SRC>/m/b.wav</SRC><dstpath>/out/x.flac</dstpath>",
         {{"/m/a.mp3", "/out/a.flac"}, {"/m/b.wav", "/out/b.flac"}}},
        {"<src>/m/song.mp3</src><dstpath>/o/out.wav</dstpath>", {{"/m/song.mp3", "/o/song.wav"}}},
        {"<src>/m/song.aiff</src><dstpath>/o/out.flac</dstpath>", {{"/m/song.aiff", "/o/song.flac"}}},
        {"<src>/m/song.mp3</src><dstpath>/o/out</dstpath>", {{"/m/song.mp3", "/o/song"}}},
        {"<src>" + cd + "</src><dstpath>/o/out.mp3</dstpath>", {{cd, "/o/3 - Some Artist - Why-Not .mp3"}}},
        {"<src>/m/a.mp3</src><src>/m/b.mp3</src><dst>/o/set.ogg</dst>",
         {{"/m/a.mp3", "/o/set.ogg"}, {"/m/b.mp3", "/o/set.ogg"}}},
        {"<dstpath>/o/out.wav</dstpath>", {}},
    };
    for (const Case& c : cases) {
        const size_t before = queued().size();
        press(kConvert, c.specifier);
        const std::vector<tQueued> got = queued(before);
        // The count must match before the loop, which indexes the expected tasks by the number
        // queued.
        ASSERT_EQ(got.size(), c.tasks.size()) << c.specifier;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, TASK_CONVERTSONG);
            EXPECT_EQ(got[i].source, c.tasks[i].first) << c.specifier;
            EXPECT_EQ(got[i].destination, c.tasks[i].second) << c.specifier;
            EXPECT_EQ(got[i].settings, "");
        }
    }
}

TEST_F(TaskValuesTest, WithoutDestinationTheSavePanelAsksAndAnExistingDstIsConfirmedFirst) {
    tSkinDialogRequest asked;
    press(kConvert, "<src>/m/a.mp3</src>", 1);
    ASSERT_TRUE(ui->takeDialogRequest(&asked));
    // The press alone queues nothing; the work waits for the panel's answer.
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(asked.kind, 2); // save panel
    EXPECT_EQ(asked.value, kConvert);
    // The answer takes the place of %value% and the command runs with it. "/o/typed name.ogg"
    // therefore acts as a dstpath: folder /o, type .ogg and the source's name a, giving /o/a.ogg.
    EXPECT_EQ(asked.specifier, "<src>/m/a.mp3</src><dstpath>%value%</dstpath>");
    EXPECT_EQ(asked.player, 1);
    EXPECT_EQ(asked.message, "Select destination folder");
    EXPECT_EQ(asked.defaultValue, "track name will be ignored");
    EXPECT_NE(asked.fileTypes.find("FLAC Files (*.flac)|*.flac"), std::string::npos);
    // The panel's answer: its folder and type decide, the typed name does not.
    ui->handleInputBox("/o/typed name.ogg");
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].destination, "/o/a.ogg");

    // A named destination that exists is replaced only after a yes: a press
    // (of a skin, a script or a mapping) with any text never confirms it.
    const std::string existing = dir.file("mix.wav");
    vxtest::writeFile(existing, "keep");
    const std::string named = "<src>/m/a.mp3</src><dst>" + existing + "</dst>";
    // The second specifier tries to bring its own consent in an overwrite tag. It must lead to the
    // same question, with the queue still at the one task from the panel above.
    for (const std::string& spec : {named, named + "<overwrite>1</overwrite>"}) {
        press(kConvert, spec);
        EXPECT_EQ(queued().size(), 1u) << spec;
        ASSERT_TRUE(ui->takeDialogRequest(&asked));
        EXPECT_EQ(asked.kind, 0);
        EXPECT_NE(asked.message.find(existing), std::string::npos) << asked.message;
    }
    ui->handleInputBox("Yes");
    // Two presses asked but one yes was given, so the queue grows from 1 to 2: the question left
    // unanswered adds no task of its own.
    ASSERT_EQ(queued().size(), 2u);
    EXPECT_EQ(queued()[1].destination, existing);
}

// A dstpath names the folder: the panel confirmed only the file it showed,
// so every other destination that exists is asked about, all in one
// question; a dstpath of the skin's own confirms none.
TEST_F(TaskValuesTest, ExistingDestinationsOfADstpathAreAskedAboutUnlessThePanelConfirmedThem) {
    const std::string out = dir.path() + "/out/";
    makeDirectory(out);
    vxtest::writeFile(out + "a.flac", "keep a");
    vxtest::writeFile(out + "b.flac", "keep b");
    // These sources lead to a.flac, b.flac and c.flac whatever file name the dstpath carries. The
    // first two exist and c.flac does not.
    const std::string sources = "<src>/m/a.mp3</src><src>/m/b.wav</src><src>/m/c.ogg</src>";
    tSkinDialogRequest asked;
    struct Case {
        const char* how;
        bool fromPanel;
        std::string dstpath;
        std::vector<std::string> asked;   // the existing files the question names
    } cases[] = {
        {"a skin's dstpath", false, out + "x.flac", {"a.flac", "b.flac"}},
        {"the panel, a new name", true, out + "new.flac", {"a.flac", "b.flac"}},
        {"the panel, a.flac chosen (it asked about it)", true, out + "a.flac", {"b.flac"}},
    };
    // The worker converts nothing, so the files on disk are the same for each case: a.flac and
    // b.flac stay, and c.flac never appears.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const size_t before = queued().size();
        if (c.fromPanel) {
            press(kConvert, sources, 1);
            // This first request is the save panel. Answering it raises the second request, the
            // question about existing files.
            ASSERT_TRUE(ui->takeDialogRequest(&asked));
            ui->handleInputBox(c.dstpath);
        } else {
            press(kConvert, sources + "<dstpath>" + c.dstpath + "</dstpath>");
        }
        // Not even c.flac, which is free, is queued ahead of the answer: the three conversions
        // wait together.
        EXPECT_EQ(queued().size(), before) << "queued before the question";
        ASSERT_TRUE(ui->takeDialogRequest(&asked));
        EXPECT_EQ(asked.kind, 0);
        for (const char* name : {"a.flac", "b.flac"}) {
            const bool named = std::find(c.asked.begin(), c.asked.end(), name) != c.asked.end();
            // Checked in both directions: an expected file must be named, and one the panel
            // already confirmed must not be asked about again.
            EXPECT_EQ(asked.message.find(out + name) != std::string::npos, named) << asked.message;
        }
        ui->handleInputBox("Yes");
        const std::vector<tQueued> got = queued(before);
        // One yes releases all three conversions, including the one that needed no confirmation.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].destination, out + "a.flac");
        EXPECT_EQ(got[2].destination, out + "c.flac");
    }
    // No existing destination: queued at once.
    press(kConvert, "<src>/m/d.mp3</src><dstpath>" + out + "x.flac</dstpath>");
    EXPECT_FALSE(ui->takeDialogRequest(&asked));
    EXPECT_EQ(queued().back().destination, out + "d.flac");
}

TEST_F(TaskValuesTest, AnalysisAndTagDatabaseWork) {
    app->waveformStripes = 300;
    press(kAnalyse, "/m/a.mp3");
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].kind, TASK_ANALYZESONG);
    EXPECT_EQ(queued()[0].source, "/m/a.mp3");
    EXPECT_EQ(queued()[0].destination, "");
    // The stripe count set on the application travels with the task, so the 300 above must turn up
    // here.
    EXPECT_EQ(queued()[0].settings, "<nbstripes>300</nbstripes>");

    ASSERT_NE(app->tagCache, nullptr); // opened at start
    // The cleanup further down is observed through the log file, so logging has to be on before it
    // starts.
    app->tagCache->logEnabled = true;
    const std::string music = dir.path() + "/music/";
    makeDirectory(music);
    makeDirectory(music + "sub");
    // Capture starts before the press, since the message may be printed as soon as the build
    // begins, and ends after the wait.
    testing::internal::CaptureStdout();
    press(kBuildTagCache, music);
    // The build runs apart from the held worker's queue, so the test waits for its working count
    // to return to 0, for at most 30 seconds.
    EXPECT_TRUE(nettest::waitFor([] { return TagCache::buildTagCacheWorking.load() == 0; }, 30));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Building tag cache for"), std::string::npos) << out;
    // The subfolder is empty and was not named in the press, yet it has an entry: the build goes
    // down into subfolders.
    EXPECT_NE(app->tagCache->getFolderFromCacheOnly(music + "sub/"), nullptr);

    press(kBuildTagCache, "cleanup");
    const std::string log = app->supportFolder + "/dblogfile.txt";
    EXPECT_TRUE(nettest::waitFor(
        [&] { return vxtest::readFile(log).find("Starting tag database cleanup") != std::string::npos; }, 30))
        << vxtest::readFile(log);
}

TEST_F(TaskValuesTest, ProgressBadgeTakesTheSmallerProgressAndCountsAnIdleDatabaseAsDone) {
    ASSERT_NE(app->tagCache, nullptr); // opened at start
    // The database counts as idle at 0.0 and at 1.0, and both show as 1. At 0.5 with no task the
    // badge shows 0.5; with a held task at 0 it shows the smaller, 0, while the text still comes
    // from the database.
    struct Case {
        double database;
        bool pendingTask;
        double shown;
        const char* text;
    };
    // The worker holds its tasks, so one queued task keeps its progress at 0.
    for (const Case& c : {Case{0.0, false, 1.0, ""}, Case{1.0, false, 1.0, ""},
                          Case{0.5, false, 0.5, "Tag Database working..."}, Case{0.5, true, 0.0, "Tag Database working..."}}) {
        app->tagCache->cleanupProgress = c.database;
        // Nothing takes this task away again, so the pending case has to stay last in the list: a
        // case after it would see the task's 0 as well.
        if (c.pendingTask && queued().empty()) press(kAnalyse, "/m/a.mp3");
        EXPECT_DOUBLE_EQ(ui->getValueDbl(kWorkerBadge, nullptr, 0), c.shown) << c.database;
        EXPECT_EQ(ui->getValueStr(kWorkerBadge, nullptr, 0), c.text) << c.database;
    }
    // The worker's own message has the first say.
    {
        std::lock_guard<std::recursive_mutex> guard(app->worker->lock);
        tBackgroundTask* task = app->worker->tasks.at(0);
        // Status text and current task are set by hand to look like work in progress, as the held
        // worker will not start the task itself.
        task->running = true;
        task->setStatusText("Analysing a.mp3");
        app->worker->currentTask = task;
    }
    EXPECT_EQ(ui->getValueStr(kWorkerBadge, nullptr, 0), "Analysing a.mp3");
    std::lock_guard<std::recursive_mutex> guard(app->worker->lock);
    // No thread stands behind the running mark, so it is taken back before the fixture destroys
    // the application.
    app->worker->tasks.at(0)->running = false;
}

// ---- broadcast ----

TEST_F(TaskValuesTest, BroadcastSettingsTypeAndBitRateMenu) {
    // Each press moves on by one and wraps after the last: 2 is Live365, then 0 is Shoutcast, then
    // 1 is Icecast.
    app->SHOUTCASTTYPE = 2;
    EXPECT_EQ(text(kShoutcast, "type"), "Live365");
    press(kShoutcast, "type");
    EXPECT_EQ(text(kShoutcast, "type"), "Shoutcast");
    press(kShoutcast, "type");
    EXPECT_EQ(text(kShoutcast, "type"), "Icecast");

    // With a number after the colon the rate is set directly; the bare word opens the menu
    // instead.
    press(kShoutcast, "bitrate:320");
    EXPECT_EQ(text(kShoutcast, "bitrate"), "320 kbps");
    press(kShoutcast, "bitrate", 1);
    EXPECT_EQ(popupRows("Text"), (std::vector<std::string>{"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps",
                                                           "256 kbps"}));
    EXPECT_EQ(popupRows("ValueSpecifier")[5], "bitrate:256");
    EXPECT_EQ(popupRows("Player")[0], "1");
    // The current 320 is not among the six rows offered, so no row is marked as the current one.
    EXPECT_EQ(ui->popupList()->boldItem, -1);
    // Picking a row sets the bit rate.
    ui->handleItemClick(popup->getObject("list"), {1}, SKINBUTTON_LEFT, 0);
    EXPECT_EQ(app->SHOUTCASTBITRATE, 96);
    press(kShoutcast, "bitrate:fast");
    // Text that is not a number is not refused; it leaves the rate at 0.
    EXPECT_EQ(app->SHOUTCASTBITRATE, 0);

    // Settings are stored as given; the password goes to the credential store.
    set(kShoutcast, "server", "radio.example");
    set(kShoutcast, "description", "Friday set");
    EXPECT_EQ(app->SHOUTCASTSERVER, "radio.example");
    EXPECT_EQ(text(kShoutcast, "description"), "Friday set");
    EXPECT_EQ(text(kShoutcast, "connect"), "Connect");
    EXPECT_EQ(text(kShoutcast, "status"), "Idle");
    const std::string vu = "vu";
    // The qualified call goes past the override to the base class: with no broadcast running, the
    // meter reads whatever the base gives.
    EXPECT_EQ(ui->getValueDbl(kShoutcast, &vu, 0), ui->SkinInterface::getValueDbl(kShoutcast, &vu, 0));
}

TEST_F(TaskValuesTest, ConnectBroadcastsToIcecastAndAWrongPasswordFails) {
    ASSERT_TRUE(vxtest::requireTool("icecast2"));
    // Set up before connecting, so that its list catches anything asked of the user; after a clean
    // connect and disconnect that list must be empty.
    vxtest::DesktopDoubles desktop;
    nettest::IcecastServer server("Pa55 word");
    ASSERT_TRUE(server.start()) << server.log();
    // Fixes the rate so that the 44100 frames sent below make exactly one second.
    app->samplerate = 44100.0;
    set(kShoutcast, "server", "127.0.0.1");
    set(kShoutcast, "port", std::to_string(server.shoutcastPort));
    set(kShoutcast, "password", "Pa55 word");
    app->SHOUTCASTTYPE = 0;

    press(kShoutcast, "CONNECT");
    Recorder* r = app->getRecorder();
    ASSERT_NE(r, nullptr) << server.log();
    // The label turns as soon as a recorder exists, before the connection is live, so a press can
    // also end an attempt still under way.
    EXPECT_EQ(text(kShoutcast, "connect"), "Disconnect");
    ASSERT_TRUE(nettest::waitFor([&] { return r->getBroadcastState() == Recorder::BROADCAST_LIVE; }, 10))
        << r->getBroadcastFailure();
    std::vector<float> block(2 * 44100);
    // Interleaved stereo: i / 2 gives both channels of a frame the same sample. The amplitude of
    // 16000 is on the 16-bit scale, matching the division by 32768 for the meter below.
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(16000 * std::sin(double(i / 2) * 0.05));
    r->processInterleaved(block.data(), 44100);
    // The sent time is in milliseconds, so 1000 is the whole second. The small margin absorbs
    // rounding, and the status is read only after this, when it must say 00:01.
    EXPECT_TRUE(nettest::waitFor([&] { return r->getParameter(4) >= 1000 - 1e-6; }, 20));
    EXPECT_EQ(text(kShoutcast, "status"), "Broadcasting 00:01");
    EXPECT_TRUE(nettest::waitFor([&] { return server.hasSource(); }, 10)) << server.status();
    const std::string vu = "vu";
    EXPECT_DOUBLE_EQ(ui->getValueDbl(kShoutcast, &vu, 0), r->getParameter(7) / 32768.0);

    press(kShoutcast, "connect");
    EXPECT_EQ(app->getRecorder(), nullptr);
    EXPECT_EQ(text(kShoutcast, "status"), "Idle");
    // The recorder is gone at once, but the server notices the lost source in its own time, hence
    // the wait.
    EXPECT_TRUE(nettest::waitFor([&] { return !server.hasSource(); }, 10)) << server.status();
    EXPECT_TRUE(desktop.alerts.asked.empty());

    // A wrong password: connecting, then (a later frame tick) nothing runs,
    // the failure is told, never the password.
    set(kShoutcast, "password", "Wrong55pass");
    press(kShoutcast, "connect");
    // A refusal is not known yet at this point, so the attempt looks like any other connection.
    EXPECT_EQ(text(kShoutcast, "connect"), "Disconnect");
    ASSERT_TRUE(nettest::waitFor(
        [&] {
            // No frame loop runs in the test, so each poll does the tick's work by hand; this is
            // what drops the failed recorder and leaves the notice.
            app->watchRecording();
            return app->getRecorder() == nullptr;
        },
        10));
    EXPECT_EQ(text(kShoutcast, "status"), "Idle");
    EXPECT_EQ(text(kShoutcast, "connect"), "Connect");
    const auto notices = app->takeNotices();
    // The watch may have run many times by now, but the failure is told once.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Broadcast not started");
    EXPECT_EQ(notices[0].second.find("Wrong55pass"), std::string::npos);
}

// ---- secrets on screen ----

TEST_F(TaskValuesTest, SecretFieldsShowAMaskAndTextBoxesEditTheRealText) {
    set(kShoutcast, "password", "Pa55 word");
    set(kPurchase, "CreditCardNumber", "4111111111111111");
    set(kPurchase, "ccv", "123");
    EXPECT_EQ(app->getSecret("SHOUTCASTPASSWORD"), "Pa55 word");
    struct Case {
        int value;
        const char* specifier;
        std::string shown;
    };
    // One star per character, so the nine characters of "Pa55 word" give nine stars. The
    // specifiers differ in case from those used for setting and must still find the same fields.
    for (const Case& c : {Case{kShoutcast, "password", "*********"}, Case{kPurchase, "creditcardnumber", std::string(16, '*')},
                          Case{kPurchase, "CCV", "***"}}) {
        EXPECT_EQ(text(c.value, c.specifier), c.shown) << c.specifier;
        const std::string s = c.specifier;
        EXPECT_TRUE(ui->isSecretValue(c.value, &s)) << c.specifier;
    }
    const std::string month = "creditexpiremonth";
    // The expiry month belongs to the card data but is not treated as secret, so it is shown as
    // typed.
    EXPECT_FALSE(ui->isSecretValue(kPurchase, &month));

    // The password box edits the stored password and draws it masked; the
    // card box keeps its own card-number mode.
    SkinObject* box = main->getObject("password");
    SkinTextBox* passwordBox = SkinTextBox::obtain(ui.get(), box, 0);
    ASSERT_NE(passwordBox, nullptr);
    // Mode 3 goes with the password box and 2 with the card number. Both fields are secret, so
    // secrecy alone does not decide the mode.
    EXPECT_EQ(passwordBox->mode, 3);
    EXPECT_EQ(SkinTextBox::obtain(ui.get(), main->getObject("card"), 0)->mode, 2);
    passwordBox->selectAll();
    EXPECT_TRUE(passwordBox->handleKeyPress(7, "x", false)); // replaces the selection
    EXPECT_EQ(app->getSecret("SHOUTCASTPASSWORD"), "x");
    EXPECT_EQ(text(kShoutcast, "password"), "*");
}

// ---- store purchase ----

TEST_F(TaskValuesTest, PurchaseRecordIsEscapedAndQueuedWithTheStoreKindAndNeverSaved) {
    // Nothing pending: a buy sends nothing.
    press(kDownloadSong, "buy");
    EXPECT_TRUE(queued().empty());

    // The city tries to close its own element and add a second security code, the last name
    // carries an ampersand, and the second address line is empty. The country is held as
    // name++code, the form its menu produces.
    const std::vector<std::pair<std::string, std::string>> form = {
        {"firstname", "Ann"},      {"lastname", "Lee & Co"},   {"address1", "1 Main St"}, {"address2", ""},
        {"city", "</PURCHASE_CITY><PURCHASE_CCV>9"},            {"state", "NY"},           {"zipcode", "10001"},
        {"country", "Belgium++BE"}, {"phonenumber", "555"},      {"email", "a@b.c"},
        {"creditcardnumber", "4111111111111111"}, {"creditexpiremonth", "07"}, {"creditexpireyear", "2029"},
        {"ccv", "123"}};
    for (const auto& [field, value] : form) set(kPurchase, field, value);
    set(kPurchase, "outputdir", "/home/dj/Bought");

    press(kDownloadSong, "MOVIORA:1234");
    // The text before the colon picks the store, in either case, and the text after it becomes the
    // pending item. Nothing is queued until a buy is pressed.
    EXPECT_EQ(app->pendingPurchaseItem, "<ID>1234</ID>");
    EXPECT_EQ(app->pendingPurchaseStore, "Moviora");
    const std::string purchaseWindow = "_purchasewindow";
    EXPECT_TRUE(ui->getValueBool(SKINVALUE_SHOWWINDOW, &purchaseWindow, 0, nullptr));
    press(kDownloadSong, "buy");
    press(kDownloadSong, "medianet:77");
    EXPECT_EQ(app->pendingPurchaseStore, "MediaNet");
    // More text after "buy" does not matter. The pending item is now MediaNet's 77, so the second
    // task must carry that and not the earlier 1234.
    press(kDownloadSong, "Buy now");
    press(kDownloadSong, "other:1");

    const std::vector<tQueued> got = queued();
    // Two buys, two tasks: choosing an item queued nothing, and neither did the unknown store
    // "other".
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, TASK_MOVIORADOWNLOAD);
    EXPECT_EQ(got[0].source, "<ID>1234</ID>");
    EXPECT_EQ(got[1].kind, TASK_MEDIANETDOWNLOAD);
    EXPECT_EQ(got[1].source, "<ID>77</ID>");
    // The output folder travels as the task's destination; it is not part of the record in the
    // settings.
    EXPECT_EQ(got[1].destination, "/home/dj/Bought");
    EXPECT_TRUE(got[0].neverSaved && got[1].neverSaved);
    // Every field is written, even an empty one, in a fixed order. The ampersand becomes &amp; and
    // the city's angle brackets become &lt; and &gt;, so typed text cannot end its element.
    EXPECT_EQ(got[0].settings,
              "<PURCHASE_FIRSTNAME>Ann</PURCHASE_FIRSTNAME><PURCHASE_LASTNAME>Lee &amp; Co</PURCHASE_LASTNAME>"
              "<PURCHASE_ADDRESS1>1 Main St</PURCHASE_ADDRESS1><PURCHASE_ADDRESS2></PURCHASE_ADDRESS2>"
              "<PURCHASE_CITY>&lt;/PURCHASE_CITY&gt;&lt;PURCHASE_CCV&gt;9</PURCHASE_CITY>"
              "<PURCHASE_STATE>NY</PURCHASE_STATE><PURCHASE_ZIPCODE>10001</PURCHASE_ZIPCODE>"
              "<PURCHASE_COUNTRY>Belgium++BE</PURCHASE_COUNTRY><PURCHASE_PHONENUMBER>555</PURCHASE_PHONENUMBER>"
              "<PURCHASE_EMAIL>a@b.c</PURCHASE_EMAIL><PURCHASE_CREDITCARDNUMBER>4111111111111111"
              "</PURCHASE_CREDITCARDNUMBER><PURCHASE_CREDITEXPIREMONTH>07</PURCHASE_CREDITEXPIREMONTH>"
              "<PURCHASE_CREDITEXPIREYEAR>2029</PURCHASE_CREDITEXPIREYEAR><PURCHASE_CCV>123</PURCHASE_CCV>");
    // The store reads the city back as typed, and one security code only.
    std::string lower;
    // The search ignores case. Had the city gone in unescaped, a second code element would have
    // been found here.
    EXPECT_EQ(getXMLElementsCIFast(got[0].settings, lower, "purchase_ccv").size(), 1u);

    // At quit the card-carrying tasks are not saved with the pending ones.
    press(kAnalyse, "/m/a.mp3");
    // Returns the pending tasks as text. The analysis queued just before shows that saving works
    // at all; without it, an empty result would satisfy the two checks that follow.
    const std::string saved = app->worker->stopProcessing();
    EXPECT_NE(saved.find("/m/a.mp3"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("1234"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("4111"), std::string::npos) << saved;
}

TEST_F(TaskValuesTest, CountryMenuAndOutputFolderPanel) {
    // Points at a folder of the test's own, so the country list can first be missing and then be
    // written with known content.
    ui->programFolder = dir.path() + "/program";
    makeDirectory(ui->programFolder);
    // No list: no menu.
    press(kPurchase, "country");
    EXPECT_TRUE(popupRows("Text").empty());
    makeDirectory(ui->programFolder + "/support");
    // The last word of a line is the code and the rest is the name, which may hold spaces. "XY"
    // has no name and is skipped, leading blanks and the carriage return are dropped, and the last
    // line needs no line end.
    vxtest::writeFile(ui->programFolder + "/support/countries.lst", "Belgium BE\nXY\n  Chad TD\r\nSao Tome & Principe ST");
    press(kPurchase, "country", 2);
    EXPECT_EQ(popupRows("Text"), (std::vector<std::string>{"Belgium", "Chad", "Sao Tome & Principe"}));
    EXPECT_EQ(popupRows("ValueSpecifier"),
              (std::vector<std::string>{"country:Belgium++BE", "country:Chad++TD", "country:Sao Tome & Principe++ST"}));
    // The player that opened the menu goes along in each row, so the pick is made for the same
    // player.
    EXPECT_EQ(popupRows("Player")[0], "2");
    ui->handleItemClick(popup->getObject("list"), {0}, SKINBUTTON_LEFT, 0);
    EXPECT_EQ(app->PURCHASE_COUNTRY, "Belgium++BE");
    // The stored value keeps name and code for the store, while the field shows just the part
    // before the "++".
    EXPECT_EQ(text(kPurchase, "Country"), "Belgium");

    // The folder panel: a cancel sends nothing, a pick comes back as "outputdir:".
    app->PURCHASE_OUTPUTDIR = "/home/dj/Bought";
    press(kPurchase, "outputdir", 1);
    tSkinDialogRequest asked;
    ASSERT_TRUE(ui->takeDialogRequest(&asked));
    EXPECT_EQ(asked.kind, 4);
    EXPECT_EQ(asked.value, kPurchase);
    EXPECT_EQ(asked.specifier, "outputdir:%value%");
    EXPECT_EQ(asked.defaultFolder, "/home/dj/Bought");
    EXPECT_EQ(asked.message, "Select the folder where purchased songs will be saved");
    // Opening the panel leaves the folder as it was, so closing it without an answer changes
    // nothing.
    EXPECT_EQ(app->PURCHASE_OUTPUTDIR, "/home/dj/Bought");
    // Sends what the panel would send for a pick: the requested specifier with the folder in place
    // of %value%.
    press(kPurchase, "outputdir:/media/usb/New");
    EXPECT_EQ(text(kPurchase, "outputdir"), "/media/usb/New");
}

} // namespace
