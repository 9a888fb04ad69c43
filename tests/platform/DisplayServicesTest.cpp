// Questions, screens, cursor and pointer on SDL2 under a private Xvfb,
// driven and observed with xdotool and ImageMagick's `import`.
#include "DesktopServices.h"
#include "SdlDesktop.h"
#include "XvfbServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Fixture whose tests each get a fresh X server. SetUp points the process at it, and the static
// helpers look at it from outside through command line tools. A dialog test runs in a fixed order:
// ask on a second thread, find the window by title, wait for its buttons to be drawn, focus it,
// then send input.
class DisplayTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) ASSERT_TRUE(vxtest::requireTool(tool));
        ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
        xvfb.useDisplay();
        setenv("LC_ALL", "C.UTF-8", 1);  // window names are UTF-8
        // Services are emptied before the cursor call below, so that call cannot reach a pointer
        // service.
        installDesktopServices(tDesktopServices());
        setMouseCursor(0);  // nothing installed: only the remembered kind is reset
    }
    // Tests install pointers to services that are locals of the test body, so the addresses are
    // cleared here rather than left for the next test.
    void TearDown() override { installDesktopServices(tDesktopServices()); }

    static std::string xdotool(std::vector<std::string> args) {
        // `timeout` bounds calls such as `windowfocus --sync`, which could otherwise wait forever.
        // A call cut off this way exits non-zero and so yields an empty string.
        args.insert(args.begin(), {"timeout", "10", "xdotool"});
        const vxtest::RunResult result = vxtest::run(args);
        std::string out = result.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return result.exitCode == 0 ? out : std::string();
    }

    // The window whose name is exactly `title` (waits up to 10 s). SDL's
    // boxes carry UTF-8 names only, which `xdotool search --name` skips, so
    // every window is listed and asked for its name.
    static std::string findWindow(const std::string& title) {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            std::istringstream ids(xdotool({"search", "--class", ""}));
            for (std::string id; std::getline(ids, id);) {
                // A window that closes between the listing and this query gives an empty name,
                // which matches no title in use, so the search simply goes on.
                if (xdotool({"getwindowname", id}) == title) return id;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::string();
    }

    // One captured picture. The default 0 by 0 value stands for a failed capture. is() does no
    // range check, so callers must keep x below width and y below height.
    struct Shot {
        int width = 0, height = 0;
        std::string rgb;  // 3 bytes a pixel, top row first
        bool is(int x, int y, int r, int g, int b) const {
            // Rows are packed without padding: in a picture 200 wide, pixel (5, 2) starts at byte
            // (2 * 200 + 5) * 3 = 1215.
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
            // Plain char may be signed, in which case a stored 200 would read as -56 and never
            // equal r without the cast.
            return uint8_t(rgb[at]) == r && uint8_t(rgb[at + 1]) == g && uint8_t(rgb[at + 2]) == b;
        }
    };

    static Shot screenshot(const std::string& window) {
        Shot shot;
        const vxtest::RunResult ppm = vxtest::run({"import", "-window", window, "-depth", "8", "ppm:-"});
        std::istringstream in(ppm.out);
        std::string magic;
        int maxValue = 0;
        if (!(in >> magic >> shot.width >> shot.height >> maxValue) || magic != "P6") return Shot();
        // Exactly one whitespace byte separates the header from the pixels. It is taken with get()
        // because `>>` would also swallow pixel bytes that happen to look like whitespace.
        in.get();
        shot.rgb.assign(std::istreambuf_iterator<char>(in), {});
        // Rejects truncated output, which also guarantees that every pixel inside width and height
        // can be read by is().
        if (shot.rgb.size() != size_t(shot.width) * size_t(shot.height) * 3) return Shot();
        return shot;
    }

    // Centres of the buttons, left to right, found by SDL's default button
    // colour (105, 102, 99); waits until the box has drawn them.
    static std::vector<std::pair<int, int>> buttonCentres(const std::string& window, Shot* shotOut = nullptr) {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            const Shot shot = screenshot(window);
            std::vector<std::pair<int, int>> centres;
            // top and bottom start outside the picture, so the first matching pixel sets both.
            // They span all columns scanned so far, which suits buttons standing in one row.
            int runStart = -1, top = shot.height, bottom = -1;
            // x runs one past the last column. That extra column matches nothing, so a run
            // touching the right edge is still closed.
            for (int x = 0; x <= shot.width; ++x) {
                bool column = false;
                for (int y = 0; x < shot.width && y < shot.height; ++y) {
                    if (!shot.is(x, y, 105, 102, 99)) continue;
                    column = true;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
                if (column && runStart < 0) runStart = x;
                if (!column && runStart >= 0) {
                    // x is the first column after the run: one that covers columns 40 to 99 closes
                    // at x = 100 and gives (40 + 99) / 2 = 69.
                    centres.emplace_back((runStart + x - 1) / 2, (top + bottom) / 2);
                    runStart = -1;
                }
            }
            if (!centres.empty()) {
                if (shotOut) *shotOut = shot;
                return centres;
            }
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }

    // A question asked on its own thread, while the test answers it. The
    // thread is SDL's, so SDL frees its per-thread data when it ends.
    class Question {
    public:
        // The future is taken before the thread starts, because the thread may answer at once. The
        // thread keeps `this`, so the object must stay where it is until the thread ends.
        Question(std::string title, std::string text) : title_(std::move(title)), text_(std::move(text)) {
            answer_ = promise_.get_future();
            thread_ = SDL_CreateThread(run, "question", this);
        }
        // Waits for messageBox to return, so the strings and the promise outlive their use on the
        // thread.
        ~Question() {
            if (thread_) SDL_WaitThread(thread_, nullptr);
        }
        bool started() const { return thread_ != nullptr; }
        // Waits up to 10 s; false when no answer came.
        bool answered() { return answer_.wait_for(10s) == std::future_status::ready; }
        // Can be called only once, since get() empties the future. It blocks without limit, hence
        // the check of answered() first.
        bool answer() { return answer_.get(); }

    private:
        static int run(void* self) {
            auto* q = static_cast<Question*>(self);
            q->promise_.set_value(messageBox(true, q->title_, q->text_));
            return 0;
        }
        std::string title_, text_;
        std::promise<bool> promise_;
        std::future<bool> answer_;
        SDL_Thread* thread_ = nullptr;
    };

    // Started before SetUp and destroyed after TearDown. ScreensOfTheServer expects exactly this
    // width and height.
    vxtest::XvfbServer xvfb{"1280x1024x24"};
};

}  // namespace

