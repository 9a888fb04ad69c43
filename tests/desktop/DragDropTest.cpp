// Drag and drop of the program windows: the location decoder of dragged
// tracks, and SDL drop events pushed into the running front end on a private
// Xvfb with the pointer warped where the drop lands (files on the deck
// window, on another window's object, on a separate window), then a drag
// started on a deck's "dragtrack" object and released over a separate window.
#include <gtest/gtest.h>

#include "DialogTestUtil.h"
#include "DragDrop.h"
#include "InputBridge.h"
#include "ID3v2Tag.h"
#include "SkinObject.h"
#include "SkinVocabulary.h"
#include "VellmixPlayer.h"

namespace {

testing::Environment* const gServerEnvironment = testing::AddGlobalTestEnvironment(new dialogtest::ServerEnvironment);

TEST(DragLocation, DecodesLocalFileUrls) {
    const struct {
        const char* location;
        std::string path;
    } cases[] = {
        {"file://localhost/Music/A%20B%C3%A9.mp3", "/Music/A B\xC3\xA9.mp3"},
        {"file://localhost/Music/100%25.mp3", "/Music/100%.mp3"},
        {"file://localhost/a%2541.mp3", "/a%41.mp3"},          // "%25" never starts another escape
        {"file://localhost/a%2fb", "/a b"},                    // small letters count 0: 0x20
        {"file://localhost/a%41%41b", "/aAAb"},
        {"file://localhost/R&#38;B/x&#038;y.mp3", "/R&B/x&#038;y.mp3"},
        {"file://localhost/C:\\Music\\a.mp3", "/C:/Music/a.mp3"},
        {"file://localhost/end%4", "/end%4"},                  // an escape cut short stays
        {"http://host/a%20b%41", "http://host/a b%41"},        // not a local file: only "%20"
        {"/Music/a%20b%41.mp3", "/Music/a b%41.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(frontend::decodeDragLocation(c.location), c.path) << c.location;
}

TEST(DragLocation, DroppedTextsNameLocalFilesOnly) {
    const struct {
        const char* text;
        std::string path;
    } cases[] = {
        {"file:///home/dj/a%20b.mp3\r\nfile:///home/dj/c.mp3\r\n", "/home/dj/a b.mp3"}, // the first line
        {"file://localhost/home/dj/R&#38;B.mp3", "/home/dj/R&B.mp3"},
        {"file://otherhost/home/dj/a.mp3", ""},
        {"just some text", ""},
        {"file:///home/dj/a%00b.mp3", ""}, // a NUL byte is refused
        {"file:///home/dj/&#0;.mp3", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dragdrop::pathOfDroppedText(c.text), c.path) << c.text;
}

// Drops reaching objects, with the point and the player.
struct tDrop {
    std::string object;
    int player;
    std::vector<std::string> paths;
    float x, y;
};

class DropRecorder : public dialogtest::ClickRecorder {
public:
    using ClickRecorder::ClickRecorder;
    void handleFileDrop(SkinObject* object, int player, const std::vector<std::string>& paths, float x,
                        float y) override {
        if (object) drops.push_back({object->name, player, paths, x, y});
        ClickRecorder::handleFileDrop(object, player, paths, x, y);
    }
    std::vector<tDrop> drops;
};

std::string windowText(const std::string& name, int x, int y, int width, int height, const std::string& objects,
                       bool separate = false) {
    return "<window><name>" + name + "</name>" +
           (separate ? "<showinseparatewindow>yes</showinseparatewindow>" : "") + "<startposition_1><x>" +
           std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(width) +
           "</width><height>" + std::to_string(height) + "</height></startposition_1>" + objects + "</window>";
}

// An object from (-1, -1): objects take points strictly inside, so one
// reaching past the window's edges takes every point of the window.
std::string objectText(const std::string& name, int width, int height, const std::string& extra = "") {
    return "<object><name>" + name + "</name><type>button</type><value>songtitle</value><player>0</player>" + extra +
           "<position><x>-1</x><y>-1</y><width>" + std::to_string(width) + "</width><height>" +
           std::to_string(height) + "</height></position></object>";
}

// The deck window at the top left, "main" beside it (drawn at zoom 2 by the
// test), a strip below that widens the main view, and "browser" in a desktop
// window of its own at (700, 400).
std::string dropSkin() {
    return "<skin><general><players>1</players></general>" +
           windowText("player", 0, 0, 200, 100, objectText("drag", 50, 50, "<left-action>dragtrack</left-action>")) +
           windowText("main", 200, 0, 100, 100, objectText("catch", 102, 102, "<left-action>default</left-action>")) +
           windowText("playlist", 0, 200, 800, 50, "") +
           windowText("browser", 700, 400, 200, 150, objectText("shelf", 202, 152), true) + "</skin>";
}

class DragDropTest : public dialogtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        frontend::makeSkinInterface = [this](Vellmix* v) {
            recorder = new DropRecorder(v);
            ui = recorder;
            return recorder;
        };
        ASSERT_TRUE(vxtest::requireTool("sox"));
        for (const char* name : {"one", "two", "three"}) {
            songs.push_back(dir.path() + "/" + name + ".wav");
            ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "8000", "-c", "1", songs.back(), "synth", "1", "sine", "440"}));
        }
        makeDirectory(support() + "/skins/dozezu");
        ASSERT_TRUE(vxtest::writeFile(support() + "/skins/dozezu/startup.djscript", "click showwindow,browser 0\n"));
        start(dropSkin());
        main = frontend::vlx->skin->getWindow("main");
        browser = frontend::vlx->skin->getWindow("browser");
        main->displayZoom = 2;
        ASSERT_TRUE(stepUntil([&] { return separatewindows::viewOf(browser, 0) != nullptr; }));
        ASSERT_TRUE(stepUntil([&] {
            int w = 0, h = 0;
            SDL_GetWindowSize(view->window.sdlWindow(), &w, &h);
            return w >= 800;
        })) << [&] {
            int w = 0, h = 0;
            SDL_GetWindowSize(view->window.sdlWindow(), &w, &h);
            std::string text = std::to_string(w) + "x" + std::to_string(h);
            for (SkinWindow* sw : frontend::vlx->skin->windows)
                text += " " + sw->name + (sw->states[0].shown ? "+" : "-") + std::to_string(sw->states[0].posX);
            return text;
        }();
    }
    // Pushes one drop of files (or a text) into a window with the pointer at
    // (x, y) of that window, and runs the loop until it is taken.
    void dropInto(SDL_Window* window, int x, int y, const std::vector<std::string>& files, bool text = false) {
        SDL_WarpMouseInWindow(window, x, y);
        const Uint32 id = SDL_GetWindowID(window);
        SDL_Event event{};
        event.drop.windowID = id;
        event.type = SDL_DROPBEGIN;
        SDL_PushEvent(&event);
        for (const std::string& file : files) {
            event.type = text ? SDL_DROPTEXT : SDL_DROPFILE;
            event.drop.file = SDL_strdup(file.c_str());
            SDL_PushEvent(&event);
        }
        event.type = SDL_DROPCOMPLETE;
        event.drop.file = nullptr;
        SDL_PushEvent(&event);
        stepUntil([] { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_DROPFILE, SDL_DROPCOMPLETE) == 0; },
                  false);
    }
    // A press that stays pending until a release comes.
    void pressCatch() {
        frontend::doMouseClick(450, frontend::screenHeight - 50, false, SKINBUTTON_LEFT, 0);
        ASSERT_NE(main->states[0].pressedObject, nullptr);
    }

    DropRecorder* recorder = nullptr;
    std::vector<std::string> songs;
    SkinWindow* main = nullptr;
    SkinWindow* browser = nullptr;
};

} // namespace

