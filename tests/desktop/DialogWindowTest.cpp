// The program's dialogs with the real windows on a private Xvfb: our
// question, input and notice windows and our file panel, driven with
// xdotool; the answers must click the pending value with the answer in place
// of "%value%", and nothing else, and none of them stops the frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "DialogShell.h"
#include "DialogTestUtil.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"

namespace {

using dialogtest::xidOf;

constexpr int kAskValue = 900; // a code no value answers: the recorder sees its click, nothing runs
const char* const kRecordingTypes = "AIFF files (*.aif)|*.aif|MP3 Files (*.mp3)|*.mp3|Wave files (*.wav)|*.wav|"
                                    "Ogg files (*.ogg)|*.ogg|FLAC files (*.flac)|*.flac";


SkinObject* objectIn(SkinWindow* window, const std::string& name) {
    if (!window) return nullptr;
    for (SkinTabGroup* group : window->tabGroups)
        for (SkinTab* tab : group->tabs)
            for (SkinObject* object : tab->objects)
                if (object->name == name) return object;
    return nullptr;
}

// The rows a panel's list shows.
std::vector<std::string> rowsOf(SkinWindow* panel, const std::string& name) {
    std::vector<std::string> rows;
    SkinObject* object = objectIn(panel, name);
    SkinListBox* list = object ? panel->skin->skinInterface->getListBox(object) : nullptr;
    if (!list) return rows;
    std::lock_guard<std::recursive_mutex> guard(list->lock);
    for (int i = 0; i < list->getNbItems(); ++i) rows.push_back(*list->getRow(unsigned(i))->getColumn(0));
    return rows;
}

class DialogWindowTest : public dialogtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        start(fetest::skinText({{"main", 0, 0, 400, 300, 30, 30, 30}}));
    }
    // The open panel's window and its desktop window, once drawn.
    SkinWindow* waitForPanel() {
        SkinWindow* panel = nullptr;
        stepUntil([&] {
            panel = dialogs::openPanelWindow();
            ListBoxView* v = panel ? separatewindows::viewOf(panel, 0) : nullptr;
            return v && v->started;
        });
        return panel;
    }
    // Clicks the middle of a panel object (window pixels).
    void clickObject(SkinWindow* panel, const std::string& name, float dy = -1) {
        SkinObject* object = objectIn(panel, name);
        ASSERT_NE(object, nullptr) << name;
        const std::string xid = xidOfCopy(panel);
        focus(xid);
        const int x = int(object->rect->x1 + 20);
        const int y = int(dy >= 0 ? object->rect->y1 + dy : object->rect->y1 + object->rect->height / 2);
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "--window", xid, std::to_string(x),
                                   std::to_string(y)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    }
    // A file panel's row, clicked by its place in the list.
    void clickRow(SkinWindow* panel, const std::string& list, int row) {
        SkinObject* object = objectIn(panel, list);
        ASSERT_NE(object, nullptr);
        SkinListBox* box = panel->skin->skinInterface->getListBox(object);
        ASSERT_NE(box, nullptr);
        float middle = 0;
        // The rows have their places once the list was laid out by a draw.
        ASSERT_TRUE(stepUntil([&] {
            std::lock_guard<std::recursive_mutex> guard(box->lock);
            if (row >= box->getNbItems()) return false;
            SkinListItem* item = box->getRow(unsigned(row));
            middle = float(item->top + item->bottom) / 2;
            return item->bottom > item->top;
        }));
        clickObject(panel, list, middle);
    }
    // Asks the yes/no question of a request and answers its window with a
    // key; with shot set, the window is saved there (ImageMagick) before the
    // key.
    void answerQuestion(const std::string& message, const char* key, const std::string& shot = "") {
        const std::string specifier = "answer %value%";
        ui->showDialogBox(kAskValue, &specifier, 1, message);
        tSkinDialogRequest request = ui->pendingDialog();
        request.title = "Question test";
        ui->requestDialog(request);
        SkinWindow* question = waitForPanel();
        ASSERT_NE(question, nullptr) << "the question did not appear";
        const std::string xid = xidOfCopy(question);
        EXPECT_EQ(vxtest::run({"xdotool", "getwindowname", xid}).out, "Question test\n");
        if (!shot.empty()) ASSERT_TRUE(vxtest::runOk({"import", "-window", xid, shot}));
        focus(xid);
        ASSERT_TRUE(vxtest::runOk({"xdotool", "key", key}));
        ASSERT_TRUE(stepUntil([] { return dialogs::openPanelWindow() == nullptr; }));
    }
    // The open notice's window once drawn, or null.
    SkinWindow* waitForNotice() {
        SkinWindow* notice = nullptr;
        stepUntil([&] {
            notice = dialogs::noticeWindow();
            ListBoxView* v = notice ? separatewindows::viewOf(notice, 0) : nullptr;
            return v && v->started;
        });
        return notice;
    }
};

