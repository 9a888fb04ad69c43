// The program's dialogs with the real windows on a private Xvfb: SDL's
// question box, our input window and our file panel, driven with xdotool;
// the answers must click the pending value with the answer in place of
// "%value%", and nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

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
    // Asks the yes/no question and answers the SDL message box with a key.
    // With shot set, the box is saved there (ImageMagick) before the key.
    void answerQuestion(const std::string& message, const char* key, const std::string& shot = "") {
        const std::string specifier = "answer %value%";
        ui->showDialogBox(kAskValue, &specifier, 1, message);
        tSkinDialogRequest request = ui->pendingDialog();
        request.title = "Question test";
        ui->requestDialog(request);
        // SDL's box is found by its name in the window tree (xdotool's
        // search does not list it).
        std::string box;
        std::thread driver([&] {
            const double end = timeGetExactTime() + 20000;
            while (box.empty() && timeGetExactTime() < end) {
                const vxtest::RunResult tree = vxtest::run({"xwininfo", "-root", "-tree"});
                const size_t at = tree.out.find("\"Question test\"");
                if (at != std::string::npos) {
                    const size_t start = tree.out.rfind("0x", at);
                    box = tree.out.substr(start, tree.out.find(' ', start) - start);
                } else {
                    usleep(50000);
                }
            }
            if (box.empty()) return;
            vxtest::run({"xdotool", "windowfocus", "--sync", box});
            if (!shot.empty()) {
                usleep(300000); // its first paint
                vxtest::run({"import", "-window", box, shot});
            }
            vxtest::run({"xdotool", "key", key});
        });
        view->singleStep(); // shows the box and waits for its answer
        driver.join();
        EXPECT_FALSE(box.empty()) << "the question box did not appear";
    }
};

TEST_F(DialogWindowTest, QuestionBoxYesOnReturnNothingOnEscapeAndThePercentSignStays) {
    if (!vxtest::requireTool("xdotool") || !vxtest::requireTool("xwininfo") || !vxtest::requireTool("import"))
        FAIL() << "a tool is missing";
    const std::string single = dir.path() + "/single.png", doubled = dir.path() + "/doubled.png";
    answerQuestion("Load 100% %s %n %d now?", "Return", single);
    EXPECT_TRUE(clicked(kAskValue, "answer Yes"));
    ASSERT_EQ(ui->clicks.size(), 2u); // press and release
    EXPECT_EQ(ui->clicks[0].player, 1);
    EXPECT_FALSE(ui->clicks[0].up);
    ui->clicks.clear();
    // Read as a format, "%%" would show as "%" and both boxes would look
    // the same.
    answerQuestion("Load 100%% %%s %%n %%d now?", "Escape", doubled);
    EXPECT_TRUE(ui->clicks.empty());
    ASSERT_FALSE(vxtest::readBytes(single).empty());
    ASSERT_FALSE(vxtest::readBytes(doubled).empty());
    const vxtest::RunResult same = vxtest::run({"compare", "-metric", "AE", single, doubled, "null:"});
    EXPECT_NE(same.exitCode, 0) << "the two boxes look the same: " << same.err;
}

TEST_F(DialogWindowTest, QuestionTextReachesTheBoxUnformatted) {
    std::vector<std::string> asked;
    auto saved = dialogs::hooks().askYesNo;
    dialogs::hooks().askYesNo = [&](const std::string& title, const std::string& message) {
        asked = {title, message};
        return true;
    };
    const std::string specifier = "%value%";
    const std::string message = "100% sure? %s%n%%" + std::string(3000, 'x'); // longer than the old 1 KiB buffers
    ui->showDialogBox(kAskValue, &specifier, 0, message);
    view->singleStep();
    dialogs::hooks().askYesNo = saved;
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], message);
    EXPECT_TRUE(clicked(kAskValue, "Yes"));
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
    auto saved = dialogs::hooks().askYesNo;
    dialogs::hooks().askYesNo = [&](const std::string&, const std::string& message) {
        asked.push_back(message);
        return replace;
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
    dialogs::hooks().askYesNo = saved;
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