TEST_F(DragDropTest, ThreeFilesOnTheDeckWindowLoadTheFirstAndReleaseThePress) {
    pressCatch();
    dropInto(view->window.sdlWindow(), 100, 50, songs);
    VellmixPlayer* deck = frontend::vlx->decks[0];
    ASSERT_TRUE(stepUntil([&] { return deck->tag != nullptr; }));
    EXPECT_EQ(deck->tag->path, songs[0]);
    EXPECT_TRUE(recorder->drops.empty()) << "a deck window loads, no object takes it";
    EXPECT_EQ(main->states[0].pressedObject, nullptr) << "the drop ends with a release";
}

TEST_F(DragDropTest, DropOnAnotherCopyReachesItsObjectRelativeToTheCopy) {
    // "main" lies at 200 * 2 = 400 to 600 (exclusive) of the main view.
    const struct {
        int x, y;
        bool taken;
        float objectX, objectY; // skin units of the window
    } cases[] = {{400, 10, true, 0, 5}, {599, 199, true, 99.5f, 99.5f}, {600, 10, false, 0, 0}};
    for (const auto& c : cases) {
        recorder->drops.clear();
        pressCatch();
        dropInto(view->window.sdlWindow(), c.x, c.y, {songs[1], songs[2]});
        EXPECT_EQ(main->states[0].pressedObject, nullptr) << c.x;
        if (!c.taken) {
            EXPECT_TRUE(recorder->drops.empty()) << c.x;
            continue;
        }
        ASSERT_EQ(recorder->drops.size(), 1u) << c.x;
        const tDrop& d = recorder->drops[0];
        EXPECT_EQ(d.object, "catch");
        EXPECT_EQ(d.player, 0);
        EXPECT_EQ(d.paths, std::vector<std::string>{songs[1]});
        EXPECT_FLOAT_EQ(d.x, c.objectX) << c.x;
        EXPECT_FLOAT_EQ(d.y, c.objectY) << c.x;
    }
    EXPECT_EQ(frontend::vlx->decks[0]->tag, nullptr);
}