TEST_F(DialogWindowTest, QuestionYesOnReturnNothingOnEscapeAndThePercentSignStays) {
    if (!vxtest::requireTool("xdotool") || !vxtest::requireTool("import")) FAIL() << "a tool is missing";
    const std::string single = dir.path() + "/single.png", doubled = dir.path() + "/doubled.png";
    answerQuestion("Load 100% %s %n %d now?", "Return", single);
    EXPECT_TRUE(clicked(kAskValue, "answer Yes"));
    ASSERT_EQ(ui->clicks.size(), 2u); // press and release
    EXPECT_EQ(ui->clicks[0].player, 1);
    EXPECT_FALSE(ui->clicks[0].up);
    ui->clicks.clear();
    // Read as a format, "%%" would show as "%" and both windows would look
    // the same.
    answerQuestion("Load 100%% %%s %%n %%d now?", "Escape", doubled);
    EXPECT_TRUE(ui->clicks.empty());
    ASSERT_FALSE(vxtest::readBytes(single).empty());
    ASSERT_FALSE(vxtest::readBytes(doubled).empty());
    const vxtest::RunResult same = vxtest::run({"compare", "-metric", "AE", single, doubled, "null:"});
    EXPECT_NE(same.exitCode, 0) << "the two questions look the same: " << same.err;
}

TEST_F(DialogWindowTest, QuestionTextReachesTheWindowUnformatted) {
    std::vector<std::string> asked;
    auto saved = dialogs::hooks().ask;
    dialogs::hooks().ask = [&](const std::string& title, const std::string& message, std::function<void(bool)> answered) {
        asked = {title, message};
        answered(true);
        return 0;
    };
    const std::string specifier = "%value%";
    const std::string message = "100% sure? %s%n%%" + std::string(3000, 'x'); // longer than the old 1 KiB buffers
    ui->showDialogBox(kAskValue, &specifier, 0, message);
    view->singleStep();
    dialogs::hooks().ask = saved;
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], message);
    EXPECT_TRUE(clicked(kAskValue, "Yes"));
}

// A message's lines: its own lines broken at blanks, a word longer than a
// line cut, at most the given lines with "..." at the end.
TEST(MessageLines, BrokenAtBlanksLongWordsCutAndTheRestMarked) {
    EXPECT_EQ(messageLines("a bb ccc dd", 6, 9), (std::vector<std::string>{"a bb", "ccc dd"}));
    EXPECT_EQ(messageLines("one\n\ntwo\n", 10, 9), (std::vector<std::string>{"one", "", "two"}));
    EXPECT_EQ(messageLines("/a/very/long/path x", 6, 9),
              (std::vector<std::string>{"/a/ver", "y/long", "/path", "x"}));
    EXPECT_EQ(messageLines("1 2 3 4 5 6", 3, 2), (std::vector<std::string>{"1 2", "..."}));
}

