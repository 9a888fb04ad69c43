// The program with its default skin, end to end: `vellmix tone.wav` on a
// private Xvfb, its null sound device writing what it plays to a WAV file
// (VELLMIX_NULL_DEVICE_WAV), driven with xdotool at the places the skin
// generator's table (layout.txt) gives, heard with sox and an FFT, seen with
// ImageMagick; and a walk over the controls a DJ meets, a table of rows in
// one session.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../DefaultSkin/EqKillDesign.h"
#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "SpectrumUtil.h"
#include "WavFile.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;

// sox's RMS amplitude of `seconds` from `from` (seconds) of a finished file.
double soxRms(const std::string& wav, double from, double seconds) {
    const vxtest::RunResult r =
        vxtest::run({"sox", wav, "-n", "trim", std::to_string(from), std::to_string(seconds), "stat"});
    const size_t at = r.err.find("RMS     amplitude:");
    return at == std::string::npos ? -1 : std::atof(r.err.c_str() + at + 18);
}

class DefaultSkinProgramTest : public fetest::FrontEndFixture {};

// A click on the first deck's play button starts the song of the command
// line: silence before it, the 440 Hz tone after it. Dragging the
// crossfader to its right end then silences that deck. The screen shows the
// play button lit and the crossfader's handle at the right.
TEST_F(DefaultSkinProgramTest, PlayClickSoundsTheSongAndTheCrossfaderAtTheRightSilencesIt) {
    for (const char* tool : {"xdotool", "import", "compare", "sox"})
        ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    const std::string tone = dir.path() + "/tone.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "440",
                               "vol", "0.5"}));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    vxtest::ProgramProcess program;
    const bool started = program.start({VELLMIX_PROGRAM, tone});
    unsetenv("VELLMIX_NULL_DEVICE_WAV"); // for the program only
    ASSERT_TRUE(started);
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_FALSE(shown.id.empty()) << "no window named Vellmix";
    ASSERT_GE(shown.left, 0) << "the window never took the skin's size";
    const std::string window = shown.id;
    const int left = shown.left, top = shown.top;
    ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    auto screen = [&](const Place& p) { return Place{left + p.x, top + p.y, p.w, p.h}; };
    auto clickAt = [&](const Place& p) {
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(p.x + p.w / 2),
                                   std::to_string(p.y + p.h / 2)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    };
    const Place play = screen(placed("player", "play"));
    const Place reverse = screen(placed("player", "reverse")); // a button whose light does not change
    const Place fader = screen(placed("main", "crossfader"));

    // Half a second of the program's own sound: a build that starts the
    // command line's song at once is paused first, so that the click on play
    // starts from silence.
    long now = framesWritten(played);
    if (liveRms(played, now - kRate / 2, now) > 1e-4) {
        std::printf("The command line's song played at start: paused first\n");
        clickAt(screen(placed("player", "pause")));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 10));
            now = framesWritten(played);
        } while (liveRms(played, now - kRate / 10, now) > 0 && std::chrono::steady_clock::now() < end);
    }
    const long quietFrom = framesWritten(played);
    ASSERT_TRUE(waitForFrames(played, quietFrom + kRate / 2));
    const std::string before = dir.path() + "/before.png";
    ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", before}));
    const long clickFrame = framesWritten(played);
    clickAt(play);
    // The song is waited for rather than a fixed time (on two busy cores the
    // click was taken after the test's 1.5 s, and the drag after its second),
    // then a second and a half of it is kept.
    long heardFrame = -1;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         heardFrame < 0 && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 10));
        const long at = framesWritten(played);
        if (liveRms(played, at - kRate / 10, at) > 0.05) heardFrame = at - kRate / 10;
    }
    ASSERT_GE(heardFrame, 0) << "the song is not heard within 30 s of the click";
    ASSERT_TRUE(waitForFrames(played, heardFrame + kRate + kRate / 2));

    // The crossfader dragged from its middle past its right end.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(fader.x + fader.w / 2),
                               std::to_string(fader.y + fader.h / 2)}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousedown", "1"}));
    for (int step = 1; step <= 4; ++step) {
        usleep(60000);
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync",
                                   std::to_string(fader.x + fader.w / 2 + step * (fader.w / 2 + 20) / 4),
                                   std::to_string(fader.y + fader.h / 2)}));
    }
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mouseup", "1"}));
    // Silence is waited for (at most 30 s), then a second more is played and
    // the screen is taken until the handle shows at the right end (30 s).
    long silentFrame = -1;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         silentFrame < 0 && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 10));
        const long at = framesWritten(played);
        if (liveRms(played, at - kRate / 10, at) < 1e-3) silentFrame = at;
    }
    EXPECT_GE(silentFrame, 0) << "still heard 30 s after the crossfader was dragged to the right";
    ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate));
    const std::string after = dir.path() + "/after.png";
    const Place rightEnd{fader.x + fader.w - 16, fader.y, 16, fader.h};
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
        ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", after}));
        if (differing(before, after, rightEnd, dir.path()) > 16 || std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    ASSERT_EQ(program.wait(30), 0);

    // Heard: silent until the click, the tone after it, silent at the end.
    WavData wav;
    ASSERT_TRUE(readWavFile(played, &wav));
    ASSERT_EQ(wav.rate, kRate);
    ASSERT_EQ(wav.channels, 2);
    const double second = 1.0 / kRate;
    EXPECT_LT(soxRms(played, double(quietFrom) * second, double(clickFrame - quietFrom - 2048) * second), 1e-5)
        << "sound before the click";
    const double song = soxRms(played, double(heardFrame + kRate / 2) * second, 0.6);
    EXPECT_GT(song, 0.1) << "the song (RMS 0.354 in the file) after the click";
    const std::vector<double> mag = spectrumtest::spectrum(wav, size_t(heardFrame + kRate / 2), 32768);
    EXPECT_NEAR(spectrumtest::peakHz(mag, kRate), 440.0, 1.0);
    const double tail = soxRms(played, double(wav.frames()) * second - 0.5, 0.45);
    EXPECT_LT(20 * std::log10(std::max(tail, 1e-12)), -60.0) << "RMS " << tail << " with the crossfader right";
    std::printf("RMS before the click %.2g, after %.3f, at the end %.2g\n",
                soxRms(played, double(quietFrom) * second, double(clickFrame - quietFrom - 2048) * second), song,
                tail);

    // Seen: the play button changed (lit) while the reverse button did not; the
    // crossfader's middle and its right end both changed (the handle left
    // the middle for the right end).
    const std::string scratch = dir.path();
    EXPECT_GT(differing(before, after, play, scratch), play.w * play.h / 10) << "play is not lit";
    EXPECT_EQ(differing(before, after, reverse, scratch), 0);
    const Place middle{fader.x + fader.w / 2 - 8, fader.y, 16, fader.h};
    EXPECT_GT(differing(before, after, middle, scratch), 16) << "the handle is still in the middle";
    EXPECT_GT(differing(before, after, rightEnd, scratch), 16) << "the handle is not at the right end";
}

// ---- The walk over the controls a DJ meets ----

// The program on a private Xvfb with the default skin: the pointer, the
// screen, and what the null device plays.
class Session {
public:
    Session(const std::string& folder, const std::string& played) : folder_(folder), played_(played) {}