TEST_F(DisplayTest, QuestionAnsweredByKeysAndClick) {
    // Declared before every Question, so it is destroyed after their threads have been joined.
    SdlAlertService alerts;
    installDesktopServices({&alerts});

    struct Case {
        const char* title;
        const char* key;
        bool yes;
    };
    for (const Case& c : {Case{"vx question return", "Return", true}, Case{"vx question escape", "Escape", false}}) {
        Question answer(c.title, "Load the track?");
        ASSERT_TRUE(answer.started());
        const std::string window = findWindow(c.title);
        ASSERT_FALSE(window.empty()) << c.key;
        ASSERT_EQ(buttonCentres(window).size(), 2u);  // drawn: "Yes" and "No"
        // xdotool sends keys to whichever window has the focus, so the box must have it first.
        xdotool({"windowfocus", "--sync", window});
        xdotool({"key", c.key});
        ASSERT_TRUE(answer.answered()) << c.key;
        EXPECT_EQ(answer.answer(), c.yes) << c.key;
    }

    Question answer("vx question click", "Load the track?");
    const std::string window = findWindow("vx question click");
    ASSERT_FALSE(window.empty());
    const auto buttons = buttonCentres(window);
    ASSERT_EQ(buttons.size(), 2u);
    xdotool({"windowfocus", "--sync", window});
    // The centres were measured in a capture of this window alone, so they are passed relative to
    // it with `--window`.
    xdotool({"mousemove", "--sync", "--window", window, std::to_string(buttons[1].first),
             std::to_string(buttons[1].second)});
    xdotool({"click", "1"});  // on "No", the right-hand button
    ASSERT_TRUE(answer.answered());
    EXPECT_FALSE(answer.answer());
}