// A notice does not stop the frames: the view goes on ticking while it is
// open. The same notice again counts in its heading instead of opening a
// window; another one waits until Return closed the first; keys other than
// Return and Escape go on to the main window.
TEST_F(DialogWindowTest, NoticesOneAtATimeRepeatsCountedKeysPassedOnReturnCloses) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    dialogs::notify("Song not loaded", "\"/music/a.mp3\" cannot be loaded on deck 2.");
    dialogs::notify("Song not loaded", "\"/music/a.mp3\" cannot be loaded on deck 2.");
    dialogs::notify("Broadcast not started", "The server refused the login.");
    SkinWindow* notice = waitForNotice();
    ASSERT_NE(notice, nullptr);
    const std::string xid = xidOfCopy(notice);
    EXPECT_EQ(vxtest::run({"xdotool", "getwindowname", xid}).out, "Song not loaded\n");
    EXPECT_EQ(dialogs::noticeRepeats(), 2);
    EXPECT_EQ(dialogs::waitingNotices(), 1u);
    dialogs::notify("Song not loaded", "\"/music/a.mp3\" cannot be loaded on deck 2.");
    EXPECT_EQ(dialogs::noticeRepeats(), 3);
    EXPECT_EQ(separatewindows::views().size(), 1u) << "one notice on screen";
    const long ticks = view->ticks;
    focus(xid);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "q"}));
    ASSERT_TRUE(stepUntil([&] { return std::count(ui->keys.begin(), ui->keys.end(), 0x0C) == 1; }))
        << "the key did not reach the main window";
    EXPECT_GT(view->ticks, ticks);
    EXPECT_EQ(dialogs::noticeWindow(), notice);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Return"}));
    ASSERT_TRUE(stepUntil([&] { return dialogs::noticeWindow() && dialogs::noticeWindow() != notice; }));
    EXPECT_EQ(vxtest::run({"xdotool", "getwindowname", xidOfCopy(dialogs::noticeWindow())}).out,
              "Broadcast not started\n");
    EXPECT_EQ(dialogs::waitingNotices(), 0u);
    focus(xidOfCopy(dialogs::noticeWindow()));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(stepUntil([] { return dialogs::noticeWindow() == nullptr; }));
    EXPECT_TRUE(ui->clicks.empty());
}

// More different notices at once than are kept: the newest few wait, each
// older one is counted in the log with its text (and how often it came), and
// the DJ closes no more boxes than are kept.
TEST_F(DialogWindowTest, AFloodOfDifferentNoticesKeepsTheNewestFewAndLogsTheRest) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    auto logged = std::make_shared<std::vector<std::string>>();
    const auto appLog = dialogs::hooks().log;
    dialogs::hooks().log = [logged](const std::string& line) { logged->push_back(line); };
    const size_t kept = 5, sent = kept + 7;  // the newest five wait
    dialogs::notify("Notice 0", "The first text.");
    dialogs::notify("Notice 0", "The first text.");  // the same again: counted, not queued twice
    for (size_t i = 0; i < sent; ++i)
        dialogs::notify("Notice " + std::to_string(i), "The text of " + std::to_string(i) + ".");
    dialogs::notify("Notice 0", "The first text.");  // again, after it left: a new notice
    dialogs::hooks().log = appLog;
    // "Notice 0" with the first text twice, then the 12 others, then the first
    // text again: 14 different notices in all, of which 5 wait.
    ASSERT_EQ(dialogs::waitingNotices(), kept);
    ASSERT_EQ(logged->size(), sent + 2 - kept);
    long first = 0;
    ASSERT_EQ(std::sscanf(logged->front().c_str(), "Notice not shown (%ld so far", &first), 1) << logged->front();
    EXPECT_EQ(logged->front(), "Notice not shown (" + std::to_string(first) +
                                   " so far: more came at once than are kept on screen): Notice 0 (2 times): "
                                   "The first text.");
    for (size_t i = 1; i < logged->size(); ++i)
        EXPECT_EQ((*logged)[i], "Notice not shown (" + std::to_string(first + long(i)) +
                                    " so far: more came at once than are kept on screen): Notice " +
                                    std::to_string(i - 1) + ": The text of " + std::to_string(i - 1) + ".");
    // On screen: the oldest kept; behind it the newer ones in order.
    for (size_t i = sent + 1 - kept; i <= sent; ++i) {
        SkinWindow* notice = nullptr;
        ASSERT_TRUE(stepUntil([&] {
            notice = dialogs::noticeWindow();
            ListBoxView* v = notice ? separatewindows::viewOf(notice, 0) : nullptr;
            return v && v->started;
        }));
        const std::string xid = xidOfCopy(notice);
        EXPECT_EQ(vxtest::run({"xdotool", "getwindowname", xid}).out,
                  (i < sent ? "Notice " + std::to_string(i) : std::string("Notice 0")) + "\n");
        focus(xid);
        ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Return"}));
        ASSERT_TRUE(stepUntil([&] { return dialogs::noticeWindow() != notice; }));
    }
    EXPECT_EQ(dialogs::noticeWindow(), nullptr);
    EXPECT_EQ(dialogs::waitingNotices(), 0u);
}