    bool attach(const ProgramWindow& shown) {
        left = shown.left;
        top = shown.top;
        // The window takes the focus once it is mapped, which may follow its
        // first size on a loaded machine.
        for (int i = 0; i < 50; ++i) {
            if (vxtest::run({"xdotool", "windowfocus", "--sync", shown.id}).exitCode == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // An object of the main view on the screen.
    Place at(const std::string& window, const std::string& object, int instance = 0) const {
        const Place p = placedAt(window, instance, object);
        return {left + p.x, top + p.y, p.w, p.h};
    }
    void moveTo(int x, int y) const {
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    }
    // A click at (x, y); the pointer then rests on the mixer's CURVE caption,
    // so that no button the shots compare is drawn as pointed at.
    void clickAt(int x, int y, int button = 1, bool rest = true) const {
        moveTo(x, y);
        EXPECT_TRUE(vxtest::runOk({"xdotool", "click", std::to_string(button)}));
        if (rest) moveTo(left + 700, top + 105);
    }
    void click(const Place& p, int button = 1) const { clickAt(p.x + p.w / 2, p.y + p.h / 2, button); }
    // A press at (x, y), moves by (dx, dy) in steps, the release.
    void drag(int x, int y, int dx, int dy, int steps = 6) const {
        moveTo(x, y);
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousedown", "1"}));
        for (int i = 1; i <= steps; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            moveTo(x + dx * i / steps, y + dy * i / steps);
        }
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mouseup", "1"}));
        moveTo(left + 700, top + 105);
    }
    std::string shot(const std::string& name) const {
        const std::string path = folder_ + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", path}));
        return path;
    }
    // The screen once `where` differs from `from` in a way `ok` accepts (the
    // count of differing pixels), taking shots for at most `seconds`: the
    // frame tick draws a change when it runs, which a loaded machine delays,
    // and some views redraw only every 1.5 s. The last shot and its count.
    struct Seen {
        std::string shot;
        long changed = 0;
    };
    Seen seen(const std::string& name, const std::string& from, const Place& where,
              const std::function<bool(long)>& ok, double seconds = 6) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        Seen last;
        do {
            last.shot = shot(name);
            last.changed = differing(from, last.shot, where, folder_);
            if (ok(last.changed)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return last;
    }
    long now() const { return framesWritten(played_); }
    // Lets `seconds` of sound pass (by the device's clock).
    void pass(double seconds) const { EXPECT_TRUE(waitForFrames(played_, now() + long(seconds * kRate))); }
    // The next `frames` frames played (waited for).
    std::vector<double> listen(long frames = 16384) const {
        const long from = now();
        EXPECT_TRUE(waitForFrames(played_, from + frames));
        return liveLeft(played_, from, frames);
    }
    // A tone's level (dB) in what plays next, after the sound settled for
    // a quarter second.
    double level(double hz) const {
        pass(0.25);
        return toneDb(listen(), hz);
    }
    // The program's separate window that appeared at (x, y), waiting for it.
    XWindow windowAt(int x, int y, double seconds = 5) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        do {
            for (const XWindow& w : programWindows())
                if (std::abs(w.x - x) <= 2 && std::abs(w.y - y) <= 2 && w.w < 1280) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return {};
    }
    // Waits until `where` shows something drawn (more than one colour): a
    // window that has just been mapped is blank until its first frame.
    bool drawn(const Place& where, double seconds = 5) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        do {
            const std::vector<uint32_t> pixels = regionPixels(shot("drawn"), where);
            for (uint32_t p : pixels)
                if (p != pixels.front()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Waits until the window `id` is gone (at most `seconds`); true when it is.
    bool gone(const std::string& id, double seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        do {
            bool open = false;
            for (const XWindow& w : programWindows()) open = open || w.id == id;
            if (!open) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Picks row `row` of the `rows` of the popup menu that a click on
    // `button` opens; the pointer then rests on the CURVE caption.
    void pickMenuRow(const Place& button, int row, int rows) const {
        std::string why;
        ASSERT_TRUE(programtest::pickMenuRow(button, row, rows, &why))
            << "no menu of " << rows << " rows at " << button.x << "," << button.y << ": " << why;
        moveTo(left + 700, top + 105);
    }

    int left = 0, top = 0;

private:
    std::string folder_, played_;
};

// The program with the default skin on a private Xvfb of 1280 x 800, its
// null device writing what it plays to a WAV file.
struct ProgramOnXvfb {
    vxtest::XvfbServer server{"1280x800x24"};
    vxtest::ProgramProcess program;
    ProgramWindow shown;
    // Starts it with `songs` on its command line (the first two on decks 1
    // and 2, the others in the browser's playlist), writing to `played`,
    // (a file of its own each start) and attaches `s` to its window once it
    // plays; false (with the failure added) when a step fails. It can start
    // again after quit().
    bool start(const std::vector<std::string>& songs, const std::string& played, Session& s) {
        if (!server.running()) return failed("no Xvfb");
        server.useDisplay();
        std::vector<std::string> arguments = {VELLMIX_PROGRAM};
        arguments.insert(arguments.end(), songs.begin(), songs.end());
        setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
        const bool started = program.start(arguments);
        unsetenv("VELLMIX_NULL_DEVICE_WAV"); // for the program only
        if (!started) return failed("the program did not start");
        shown = waitForProgramWindow(1280, 800);
        if (shown.left < 0) return failed("no program window of the skin's size");
        if (!s.attach(shown)) return failed("the program window takes no focus");
        return waitForFrames(played, kRate) || failed("the null device writes nothing");
    }
    // Quits it as the desktop does (SIGTERM); true once it ended cleanly.
    bool quit() { return kill(program.pid, SIGTERM) == 0 && program.wait(30) == 0; }

private:
    static bool failed(const char* what) {
        ADD_FAILURE() << what;
        return false;
    }
};

// A stereo file made by sox from tones (Hz, peak) and optional clicks (a
// 30 ms burst of `clickHz` every `clickPeriod` seconds, peak `clickPeak`),
// summed as they are (no scaling).
void makeSong(const std::string& path, const std::string& scratch, double seconds,
              const std::vector<std::pair<double, double>>& tones, double clickHz = 0, double clickPeriod = 0,
              double clickPeak = 0) {
    std::vector<std::string> mix = {"sox", "-m"};
    int n = 0;
    for (const auto& [hz, peak] : tones) {
        const std::string part = scratch + "/part" + std::to_string(n++) + ".wav";
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", part, "synth",
                                   std::to_string(seconds), "sine", std::to_string(hz), "vol",
                                   std::to_string(peak)}));
        mix.insert(mix.end(), {"-v", "1", part});
    }
    if (clickHz > 0) {
        const std::string click = scratch + "/click.wav", clicks = scratch + "/clicks.wav";
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", click, "synth", "0.03", "sine",
                                   std::to_string(clickHz), "fade", "0", "0.03", "0.02", "vol",
                                   std::to_string(clickPeak)}));
        ASSERT_TRUE(vxtest::runOk({"sox", click, clicks, "pad", "0", std::to_string(clickPeriod - 0.03), "repeat",
                                   std::to_string(int(seconds / clickPeriod) - 1)}));
        mix.insert(mix.end(), {"-v", "1", clicks});
    }
    if (mix.size() == 5) mix = {"sox", mix[4]}; // one part: a copy
    mix.push_back(path);
    ASSERT_TRUE(vxtest::runOk(mix));
}

// The tones of deck 1's song: 440 Hz for keylock and level, the centres of
// the equaliser's three bands, and 5 kHz for the filter knob.
const std::vector<std::pair<double, double>> kDeckOneTones = {
    {440, 0.3}, {eqkill::bandCentre(eqkill::kLow), 0.1}, {eqkill::bandCentre(eqkill::kMid), 0.05},
    {eqkill::bandCentre(eqkill::kHigh), 0.05}, {5000, 0.05}};

// One row of a walk: what the performer touches, what is done, and what the
// output or the screen shows then.
struct WalkRow {
    const char* control;
    const char* action;
    std::function<void()> run; // acts and checks (EXPECTs)
};
void walk(const std::vector<WalkRow>& rows) {
    for (const WalkRow& row : rows) {
        SCOPED_TRACE(std::string(row.control) + ": " + row.action);
        std::printf("[walk] %s: %s\n", row.control, row.action);
        std::fflush(stdout);
        row.run();
    }
}

// The default skin at 1280 x 800 as a DJ meets it, in one session of the
// program: `vellmix deck1.wav deck2.wav deck3.wav` (the first two on decks 1
// and 2, the third in the browser's playlist), every row of the table a
// control, an action and what is heard (the null device's WAV) or seen
// (screenshots) afterwards.
TEST_F(DefaultSkinProgramTest, EveryControlOfTheWalkDoesWhatItShows) {
    for (const char* tool : {"xdotool", "import", "convert", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool));
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string scratch = dir.path();
    const std::string deck1 = home + "/deck1.wav", deck2 = home + "/deck2.wav", deck3 = home + "/deck3.wav";
    // Deck 1: the tones with clicks at 96 BPM; deck 2: 660 Hz with clicks at
    // 120 BPM; the playlist's song: 880 Hz.
    // Deck 1's song is long enough for every row before its jumps to play it
    // and then jump forward by 30 s inside it.
    ASSERT_NO_FATAL_FAILURE(makeSong(deck1, scratch, 240, kDeckOneTones, 1000, 0.625, 0.3));
    ASSERT_NO_FATAL_FAILURE(makeSong(deck2, scratch, 40, {{660, 0.3}}, 1500, 0.5, 0.3));
    ASSERT_NO_FATAL_FAILURE(makeSong(deck3, scratch, 60, {{880, 0.3}}));

    const std::string played = scratch + "/played.wav";
    Session s(scratch, played);
    ProgramOnXvfb run;
    ASSERT_TRUE(run.start({deck1, deck2, deck3}, played, s));
    const ProgramWindow& shown = run.shown;
    s.pass(3); // the songs decode and their tempo is detected

    const double high = eqkill::bandCentre(eqkill::kHigh), mid = eqkill::bandCentre(eqkill::kMid),
                 low = eqkill::bandCentre(eqkill::kLow);
    double dryFilter = 0;
    std::string before;
    // Counts of differing pixels that the shots wait for.
    auto more = [](long n) { return [n](long changed) { return changed > n; }; };
    const auto unchanged = [](long changed) { return changed == 0; };
    walk({
        {"deck 1 and 2 PLAY", "click both with the crossfader untouched", [&] {
             const std::string start = s.shot("start");
             // The crossfader's handle stands in the middle of its groove.
             const Place xf = s.at("main", "crossfader");
             const uint32_t handle = 0xC8CED6;
             EXPECT_GT(countColour(start, {xf.x + xf.w / 2 - 8, xf.y, 16, xf.h}, handle), 100);
             EXPECT_LT(countColour(start, {xf.x, xf.y, 16, xf.h}, handle), 10);
             s.click(s.at("player", "play", 0));
             s.click(s.at("player", "play", 1));
             const std::vector<double> heard = (s.pass(0.5), s.listen());
             EXPECT_GT(toneDb(heard, 440), -30) << "deck 1 not heard";
             EXPECT_GT(toneDb(heard, 660), -30) << "deck 2 not heard";
             EXPECT_NEAR(toneDb(heard, 440), toneDb(heard, 660), 6.0);
         }},
        {"deck 2 PAUSE", "click: deck 2 stops; PLAY and PAUSE never light together", [&] {
             // Deck 2 is silent from 150 ms after the click on (the click's
             // time: the frames played once the walk's click returned).
             s.click(s.at("player", "pause", 1));
             const long clicked = s.now();
             const long within = kRate * 150 / 1000;
             s.pass(double(within + 16384 + kRate / 2) / kRate);
             const double deck2 = toneDb(liveLeft(played, clicked + within, 16384), 660);
             EXPECT_LT(deck2, -50) << "deck 2 still heard 150 ms after the click";
             // When it fell silent: the earliest 5 ms step from which the
             // same measure (which a few ms of the tone in it lift above
             // -50 dB) finds it silent (before the click's time when the
             // program took the click while xdotool was still running).
             long silentFrom = within;
             while (silentFrom > -kRate &&
                    toneDb(liveLeft(played, clicked + silentFrom - 240, 16384), 660) < -50)
                 silentFrom -= 240;
             std::printf("deck 2 silent from %.0f ms after the PAUSE click; 660 Hz at %.1f dB from 150 ms on\n",
                         silentFrom * 1000.0 / kRate, deck2);
             // Deck 1 plays, deck 2 is paused: deck 1's PLAY and deck 2's
             // PAUSE show the lit fill (sampled beside the caption), deck 1's
             // PAUSE and deck 2's PLAY do not.
             const Place play0 = s.at("player", "play", 0), play1 = s.at("player", "play", 1);
             const Place pause0 = s.at("player", "pause", 0), pause1 = s.at("player", "pause", 1);
             auto fill = [](const Place& b) { return Place{b.x + 3, b.y + b.h / 2, 1, 1}; };
             std::string shot;
             uint32_t lit = 0;
             for (int i = 0; i < 30; ++i) { // the frame that draws the pause may come late
                 shot = s.shot("paused");
                 lit = regionPixels(shot, fill(play0)).at(0);
                 if (countColour(shot, fill(pause1), lit, 12) == 1) break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
             }
             EXPECT_EQ(countColour(shot, fill(play1), lit, 12), 0) << "deck 2's PLAY lit";
             EXPECT_EQ(countColour(shot, fill(pause1), lit, 12), 1) << "deck 2 paused: its PAUSE not lit";
             EXPECT_EQ(countColour(shot, fill(pause0), lit, 12), 0) << "deck 1 plays: PAUSE lit with PLAY";
         }},
        {"deck 1 FILTER", "turn it fully left, fully right, back to the centre: 5 kHz cut by 20 dB at both ends",
         [&] {
             dryFilter = s.level(5000);
             const Place knob = s.at("main", "filter0");
             const int x = knob.x + knob.w / 2, y = knob.y + knob.h / 2;
             s.drag(x, y, 0, 45); // 60 pixels cover the whole knob
             const double left = s.level(5000);
             s.drag(x, y, 0, -90);
             const double right = s.level(5000);
             s.drag(x, y, 0, 30);
             const double centre = s.level(5000);
             std::printf("5 kHz: dry %.1f dB, left %.1f, right %.1f, centre %.1f\n", dryFilter, left, right, centre);
             EXPECT_LE(left, dryFilter - 20);
             EXPECT_LE(right, dryFilter - 20);
             EXPECT_NEAR(centre, dryFilter, 1.0) << "the centre is not untouched";
         }},
        {"deck 1 kills HI, MID, LOW", "click each on and off: each cuts its band as designed, at once", [&] {
             const std::vector<double> tones = {440, low, mid, high, 5000};
             std::vector<double> dry;
             const std::vector<double> heard = s.listen();
             for (double hz : tones) dry.push_back(toneDb(heard, hz));
             for (eqkill::Band band : {eqkill::kHigh, eqkill::kMid, eqkill::kLow}) {
                 const std::string name = std::string("kill") +
                                          (band == eqkill::kHigh ? "hi" : band == eqkill::kMid ? "mid" : "low") + "0";
                 SCOPED_TRACE(name);
                 const long clicked = s.now();
                 s.click(s.at("main", name));
                 // At once: a second after the click (heard 3-4 s late once;
                 // a loaded machine may take the click late) the band is cut.
                 EXPECT_TRUE(waitForFrames(played, clicked + kRate + 8192));
                 const double early = toneDb(liveLeft(played, clicked + kRate, 8192), eqkill::bandCentre(band));
                 const std::vector<double> killed = (s.pass(0.3), s.listen());
                 for (size_t i = 0; i < tones.size(); ++i) {
                     const double design = std::max(eqkill::designCutDb(1, band, tones[i], kRate), -60.0);
                     const double cut = toneDb(killed, tones[i]) - dry[i];
                     std::printf("kill %s: %5.0f Hz %6.1f dB (design %6.1f)\n", name.c_str(), tones[i], cut, design);
                     if (design <= -60.0) EXPECT_LE(cut, -45.0) << tones[i] << " Hz";
                     else EXPECT_NEAR(cut, design, 1.5) << tones[i] << " Hz";
                 }
                 EXPECT_LE(early - dry[1 + size_t(band)],
                           std::max(eqkill::designCutDb(1, band, eqkill::bandCentre(band), kRate), -45.0) + 3.0)
                     << "the cut came late";
                 s.click(s.at("main", name));
                 EXPECT_NEAR(s.level(eqkill::bandCentre(band)), dry[1 + size_t(band)], 1.0) << "not restored";
             }
         }},
        {"deck 1 KEY (keylock)", "on, pitch slider to +8 %: 440 Hz stays within 1 %; off: the pitch is heard", [&] {
             s.click(s.at("player", "keylock", 0));
             const Place pitch = s.at("player", "pitch", 0);
             s.clickAt(pitch.x + pitch.w / 2, pitch.y + pitch.h - 1); // the fast end
             s.pass(0.5);
             const double locked = peakHzBetween(s.listen(32768), 400, 520);
             s.click(s.at("player", "keylock", 0));
             s.pass(0.5);
             const double free = peakHzBetween(s.listen(32768), 400, 520);
             std::printf("440 Hz at +8 %%: %.1f Hz with keylock, %.1f Hz without\n", locked, free);
             EXPECT_NEAR(locked, 440.0, 4.4);
             EXPECT_NEAR(free, 440.0 * 1.08, 4.75);
             s.click(s.at("player", "pitchzero", 0));
             s.pass(0.5);
             EXPECT_NEAR(peakHzBetween(s.listen(32768), 400, 520), 440.0, 2.0);
         }},
        {"deck 1 FX", "click: the effects window shows over the browser and takes its clicks", [&] {
             before = s.shot("beforefx");
             s.click(s.at("player", "fx", 0));
             const Place fx = s.at("fx", "fxecho", 0);
             const Place window{fx.x - 8, fx.y - 8, 440, 130};
             // The effects window is drawn where the browser was.
             const Session::Seen open = s.seen("fxopen", before, window, [](long n) { return n > 440 * 130 / 2; });
             EXPECT_GT(open.changed, 440 * 130 / 2);
             EXPECT_GT(differing(before, open.shot, fx, scratch), fx.w * fx.h / 2) << "no ECHO switch";
             s.click(s.at("fx", "hidefx", 0)); // over the browser's folder list
             EXPECT_EQ(s.seen("fxclosed", before, {0, window.y, 300, 200}, unchanged).changed, 0)
                 << "the browser under the effects window took the click";
         }},
        {"SMP, sampler slot 1 D2, S1, MATCH", "deck 2's song into slot 1, play it, match it to deck 1 (96 BPM):"
         " the slot's 660 Hz slows by 96/120", [&] {
             s.click(s.at("main", "showsampler"));
             const Place samplerWindow = placedAt("_sampler", 0, "sampler0");
             ASSERT_FALSE(s.windowAt(samplerWindow.x - 6, samplerWindow.y - 24).id.empty()) << "no sampler window";
             ASSERT_TRUE(s.drawn(samplerWindow)) << "the sampler window is not drawn";
             s.click(placedAt("_sampler", 0, "samplefrom2_0"));
             const Place volume = placedAt("_sampler", 0, "samplervol0");
             s.clickAt(volume.x + volume.w - 1, volume.y + volume.h / 2); // the slot's volume up (it starts at 0)
             s.click(placedAt("_sampler", 0, "sampler0"));
             s.pass(1);
             const double own = peakHzBetween(s.listen(32768), 600, 720);
             s.pass(8); // the slot's tempo detector listens
             s.pickMenuRow(placedAt("_sampler", 0, "samplematch0"), 0, 2); // "Match to player #1 (96 bpm)"
             s.pass(0.5);
             const double matched = peakHzBetween(s.listen(32768), 480, 720);
             std::printf("slot 1: %.1f Hz, matched to deck 1: %.1f Hz\n", own, matched);
             EXPECT_NEAR(own, 660.0, 3.0);
             EXPECT_NEAR(matched, 660.0 * 96.0 / 120.0, 660.0 * 96.0 / 120.0 * 0.02);
             const double heard = s.level(matched);
             s.click(placedAt("_sampler", 0, "sampler0")); // stop
             EXPECT_LT(s.level(matched), heard - 30);
             s.click(s.at("main", "showsampler")); // closed: it lies over the song lists
         }},
        {"mixer 3-4, playlist row, deck 3 LOAD and PLAY", "decks 3 and 4 in the places of 1 and 2; the selected "
         "song loads on deck 3 and plays (880 Hz)", [&] {
             before = s.shot("decks12");
             s.click(s.at("main", "decks34"));
             const Place title = s.at("player", "title", 0), strip = s.at("main", "eqhi0");
             const Session::Seen shown34 = s.seen("decks34", before, title, more(50));
             EXPECT_GT(shown34.changed, 50) << "deck 3 is not shown";
             EXPECT_GT(differing(before, shown34.shot, {strip.x - 8, 4, 90, 16}, scratch), 10) << "the strips";
             const Place list = s.at("playlist", "playlist");
             s.clickAt(list.x + 100, list.y + 17 + 8); // the playlist's first song
             s.click(s.at("player", "load", 2));
             EXPECT_GT(s.seen("loaded3", shown34.shot, title, more(50)).changed, 50) << "deck 3 loaded nothing";
             s.click(s.at("player", "play", 2));
             const double playing = s.level(880);
             EXPECT_GT(playing, -30) << "deck 3 not heard";
             s.click(s.at("player", "pause", 2));
             EXPECT_LT(s.level(880), playing - 30);
             s.click(s.at("main", "decks12"));
             EXPECT_EQ(s.seen("decks12again", before, {title.x, title.y, 440, 60}, unchanged).changed, 0);
         }},
    });

    // The deck menu ("..."), row by row: each row's effect on the deck.
    const Place menu1 = s.at("player", "menu", 0), menu2 = s.at("player", "menu", 1);
    const int rows = 16;
    auto pick = [&](const Place& menu, int row) { s.pickMenuRow(menu, row, rows); s.pass(0.3); };
    const Place bpm = s.at("player", "bpm", 0), pitch = s.at("player", "pitchtext", 0),
                elapsed = s.at("player", "elapsed", 0), remaining = s.at("player", "remaining", 0),
                both = s.at("main", "bothwaves"), loop4 = s.at("player", "loop4", 0),
                title2 = s.at("player", "title", 1);
    std::string lit;
    walk({
        {"deck 1 menu: Edit tags...", "the tag editor opens with deck 1's song (its X closes it)", [&] {
             pick(menu1, 1);
             const XWindow editor = s.windowAt(200, 120);
             ASSERT_FALSE(editor.id.empty()) << "no tag editor";
             // X (the editor lies over deck 1's controls). A window that has
             // just appeared may not take input yet on a loaded machine: a
             // second click then.
             s.clickAt(editor.x + 384 + 15, editor.y + 2 + 8);
             if (!s.gone(editor.id, 3)) s.clickAt(editor.x + 384 + 15, editor.y + 2 + 8);
             ASSERT_TRUE(s.gone(editor.id, 5)) << "the tag editor stays";
         }},
        {"deck 1 menu: BPM +1, BPM -1", "the BPM rises by one and comes back", [&] {
             before = s.shot("bpm");
             pick(menu1, 2);
             EXPECT_GT(s.seen("bpmup", before, bpm, more(20)).changed, 20);
             pick(menu1, 3);
             EXPECT_EQ(s.seen("bpmdown", before, bpm, unchanged).changed, 0);
         }},
        {"deck 1 menu: Pitch up 0.1 %, Pitch down 0.1 %, Pitch to 0 %", "the pitch shows +0.10 % and 0 again",
         [&] {
             before = s.shot("pitch");
             pick(menu1, 6);
             EXPECT_GT(s.seen("pitchup", before, pitch, more(10)).changed, 10);
             pick(menu1, 7);
             EXPECT_EQ(s.seen("pitchdown", before, pitch, unchanged).changed, 0);
             pick(menu1, 6);
             pick(menu1, 6);
             pick(menu1, 8);
             EXPECT_EQ(s.seen("pitchzero", before, pitch, unchanged).changed, 0);
         }},
        {"deck 1 loop 4, menu: Loop: 1 beat longer / shorter, Store loop 1, Recall loop 1",
         "a 5-beat loop is no 4-beat loop; 4 again; the stored loop comes back", [&] {
             before = s.shot("noloop");
             s.click(loop4);
             s.pass(0.3);
             const Session::Seen lit4 = s.seen("loop4", before, loop4, more(50));
             lit = lit4.shot;
             EXPECT_GT(lit4.changed, 50) << "loop 4 did not light";
             pick(menu1, 12);
             EXPECT_EQ(s.seen("loop5", before, loop4, unchanged).changed, 0) << "still a 4-beat loop";
             pick(menu1, 13);
             EXPECT_EQ(s.seen("loop4again", lit, loop4, unchanged).changed, 0);
             pick(menu1, 14);
             s.click(loop4); // the loop ends
             s.pass(0.3);
             EXPECT_EQ(s.seen("loopended", before, loop4, unchanged).changed, 0);
             pick(menu1, 15);
             EXPECT_EQ(s.seen("recalled", lit, loop4, unchanged).changed, 0) << "loop 1 not recalled";
             s.click(loop4);
         }},
        {"deck 1 PAUSE, menu: Jump forward 30 s, Jump back 10 s, Elapsed / remaining",
         "the times move by the jumps and swap places", [&] {
             s.click(s.at("player", "pause", 0));
             s.pass(0.3);
             before = s.shot("times");
             pick(menu1, 9);
             const Session::Seen forward = s.seen("forward", before, elapsed, more(10));
             EXPECT_GT(forward.changed, 10);
             pick(menu1, 10);
             const Session::Seen back = s.seen("back", forward.shot, elapsed, more(10));
             EXPECT_GT(back.changed, 10);
             pick(menu1, 11);
             const Session::Seen swapped = s.seen("swapped", back.shot, elapsed, more(10));
             EXPECT_GT(swapped.changed, 10);
             EXPECT_GT(differing(back.shot, swapped.shot, remaining, scratch), 10);
             pick(menu1, 11);
             EXPECT_EQ(s.seen("unswapped", back.shot, elapsed, unchanged).changed, 0);
         }},
        {"deck 1 menu: Set beat here, Remove beat", "a beat mark of the stopped deck's two-deck waveform is set, "
         "then the nearest one removed", [&] {
             before = s.shot("beats");
             pick(menu1, 4);
             const Session::Seen set = s.seen("beatset", before, both, more(10));
             EXPECT_GT(set.changed, 10);
             pick(menu1, 5);
             EXPECT_GT(s.seen("beatremoved", set.shot, both, more(10)).changed, 10);
         }},
        {"playlist row, deck 2 menu: Load selected song", "deck 2 holds the playlist's song", [&] {
             const Place list = s.at("playlist", "playlist");
             s.clickAt(list.x + 100, list.y + 17 + 8);
             before = s.shot("deck2before");
             pick(menu2, 0);
             s.pass(0.5);
             // "deck2" becomes "deck3": one glyph of the title.
             EXPECT_GT(s.seen("deck2loaded", before, title2, more(20)).changed, 20) << "deck 2 loaded nothing";
         }},
        {"deck 1 PLAY, mixer REC", "the save panel hangs from the top of the main window, centred; Ctrl+A selects "
         "its name; a name and Return record the mix (a recording waits for sound); REC again stops", [&] {
             s.click(s.at("player", "play", 0));
             const std::vector<XWindow> known = programWindows();
             s.click(s.at("main", "record"));
             const XWindow panel = waitForNewWindow(known, [](const XWindow& w) { return w.w > 200 && w.h > 100; });
             ASSERT_FALSE(panel.id.empty()) << "no save panel";
             EXPECT_EQ(panel.y, shown.top) << "not at the main window's top";
             EXPECT_NEAR(panel.x + panel.w / 2, shown.left + 640, 2) << "not centred";
             ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "ctrl+a"}));
             ASSERT_TRUE(vxtest::runOk({"xdotool", "type", "walkmix"}));
             ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "Return"}));
             // The recording grows past a second of the mix (the recorder
             // writes from its own thread), then REC stops it.
             const std::string mix = home + "/walkmix.aif";
             struct stat st{};
             for (int i = 0; i < 200 && (stat(mix.c_str(), &st) != 0 || st.st_size < 48000 * 4); ++i) s.pass(0.05);
             ASSERT_EQ(stat(mix.c_str(), &st), 0) << "nothing recorded to " << mix;
             EXPECT_GE(st.st_size, 48000 * 4) << "less than a second of the mix";
             s.click(s.at("main", "record"));
             s.pass(0.5);
             const long stopped = (stat(mix.c_str(), &st), long(st.st_size));
             s.pass(0.5);
             EXPECT_EQ((stat(mix.c_str(), &st), long(st.st_size)), stopped) << "REC did not stop the recording";
         }},
    });

    ASSERT_TRUE(run.quit());
}

