// The program's questions answered in the real window, a table of question x
// where it was asked x answer -> what is heard or seen afterwards: the
// program with its default skin on a private Xvfb, xdotool's clicks and keys,
// the null device's WAV (a tone per song, measured with a Goertzel filter)
// and screenshots (ImageMagick).
//
// - Loading over a playing deck, asked from each deck's LOAD (decks 1 to 4)
//   and from the browser (a double click, the song menu's "Load on deck 2"),
//   answered with No and Yes by mouse, Return (Yes) and Escape (No): No keeps
//   the deck's song playing, Yes loads the song on the deck that asked and on
//   no other. A question replaced by another deck's before it was answered
//   closes, and the answer goes to the newer one.
// - A sampler slot asks nothing: deck 1's song put into a slot that plays
//   replaces the slot's song.
// - Quitting while a deck plays: No and Escape keep the program, Yes quits.
// - The file questions: deleting a song (Cancel and Escape keep it, Delete
//   and Return move it to the Trash), and a save panel's name of a file that
//   exists (REC and "Move file..."): No and Escape keep the panel and the
//   file, Yes replaces it.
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

#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;

// How a question is answered.
enum class Answer { NoClick, YesClick, Return, Escape };
const char* answerName(Answer a) {
    switch (a) {
    case Answer::NoClick: return "No (mouse)";
    case Answer::YesClick: return "Yes (mouse)";
    case Answer::Return: return "Return";
    default: return "Escape";
    }
}
bool saysYes(Answer a) { return a == Answer::YesClick || a == Answer::Return; }

// The program on a private Xvfb with the default skin, its null device
// writing what it plays to a WAV file; what the tests do with it.
class Window {
public:
    Window(const std::string& folder) : folder_(folder), played_(folder + "/played.wav") {}