// A question the core waits for (messageBox with Yes and No) runs frames of
// its own while it waits: the view ticks on and a notice sent meanwhile
// opens; Return chooses Yes.
TEST_F(DialogWindowTest, AQuestionTheCoreWaitsForKeepsTheFramesGoing) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const long before = view->ticks;
    std::atomic<bool> found{false};
    std::atomic<long> seenTicks{before}; // the view's ticks, read on the main thread
    std::thread driver([&] {
        std::string id;
        for (int i = 0; i < 200 && id.empty(); ++i) {
            const vxtest::RunResult r = vxtest::run({"xdotool", "search", "--name", "^Burn CD$"});
            id = r.out.substr(0, r.out.find('\n'));
            if (id.empty()) usleep(50000);
        }
        if (id.empty()) return;
        found = true;
        // The frames go on meanwhile: the answer waits for a dozen ticks
        // (at most 20 s, a loaded machine draws slowly).
        for (int i = 0; i < 200 && seenTicks - before <= 11; ++i) {
            ui->postToMainThread([&] { seenTicks = view->ticks; });
            usleep(100000);
        }
        vxtest::run({"xdotool", "windowfocus", "--sync", id});
        vxtest::run({"xdotool", "key", "Return"});
    });
    int ticksWhileWaiting = 0;
    bool noticeWhileWaiting = false;
    ui->postToMainThread([&] { dialogs::notify("Recording stopped", "The drive is full."); });
    const bool yes = messageBox(true, "Burn CD", "Burn \"mix.wav\" now?");
    ticksWhileWaiting = int(view->ticks - before);
    noticeWhileWaiting = dialogs::noticeWindow() != nullptr;
    driver.join();
    stepUntil([] { return true; }); // the reads still queued
    EXPECT_TRUE(found) << "no question window";
    EXPECT_TRUE(yes);
    EXPECT_GT(ticksWhileWaiting, 10) << "the frames stopped while the question waited";
    EXPECT_TRUE(noticeWhileWaiting) << "a notice did not open while the question waited";
}

// A key held on the main window when a question the core waits for opens
// (the key that asked it, say) is released while the question waits: the
// release reaches the main window, where the key would stay held otherwise,
// while a new press there is not taken.
TEST_F(DialogWindowTest, AKeyHeldWhenAQuestionOpensIsReleasedWhileItWaits) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const Uint32 mainWindow = view->window.id();
    auto key = [mainWindow](Uint32 type) {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = mainWindow;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = SDL_SCANCODE_Q;
        event.key.keysym.sym = SDLK_q;
        SDL_PushEvent(&event);
    };
    key(SDL_KEYDOWN);
    ASSERT_TRUE(stepUntil([&] { return ui->keys.size() == 1; }));
    std::thread driver([&] {
        std::string id;
        for (int i = 0; i < 200 && id.empty(); ++i) {
            const vxtest::RunResult r = vxtest::run({"xdotool", "search", "--name", "^Burn CD$"});
            id = r.out.substr(0, r.out.find('\n'));
            if (id.empty()) usleep(50000);
        }
        if (id.empty()) return;
        key(SDL_KEYUP);
        key(SDL_KEYDOWN);
        usleep(500000); // the events are taken meanwhile
        vxtest::run({"xdotool", "windowfocus", "--sync", id});
        vxtest::run({"xdotool", "key", "Escape"});
    });
    EXPECT_FALSE(messageBox(true, "Burn CD", "Burn \"mix.wav\" now?"));
    driver.join();
    EXPECT_EQ(ui->releases, std::vector<int>{0x0C}) << "the held key's release did not reach the main window";
    EXPECT_EQ(ui->keys, std::vector<int>{0x0C}) << "the main window took a press while the question waited";
}

