// The input bridge with the real main window on a private Xvfb: xdotool moves
// the pointer, clicks and types, and the events come through SDL and the
// frame loop into a skin's text box.
#include <gtest/gtest.h>

#include <SDL_syswm.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "MainView.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "SpectrumUtil.h"
#include "VellmixPlayer.h"
#include "WavFile.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "XvfbServer.h"

namespace {

// The keys reaching the skin, then the skin engine's own handling.
class KeyRecorder : public fetest::RecordingInterface {
public:
    using RecordingInterface::RecordingInterface;
    bool handleKeyPress(SkinObject* object, int code, const std::string& text, bool up, int player) override {
        if (!up) codes.push_back(code);
        return RecordingInterface::handleKeyPress(object, code, text, up, player);
    }
    std::vector<int> codes;
};

class InputWindowTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        ASSERT_TRUE(server.running());
        server.useDisplay();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        frontend::makeSkinInterface = [this](Vellmix* v) {
            ui = new KeyRecorder(v);
            return ui;
        };
        view = std::make_unique<MainView>();
        ASSERT_TRUE(view->awake());
    }
    void TearDown() override {
        view.reset(); // deletes the core while the context still exists
        FrontEndFixture::TearDown();
        // SDL stays started: SDL_Quit would unload the GL driver (leak reports).
    }
    // Runs the loop's events and ticks until done() or 5 s.
    bool stepUntil(const std::function<bool()>& done) {
        const double end = timeGetExactTime() + 5000;
        while (timeGetExactTime() < end) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) view->handleEvent(event);
            view->singleStep();
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }
    std::string xid() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(view->window.sdlWindow(), &info)) return "";
        return std::to_string(static_cast<unsigned long>(info.info.x11.window));
    }

    vxtest::XvfbServer server{"1280x800x24"};
    std::unique_ptr<MainView> view;
    KeyRecorder* ui = nullptr;
};

TEST_F(InputWindowTest, TypingReachesTheSearchFieldAndBackspaceEscapeAndReturnReachIt) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    const std::string field = "<object><name>search</name><type>textbox</type><value>option</value>"
                              "<valuespecifier>inputbox</valuespecifier><position><x>20</x><y>20</y>"
                              "<width>200</width><height>24</height></position></object>";
    useSkin(fetest::skinText({{"main", 0, 0, 400, 300, 30, 30, 30}}, field));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stepUntil([] { return frontend::vlx && frontend::vlx->skin && frontend::vlx->skin->loaded; }));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stepUntil([this] { return SDL_GetWindowFlags(view->window.sdlWindow()) & SDL_WINDOW_SHOWN; }));
    const std::string window = xid();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(stepUntil([this] { return SDL_GetKeyboardFocus() == view->window.sdlWindow(); }));
    // A click into the field gives it the keyboard focus.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--window", window, "60", "30"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(stepUntil([] {
        Skin* skin = frontend::vlx->skin;
        return skin->focusWindow && skin->focusWindow->focusObject[0] &&
               skin->focusWindow->focusObject[0]->name == "search";
    }));
    // Without a pause between the keys (SDL takes the releases of keys that
    // come again within 2 ms for auto-repeats and drops them).
    ASSERT_TRUE(vxtest::runOk({"xdotool", "type", "--delay", "0", "mamma"}));
    ASSERT_TRUE(stepUntil([this] { return ui->inputText() == "mamma"; })) << ui->inputText();
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "BackSpace"}));
    ASSERT_TRUE(stepUntil([this] { return ui->inputText() == "mamm"; })) << ui->inputText();
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Return"}));
    ASSERT_TRUE(stepUntil([this] { return ui->codes.size() >= 8; }));
    EXPECT_EQ(ui->codes, (std::vector<int>{0x2E, 0x00, 0x2E, 0x2E, 0x00, 0x33, 0x35, 0x24}));
}

// The RMS of the left channel over frames [first, first + count).
double leftRms(const WavData& wav, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) sum += double(wav.samples[i * 2]) * wav.samples[i * 2];
    return std::sqrt(sum / double(count));
}

// A real click (xdotool, through X, SDL and the frame loop) on a skin's
// "play" button starts deck 0, and the program's sound device, a null device
// writing what it plays to a WAV file, sounds the deck's 440 Hz tone after
// it: silent before the click.
TEST_F(InputWindowTest, AClickOnPlayStartsDeckZeroAndTheDeviceSoundsItsTone) {
    if (!vxtest::requireTool("xdotool") || !vxtest::requireTool("sox")) FAIL() << "xdotool or sox is missing";
    const std::string song = dir.path() + "/a440.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", song, "synth", "20", "sine", "440",
                               "vol", "0.5"}));
    const std::string played = dir.path() + "/played.wav";
    NullAudioDevice device;
    device.name = "Click Output";
    device.writeWav = played;
    const AudioDeviceId id = NullAudio::add(device);
    setDefaultAudioDevice(false, id);
    const std::string play = "<object><name>play</name><type>button</type><value>play</value>"
                             "<left-action>default</left-action><position><x>20</x><y>20</y><width>60</width>"
                             "<height>30</height></position></object>";
    useSkin(fetest::skinText({{"main", 0, 0, 400, 300, 30, 30, 30}}, play));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stepUntil([] { return frontend::vlx && frontend::vlx->skin && frontend::vlx->skin->loaded; }));
    testing::internal::GetCapturedStdout();
    VellmixPlayer* deck = frontend::vlx->decks[0];
    {
        Vellmix::ControlsLock hold(frontend::vlx);
        deck->loadSong(song, false, false);
    }
    ASSERT_TRUE(stepUntil([this] { return SDL_GetWindowFlags(view->window.sdlWindow()) & SDL_WINDOW_SHOWN; }));
    ASSERT_TRUE(stepUntil([deck] { return deck->songLoaded.load(); }));
    ASSERT_TRUE(NullAudio::waitFrames(id, 9600, 20000)); // the device runs
    const std::string window = xid();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", "--window", window, "50", "35"}));
    for (int i = 0; i < 5; ++i) stepUntil([] { return true; }); // the pointer's arrival
    EXPECT_FALSE(deck->isPlaying());
    const long long beforeClick = NullAudio::framesDone(id);
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    EXPECT_TRUE(stepUntil([deck] { return deck->isPlaying(); }));
    const long long clicked = NullAudio::framesDone(id);
    const bool heard = NullAudio::waitFrames(id, clicked + 48000, 20000);
    view.reset(); // the core goes: the device closes its file
    setDefaultAudioDevice(false, 0);
    NullAudio::reset();
    ASSERT_TRUE(heard);

    WavData wav;
    ASSERT_TRUE(readWavFile(played, &wav));
    ASSERT_EQ(wav.rate, 48000);
    ASSERT_GE(wav.frames(), size_t(clicked + 48000));
    EXPECT_LT(leftRms(wav, 0, size_t(beforeClick)), 1e-6) << "silent before the click";
    const size_t count = 16384;
    const size_t from = size_t(clicked) + 4800;
    const std::vector<double> mag = spectrumtest::spectrum(wav, from, count);
    EXPECT_NEAR(spectrumtest::peakHz(mag, 48000), 440.0, 2.0);
    EXPECT_GT(leftRms(wav, from, count), 0.1); // the song holds 0.354
}

} // namespace