TEST_F(DisplayTest, PercentSignsShownAsGiven) {
    SdlAlertService alerts;
    installDesktopServices({&alerts});
    // The title comes back from the window exactly; the text is drawn as
    // given: "50%%" does not look like "50%", as it would after formatting.
    const std::string title = "vx 100% %s %d%%";
    std::vector<Shot> shots;
    for (const char* text : {"50%%", "50%"}) {
        // Both rounds share a title. The first Question is joined at the end of its round, so
        // findWindow cannot pick up the old box in the second.
        Question answer(title, text);
        const std::string window = findWindow(title);
        ASSERT_FALSE(window.empty()) << text;
        Shot shot;
        ASSERT_EQ(buttonCentres(window, &shot).size(), 2u);
        shots.push_back(shot);
        xdotool({"windowfocus", "--sync", window});
        xdotool({"key", "Return"});
        ASSERT_TRUE(answer.answered());
        EXPECT_TRUE(answer.answer());
    }
    EXPECT_TRUE(shots[0].width != shots[1].width || shots[0].rgb != shots[1].rgb);
}

TEST_F(DisplayTest, ScreensOfTheServer) {
    SdlScreenService screens;
    installDesktopServices({nullptr, nullptr, nullptr, nullptr, &screens});
    // A negative index is expected to give the same screen as index 0.
    for (int screen : {0, -3}) {
        for (bool visible : {false, true}) {
            // Preset to -1 so that a field left unwritten fails the checks below.
            tagRECT rect{-1, -1, -1, -1};
            ASSERT_TRUE(getScreenSize(screen, visible, &rect)) << screen << " " << visible;
            EXPECT_EQ(rect.left, 0);
            EXPECT_EQ(rect.top, 0);
            EXPECT_EQ(rect.right, 1280);
            EXPECT_EQ(rect.bottom, 1024);
        }
    }
    EXPECT_FALSE(getScreenSize(1, false));
    tagRECT rect;
    // Float arguments ask for the screen containing a point. (1279, 1023) is the last pixel
    // inside, while x = 1280 is already outside.
    EXPECT_TRUE(getScreenSize(1279.0f, 1023.0f, true, rect));
    EXPECT_EQ(rect.right, 1280);
    EXPECT_FALSE(getScreenSize(1280.0f, 10.0f, false, rect));
    EXPECT_FALSE(getScreenSize(10.0f, -1.0f, false, rect));
}

namespace {

// Passes every request on to the SDL pointer and counts the shapes set.
class CountingPointer : public PointerService {
public:
    // Keeps only a reference, so the real service must outlive this object.
    explicit CountingPointer(SdlPointerService& real) : real_(real) {}
    std::vector<enCursorKind> shapes;
    void setCursorShape(enCursorKind kind) override {
        shapes.push_back(kind);
        real_.setCursorShape(kind);
    }
    bool position(float& x, float& y) override { return real_.position(x, y); }

private:
    SdlPointerService& real_;
};

}  // namespace

TEST_F(DisplayTest, CursorShapesAndPosition) {
    SdlPointerService sdl;
    CountingPointer pointer(sdl);
    installDesktopServices({nullptr, nullptr, nullptr, &pointer});
    SDL_Cursor* const before = SDL_GetCursor();
    setMouseCursor(7);
    EXPECT_EQ(SDL_GetCursor(), before);  // unknown kind: cursor unchanged
    setMouseCursor(1);
    // Without this check, the comparison below could pass with both sides null.
    ASSERT_NE(sdl.cursorFor(CURSOR_RESIZE_LEFTRIGHT), nullptr);
    EXPECT_EQ(SDL_GetCursor(), sdl.cursorFor(CURSOR_RESIZE_LEFTRIGHT));
    setMouseCursor(1);
    // A single entry shows two things: kind 7 never reached the service, and asking for kind 1
    // again was not passed on.
    EXPECT_EQ(pointer.shapes, std::vector<enCursorKind>{CURSOR_RESIZE_LEFTRIGHT});
    setMouseCursor(0);
    EXPECT_EQ(SDL_GetCursor(), sdl.cursorFor(CURSOR_ARROW));

    // `--sync` waits until the pointer has moved; otherwise the position could be read too early.
    xdotool({"mousemove", "--sync", "300", "400"});
    float x = 0, y = 0;
    getCursorPos(x, y);
    EXPECT_EQ(x, 300.0f);
    EXPECT_EQ(y, 400.0f);
}