TEST_F(DialogWindowTest, InputWindowHandsTheTypedTextAndCancelHandsNothing) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const std::string specifier = "rename %value% now";
    ui->showInputBox(kAskValue, &specifier, 2, "New name?", "old");
    SkinWindow* panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width, 440);
    const std::string xid = xidOfCopy(panel);
    focus(xid);
    // The default text is selected: typing replaces it.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "type", "--delay", "30", "mix 1"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Return"}));
    ASSERT_TRUE(stepUntil([&] { return clicked(kAskValue, "rename mix 1 now"); }));
    EXPECT_EQ(ui->clicks.front().player, 2);
    ASSERT_TRUE(stepUntil([] { return dialogs::openPanelWindow() == nullptr; })); // the window closed

    ui->clicks.clear();
    ui->showInputBox(kAskValue, &specifier, 0, "New name?", "old");
    panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    clickObject(panel, "cancel");
    ASSERT_TRUE(stepUntil([] { return dialogs::openPanelWindow() == nullptr; }));
    const double settle = timeGetExactTime() + 1000; // would an answer come late?
    stepUntil([&] { return timeGetExactTime() > settle; });
    EXPECT_TRUE(ui->clicks.empty());
}

class FilePanelTest : public DialogWindowTest {
protected:
    void SetUp() override {
        DialogWindowTest::SetUp();
        for (const char* name : {"a.wav", "b.mp3", "list.m3u", ".hidden.wav"})
            ASSERT_TRUE(vxtest::writeFile(home + "/" + name, "x"));
        makeDirectory(home + "/sub");
        ASSERT_TRUE(vxtest::writeFile(home + "/sub/inner.m3u", "x"));
    }
};

TEST_F(FilePanelTest, SavePanelListsTheRecordingTypesAndAnswersTheNameWithTheChosenExtension) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const std::string specifier = "%value%";
    ui->showFileDialog(kAskValue, &specifier, 0, "Select name for new mix", "default.aif", "", 0, kRecordingTypes);
    SkinWindow* panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    // No default folder: home. "..", the sub-folder, then the matching files.
    EXPECT_EQ(rowsOf(panel, "files"), (std::vector<std::string>{"..", "sub/", "a.wav", "b.mp3"}));
    EXPECT_EQ(rowsOf(panel, "types"), (std::vector<std::string>{"AIFF files (*.aif)", "MP3 Files (*.mp3)",
                                                                "Wave files (*.wav)", "Ogg files (*.ogg)",
                                                                "FLAC files (*.flac)"}));
    focus(xidOfCopy(panel));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "type", "--delay", "30", "mix"}));
    clickRow(panel, "types", 2);
    clickObject(panel, "ok");
    ASSERT_TRUE(stepUntil([&] { return clicked(kAskValue, home + "/mix.wav"); }));
    EXPECT_EQ(dialogs::openPanelWindow(), nullptr);
}

TEST_F(FilePanelTest, SavingOverAFileAsksFirst) {
    std::vector<std::string> asked;
    bool replace = false;
    auto saved = dialogs::hooks().ask;
    dialogs::hooks().ask = [&](const std::string&, const std::string& message, std::function<void(bool)> answered) {
        asked.push_back(message);
        answered(replace);
        return 0;
    };
    const std::string specifier = "%value%";
    ui->showFileDialog(kAskValue, &specifier, 0, "Save", "a", home, 0, kRecordingTypes);
    SkinWindow* panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    clickRow(panel, "types", 2); // "a" + Wave = the existing a.wav
    ASSERT_TRUE(stepUntil([&] { return rowsOf(panel, "files").size() == 4; }));
    clickObject(panel, "ok");
    ASSERT_TRUE(stepUntil([&] { return asked.size() == 1; }));
    EXPECT_NE(asked[0].find("a.wav"), std::string::npos) << asked[0];
    EXPECT_TRUE(ui->clicks.empty()); // "No": the panel stays, nothing answered
    EXPECT_NE(dialogs::openPanelWindow(), nullptr);
    replace = true;
    clickObject(panel, "ok");
    ASSERT_TRUE(stepUntil([&] { return clicked(kAskValue, home + "/a.wav"); }));
    dialogs::hooks().ask = saved;
}

