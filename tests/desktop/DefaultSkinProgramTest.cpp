// The program with its default skin, end to end: `vellmix tone.wav` on a
// private Xvfb, its null sound device writing what it plays to a WAV file
// (VELLMIX_NULL_DEVICE_WAV), driven with xdotool at the places the skin
// generator's table (layout.txt) gives, heard with sox and an FFT, seen with
// ImageMagick; and walks over the controls a DJ meets, tables of rows: every
// deck's controls (a case per deck), what the decks share (crossfader,
// sampler slots, REC), the headphones of each deck (on a second sound device)
// and a second walk with a restart.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../DefaultSkin/EqKillDesign.h"
#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "JackServer.h"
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
    // frame tick draws a change when it runs, which a loaded machine delays
    // (frames 8 s apart at a load of 40 on eight cores), and some views
    // redraw only every 1.5 s. The last shot and its count.
    struct Seen {
        std::string shot;
        long changed = 0;
    };
    Seen seen(const std::string& name, const std::string& from, const Place& where,
              const std::function<bool(long)>& ok, double seconds = 15) const {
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
    bool gone(const std::string& id, double seconds) const { return windowGone(id, seconds); }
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
             // The deck heard at +8 % first: a loaded machine takes the
             // clicks at its late frames (about 12 s of sound at most).
             double before = heard();
             for (int i = 0; i < 15 && std::abs(before - fast) > fast * 0.005; ++i) before = heard();
             EXPECT_NEAR(before, fast, fast * 0.005) << "+8 % before KEY";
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
             double moved = heard();
             for (int i = 0; i < 15 && std::abs(moved - slow) > slow * 0.005; ++i) moved = heard(); // taken late
             EXPECT_NEAR(moved, slow, slow * 0.005) << "KEY off: the slider's -8 %";
             // KEY switched on while stopped at +8 %, then PLAY: the song's
             // own key; KEY off, +8 % is heard.
             s.click(pause);
             fastEnd();
             s.click(keylock);
             s.click(play);
             double own = heard();
             for (int i = 0; i < 15 && std::abs(own - 220) > 220 * 0.005; ++i) own = heard(); // PLAY taken late
             EXPECT_NEAR(own, 220, 220 * 0.005) << "KEY switched on while stopped: the song's own key";
             s.click(keylock);
             double free = heard();
             for (int i = 0; i < 15 && std::abs(free - fast) > fast * 0.005; ++i) free = heard();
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
             std::printf("ECHO on: from %.2f s after the click on (the first repeated stretch is the last heard "
                         "before the hold), each %ld frames a copy of the last (correlation "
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
             // The program takes a click at its next frame, which a loaded
             // machine delays by seconds (its main thread once waited 3.7 s
             // for a processor): the position is read again until what the
             // click does shows, for at most 15 s. A press right after a
             // landing cannot be told from none, so the deck's moving on
             // past the point is waited for too (a late press lands during
             // that wait and only makes it longer).
             auto readUntil = [&](const std::function<bool(double)>& shows) {
                 const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                 double at = deck2At();
                 while (!shows(at) && std::chrono::steady_clock::now() < end) at = deck2At();
                 return at;
             };
             for (int i = 0; i < 3; ++i) {
                 s.click(s.at("player", "hotcue2", 1));
                 const double atOnce = deck2At();
                 s.pass(1.5);
                 const double later = readUntil([&](double at) { return at - set > 1.2; });
                 s.click(s.at("player", "hotcue2", 1));
                 const double back = readUntil([&](double at) { return at < later - 1.0; });
                 std::printf("H2 set at %.2f s: pressed at once %.2f s, 1.5 s later %.2f s, pressed %.2f s\n", set,
                             atOnce, later, back);
                 EXPECT_NEAR(atOnce, set, 0.75);
                 EXPECT_GT(later - set, 1.2) << "the deck did not move on from its point";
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

// ---- The walk, deck by deck, and what the decks share ----

// The playlist's row k (the lower list; rows 14 pixels under a 17-pixel
// header) at the height of its text.
int playlistRowY(const Session& s, int k) { return s.at("playlist", "playlist").y + 17 + 8 + 14 * k; }

// The songs of a deck walk: the deck's own `walk.wav` (kDeckOneTones with
// 1 kHz clicks at 96 BPM, long enough for every row before the jumps, and a
// jump of 30 s in it), `other.wav` (660 Hz, clicks at 120 BPM) for the decks
// not walked, `next.wav` (880 Hz) to load.
struct WalkSongs {
    std::string walk, other, next;
};
void makeWalkSongs(const std::string& home, const std::string& scratch, WalkSongs* songs) {
    *songs = {home + "/walk.wav", home + "/other.wav", home + "/next.wav"};
    ASSERT_NO_FATAL_FAILURE(makeSong(songs->walk, scratch, 240, kDeckOneTones, 1000, 0.625, 0.3));
    ASSERT_NO_FATAL_FAILURE(makeSong(songs->other, scratch, 40, {{660, 0.3}}, 1500, 0.5, 0.3));
    ASSERT_NO_FATAL_FAILURE(makeSong(songs->next, scratch, 60, {{880, 0.3}}));
}

// The walk of one deck's controls, a ctest case per deck (ctest runs them
// side by side): the program with the default skin at 1280 x 800, the deck's
// song on it (decks 1 and 2 from the command line; decks 3 and 4 shown with
// the mixer's 3-4 and loaded with LOAD), nothing else playing. Every row a
// control of that deck, an action and what is heard (the null device's WAV,
// the master) or seen (screenshots) afterwards.
class DefaultSkinDeckWalk : public fetest::FrontEndFixture, public ::testing::WithParamInterface<int> {};

TEST_P(DefaultSkinDeckWalk, EveryControlOfTheWalkDoesWhatItShows) {
    for (const char* tool : {"xdotool", "import", "convert", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool));
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const int d = GetParam();
    const std::string D = "deck " + std::to_string(d + 1), n = std::to_string(d);
    const std::string scratch = dir.path();
    WalkSongs songs;
    ASSERT_NO_FATAL_FAILURE(makeWalkSongs(home, scratch, &songs));
    // The command line's first two songs go on decks 1 and 2, the others to
    // the playlist: the walked deck's song, then next.wav.
    std::vector<std::string> arguments;
    if (d == 0) arguments = {songs.walk, songs.other, songs.next};
    else if (d == 1) arguments = {songs.other, songs.walk, songs.next};
    else arguments = {songs.other, songs.other, songs.walk, songs.next};
    const int nextRow = d < 2 ? 0 : 1;

    const std::string played = scratch + "/played.wav";
    Session s(scratch, played);
    ProgramOnXvfb run;
    ASSERT_TRUE(run.start(arguments, played, s));
    s.pass(3); // the songs decode and their tempo is detected

    const double high = eqkill::bandCentre(eqkill::kHigh), mid = eqkill::bandCentre(eqkill::kMid),
                 low = eqkill::bandCentre(eqkill::kLow);
    auto deckAt = [&](const std::string& object) { return s.at("player", object, d); };
    auto mixerAt = [&](const std::string& object) { return s.at("main", object + n); };
    std::string before;
    auto more = [](long count) { return [count](long changed) { return changed > count; }; };
    const auto unchanged = [](long changed) { return changed == 0; };
    const Place title = deckAt("title");
    std::vector<WalkRow> rows;
    if (d >= 2)
        rows.push_back({"mixer 3-4, playlist row, LOAD", "decks 3 and 4 in the places of 1 and 2, the mixer's "
                        "strips with them; the selected song loads on the deck", [&] {
                            before = s.shot("decks12");
                            s.click(s.at("main", "decks34"));
                            const Place strip = s.at("main", "eqhi0");
                            // Waited for up to 15 s: on a loaded machine a frame
                            // came 2 s after the one before (the main thread
                            // waiting for a processor).
                            const Session::Seen shown34 = s.seen("decks34", before, title, more(50), 15);
                            EXPECT_GT(shown34.changed, 50) << "the deck is not shown";
                            EXPECT_GT(differing(before, shown34.shot, {strip.x - 8, 4, 90, 16}, scratch), 10)
                                << "the strips";
                            s.clickAt(s.at("playlist", "playlist").x + 100, playlistRowY(s, 0));
                            s.click(deckAt("load"));
                            EXPECT_GT(s.seen("loaded", shown34.shot, title, more(50)).changed, 50) << "nothing loaded";
                            s.pass(3);
                        }});
    // The lit fill of a button (sampled beside its caption): PAUSE's while
    // the deck holds its song and stands still.
    auto fill = [](const Place& b) { return Place{b.x + 3, b.y + b.h / 2, 1, 1}; };
    uint32_t litFill = 0;
    rows.insert(rows.end(), {
        {"PLAY", "the deck's song is heard (440 Hz)", [&] {
             litFill = regionPixels(s.shot("stopped"), fill(deckAt("pause"))).at(0);
             const long clicked = s.now();
             s.click(deckAt("play"));
             double heard = s.level(440);
             for (int i = 0; i < 20 && heard < -30; ++i) heard = s.level(440); // a loaded machine takes it late
             std::printf("440 Hz at %.1f dB, %.2f s of sound after the click was sent\n", heard,
                         double(s.now() - clicked) / kRate);
             EXPECT_GT(heard, -30) << "not heard";
         }},
        {"PAUSE", "the deck falls silent within 150 ms once its sound starts to go; PLAY and PAUSE never light "
         "together", [&] {
             const long clicked = s.now();
             s.click(deckAt("pause"));
             // The program takes a click at its next frame, which two busy
             // cores delay (frames a second apart with the sanitizers'
             // software drawing): silence is waited for (about 12 s of sound
             // at most), and the pause itself is timed where the sound shows
             // it, from the last 5 ms at the playing level to the first
             // silent one, which a pause that fades out slowly fails.
             double after = s.level(440);
             for (int i = 0; i < 20 && after > -50; ++i) after = s.level(440);
             EXPECT_LT(after, -50) << "still heard";
             const long step = kRate / 200, end = s.now();
             const double full = liveRms(played, clicked - kRate / 2, clicked) / 2; // 6 dB under it
             long lastFull = -1, firstSilent = -1;
             for (long at = clicked; at + step <= end && firstSilent < 0; at += step) {
                 const double rms = liveRms(played, at, at + step);
                 if (rms >= full) lastFull = at + step;
                 else if (lastFull >= 0 && rms < full * 2 * 0.00316) firstSilent = at; // -50 dB
             }
             ASSERT_GE(lastFull, 0) << "not heard before the pause";
             ASSERT_GE(firstSilent, 0) << "never silent";
             std::printf("PAUSE: silent %.0f ms after the click was sent; the sound went in %.0f ms\n",
                         double(firstSilent - clicked) * 1000 / kRate, double(firstSilent - lastFull) * 1000 / kRate);
             EXPECT_LE(firstSilent - lastFull, kRate * 150 / 1000) << "the pause fades out slowly";
             std::string shot;
             for (int i = 0; i < 30; ++i) { // the frame that draws the pause may come late
                 shot = s.shot("paused");
                 if (countColour(shot, fill(deckAt("pause")), litFill, 12) == 1 &&
                     countColour(shot, fill(deckAt("play")), litFill, 12) == 0)
                     break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
             }
             EXPECT_EQ(countColour(shot, fill(deckAt("play")), litFill, 12), 0) << "PLAY lit while paused";
             EXPECT_EQ(countColour(shot, fill(deckAt("pause")), litFill, 12), 1) << "PAUSE not lit";
             std::printf("440 Hz at %.1f dB once paused\n", after);
             s.click(deckAt("play"));
             // The next controls are judged on the deck's sound: it plays
             // again first (on a loaded machine the PLAY above was heard
             // 1.28 s after its click, and the FILTER's dry level was taken
             // in the silence before).
             bool again = false;
             for (int i = 0; i < 20 && !(again = s.level(440) > -30); ++i) {
             }
             ASSERT_TRUE(again) << "PLAY after the pause: the deck not heard again";
         }},
        {"FILTER", "turn it fully left, fully right, back to the centre: 5 kHz cut by 20 dB at both ends", [&] {
             const double dry = s.level(5000);
             const Place knob = mixerAt("filter");
             const int x = knob.x + knob.w / 2, y = knob.y + knob.h / 2;
             s.drag(x, y, 0, 45); // 60 pixels cover the whole knob
             const double left = s.level(5000);
             s.drag(x, y, 0, -90);
             const double right = s.level(5000);
             s.drag(x, y, 0, 30);
             const double centre = s.level(5000);
             std::printf("5 kHz: dry %.1f dB, left %.1f, right %.1f, centre %.1f\n", dry, left, right, centre);
             EXPECT_LE(left, dry - 20);
             EXPECT_LE(right, dry - 20);
             EXPECT_NEAR(centre, dry, 1.0) << "the centre is not untouched";
         }},
        {"kills HI, MID, LOW", "click each on and off: each cuts its band as designed, at once", [&] {
             const std::vector<double> tones = {440, low, mid, high, 5000};
             std::vector<double> dry;
             const std::vector<double> heard = s.listen();
             for (double hz : tones) dry.push_back(toneDb(heard, hz));
             for (eqkill::Band band : {eqkill::kHigh, eqkill::kMid, eqkill::kLow}) {
                 const std::string name =
                     std::string("kill") + (band == eqkill::kHigh ? "hi" : band == eqkill::kMid ? "mid" : "low");
                 SCOPED_TRACE(name);
                 const long clicked = s.now();
                 s.click(mixerAt(name));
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
                 s.click(mixerAt(name));
                 EXPECT_NEAR(s.level(eqkill::bandCentre(band)), dry[1 + size_t(band)], 1.0) << "not restored";
             }
         }},
        {"volume fader", "dragged to the bottom: silent; to the top: as loud as before", [&] {
             const double full = s.level(440);
             const Place fader = mixerAt("volume");
             s.drag(fader.x + fader.w / 2, fader.y + fader.h / 2, 0, fader.h + 20);
             const double down = s.level(440);
             s.drag(fader.x + fader.w / 2, fader.y + fader.h / 2, 0, -fader.h - 20);
             const double up = s.level(440);
             std::printf("440 Hz: %.1f dB, fader down %.1f dB, up %.1f dB\n", full, down, up);
             EXPECT_LT(down, -50);
             EXPECT_NEAR(up, full, 1.0);
         }},
        {"KEY (keylock)", "on, pitch slider to +8 %: 440 Hz stays within 1 %; off: the pitch is heard", [&] {
             s.click(deckAt("keylock"));
             const Place pitch = deckAt("pitch");
             s.clickAt(pitch.x + pitch.w / 2, pitch.y + pitch.h - 1); // the fast end
             s.pass(0.5);
             const double locked = peakHzBetween(s.listen(32768), 400, 520);
             s.click(deckAt("keylock"));
             s.pass(0.5);
             const double free = peakHzBetween(s.listen(32768), 400, 520);
             std::printf("440 Hz at +8 %%: %.1f Hz with keylock, %.1f Hz without\n", locked, free);
             EXPECT_NEAR(locked, 440.0, 4.4);
             EXPECT_NEAR(free, 440.0 * 1.08, 4.75);
             s.click(deckAt("pitchzero"));
             s.pass(0.5);
             double zero = peakHzBetween(s.listen(32768), 400, 520);
             for (int i = 0; i < 15 && std::abs(zero - 440.0) > 2.0; ++i) // the click taken late
                 zero = (s.pass(0.5), peakHzBetween(s.listen(32768), 400, 520));
             EXPECT_NEAR(zero, 440.0, 2.0);
         }},
        {"FX", "click: the deck's effects window shows over the browser and takes its clicks", [&] {
             before = s.shot("beforefx");
             s.click(deckAt("fx"));
             const Place fx = s.at("fx", "fxecho", d);
             const Place window{fx.x - 8, fx.y - 8, 440, 130};
             // The effects window is drawn where the browser was.
             const Session::Seen open = s.seen("fxopen", before, window, [](long c) { return c > 440 * 130 / 2; });
             EXPECT_GT(open.changed, 440 * 130 / 2);
             EXPECT_GT(differing(before, open.shot, fx, scratch), fx.w * fx.h / 2) << "no ECHO switch";
             // Its close button lies over the browser's lists: the lists
             // under the window are as they were once it is gone.
             s.click(s.at("fx", "hidefx", d));
             const Place lists{window.x, 346, window.w, window.y + window.h - 346};
             const Session::Seen closed = s.seen("fxclosed", before, lists, unchanged);
             EXPECT_EQ(closed.changed, 0) << "the window stays, or the lists under it took the click";
         }},
    });

    // The deck menu ("..."), row by row: each row's effect on the deck.
    const Place menu = deckAt("menu");
    const int menuRows = 16;
    auto pick = [&](int row) {
        s.pickMenuRow(menu, row, menuRows);
        s.pass(0.3);
    };
    const Place bpm = deckAt("bpm"), pitchText = deckAt("pitchtext"), elapsed = deckAt("elapsed"),
                remaining = deckAt("remaining"), loop4 = deckAt("loop4"), waveform = deckAt("waveform"),
                both = s.at("main", "bothwaves");
    std::string lit;
    rows.insert(rows.end(), {
        {"menu: Edit tags...", "the tag editor opens with the deck's song (its X closes it)", [&] {
             pick(1);
             const XWindow editor = s.windowAt(200, 120);
             ASSERT_FALSE(editor.id.empty()) << "no tag editor";
             // X (the editor lies over the decks). A window that has just
             // appeared may not take input yet on a loaded machine: a second
             // click then.
             s.clickAt(editor.x + 384 + 15, editor.y + 2 + 8);
             if (!s.gone(editor.id, 3)) s.clickAt(editor.x + 384 + 15, editor.y + 2 + 8);
             ASSERT_TRUE(s.gone(editor.id, 5)) << "the tag editor stays";
         }},
        {"menu: BPM +1, BPM -1", "the BPM rises by one and comes back", [&] {
             before = s.shot("bpm");
             pick(2);
             EXPECT_GT(s.seen("bpmup", before, bpm, more(20)).changed, 20);
             pick(3);
             EXPECT_EQ(s.seen("bpmdown", before, bpm, unchanged).changed, 0);
         }},
        {"menu: Pitch up 0.1 %, Pitch down 0.1 %, Pitch to 0 %", "the pitch shows +0.10 % and 0 again", [&] {
             before = s.shot("pitch");
             pick(6);
             EXPECT_GT(s.seen("pitchup", before, pitchText, more(10)).changed, 10);
             pick(7);
             EXPECT_EQ(s.seen("pitchdown", before, pitchText, unchanged).changed, 0);
             pick(6);
             pick(6);
             pick(8);
             EXPECT_EQ(s.seen("pitchzero", before, pitchText, unchanged).changed, 0);
         }},
        {"loop 4, menu: Loop: 1 beat longer / shorter, Store loop 1, Recall loop 1",
         "a 5-beat loop is no 4-beat loop; 4 again; the stored loop comes back", [&] {
             before = s.shot("noloop");
             s.click(loop4);
             s.pass(0.3);
             const Session::Seen lit4 = s.seen("loop4", before, loop4, more(50));
             lit = lit4.shot;
             EXPECT_GT(lit4.changed, 50) << "loop 4 did not light";
             pick(12);
             EXPECT_EQ(s.seen("loop5", before, loop4, unchanged).changed, 0) << "still a 4-beat loop";
             pick(13);
             EXPECT_EQ(s.seen("loop4again", lit, loop4, unchanged).changed, 0);
             pick(14);
             s.click(loop4); // the loop ends
             s.pass(0.3);
             EXPECT_EQ(s.seen("loopended", before, loop4, unchanged).changed, 0);
             pick(15);
             EXPECT_EQ(s.seen("recalled", lit, loop4, unchanged).changed, 0) << "loop 1 not recalled";
             s.click(loop4);
         }},
        {"PAUSE, menu: Jump forward 30 s, Jump back 10 s, Elapsed / remaining",
         "the times move by the jumps and swap places", [&] {
             s.click(deckAt("pause"));
             s.pass(0.3);
             before = s.shot("times");
             pick(9);
             const Session::Seen forward = s.seen("forward", before, elapsed, more(10));
             EXPECT_GT(forward.changed, 10);
             pick(10);
             const Session::Seen back = s.seen("back", forward.shot, elapsed, more(10));
             EXPECT_GT(back.changed, 10);
             pick(11);
             const Session::Seen swapped = s.seen("swapped", back.shot, elapsed, more(10));
             EXPECT_GT(swapped.changed, 10);
             EXPECT_GT(differing(back.shot, swapped.shot, remaining, scratch), 10);
             pick(11);
             EXPECT_EQ(s.seen("unswapped", back.shot, elapsed, unchanged).changed, 0);
         }},
        {"menu: Set beat here, Remove beat", "a beat mark of the stopped deck is set (seen in its waveform or the "
         "two-deck waveform), then the nearest one removed", [&] {
             // The marks show where the deck's waves are drawn: its own
             // waveform, or the two-deck waveform of decks 1 and 2.
             auto marked = [&](const std::string& name, const std::string& from) {
                 Session::Seen seen;
                 for (int i = 0; i < 40; ++i) {
                     seen.shot = s.shot(name);
                     seen.changed = std::max(differing(from, seen.shot, waveform, scratch),
                                             differing(from, seen.shot, both, scratch));
                     if (seen.changed > 10) break;
                     std::this_thread::sleep_for(std::chrono::milliseconds(150));
                 }
                 return seen;
             };
             before = s.shot("beats");
             pick(4);
             const Session::Seen set = marked("beatset", before);
             EXPECT_GT(set.changed, 10);
             pick(5);
             EXPECT_GT(marked("beatremoved", set.shot).changed, 10);
         }},
        {"playlist row, menu: Load selected song, PLAY", "the deck holds the playlist's next song and plays it "
         "(880 Hz)", [&] {
             s.clickAt(s.at("playlist", "playlist").x + 100, playlistRowY(s, nextRow));
             before = s.shot("beforeload");
             pick(0);
             EXPECT_GT(s.seen("loadednext", before, title, more(20)).changed, 20) << "nothing loaded";
             s.click(deckAt("play"));
             double next = s.level(880);
             for (int i = 0; i < 20 && next <= -30; ++i) next = s.level(880); // the click taken late
             EXPECT_GT(next, -30) << "not heard";
             s.click(deckAt("pause"));
             double paused = s.level(880);
             for (int i = 0; i < 20 && paused >= next - 30; ++i) paused = s.level(880);
             EXPECT_LT(paused, next - 30);
         }},
    });
    for (WalkRow& row : rows) {
        const std::string control = D + " " + row.control;
        walk({{control.c_str(), row.action, row.run}});
    }
    ASSERT_TRUE(run.quit());
}

INSTANTIATE_TEST_SUITE_P(Decks, DefaultSkinDeckWalk, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "deck" + std::to_string(info.param + 1);
                         });

// What the decks share, in one session of `vellmix deck1.wav deck2.wav`:
// the crossfader in the middle, the sampler's eight slots, the match of a
// slot to deck 1's tempo, and REC.
TEST_F(DefaultSkinProgramTest, TheCrossfaderTheSamplerSlotsAndRecordingDoWhatTheyShow) {
    for (const char* tool : {"xdotool", "import", "convert", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool));
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string scratch = dir.path();
    const std::string deck1 = home + "/deck1.wav", deck2 = home + "/deck2.wav";
    // Deck 1: the tones with clicks at 96 BPM; deck 2: 660 Hz with clicks at 120 BPM.
    ASSERT_NO_FATAL_FAILURE(makeSong(deck1, scratch, 240, kDeckOneTones, 1000, 0.625, 0.3));
    ASSERT_NO_FATAL_FAILURE(makeSong(deck2, scratch, 40, {{660, 0.3}}, 1500, 0.5, 0.3));
    const std::string played = scratch + "/played.wav";
    Session s(scratch, played);
    ProgramOnXvfb run;
    ASSERT_TRUE(run.start({deck1, deck2}, played, s));
    const ProgramWindow& shown = run.shown;
    s.pass(3);
    walk({
        {"decks 1 and 2 PLAY", "click both with the crossfader untouched: both heard alike", [&] {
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
             s.click(s.at("player", "pause", 0));
             s.click(s.at("player", "pause", 1));
         }},
        {"SMP, each slot: D1, VOL up, S, S", "deck 1's song put into the slot is heard once the slot plays "
         "(440 Hz), and not once it stops; slots 1 to 8", [&] {
             s.click(s.at("main", "showsampler"));
             const Place first = placedAt("_sampler", 0, "sampler0");
             ASSERT_FALSE(s.windowAt(first.x - 6, first.y - 24).id.empty()) << "no sampler window";
             ASSERT_TRUE(s.drawn(first)) << "the sampler window is not drawn";
             for (int k = 0; k < 8; ++k) {
                 const std::string slot = std::to_string(k);
                 SCOPED_TRACE("slot " + std::to_string(k + 1));
                 s.click(placedAt("_sampler", 0, "samplefrom1_" + slot));
                 const Place volume = placedAt("_sampler", 0, "samplervol" + slot);
                 s.clickAt(volume.x + volume.w - 1, volume.y + volume.h / 2); // up (a slot starts at 0)
                 s.click(placedAt("_sampler", 0, "sampler" + slot));
                 // A loaded machine takes the clicks at its late frames:
                 // the level is taken again until it comes (about 12 s of
                 // sound at most).
                 double playing = s.level(440);
                 for (int i = 0; i < 20 && playing <= -20; ++i) playing = s.level(440);
                 s.click(placedAt("_sampler", 0, "sampler" + slot));
                 double stopped = s.level(440);
                 for (int i = 0; i < 20 && stopped >= playing - 30; ++i) stopped = s.level(440);
                 std::printf("slot %d: 440 Hz at %.1f dB playing, %.1f dB stopped\n", k + 1, playing, stopped);
                 EXPECT_GT(playing, -20) << "not heard";
                 EXPECT_LT(stopped, playing - 30) << "heard after it stopped";
             }
         }},
        {"deck 1 PLAY, slot 1 D2, S1, MATCH", "deck 2's song into slot 1, play it, match it to deck 1 (96 BPM): "
         "the slot's 660 Hz slows by 96/120", [&] {
             s.click(s.at("player", "play", 0));
             s.click(placedAt("_sampler", 0, "samplefrom2_0"));
             s.click(placedAt("_sampler", 0, "sampler0"));
             s.pass(1);
             const double own = peakHzBetween(s.listen(32768), 600, 720);
             s.pass(8); // the slot's tempo detector listens
             // The menu: the playing deck 1, then the eight filled slots.
             s.pickMenuRow(placedAt("_sampler", 0, "samplematch0"), 0, 9); // "Match to player #1 (96 bpm)"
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
        {"mixer REC (deck 1 plays)", "the save panel hangs from the top of the main window, centred; Ctrl+A "
         "selects its name; a name and Return record the mix (a recording waits for sound); REC again stops", [&] {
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

// The headphones, deck by deck, in the set-up of a DJ with a second sound
// card for them: the master on a private `jackd -d dummy` (the first card),
// the headphones on the built-in null device, whose WAV holds what the
// headphones play. Each deck plays in turn: without its PFL it is not in the
// headphones, with it it is; the PHONES knob mixes the master in, the CUE
// slider sets the PFL decks' level.
TEST_F(DefaultSkinProgramTest, TheHeadphonesHearEachDecksPflThePhonesKnobAndTheCueLevel) {
    for (const char* tool : {"xdotool", "import", "convert", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool));
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string scratch = dir.path();
    const double deckHz[4] = {440, 550, 660, 770};
    std::vector<std::string> songs;
    for (int d = 0; d < 4; ++d) {
        songs.push_back(home + "/deck" + std::to_string(d + 1) + ".wav");
        ASSERT_NO_FATAL_FAILURE(makeSong(songs.back(), scratch, 120, {{deckHz[d], 0.3}}));
    }
    // A start that fails (jackd waits for its first client for at most 10 s,
    // which a loaded machine can exceed) is tried once more.
    std::unique_ptr<vxtest::JackServer> jack;
    for (int attempt = 0; attempt < 2 && !(jack && jack->running()); ++attempt) {
        jack.reset();
        jack = std::make_unique<vxtest::JackServer>(vxtest::jackServerName("phones"), 48000, 512);
    }
    ASSERT_TRUE(jack->running()) << "no jackd for the master";
    jack->use();
    const std::string master = std::to_string(int(audioDeviceIdFor("JACK Audio Connection Kit", "system")));
    const std::string phones = std::to_string(int(audioDeviceIdFor("Null", "Null Device")));
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + master + "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1"
                                  "</OUTPUTCHANNELS0>\n<OUTPUTDEVICE1>" + phones + "</OUTPUTDEVICE1>\n<OUTPUTCHANNELS1>0/1"
                                  "</OUTPUTCHANNELS1>\n</VELLMIXCONFIG>\n"));
    const std::string played = scratch + "/phones.wav";
    Session s(scratch, played);
    ProgramOnXvfb run;
    // Decks 1 and 2 take the first two songs, the playlist the others.
    ASSERT_TRUE(run.start(songs, played, s));
    s.pass(1);
    int pair = 0;
    walk({{"decks 3-4: playlist rows, LOAD", "decks 3 and 4 hold their songs", [&] {
               for (int d : {2, 3}) {
                   if (pair == 0) s.click(s.at("main", "decks34"));
                   pair = 1;
                   s.clickAt(s.at("playlist", "playlist").x + 100, playlistRowY(s, d - 2));
                   const std::string before = s.shot("load");
                   s.click(s.at("player", "load", d));
                   EXPECT_GT(s.seen("loaded", before, s.at("player", "title", d), [](long c) { return c > 20; }).changed,
                             20) << "deck " << d + 1 << " loaded nothing";
               }
           }}});
    for (int d = 0; d < 4; ++d) {
        const std::string D = "deck " + std::to_string(d + 1);
        const std::string control = D + " PLAY, PFL on, PFL off";
        walk({{control.c_str(), "the deck is not in the headphones until its PFL is on, and not after it is off",
               [&] {
                   if (d / 2 != pair) s.click(s.at("main", d < 2 ? "decks12" : "decks34"));
                   pair = d / 2;
                   s.click(s.at("player", "play", d));
                   const double without = s.level(deckHz[d]);
                   const Place pfl = s.at("main", "pfl" + std::to_string(d));
                   // How long after the click (the frames written when it
                   // was sent) the headphones took the change, and how long
                   // the program's and the display's main threads waited for
                   // a processor meanwhile (a loaded machine's part of it).
                   double waited = 0;
                   auto after = [&](const std::function<bool(double)>& done) {
                       const ProcessorWait kept({run.program.pid, run.server.pid()});
                       struct Note {
                           const ProcessorWait& kept;
                           double& waited;
                           ~Note() { waited = kept.since(); }
                       } note{kept, waited};
                       const long clicked = s.now();
                       s.click(pfl);
                       for (long at = clicked; at < clicked + 3 * kRate; at += 1024) {
                           EXPECT_TRUE(waitForFrames(played, at + 4096));
                           if (done(toneDb(liveLeft(played, at, 4096), deckHz[d]))) return double(at - clicked) / kRate;
                       }
                       return 99.0;
                   };
                   const double on = after([](double db) { return db > -30; });
                   const double onWaited = waited;
                   const double with = s.level(deckHz[d]);
                   const double gone = after([](double db) { return db < -50; });
                   const double goneWaited = waited;
                   const double off = s.level(deckHz[d]);
                   std::printf("%s in the headphones: %.1f dB without PFL; PFL on: heard after %.2f s (the program and "
                               "Xvfb waited %.2f s for a processor), %.1f dB; off: gone after %.2f s (waited %.2f s), "
                               "%.1f dB\n", D.c_str(), without, on, onWaited, with, gone, goneWaited, off);
                   EXPECT_LT(without, -50) << "heard without PFL";
                   EXPECT_LE(on, 1.0 + onWaited) << "PFL on: not heard within a second";
                   EXPECT_GT(with, -30) << "not heard with PFL";
                   EXPECT_LE(gone, 1.0 + goneWaited) << "PFL off: still heard after a second";
                   EXPECT_LT(off, -50) << "heard after PFL went off";
                   s.click(s.at("player", "pause", d));
               }}});
    }
    // The PHONES knob mixes the master's decks into the headphones (at 0,
    // where it starts, they hear the PFL decks only); the CUE slider is the
    // level of the PFL decks there.
    walk({{"deck 1 PLAY, PHONES knob up, down", "the deck (no PFL) is heard in the headphones with the knob up, "
           "and not with it down", [&] {
               s.click(s.at("main", "decks12"));
               s.click(s.at("player", "play", 0));
               const Place knob = s.at("main", "cuemaster");
               const int x = knob.x + knob.w / 2, y = knob.y + knob.h / 2;
               const double start = s.level(440);
               s.drag(x, y, 0, -60);
               const double up = s.level(440);
               s.drag(x, y, 0, 60);
               const double down = s.level(440);
               std::printf("deck 1 (no PFL) in the headphones: %.1f dB, PHONES up %.1f dB, down %.1f dB\n", start, up,
                           down);
               EXPECT_LT(start, -50);
               EXPECT_GT(up, -30) << "the master's deck not in the headphones";
               EXPECT_LT(down, -50);
           }},
          {"deck 1 PFL, CUE slider to the left end, to the right end", "the headphones lose 10 dB and more, then "
           "gain them back", [&] {
               s.click(s.at("main", "pfl0"));
               const double full = s.level(440);
               const Place slider = s.at("main", "cueall");
               const int x = slider.x + slider.w / 2, y = slider.y + slider.h / 2;
               s.drag(x, y, -slider.w, 0);
               const double low = s.level(440);
               s.drag(x, y, slider.w, 0);
               const double high = s.level(440);
               std::printf("deck 1 with PFL in the headphones: %.1f dB, CUE left %.1f dB, right %.1f dB\n", full, low,
                           high);
               EXPECT_LT(low, full - 10);
               EXPECT_GT(high, low + 10);
           }}});
    ASSERT_TRUE(run.quit());
}

} // namespace