// ---- A DJ's first hour, second walk: keylock, sampler, echo, flanger, hot
// cues and the deck pair across a restart ----

// The strongest frequency of the tone heard in the next `frames` frames
// between lo and hi Hz.
double heardHz(const Session& s, double lo, double hi, long frames = 16384) {
    return peakHzBetween(s.listen(frames), lo, hi);
}

// The 4 kHz burst level (dB) in the 30 ms from `at` (frames of the WAV): a
// click of deck 1's song, or an echo of it.
double burstDb(const std::string& wav, long at) { return toneDb(liveLeft(wav, at, 1440), 4000); }

// Where a click of deck 1's song starts in the 0.7 s from `from` (which the
// WAV already holds): the 30 ms window of the strongest 4 kHz burst, in
// steps of 1 ms.
long clickOnset(const std::string& wav, long from) {
    const std::vector<double> x = liveLeft(wav, from, kRate * 7 / 10 + 1440);
    long best = from;
    double level = -1e9;
    for (size_t at = 0; at + 1440 <= x.size(); at += kRate / 1000) {
        const double db = toneDb(std::vector<double>(x.begin() + long(at), x.begin() + long(at) + 1440), 4000);
        if (db > level) {
            level = db;
            best = from + long(at);
        }
    }
    return best;
}