    bool start(const std::vector<std::string>& songs) {
        if (!server_.running()) return false;
        server_.useDisplay();
        std::vector<std::string> arguments = {VELLMIX_PROGRAM};
        arguments.insert(arguments.end(), songs.begin(), songs.end());
        if (!startPlaying(program, arguments, played_)) return false;
        shown = waitForProgramWindow(1280, 800);
        return shown.left >= 0 && focusWindow(shown.id) && waitForFrames(played_, kRate);
    }
    // A default-skin object on the screen.
    Place at(const std::string& window, const std::string& object, int instance = 0) const {
        const Place p = placedAt(window, instance, object);
        return {shown.left + p.x, shown.top + p.y, p.w, p.h};
    }
    // Row k of the browser's playlist (the lower list).
    Place playlistRow(int k) const {
        const Place list = at("playlist", "playlist");
        return {list.x + 40, list.y + 17 + 14 * k + 1, 300, 12};
    }
    void moveTo(int x, int y) const {
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    }
    // A click (or a double click); the pointer then rests on the mixer's
    // CURVE caption, where it points at no button.
    void click(const Place& p, int button = 1, bool twice = false) const {
        moveTo(p.x + p.w / 2, p.y + p.h / 2);
        if (twice)
            EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "--repeat", "2", "--delay", "80", std::to_string(button)}));
        else
            EXPECT_TRUE(vxtest::runOk({"xdotool", "click", std::to_string(button)}));
        moveTo(shown.left + 700, shown.top + 105);
    }
    std::string shot(const std::string& name) const {
        const std::string path = folder_ + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", path}));
        return path;
    }
    // Whether `where` differs from the shot `from` within `seconds`.
    bool changes(const std::string& from, const Place& where, double seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        do {
            if (differing(from, shot("now"), where, folder_) > 20) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // A song's level (dB) in the 16384 frames that play after a quarter
    // second: its tone's, the strongest within 10 % of `hz` (a song loaded
    // onto a deck may play a few per cent off: the program matches its tempo
    // to another deck's).
    double level(double hz) const { return levels({hz}).front(); }
    // The levels of several songs in the same frames.
    std::vector<double> levels(const std::vector<double>& hz) const {
        EXPECT_TRUE(waitForFrames(played_, framesWritten(played_) + kRate / 4));
        const long from = framesWritten(played_);
        EXPECT_TRUE(waitForFrames(played_, from + 16384));
        const std::vector<double> heard = liveLeft(played_, from, 16384);
        std::vector<double> out;
        for (double f : hz) out.push_back(toneDb(heard, peakHzBetween(heard, f * 0.9, f * 1.1)));
        lastHeard_ = heard;
        return out;
    }
    // What the last levels() heard, told for a failure: the strongest
    // frequency near `hz` and a tone's level (`own` Hz) in each eighth of the
    // frames, where a break in the sound shows as a drop.
    std::string lastHeard(double hz, double own) const {
        char text[160];
        std::snprintf(text, sizeof text, "strongest near %.0f Hz: %.0f Hz; %.0f Hz by eighths (dB):", hz,
                      peakHzBetween(lastHeard_, hz * 0.9, hz * 1.1), own);
        std::string told = text;
        const size_t part = lastHeard_.size() / 8;
        for (size_t i = 0; part > 0 && i < 8; ++i) {
            std::snprintf(text, sizeof text, " %.1f",
                          toneDb(std::vector<double>(lastHeard_.begin() + long(i * part),
                                                     lastHeard_.begin() + long((i + 1) * part)),
                                 own));
            told += text;
        }
        return told;
    }
    // The level once it is heard (above -30 dB) or gone (below -50 dB), as
    // `heard` asks, listening for at most about 10 s of sound.
    double levelOnce(double hz, bool heard) const {
        double db = level(hz);
        for (int i = 0; i < 25 && (heard ? db < -30 : db > -50); ++i) db = level(hz);
        return db;
    }
    // The program's new window that `fits` accepts, once it appeared after
    // `act` (at most 10 s).
    XWindow newWindowAfter(const std::function<void()>& act, const std::function<bool(const XWindow&)>& fits) const {
        const std::vector<XWindow> known = programWindows();
        act();
        return waitForNewWindow(known, fits, 10);
    }
    // A question window (the dialog skin's message window is 600 wide).
    static bool isQuestion(const XWindow& w) { return w.w == 600 && w.h > 80 && w.h < 500; }
    std::vector<XWindow> questions() const {
        std::vector<XWindow> out;
        for (const XWindow& w : programWindows())
            if (isQuestion(w)) out.push_back(w);
        return out;
    }
    // Answers a question window: its buttons "No" and "Yes" stand right-aligned
    // at its foot (100 wide, 8 apart, 14 from the edges); the keys go to the
    // window once it has the keyboard. True once the window is gone.
    bool answer(const XWindow& q, Answer how) const {
        const int buttonY = q.y + q.h - 14 - 14;
        if (how == Answer::NoClick || how == Answer::YesClick) {
            moveTo(q.x + (how == Answer::YesClick ? 536 : 428), buttonY);
            EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
            moveTo(shown.left + 700, shown.top + 105);
        } else {
            EXPECT_TRUE(focusWindow(q.id));
            EXPECT_TRUE(vxtest::runOk({"xdotool", "key", how == Answer::Return ? "Return" : "Escape"}));
        }
        return gone(q.id, 10);
    }
    bool gone(const std::string& id, double seconds) const { return windowGone(id, seconds); }
    // Gives the main window the keyboard again (a closed window of the
    // program leaves X without a focused window: Xvfb runs no window manager).
    void refocus() const { EXPECT_TRUE(focusWindow(shown.id)); }

    vxtest::ProgramProcess program;
    ProgramWindow shown;

private:
    vxtest::XvfbServer server_{"1280x800x24"};
    std::string folder_, played_;
    mutable std::vector<double> lastHeard_;
};

// A song of one tone, made by sox: 10 minutes, longer than the session
// (a song that ends stops its deck), in a small FLAC file.
bool toneSong(const std::string& path, double hz) {
    return vxtest::runOk({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "600", "sine",
                          std::to_string(hz), "vol", "0.3"});
}

class QuestionProgramTest : public fetest::FrontEndFixture {};

// Loading over a playing deck, from every deck and from the browser, and the
// quit question, in one session: `vellmix 1.wav 2.wav 3.wav ...` puts the
// first two songs on decks 1 and 2 and the others in the browser's playlist,
// rows 0 to 6 (deck 3's and deck 4's songs, then five songs to load).
TEST_F(QuestionProgramTest, EveryLoadingAnswerActsOnTheDeckThatAskedAndTheQuitAnswerToo) {
    for (const char* tool : {"xdotool", "import", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool));
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // Tones 200 Hz and more apart, so that a tone and its neighbour's band
    // (10 % around it) never meet, even where a loaded song's tempo was
    // matched to deck 1 or 2 (at most 7 %).
    const double deckHz[4] = {400, 600, 800, 1000};
    const double songHz[5] = {1300, 1600, 1900, 2200, 2500}; // playlist rows 2 to 6
    std::vector<std::string> songs;
    for (int d = 0; d < 4; ++d) songs.push_back(home + "/deck" + std::to_string(d + 1) + ".flac");
    for (int n = 0; n < 5; ++n) songs.push_back(home + "/song" + std::to_string(n + 1) + ".flac");
    for (int d = 0; d < 4; ++d) ASSERT_TRUE(toneSong(songs[size_t(d)], deckHz[d]));
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(toneSong(songs[size_t(4 + n)], songHz[n]));

    Window w(dir.path());
    ASSERT_TRUE(w.start(songs)) << "the program did not start with its window";
    std::vector<std::string> table;
    auto note = [&](const std::string& row) {
        table.push_back(row);
        std::printf("[question] %s\n", row.c_str());
        std::fflush(stdout);
    };

    // The deck pair on screen: decks 1-2 or 3-4 (the mixer's 1-2 / 3-4).
    int pair = 0;
    auto show = [&](int deck) {
        if (deck / 2 == pair) return;
        const std::string before = w.shot("pair");
        const Place button = w.at("main", deck / 2 == 0 ? "decks12" : "decks34");
        w.click(button);
        // Waited for up to 30 s: at a load of 30 on eight cores the frame
        // that lit it came after the 10 s once.
        EXPECT_TRUE(w.changes(before, button, 30)) << "the mixer's 1-2 / 3-4 did not light";
        pair = deck / 2;
    };
    auto title = [&](int deck) { return w.at("player", "title", deck); };
    // Each deck's song (Hz) and whether it plays.
    double song[4] = {deckHz[0], deckHz[1], 0, 0};
    bool playing[4] = {false, false, false, false};
    auto play = [&](int deck, bool on) {
        show(deck);
        w.click(w.at("player", on ? "play" : "pause", deck));
        const double db = w.levelOnce(song[deck], on);
        if (on) EXPECT_GT(db, -30) << "deck " << deck + 1 << " not heard";
        else EXPECT_LT(db, -50) << "deck " << deck + 1 << " still heard";
        playing[deck] = on;
    };
    // The decks that play (other than `except`) are heard with their songs.
    auto othersPlayOn = [&](int except) {
        std::vector<int> others;
        std::vector<double> hz;
        for (int d = 0; d < 4; ++d)
            if (d != except && playing[d]) {
                others.push_back(d);
                hz.push_back(song[d]);
            }
        const std::vector<double> db = hz.empty() ? std::vector<double>{} : w.levels(hz);
        std::string heard;
        for (size_t i = 0; i < others.size(); ++i) {
            EXPECT_GT(db[i], -30) << "deck " << others[i] + 1 << " no longer heard";
            char part[64];
            std::snprintf(part, sizeof part, " deck %d %.0f Hz %.1f dB;", others[i] + 1, hz[i], db[i]);
            heard += part;
        }
        return heard;
    };

    // Decks 3 and 4 get their songs with LOAD (nothing plays on them: no
    // question), then all four decks play.
    for (int d : {2, 3}) {
        show(d);
        w.click(w.playlistRow(d - 2));
        const std::string before = w.shot("load");
        w.click(w.at("player", "load", d));
        ASSERT_TRUE(w.changes(before, title(d), 10)) << "deck " << d + 1 << " loaded nothing";
        song[d] = deckHz[d];
        ASSERT_TRUE(w.questions().empty()) << "a question for an empty deck";
        play(d, true);
    }
    play(0, true);
    play(1, true);

    // One question: `ask` makes it; `deck` asked, playing its song; `row` is
    // the playlist row of the song it offers. A Yes loads that song (the
    // deck's song is no longer heard, its title changes) and PLAY then plays
    // it; a No leaves the deck playing its song under the same title. Every
    // other deck that plays is heard all along.
    auto question = [&](const std::string& where, int deck, int row, Answer how,
                        const std::function<void()>& ask) {
        SCOPED_TRACE(where + ", " + answerName(how));
        show(deck);
        const double offered = songHz[row - 2];
        const std::string before = w.shot("before");
        const XWindow q = w.newWindowAfter(ask, Window::isQuestion);
        ASSERT_FALSE(q.id.empty()) << "no question";
        // While it waits, the deck that asked plays on and the window draws
        // its time anew (the frames run).
        const std::string waiting = w.shot("waiting");
        const double during = w.level(song[deck]);
        EXPECT_GT(during, -30) << "the deck stopped while its question waits";
        EXPECT_TRUE(w.changes(waiting, w.at("player", "elapsed", deck), 5)) << "the deck's time stands still";
        ASSERT_TRUE(w.answer(q, how)) << "the question stays after the answer";
        std::string result;
        char text[200];
        if (saysYes(how)) {
            const double old = w.levelOnce(song[deck], false);
            EXPECT_LT(old, -50) << "the deck's song still heard after Yes";
            const bool retitled = w.changes(before, title(deck), 10);
            EXPECT_TRUE(retitled) << "the deck's title did not change";
            song[deck] = offered;
            playing[deck] = false;
            const std::string others = othersPlayOn(deck);
            play(deck, true);
            const double now = w.level(offered);
            std::snprintf(text, sizeof text, "loaded (old song %.1f dB, title %s); PLAY: %.0f Hz %.1f dB; others:",
                          old, retitled ? "changed" : "SAME", offered, now);
            result = text + others;
        } else {
            const std::vector<double> heard = w.levels({song[deck], offered});
            const double kept = heard[0], other = heard[1];
            EXPECT_GT(kept, -30) << "the deck's song stopped after No";
            EXPECT_LT(other, -50) << "the offered song heard after No; " << w.lastHeard(offered, song[deck]);
            const bool retitled = w.changes(before, title(deck), 1.0);
            EXPECT_FALSE(retitled) << "the deck's title changed after No";
            std::snprintf(text, sizeof text, "kept (its %.0f Hz %.1f dB, offered %.0f Hz %.1f dB, title %s); others:",
                          song[deck], kept, offered, other, retitled ? "CHANGED" : "same");
            result = text + othersPlayOn(deck);
        }
        note("loading over a playing deck | " + where + " | " + answerName(how) + " | " + result);
    };
    auto loadButton = [&](int deck, int row) {
        return [&, deck, row] {
            w.click(w.playlistRow(row));
            w.click(w.at("player", "load", deck));
        };
    };

    // The browser: a double click loads onto deck 1 when decks 1 and 2 both
    // play; the song menu's "Load on deck 2" (its second row) onto deck 2.
    auto doubleClick = [&](int row) { return [&, row] { w.click(w.playlistRow(row), 1, true); }; };
    auto menuLoadOnDeck2 = [&](int row) {
        return [&, row] {
            const Place r = w.playlistRow(row);
            const XWindow menu = w.newWindowAfter([&] { w.click(r, 3); },
                                                  [](const XWindow& m) { return m.h >= 50 && m.h < 200 && m.w < 600; });
            ASSERT_FALSE(menu.id.empty()) << "no song menu";
            const double rowHeight = menu.h / 5.0; // Load on deck 1, 2, Edit tags, Move, Delete
            w.moveTo(menu.x + 30, menu.y + int(rowHeight * 1.5));
            EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
        };
    };
    question("browser, double click on a song", 0, 2, Answer::Escape, doubleClick(2));
    question("browser, song menu: Load on deck 2", 1, 2, Answer::YesClick, menuLoadOnDeck2(2));
    question("browser, double click on a song", 0, 3, Answer::Return, doubleClick(3));

    // A question that another deck's question replaces before it is
    // answered closes; the answer goes to the newer question's deck only.
    {
        SCOPED_TRACE("deck 1's question replaced by deck 2's");
        w.click(w.playlistRow(6));
        const XWindow first = w.newWindowAfter([&] { w.click(w.at("player", "load", 0)); }, Window::isQuestion);
        ASSERT_FALSE(first.id.empty()) << "no question for deck 1";
        const std::string before = w.shot("replaced");
        const XWindow second = w.newWindowAfter([&] { w.click(w.at("player", "load", 1)); }, Window::isQuestion);
        ASSERT_FALSE(second.id.empty()) << "no question for deck 2";
        EXPECT_TRUE(w.gone(first.id, 5)) << "deck 1's question stays beside deck 2's";
        EXPECT_EQ(w.questions().size(), 1u);
        ASSERT_TRUE(w.answer(second, Answer::YesClick));
        EXPECT_LT(w.levelOnce(song[1], false), -50) << "deck 2 still plays its song";
        EXPECT_TRUE(w.changes(before, title(1), 10)) << "deck 2's title did not change";
        EXPECT_FALSE(w.changes(before, title(0), 1.5)) << "deck 1's title changed";
        song[1] = songHz[4];
        playing[1] = false;
        const std::string others = othersPlayOn(1);
        play(1, true);
        note("loading over a playing deck | deck 1 LOAD, then deck 2 LOAD before an answer | Yes (mouse) on the "
             "one question left | deck 2 loaded, deck 1 kept; others:" + others);
    }

    // Every deck's LOAD, every answer: No and Escape keep the deck's song;
    // Return loads the song of row 4, Yes the song of row 5.
    for (int d = 0; d < 4; ++d) {
        const std::string where = "deck " + std::to_string(d + 1) + " LOAD";
        question(where, d, 4, Answer::NoClick, loadButton(d, 4));
        question(where, d, 4, Answer::Escape, loadButton(d, 4));
        question(where, d, 4, Answer::Return, loadButton(d, 4));
        question(where, d, 5, Answer::YesClick, loadButton(d, 5));
        play(d, false);
    }

    // A sampler slot takes a song without a question, also while it plays:
    // deck 1 (standing still: no question) gets row 2's song, slot 1 takes
    // deck 2's song and plays it, then takes deck 1's song (its D1).
    {
        SCOPED_TRACE("sampler slot 1, D1 while it plays");
        show(0);
        w.click(w.playlistRow(2));
        const std::string before = w.shot("slotdeck");
        w.click(w.at("player", "load", 0));
        ASSERT_TRUE(w.changes(before, title(0), 10)) << "deck 1 loaded nothing";
        song[0] = songHz[0];
        const std::vector<XWindow> known = programWindows();
        w.click(w.at("main", "showsampler"));
        const XWindow sampler =
            waitForNewWindow(known, [](const XWindow& x) { return x.w == 540 && x.h > 200; }, 10);
        ASSERT_FALSE(sampler.id.empty()) << "no sampler window";
        const Place slot = placedAt("_sampler", 0, "sampler0"), volume = placedAt("_sampler", 0, "samplervol0");
        // A window just mapped is blank (one colour) until its first frame.
        bool drawn = false;
        for (int i = 0; i < 50 && !drawn; ++i) {
            const std::vector<uint32_t> pixels = regionPixels(w.shot("sampler"), slot);
            for (uint32_t p : pixels) drawn = drawn || p != pixels.front();
            if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(drawn) << "the sampler window is not drawn";
        w.click(placedAt("_sampler", 0, "samplefrom2_0"));
        w.click({volume.x + volume.w - 2, volume.y, 1, volume.h}); // up: a slot starts at 0
        w.click(slot);
        const double first = w.levelOnce(song[1], true);
        EXPECT_GT(first, -30) << "slot 1 does not play deck 2's song";
        const std::vector<XWindow> beforeD1 = programWindows();
        w.click(placedAt("_sampler", 0, "samplefrom1_0"));
        const XWindow asked = waitForNewWindow(beforeD1, Window::isQuestion, 5);
        EXPECT_TRUE(asked.id.empty()) << "a question for the sampler slot";
        const double old = w.levelOnce(song[1], false);
        EXPECT_LT(old, -50) << "slot 1 still plays deck 2's song";
        double now = w.level(song[0]);
        const bool playsOn = now > -30;
        if (!playsOn) {
            w.click(slot);
            now = w.levelOnce(song[0], true);
        }
        EXPECT_GT(now, -30) << "slot 1 does not play deck 1's song";
        char text[200];
        std::snprintf(text, sizeof text, "no question within 5 s; deck 2's %.0f Hz %.1f dB -> %.1f dB, deck 1's %.0f Hz "
                      "%.1f dB (%s)", song[1], first, old, song[0], now, playsOn ? "playing on" : "after S1");
        note(std::string("loading into a playing sampler slot | slot 1's D1 | (none asked) | ") + text);
        w.click(slot); // stops
        EXPECT_LT(w.levelOnce(song[0], false), -50) << "slot 1 plays on after S1";
        w.click(w.at("main", "showsampler")); // closed: it lies over the song lists
        EXPECT_TRUE(w.gone(sampler.id, 5)) << "the sampler window stays";
    }

    // Quitting while a deck plays: No and Escape keep the program and its
    // sound; Yes quits.
    show(0);
    play(0, true);
    for (Answer how : {Answer::NoClick, Answer::Escape, Answer::YesClick}) {
        SCOPED_TRACE(std::string("quit, ") + answerName(how));
        const XWindow q = w.newWindowAfter([&] { w.click(w.at("main", "quit")); }, Window::isQuestion);
        ASSERT_FALSE(q.id.empty()) << "no question at the quit while deck 1 plays";
        ASSERT_TRUE(w.answer(q, how));
        if (!saysYes(how)) {
            const double db = w.level(song[0]);
            EXPECT_GT(db, -30) << "deck 1 stopped";
            EXPECT_FALSE(processEnded(w.program.pid)) << "the program ended";
            char text[120];
            std::snprintf(text, sizeof text, "the program runs on, deck 1 %.0f Hz %.1f dB", song[0], db);
            note(std::string("quitting while a deck plays | QUIT | ") + answerName(how) + " | " + text);
        } else {
            std::string why;
            const int status = waitForQuit(w.program, &why);
            EXPECT_EQ(status, 0) << why;
            note(std::string("quitting while a deck plays | QUIT | ") + answerName(how) + " | the program ended, " +
                 "status " + std::to_string(status));
        }
    }
    for (const std::string& row : table) std::printf("| %s |\n", row.c_str());
}

// The file questions, in one session (`vellmix deck1.flac deck2.flac b.flac
// c.flac mover.flac`: deck 1's song plays all along, the last three are the
// playlist's rows 0 to 2). The song menu's "Delete file..." waits for its
// answer in frames of its own: Cancel and Escape keep the song, Delete and
// Return move it to the Trash. A save panel's name of a file that exists
// asks whether to replace it: No and Escape keep the panel and the file, Yes
// and Return replace it (REC records into it, "Move file..." moves the song
// over it).
TEST_F(QuestionProgramTest, FileQuestionsKeepOrReplaceTheFileAsAnswered) {
    for (const char* tool : {"xdotool", "import", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool));
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string deck1 = home + "/deck1.flac";
    const std::vector<std::string> names = {"deck2", "b", "c", "mover"};
    std::vector<std::string> songs = {deck1};
    ASSERT_TRUE(toneSong(deck1, 440));
    for (size_t k = 0; k < names.size(); ++k) {
        songs.push_back(home + "/" + names[k] + ".flac");
        ASSERT_TRUE(toneSong(songs.back(), 550 + 110 * double(k)));
    }
    const std::string mover = songs.back();
    const std::string moveTarget = home + "/target.flac", recordTarget = home + "/mix.aif";
    ASSERT_TRUE(vxtest::writeFile(moveTarget, "an older file of this name"));
    ASSERT_TRUE(vxtest::writeFile(recordTarget, "an older mix of this name"));
    const std::string trash = data + "/Trash/files";

    Window w(dir.path());
    ASSERT_TRUE(w.start(songs)) << "the program did not start with its window";
    w.click(w.at("player", "play", 0));
    ASSERT_GT(w.levelOnce(440, true), -30) << "deck 1 does not play";
    std::vector<std::string> table;
    auto note = [&](const std::string& row) {
        table.push_back(row);
        std::printf("[question] %s\n", row.c_str());
        std::fflush(stdout);
    };
    auto exists = [](const std::string& path) {
        struct stat st{};
        return stat(path.c_str(), &st) == 0;
    };
    auto size = [](const std::string& path) {
        struct stat st{};
        return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1L;
    };
    // The song menu of playlist row k, its row `item` picked (5 rows: Load on
    // deck 1, Load on deck 2, Edit tags..., Move file..., Delete file...).
    auto songMenu = [&](int k, int item) {
        const XWindow menu = w.newWindowAfter([&] { w.click(w.playlistRow(k), 3); },
                                              [](const XWindow& m) { return m.h >= 50 && m.h < 200 && m.w < 600; });
        ASSERT_FALSE(menu.id.empty()) << "no song menu";
        w.moveTo(menu.x + 30, menu.y + int(menu.h / 5.0 * (item + 0.5)));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    };

    // Deleting: the question's buttons are "Delete file" (left, Return) and
    // "Cancel" (right, Escape). A playlist keeps the row of a song deleted
    // from the disk, so the rows stay where they are.
    struct DeleteRow {
        int row;
        Answer how; // NoClick: the left button, YesClick: the right one
        const char* answer;
        bool trashed;
    };
    const DeleteRow deletes[] = {{0, Answer::YesClick, "Cancel (mouse)", false},
                                 {0, Answer::Escape, "Escape", false},
                                 {0, Answer::Return, "Return", true},
                                 {1, Answer::NoClick, "Delete file (mouse)", true}};
    for (const DeleteRow& d : deletes) {
        SCOPED_TRACE(std::string("delete, ") + d.answer);
        const std::string path = songs[size_t(2 + d.row)];
        const XWindow q = w.newWindowAfter([&] { songMenu(d.row, 4); }, Window::isQuestion);
        ASSERT_FALSE(q.id.empty()) << "no question";
        // The question waits for its answer in frames of its own: deck 1
        // plays on and its time is drawn anew.
        const std::string waiting = w.shot("waiting");
        const double during = w.level(440);
        EXPECT_GT(during, -30) << "deck 1 stopped while the question waits";
        EXPECT_TRUE(w.changes(waiting, w.at("player", "elapsed", 0), 5)) << "deck 1's time stands still";
        ASSERT_TRUE(w.answer(q, d.how));
        // A deletion is waited for (5 s); a kept song is looked at after a second.
        for (int i = 0; i < (d.trashed ? 100 : 20) && (!d.trashed || exists(path)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool inTrash = exists(trash + "/" + getFileName(path));
        EXPECT_EQ(!exists(path), d.trashed) << path;
        EXPECT_EQ(inTrash, d.trashed) << "in the Trash";
        char text[200];
        std::snprintf(text, sizeof text, "%s: %s; deck 1 heard meanwhile at %.1f dB", getFileName(path).c_str(),
                      inTrash ? "moved to the Trash" : "kept", during);
        note(std::string("deleting a song | song list's menu: Delete file... | ") + d.answer + " | " + text);
    }

    // REC's save panel named "mix", which exists as mix.aif.
    auto recPanel = [&] {
        const XWindow panel = w.newWindowAfter([&] { w.click(w.at("main", "record")); },
                                               [](const XWindow& p) { return p.w > 500 && p.h > 300; });
        EXPECT_FALSE(panel.id.empty()) << "no save panel";
        return panel;
    };
    auto nameAndReturn = [&](const XWindow& panel, const std::string& name) {
        EXPECT_TRUE(focusWindow(panel.id));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "ctrl+a"}));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "type", name}));
        return w.newWindowAfter([&] { EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "Return"})); },
                                Window::isQuestion);
    };
    {
        const XWindow panel = recPanel();
        ASSERT_FALSE(panel.id.empty());
        for (Answer how : {Answer::NoClick, Answer::Escape, Answer::YesClick}) {
            SCOPED_TRACE(std::string("REC over mix.aif, ") + answerName(how));
            const XWindow q = nameAndReturn(panel, "mix");
            ASSERT_FALSE(q.id.empty()) << "no question about mix.aif";
            ASSERT_TRUE(w.answer(q, how));
            if (!saysYes(how)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const bool kept = vxtest::readFile(recordTarget) == "an older mix of this name";
                const bool panelOpen = !w.gone(panel.id, 0.1);
                EXPECT_TRUE(kept) << "mix.aif changed";
                EXPECT_TRUE(panelOpen) << "the save panel closed";
                note(std::string("replacing a file | REC's save panel, the name of a file that exists | ") +
                     answerName(how) + " | mix.aif " + (kept ? "kept" : "CHANGED") + ", the panel " +
                     (panelOpen ? "stays" : "CLOSED"));
                continue;
            }
            EXPECT_TRUE(w.gone(panel.id, 5)) << "the save panel stays";
            // The recording goes to a file of its own beside mix.aif, which
            // takes its place once REC stops it (a recording that fails
            // leaves the older mix whole).
            std::this_thread::sleep_for(std::chrono::seconds(2));
            w.click(w.at("main", "record")); // stops
            for (int i = 0; i < 100 && size(recordTarget) < 48000 * 4; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const long recorded = size(recordTarget);
            EXPECT_GE(recorded, 48000 * 4) << "mix.aif does not hold the recording";
            note(std::string("replacing a file | REC's save panel, the name of a file that exists | ") +
                 answerName(how) + " | the panel closed; 2 s later REC stopped the recording: mix.aif holds it (" +
                 std::to_string(recorded) + " bytes)");
        }
    }

    // "Move file..." of the last row, named "target" (target.flac exists).
    const long moverSize = size(mover);
    for (Answer how : {Answer::NoClick, Answer::Return}) {
        SCOPED_TRACE(std::string("move over target.flac, ") + answerName(how));
        const int row = 2;
        const XWindow panel = w.newWindowAfter([&] { songMenu(row, 3); },
                                               [](const XWindow& p) { return p.w > 500 && p.h > 300; });
        ASSERT_FALSE(panel.id.empty()) << "no save panel for the move";
        const XWindow q = nameAndReturn(panel, "target");
        ASSERT_FALSE(q.id.empty()) << "no question about target.flac";
        ASSERT_TRUE(w.answer(q, how));
        if (!saysYes(how)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_TRUE(exists(mover)) << "the song moved";
            EXPECT_EQ(vxtest::readFile(moveTarget), "an older file of this name");
            EXPECT_FALSE(w.gone(panel.id, 0.1)) << "the panel closed";
            note(std::string("replacing a file | song list's menu: Move file..., a name that exists | ") +
                 answerName(how) + " | mover.flac and target.flac kept, the panel stays");
            // The panel's Cancel (Escape) closes it.
            EXPECT_TRUE(focusWindow(panel.id));
            EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "Escape"}));
            EXPECT_TRUE(w.gone(panel.id, 5)) << "Escape did not close the panel";
            continue;
        }
        EXPECT_TRUE(w.gone(panel.id, 5)) << "the save panel stays";
        for (int i = 0; i < 100 && exists(mover); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(exists(mover)) << "the song is still where it was";
        EXPECT_EQ(size(moveTarget), moverSize) << "target.flac is not the moved song";
        note(std::string("replacing a file | song list's menu: Move file..., a name that exists | ") + answerName(how) +
             " | mover.flac moved over target.flac (" + std::to_string(size(moveTarget)) + " bytes, the song's size)");
    }
    EXPECT_GT(w.level(440), -30) << "deck 1 no longer heard";
    w.refocus();
    ASSERT_EQ(kill(w.program.pid, SIGTERM), 0);
    EXPECT_EQ(waitForQuit(w.program), 0);
    for (const std::string& row : table) std::printf("| %s |\n", row.c_str());
}

} // namespace