TEST_F(DragDropTest, SeparateWindowTakesTheFirstFileAndAFileUrlText) {
    SDL_Window* window = separatewindows::viewOf(browser, 0)->window.sdlWindow();
    dropInto(window, 30, 40, {songs[2], songs[0]});
    ASSERT_EQ(recorder->drops.size(), 1u);
    EXPECT_EQ(recorder->drops[0].object, "shelf");
    EXPECT_EQ(recorder->drops[0].paths, std::vector<std::string>{songs[2]});
    EXPECT_FLOAT_EQ(recorder->drops[0].x, 30);
    EXPECT_FLOAT_EQ(recorder->drops[0].y, 40);
    recorder->drops.clear();
    testing::internal::CaptureStdout();
    dropInto(window, 30, 40, {"file://" + songs[0] + "\r\n", "file://" + songs[1]}, true);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(recorder->drops.size(), 1u);
    EXPECT_EQ(recorder->drops[0].paths, std::vector<std::string>{songs[0]});
    EXPECT_NE(printed.find("Loadsong: " + songs[0]), std::string::npos) << printed;
    recorder->drops.clear();
    dropInto(window, 30, 40, {"plain words"}, true);
    EXPECT_TRUE(recorder->drops.empty());
}

TEST_F(DragDropTest, DeckSongDraggedFromTheDeckWindowDropsOnTheSeparateWindow) {
    dropInto(view->window.sdlWindow(), 150, 50, {songs[1]});
    VellmixPlayer* deck = frontend::vlx->decks[0];
    ASSERT_TRUE(stepUntil([&] { return deck->tag != nullptr; }));
    // Press on the deck's "dragtrack" object; the release comes to the main
    // window (it holds the pointer) at a point over the separate window.
    int mx = 0, my = 0, bx = 0, by = 0;
    SDL_GetWindowPosition(view->window.sdlWindow(), &mx, &my);
    SDL_GetWindowPosition(separatewindows::viewOf(browser, 0)->window.sdlWindow(), &bx, &by);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.windowID = view->window.id();
    press.button.button = SDL_BUTTON_LEFT;
    press.button.state = SDL_PRESSED;
    press.button.clicks = 1;
    press.button.x = 10;
    press.button.y = 10;
    SDL_PushEvent(&press);
    ASSERT_TRUE(stepUntil([&] { return !frontend::fileDragPaths().empty(); }, false));
    EXPECT_EQ(frontend::fileDragPaths(), std::vector<std::string>{songs[1]});
    SDL_Event release = press;
    release.type = SDL_MOUSEBUTTONUP;
    release.button.state = SDL_RELEASED;
    release.button.x = bx + 20 - mx;
    release.button.y = by + 60 - my;
    SDL_PushEvent(&release);
    ASSERT_TRUE(stepUntil([&] { return !recorder->drops.empty(); }, false));
    ASSERT_EQ(recorder->drops.size(), 1u);
    EXPECT_EQ(recorder->drops[0].object, "shelf");
    EXPECT_EQ(recorder->drops[0].paths, std::vector<std::string>{songs[1]});
    EXPECT_FLOAT_EQ(recorder->drops[0].x, 20);
    EXPECT_FLOAT_EQ(recorder->drops[0].y, 60);
    EXPECT_TRUE(frontend::fileDragPaths().empty()) << "the release ends the drag";
    EXPECT_FALSE(ui->dragging);
    // A click without a drag drops nothing.
    recorder->drops.clear();
    press.button.x = release.button.x;
    press.button.y = release.button.y;
    release.button.x = 450;
    release.button.y = 50;
    press.button.x = 450;
    press.button.y = 50;
    SDL_PushEvent(&press);
    SDL_PushEvent(&release);
    stepUntil([] { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP) == 0; },
              false);
    EXPECT_TRUE(recorder->drops.empty());
}

// Through the real skin command layer: a controller mapping dropped from the
// file manager onto any window is offered for installation.
TEST_F(DragDropTest, MappingDroppedOnAWindowAsksToInstallIt) {
    const std::string mapping = dir.path() + "/Pad.xml";
    ASSERT_TRUE(vxtest::writeFile(mapping, "<DEVICE><DESCRIPTOR><VENDOR>1</VENDOR></DESCRIPTOR></DEVICE>"));
    dropInto(view->window.sdlWindow(), 450, 50, {mapping, songs[0]});
    tSkinDialogRequest ask;
    ASSERT_TRUE(ui->takeDialogRequest(&ask));
    EXPECT_EQ(ask.message, "Do you want to install this controller mapping? (Pad.xml)");
    EXPECT_EQ(ask.specifier, mapping + "||" + support() + "/devices/Pad.xml");
}