// The screen rectangles of every named object of the decks' windows (decks 1
// and 2), the mixer and the effects windows under them (layout.txt).
std::vector<Place> deckControls() {
    std::vector<Place> out;
    for (const std::string& line :
         strsplit(vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu/layout.txt"), "\n")) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() != 7) continue;
        const int instance = strToInt(f[1]);
        if ((f[0] == "player" || f[0] == "fx") ? instance <= 1 : f[0] == "main")
            out.push_back({strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])});
    }
    return out;
}

bool overlaps(const Place& a, const Place& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The default skin as a DJ goes on with it, in one session and a restart:
// `vellmix deck1.wav deck2.wav slot.wav` (deck 1: a 220 Hz tone with 4 kHz
// clicks every 0.625 s; deck 2: a sweep from 300 Hz up by 20 Hz a second, so
// that its pitch says where the song stands; the third song in the
// playlist). Heard through the null device's WAV, measured with the test's
// own DFT and Goertzel filter.
TEST_F(DefaultSkinProgramTest, KeylockSamplerEchoFlangerHotCuesAndTheDeckPairAfterARestart) {
    for (const char* tool : {"xdotool", "import", "convert", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool));
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string scratch = dir.path();
    const std::string deck1 = home + "/deck1.wav", deck2 = home + "/deck2.wav", slot = home + "/slot.wav";
    ASSERT_NO_FATAL_FAILURE(makeSong(deck1, scratch, 180, {{220, 0.3}}, 4000, 0.625, 0.3));
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", deck2, "synth", "60", "sine",
                               "300:1500", "vol", "0.3"})); // linear: 20 Hz a second
    ASSERT_NO_FATAL_FAILURE(makeSong(slot, scratch, 30, {{550, 0.3}}));

    const std::string played = scratch + "/played.wav";
    Session s(scratch, played);
    ProgramOnXvfb run;
    ASSERT_TRUE(run.start({deck1, deck2, slot}, played, s));
    s.pass(2);

    auto more = [](long n) { return [n](long changed) { return changed > n; }; };
    const auto unchanged = [](long changed) { return changed == 0; };
    // Deck 2's song position (s) from the sweep's pitch, a moment after a
    // click (the program takes it at its next frame).
    auto deck2At = [&] {
        s.pass(0.15);
        return (heardHz(s, 280, 1520, 4096) - 300.0) / 20.0;
    };
    std::string before;
    walk({
        {"deck 1 PLAY, pitch +8 %, KEY while it plays, pitch slider to -8 %, KEY off; PAUSE, KEY at +8 %, PLAY, "
         "KEY off",
         "KEY switched on while the deck plays keeps the key heard (the 220 Hz tone at +8 %) from the click on and "
         "when the slider moves (heard at -8 % once KEY is off); switched on while stopped, the song's own key at "
         "+8 % (heard at +8 % once KEY is off)", [&] {
             const Place pitch = s.at("player", "pitch", 0), keylock = s.at("player", "keylock", 0);
             const Place play = s.at("player", "play", 0), pause = s.at("player", "pause", 0);
             auto fastEnd = [&] { s.clickAt(pitch.x + pitch.w / 2, pitch.y + pitch.h - 1); }; // +8 %
             auto slowEnd = [&] { s.clickAt(pitch.x + pitch.w / 2, pitch.y + 2); };           // -8 %
             auto heard = [&] {
                 s.pass(0.5);
                 return heardHz(s, 180, 280, 32768);
             };
             const double fast = 220 * 1.08, slow = 220 * 0.92;
             s.click(play);
             fastEnd();
             EXPECT_NEAR(heard(), fast, fast * 0.005) << "+8 % before KEY";
             // KEY while it plays: every 4096 frames of the 1.5 s from the
             // click keep +8 %.
             const long clicked = s.now();
             s.click(keylock);
             EXPECT_TRUE(waitForFrames(played, clicked + kRate * 3 / 2 + 4096));
             double lowest = 1e9, highest = 0;
             for (long at = clicked; at < clicked + kRate * 3 / 2; at += 2048) {
                 const double hz = peakHzBetween(liveLeft(played, at, 4096), 180, 280);
                 lowest = std::min(lowest, hz);
                 highest = std::max(highest, hz);
             }
             EXPECT_NEAR(lowest, fast, fast * 0.005) << "the key heard changed when KEY was switched on";
             EXPECT_NEAR(highest, fast, fast * 0.005) << "the key heard changed when KEY was switched on";
             // The slider to -8 %: the key holds; KEY off, -8 % is heard.
             slowEnd();
             const double held = heard();
             EXPECT_NEAR(held, fast, fast * 0.005) << "the key did not hold when the slider moved";
             s.click(keylock);
             const double moved = heard();
             EXPECT_NEAR(moved, slow, slow * 0.005) << "KEY off: the slider's -8 %";
             // KEY switched on while stopped at +8 %, then PLAY: the song's
             // own key; KEY off, +8 % is heard.
             s.click(pause);
             fastEnd();
             s.click(keylock);
             s.click(play);
             const double own = heard();
             EXPECT_NEAR(own, 220, 220 * 0.005) << "KEY switched on while stopped: the song's own key";
             s.click(keylock);
             const double free = heard();
             EXPECT_NEAR(free, fast, fast * 0.005) << "KEY off: the slider's +8 %";
             std::printf("KEY on at +8 %% while playing: %.2f-%.2f Hz for 1.5 s; slider to -8 %%: %.2f Hz; KEY off: "
                         "%.2f Hz. KEY on while stopped at +8 %%, PLAY: %.2f Hz; KEY off: %.2f Hz\n",
                         lowest, highest, held, moved, own, free);
             s.click(s.at("player", "pitchzero", 0));
             s.click(pause);
             s.pass(0.5);
         }},
        {"SMP, deck 1 D1 into slot 2, its VOL fader, S2; playlist song dragged onto slot 1, S1, its VOL fader; "
         "the song dragged onto slot 3",
         "the sampler window covers no deck, mixer or effects control; the slot filled from deck 1 is heard once "
         "its volume is up; the dragged song loads its slot; at the slot's start volume 0 nothing is heard and VOL "
         "is dark; raised from the skin, the slot's tone is heard and VOL lit; a second drag loads slot 3", [&] {
             s.click(s.at("main", "showsampler"));
             const Place slot1 = placedAt("_sampler", 0, "sampler0");
             const XWindow window = s.windowAt(slot1.x - 6, slot1.y - 24);
             ASSERT_FALSE(window.id.empty()) << "no sampler window";
             ASSERT_TRUE(s.drawn(slot1)) << "the sampler window is not drawn";
             const Place sampler{window.x, window.y, window.w, window.h};
             for (const Place& control : deckControls())
                 EXPECT_FALSE(overlaps(sampler, control)) << "covers the control at " << control.x << "," << control.y;
             const Place name = placedAt("_sampler", 0, "samplertext0"), vol = placedAt("_sampler", 0, "samplervolon0");
             const std::string empty = s.shot("samplerempty");
             // Deck 1's song (no loop runs) into slot 2, its volume up, S2.
             s.click(placedAt("_sampler", 0, "samplefrom1_1"));
             const Place fader2 = placedAt("_sampler", 0, "samplervol1");
             s.clickAt(fader2.x + fader2.w - 1, fader2.y + fader2.h / 2);
             s.click(placedAt("_sampler", 0, "sampler1"));
             const double fromDeck = s.level(220);
             s.click(placedAt("_sampler", 0, "sampler1"));
             // The playlist's first song (left of the sampler) onto slot 1's
             // drop box, after those clicks in the sampler.
             const Place list = s.at("playlist", "playlist"), drop = placedAt("_sampler", 0, "sampledrop0");
             s.drag(list.x + 100, list.y + 17 + 8, drop.x + drop.w / 2 - (list.x + 100),
                    drop.y + drop.h / 2 - (list.y + 17 + 8));
             const Session::Seen loaded = s.seen("slotloaded", empty, name, more(20));
             EXPECT_GT(loaded.changed, 20) << "slot 1 shows no song";
             s.click(placedAt("_sampler", 0, "sampler0"));
             const double atZero = s.level(550);
             EXPECT_EQ(differing(empty, s.shot("slotsilent"), vol, scratch), 0) << "VOL lit at volume 0";
             const Place fader = placedAt("_sampler", 0, "samplervol0");
             s.clickAt(fader.x + fader.w - 1, fader.y + fader.h / 2); // the slot's volume up
             const double raised = s.level(550);
             EXPECT_GT(s.seen("slotlit", empty, vol, more(20)).changed, 20) << "VOL not lit with the volume up";
             s.click(placedAt("_sampler", 0, "sampler0")); // stop
             // A second song dragged after the first goes to its slot too.
             const Place drop3 = placedAt("_sampler", 0, "sampledrop2");
             s.drag(list.x + 100, list.y + 17 + 8, drop3.x + drop3.w / 2 - (list.x + 100),
                    drop3.y + drop3.h / 2 - (list.y + 17 + 8));
             EXPECT_GT(s.seen("slot3loaded", empty, placedAt("_sampler", 0, "samplertext2"), more(20)).changed, 20)
                 << "slot 3 shows no song after a second drag";
             std::printf("slot 2 from deck 1: 220 Hz %.1f dB; slot 1 dragged: 550 Hz %.1f dB at volume 0, %.1f dB "
                         "raised\n", fromDeck, atZero, raised);
             EXPECT_GT(fromDeck, -20) << "deck 1's song not heard from slot 2";
             EXPECT_LT(atZero, -60) << "heard at volume 0";
             EXPECT_GT(raised, -20) << "the dragged song not heard";
             s.click(s.at("main", "showsampler"));
             ASSERT_TRUE(s.gone(window.id, 5)) << "the sampler window stays";
         }},
        {"deck 1 PLAY, FX, ECHO, ECHO again",
         "ECHO on: the song is muted and the echo repeats what it holds, each 4410 frames (its length) a copy of the "
         "4410 before; off: the song is back, its 220 Hz tone and its clicks at their level", [&] {
             constexpr long kLength = 4410; // the echo's start length, in frames
             s.click(s.at("player", "play", 0));
             s.pass(0.5);
             const double dryHz = heardHz(s, 180, 280, 65536);
             // A click and what follows it for a second, from the WAV.
             auto clickAfter = [&](long from) {
                 EXPECT_TRUE(waitForFrames(played, from + kRate));
                 const long at = clickOnset(played, from);
                 EXPECT_TRUE(waitForFrames(played, at + kRate));
                 return at;
             };
             // How alike the echo's length from `a` and the next one are
             // (their correlation; 1: a copy), and the level of the second
             // against the first (dB).
             auto alike = [](const std::vector<double>& x, long a) {
                 double ab = 0, aa = 0, bb = 0;
                 for (long i = a; i < a + kLength; ++i) {
                     ab += x[size_t(i)] * x[size_t(i + kLength)];
                     aa += x[size_t(i)] * x[size_t(i)];
                     bb += x[size_t(i + kLength)] * x[size_t(i + kLength)];
                 }
                 return std::pair{ab / std::sqrt(aa * bb + 1e-30), 10 * std::log10((bb + 1e-30) / (aa + 1e-30))};
             };
             // The most alike two lengths are over `frames` from `from`.
             auto mostAlike = [&](const std::vector<double>& x, long from, long frames) {
                 double most = -1;
                 for (long a = from; a + 2 * kLength <= from + frames; a += 480) most = std::max(most, alike(x, a).first);
                 return most;
             };
             const long dryClick = clickAfter(s.now());
             const double dryDb = burstDb(played, dryClick);
             const double dryAlike = mostAlike(liveLeft(played, dryClick, kRate), 0, kRate);
             s.click(s.at("player", "fx", 0));
             ASSERT_TRUE(s.drawn(s.at("fx", "fxecho", 0))) << "no effects window";
             const long clicked = s.now();
             s.click(s.at("fx", "fxecho", 0));
             // The hold: from some point after the click every length of the
             // echo is a copy of the one before it, for a second.
             EXPECT_TRUE(waitForFrames(played, clicked + 4 * kRate));
             const std::vector<double> x = liveLeft(played, clicked, 4 * kRate);
             long held = -1;
             for (long a = 0; held < 0 && a + 2 * kLength + kRate <= long(x.size()); a += 480) {
                 bool copies = true;
                 for (long b = a; b < a + kRate && copies; b += 480) copies = alike(x, b).first > 0.99;
                 if (copies) held = a;
             }
             ASSERT_GE(held, 0) << "ECHO on: no stretch of the output repeats the echo's length (the song not muted)";
             double fade = 0, heldAlike = 1;
             for (long b = held; b < held + kRate; b += kLength) {
                 fade = std::max(fade, std::fabs(alike(x, b).second));
                 heldAlike = std::min(heldAlike, alike(x, b).first);
             }
             const double heldHz =
                 peakHzBetween(std::vector<double>(x.begin() + held, x.begin() + held + kRate / 2), 180, 280);
             s.click(s.at("fx", "fxecho", 0));
             s.pass(0.5);
             const double backHz = heardHz(s, 180, 280, 65536);
             const long backClick = clickAfter(s.now());
             const double backDb = burstDb(played, backClick);
             const double backAlike = mostAlike(liveLeft(played, backClick, kRate), 0, kRate);
             std::printf("ECHO on: the hold %.2f s after the click, each %ld frames a copy of the last (correlation "
                         "%.5f at least, level change %.3f dB at most; the song itself %.2f), the held tone %.1f Hz; "
                         "off: %.3f Hz (dry %.3f), click %.1f dB (dry %.1f), correlation %.2f\n",
                         double(held) / kRate, kLength, heldAlike, fade, dryAlike, heldHz, backHz, dryHz, backDb,
                         dryDb, backAlike);
             EXPECT_LT(dryAlike, 0.5) << "the song itself repeats the echo's length";
             EXPECT_LT(double(held) / kRate, 2.0) << "the hold came late";
             EXPECT_LT(fade, 0.1) << "the held content fades or grows";
             EXPECT_NEAR(backHz, dryHz, dryHz * 0.001) << "ECHO off: the song is not back";
             EXPECT_NEAR(backHz, 220, 220 * 0.001);
             EXPECT_NEAR(backDb, dryDb, 1.0) << "ECHO off: the click";
             EXPECT_LT(backAlike, 0.5) << "ECHO off: the output still repeats";
         }},
        {"FX FLANGER at its defaults", "the tone's level sweeps by more than 6 dB (100 ms steps over 3.5 s; "
         "without the flanger it stays within 1 dB)", [&] {
             auto spread = [&](const std::vector<double>& x) {
                 double lo = 1e9, hi = -1e9;
                 for (size_t at = 0; at + 4800 <= x.size(); at += 4800) {
                     const double db = toneDb(std::vector<double>(x.begin() + long(at), x.begin() + long(at) + 4800), 220);
                     lo = std::min(lo, db);
                     hi = std::max(hi, db);
                 }
                 return hi - lo;
             };
             s.pass(0.5);
             const double dry = spread(s.listen(kRate * 7 / 2));
             s.click(s.at("fx", "fxflanger", 0));
             s.pass(0.3);
             const double flanged = spread(s.listen(kRate * 7 / 2));
             s.click(s.at("fx", "fxflanger", 0));
             std::printf("220 Hz level range over 3.5 s: %.1f dB dry, %.1f dB with FLANGER\n", dry, flanged);
             EXPECT_LT(dry, 1.0);
             EXPECT_GT(flanged, 6.0);
             s.click(s.at("fx", "hidefx", 0));
             s.click(s.at("player", "pause", 0));
         }},
        {"deck 2 PLAY, H1 with no point set, SET and H2, H2 at once, H2 after 1.5 s (three times)",
         "H1 goes to the song's start; the point set is where H2 lands every time", [&] {
             s.click(s.at("player", "play", 1));
             s.pass(3);
             s.click(s.at("player", "hotcue1", 1));
             const double start = deck2At();
             std::printf("deck 2 after H1: %.2f s\n", start);
             EXPECT_LT(start, 1.0) << "H1 without a point: the song's start (it stood 3 s in)";
             s.pass(2);
             s.click(s.at("player", "cueset", 1));
             s.click(s.at("player", "hotcue2", 1));
             const double set = deck2At();
             for (int i = 0; i < 3; ++i) {
                 s.click(s.at("player", "hotcue2", 1));
                 const double atOnce = deck2At();
                 s.pass(1.5);
                 const double later = deck2At();
                 s.click(s.at("player", "hotcue2", 1));
                 const double back = deck2At();
                 std::printf("H2 set at %.2f s: pressed at once %.2f s, 1.5 s later %.2f s, pressed %.2f s\n", set,
                             atOnce, later, back);
                 // Each reading is taken 0.15 s after the click was sent;
                 // the program takes a click at its next frame, which a loaded
                 // machine delays by up to about half a second.
                 EXPECT_NEAR(atOnce, set, 0.75);
                 EXPECT_GT(later - set, 1.2);
                 EXPECT_LT(back, later - 1.0) << "H2 did not jump back";
                 EXPECT_NEAR(back, set, 0.75) << "H2 did not land on its point";
             }
             s.click(s.at("player", "pause", 1));
         }},
        {"mixer 3-4", "decks 3 and 4 with their channel strips", [&] {
             before = s.shot("pair12");
             s.click(s.at("main", "decks34"));
             const Place strip = s.at("main", "eqhi0");
             EXPECT_GT(s.seen("pair34", before, {strip.x - 8, 4, 90, 16}, more(10)).changed, 10) << "strip labels";
         }},
    });

    // The program quits and starts again: the mixer's strips, the 1-2 / 3-4
    // switches and the decks shown are as they were.
    const std::string pair34 = s.shot("pair34final");
    ASSERT_TRUE(run.quit());
    Session again(scratch, scratch + "/played2.wav");
    ASSERT_TRUE(run.start({}, scratch + "/played2.wav", again)) << "after the restart";
    const Place strip3 = again.at("main", "eqhi2"), strip4 = again.at("main", "eqhi3");
    const Place labels{strip3.x - 8, 4, strip4.x + 90 - strip3.x, 16};
    const Place pair12 = again.at("main", "decks12"), pair34Switch = again.at("main", "decks34");
    const Place switches{pair12.x, pair12.y, pair34Switch.x + pair34Switch.w - pair12.x, pair12.h};
    const Session::Seen restarted = again.seen("restarted", pair34, switches, unchanged);
    EXPECT_EQ(restarted.changed, 0) << "the 1-2 / 3-4 switches differ after the restart";
    EXPECT_EQ(differing(pair34, restarted.shot, labels, scratch), 0) << "the strip labels differ after the restart";
    // Decks 3 and 4 stand on neither side of the crossfader (THRU lit),
    // decks 1 and 2 on A and B.
    for (int deck : {2, 3}) {
        const Place a = again.at("player", "xfleft", deck), b = again.at("player", "xfright", deck);
        EXPECT_EQ(differing(pair34, restarted.shot, {a.x, a.y, b.x + b.w - a.x, a.h}, scratch), 0)
            << "deck " << deck + 1 << " not shown";
    }
    ASSERT_TRUE(run.quit());
}

} // namespace