TEST_F(FilePanelTest, OpenPanelFiltersByTypeEntersFoldersAndCancelAnswersNothing) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const std::string specifier = "load %value%";
    ui->showFileDialog(kAskValue, &specifier, 0, "Open playlist", "", "", 1, "Playlists (*.m3u)|*.m3u");
    SkinWindow* panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(rowsOf(panel, "files"), (std::vector<std::string>{"..", "sub/", "list.m3u"}));
    // A double click enters the sub-folder; a double click on a file answers it.
    clickRow(panel, "files", 1);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(stepUntil([&] { return rowsOf(panel, "files") == std::vector<std::string>{"..", "inner.m3u"}; }));
    clickRow(panel, "files", 1);
    clickObject(panel, "ok");
    ASSERT_TRUE(stepUntil([&] { return clicked(kAskValue, "load " + home + "/sub/inner.m3u"); }));

    ui->clicks.clear();
    ui->showFileDialog(kAskValue, &specifier, 0, "Open playlist", "", "", 1, "Playlists (*.m3u)|*.m3u");
    panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    clickRow(panel, "files", 2);
    clickObject(panel, "cancel");
    ASSERT_TRUE(stepUntil([] { return dialogs::openPanelWindow() == nullptr; }));
    EXPECT_TRUE(ui->clicks.empty());
}

TEST_F(FilePanelTest, FolderPanelAnswersTheFolderShown) {
    const std::string specifier = "dest %value%";
    ui->showFolderDialog(kAskValue, &specifier, 0, "Move to", home + "/sub", "");
    SkinWindow* panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(rowsOf(panel, "files"), (std::vector<std::string>{".."}));
    clickObject(panel, "ok");
    ASSERT_TRUE(stepUntil([&] { return clicked(kAskValue, "dest " + home + "/sub"); }));
}

TEST_F(FilePanelTest, AReplacedRequestsAnswerRunsNothingAndItsWindowCloses) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const std::string record = "%value%", move = "move %value%";
    ui->showFileDialog(kAskValue, &record, 0, "Select name for new mix", "mix", "", 0, kRecordingTypes);
    SkinWindow* panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    // A newer request replaces the pending action before the frame takes it.
    ui->showFolderDialog(kAskValue + 1, &move, 0, "Move to", home, "");
    clickObject(panel, "ok");
    stepUntil([] { return dialogs::openPanelWindow() == nullptr; }, false); // events only, no tick
    EXPECT_TRUE(ui->clicks.empty()) << ui->clicks.front().specifier;
    // The newer request opens its own panel; an older one still open is closed.
    ui->showFileDialog(kAskValue, &record, 0, "Select name for new mix", "mix", "", 0, kRecordingTypes);
    panel = waitForPanel();
    ASSERT_NE(panel, nullptr);
    const int first = dialogs::currentRequest();
    ui->showFolderDialog(kAskValue + 1, &move, 0, "Move to", home, "");
    ASSERT_TRUE(stepUntil([&] { return dialogs::currentRequest() == first + 1 && dialogs::openPanelWindow(); }));
    EXPECT_NE(dialogs::openPanelWindow(), panel);
    EXPECT_EQ(separatewindows::views().size(), 1u);
    clickObject(dialogs::openPanelWindow(), "ok");
    ASSERT_TRUE(stepUntil([&] { return clicked(kAskValue + 1, "move " + home); }));
    for (const dialogtest::tClick& c : ui->clicks) EXPECT_EQ(c.value, kAskValue + 1);
}

} // namespace
