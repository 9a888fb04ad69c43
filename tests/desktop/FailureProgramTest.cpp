// Failures a DJ meets, end to end in the real program: the default skin on a
// private Xvfb, driven with xdotool, heard through the null device's WAV
// (VELLMIX_NULL_DEVICE_WAV) or a private `jackd -d dummy`. For each
// situation the message the performer sees is captured (the box's title as
// its window name, a screenshot of the box, its text from the log, which
// holds every message), what is kept is read back (the settings file, the
// library's rows, the damaged files kept beside), and a song still plays
// afterwards. Each test prints its rows of the table.
//
// Sessions: start-up damage (settings cut short, a library file of random
// bytes, a skin of random bytes) followed by unplayable songs; a linked skin
// folder with an empty include, and a sound server that dies while a deck
// plays (a MIDI controller on it too) and the orderly quit after it; kills
// at random moments after a setting changed, starting from a settings file
// of random bytes; a timecode calibration fed by a carrier the test plays
// into the program's JACK inputs, and the start after it; files that cannot
// be written (a read-only support folder and library, a full disk under the
// playlists) and damaged ones (a skin, a controller mapping, the column file).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "JackServer.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "SoundCheck.h"
#include "Vellmix.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;

// One row of the printed table.
struct Row {
    std::string situation;
    std::string message;  // the box's title and its text as the log holds it
    std::string kept;     // what was read back afterwards
    std::string plays;    // the song heard afterwards
};

void printTable(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        std::printf("| %s\n|   seen:  %s\n|   kept:  %s\n|   plays: %s\n", r.situation.c_str(), r.message.c_str(),
                    r.kept.c_str(), r.plays.c_str());
}

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random() & 0xFF);
    return bytes;
}

// The names in a folder that begin with `prefix`.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The text of the last log line that begins with "title: ", "" when none.
std::string loggedMessage(const std::string& log, const std::string& title) {
    std::string found;
    for (const std::string& line : strsplit(log, "\n"))
        if (line.rfind(title + ": ", 0) == 0) found = line.substr(title.size() + 2);
    return found;
}

// A line of light text in a strip of the song list (one per row): its screen
// rows and which of its pixels belong to the letters, which shows the row's
// text wherever the row stands and whether it is selected or not (a pixel
// belongs to the letters when it is nearer the line's brightest pixel than
// its background, the median of its pixels).
struct TextLine {
    int top = 0, bottom = 0;  // screen rows, both included
    std::vector<bool> light;  // (bottom - top + 1) rows of the strip's width
    int centre() const { return (top + bottom) / 2; }
    long lit() const { return std::count(light.begin(), light.end(), true); }
};

// The lines of light text in a strip, top to bottom.
std::vector<TextLine> textLines(const std::string& png, const Place& strip, const std::string& folder) {
    const std::vector<uint8_t> rgb = regionRgb(png, strip, folder);
    auto pixel = [&](int x, int y) { return &rgb[(size_t(y) * size_t(strip.w) + size_t(x)) * 3]; };
    auto isLight = [&](int x, int y) {
        const uint8_t* p = pixel(x, y);
        return p[0] > 150 && p[1] > 150 && p[2] > 150;
    };
    auto luma = [&](int x, int y) {
        const uint8_t* p = pixel(x, y);
        return 299 * p[0] + 587 * p[1] + 114 * p[2];
    };
    std::vector<TextLine> lines;
    int start = -1;
    for (int y = 0; y <= strip.h && !rgb.empty(); ++y) {
        bool lit = false;
        for (int x = 0; y < strip.h && x < strip.w && !lit; ++x) lit = isLight(x, y);
        if (lit && start < 0) start = y;
        if (!lit && start >= 0) {
            std::vector<int> levels;
            for (int r = start; r < y; ++r)
                for (int x = 0; x < strip.w; ++x) levels.push_back(luma(x, r));
            std::vector<int> sorted = levels;
            std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
            const int background = sorted[sorted.size() / 2];
            const int brightest = *std::max_element(levels.begin(), levels.end());
            TextLine line{strip.y + start, strip.y + y - 1, {}};
            for (int level : levels) line.light.push_back(2 * level > background + brightest);
            lines.push_back(std::move(line));
            start = -1;
        }
    }
    return lines;
}

// Pixels of the letters in one line and not in the other, the lines laid
// over each other at the shift of up to 3 rows that matches them best (a
// selected row's line may start a row or two higher).
long lightDifference(const TextLine& a, const TextLine& b, int width) {
    const int rowsA = int(a.light.size()) / width, rowsB = int(b.light.size()) / width;
    auto at = [width](const TextLine& line, int rows, int r, int x) {
        return r >= 0 && r < rows && line.light[size_t(r * width + x)];
    };
    long best = LONG_MAX;
    for (int shift = -3; shift <= 3; ++shift) {
        long d = 0;
        for (int r = std::min(0, shift); r < std::max(rowsA, rowsB + shift); ++r)
            for (int x = 0; x < width; ++x) d += at(a, rowsA, r, x) != at(b, rowsB, r - shift, x);
        best = std::min(best, d);
    }
    return best;
}

// A timecode record's carrier played into the program's JACK inputs: a sine
// of `hz` at `amplitude` of full scale on two ports, the right a quarter
// period behind the left, as a record's stereo groove gives it. A thread of
// its own connects the ports to every input named "in_1" and "in_2" of the
// server whenever one lacks them (the program opens its inputs when
// timecode control goes on).
class CarrierClient {
public:
    CarrierClient(double amplitude, double hz) : amplitude_(amplitude), hz_(hz) {
        client_ = jack_client_open("vxcarrier", JackNoStartServer, nullptr);
        if (!client_) return;
        rate_ = double(jack_get_sample_rate(client_));
        for (int c = 0; c < 2; ++c)
            ports_[c] = jack_port_register(client_, c == 0 ? "left" : "right", JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
        jack_set_process_callback(client_, &CarrierClient::process, this);
        if (!ports_[0] || !ports_[1] || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return;
        }
        connector_ = std::thread([this] { connectInputs(); });
    }
    ~CarrierClient() {
        done_ = true;
        if (connector_.joinable()) connector_.join();
        if (client_) jack_client_close(client_);
    }
    bool running() const { return client_ != nullptr; }
    // The program's inputs both ports feed.
    bool feeding() {
        for (int c = 0; c < 2; ++c) {
            const char** linked = jack_port_get_connections(ports_[c]);
            const bool any = linked && linked[0];
            if (linked) jack_free(linked);
            if (!any) return false;
        }
        return true;
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<CarrierClient*>(arg);
        auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], frames));
        const double step = 2.0 * M_PI * self->hz_ / self->rate_;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            left[i] = float(self->amplitude_ * std::sin(self->phase_));
            right[i] = float(self->amplitude_ * std::sin(self->phase_ - M_PI / 2));
            self->phase_ = std::fmod(self->phase_ + step, 2.0 * M_PI);
        }
        return 0;
    }
    void connectInputs() {
        while (!done_) {
            for (int c = 0; c < 2; ++c) {
                const char** inputs =
                    jack_get_ports(client_, c == 0 ? ":in_1$" : ":in_2$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
                for (const char** p = inputs; p && *p; ++p)
                    if (!jack_port_connected_to(ports_[c], *p)) jack_connect(client_, jack_port_name(ports_[c]), *p);
                if (inputs) jack_free(inputs);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    const double amplitude_, hz_;
    double rate_ = 48000, phase_ = 0;
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::atomic<bool> done_{false};
    std::thread connector_;
};

class FailureProgramTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "import", "convert", "compare", "sox", "sqlite3"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // an ASan build; Mesa keeps memory to the end
        music = home + "/Music";
        makeDirectory(music);
        tone = music + "/tone.wav";
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "120", "sine",
                                   "440", "vol", "0.5"}));
    }
    std::string log() { return vxtest::readFile(support() + "/" + Vellmix::kLogFileName); }
    // Waits for a box of that title, keeps its screenshot and answers it;
    // returns its text from the log ("" when no box came).
    std::string seeMessage(const std::string& title, const std::string& shotName, double seconds = 30) {
        const std::string id = waitForWindowNamed(title, seconds);
        if (id.empty()) return std::string();
        const std::string shot = dir.path() + "/" + shotName + ".png";
        EXPECT_TRUE(closeMessageBox(id, shot)) << title;
        // The box shows text: its screenshot is not one plain colour.
        const std::string colours =
            vxtest::run({"convert", shot, "-format", "%[fx:maxima-minima]", "info:"}).out;
        EXPECT_GT(std::atof(colours.c_str()), 0.3) << "an empty box: " << shot;
        return loggedMessage(log(), title);
    }

    // The song's 440 Hz heard in a second of the server's output
    // (jack_capture of the system ports) within `seconds`.
    bool hearToneThroughJack(vxtest::ProgramProcess& program, int seconds) {
        const std::string capture = dir.path() + "/capture.wav";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until && program.running()) {
            if (vxtest::runOk({"jack_capture", "-d", "1", "-c", "2", "-dc", "-s", capture}) &&
                std::fabs(vxtest::medianPitch(capture, 200) - 440.0) < 2.0)
                return true;
            usleep(200000);
        }
        return false;
    }

    std::string music, tone;
};

// Settings cut short, a library of random bytes and a skin of random bytes
// at start; then songs that cannot be played, loaded from the browser onto
// an empty deck and onto a playing one.
TEST_F(FailureProgramTest, StartUpDamageAndUnplayableSongs) {
    std::vector<Row> table;
    const std::string zero = music + "/zero.mp3", noise = music + "/random.mp3", broken = music + "/broken.wav",
                      gone = music + "/gone.wav";
    ASSERT_TRUE(vxtest::writeFile(zero, ""));
    ASSERT_TRUE(vxtest::writeFile(noise, randomBytes(65536, 1)));
    std::string header = vxtest::readFile(tone);
    ASSERT_TRUE(vxtest::writeFile(gone, header));
    header.replace(0, 12, "XXXXYYYYZZZZ");  // no RIFF/WAVE header any more
    ASSERT_TRUE(vxtest::writeFile(broken, header));
    // A song in a favourite folder, which the browser does not open: only
    // the rebuild puts it into the library.
    const std::string crates = home + "/Crates";
    makeDirectory(crates);
    ASSERT_TRUE(vxtest::writeFile(crates + "/deep.wav", vxtest::readFile(tone)));
    // Six choices as the program writes them, the file cut inside the fifth.
    const std::string whole = "<VELLMIXCONFIG>\n<FAVORITEFOLDERS><FOLDER>" + crates +
                              "/</FOLDER></FAVORITEFOLDERS>\n<AUTOMATCHBPM>false</AUTOMATCHBPM>\n<REPLAYGAIN>false</REPLAYGAIN>\n"
                              "<SKIN>broken</SKIN>\n<WRITETAGS>false</WRITETAGS>\n<CROSSFADERTYPE>2</CROSSFADERTYPE>\n"
                              "<CROSSFADERCURVE>0.5000</CROSSFADERCURVE>\n</VELLMIXCONFIG>\n";
    const std::string cut = whole.substr(0, whole.find("<CROSSFADERTYPE>") + 19);
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml", cut));
    const std::string library = randomBytes(8192, 2), skin = randomBytes(4096, 3);
    ASSERT_TRUE(vxtest::writeFile(support() + "/tagcache.db", library));
    ASSERT_TRUE(vxtest::writeFile(support() + "/skins/broken.xml", skin));

    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    vxtest::ProgramProcess program;
    const bool started = program.start({VELLMIX_PROGRAM});
    unsetenv("VELLMIX_NULL_DEVICE_WAV");
    ASSERT_TRUE(started);

    // The three start-up messages, in the order the start meets the damage.
    const std::string settingsText = seeMessage("Settings file damaged", "settings", 90);
    const std::string libraryText = seeMessage("Song library damaged", "library");
    const std::string skinText = seeMessage("Skin not loaded", "skin");
    EXPECT_NE(settingsText.find("cut short"), std::string::npos) << settingsText;
    EXPECT_NE(libraryText.find("file is not a database"), std::string::npos) << libraryText;
    EXPECT_NE(libraryText.find("built from " + music + "/, " + crates + "/"), std::string::npos) << libraryText;
    EXPECT_NE(skinText.find("broken.xml"), std::string::npos) << skinText;
    EXPECT_NE(skinText.find("skins/dozezu.xml is used instead"), std::string::npos) << skinText;
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << "the program's own skin did not come up";
    const int left = shown.left, top = shown.top;
    // (Each try bounded: `--sync` waits for the focus for good, and a
    // notice may take it first; one run stood at ctest's 300-s timeout with
    // nothing printed after the start's notices.)
    bool focused = false;
    for (int i = 0; i < 20 && !(focused = vxtest::run({"timeout", "5", "xdotool", "windowfocus", "--sync", shown.id})
                                              .exitCode == 0);
         ++i)
        usleep(100000);
    ASSERT_TRUE(focused) << "the program's window never took the focus";

    // Kept beside: the damaged files, byte for byte.
    const std::vector<std::string> settingsCopies = namesStartingWith(support(), "config.xml.damaged-");
    ASSERT_EQ(settingsCopies.size(), 1u);
    EXPECT_EQ(vxtest::readFile(support() + "/" + settingsCopies[0]), cut);
    const std::vector<std::string> libraryCopies = namesStartingWith(support(), "tagcache.db.damaged-");
    ASSERT_EQ(libraryCopies.size(), 1u);
    EXPECT_EQ(vxtest::readFile(support() + "/" + libraryCopies[0]), library);
    EXPECT_EQ(vxtest::readFile(support() + "/skins/broken.xml"), skin);
    // The new library holds the music folder's songs and the favourite's.
    auto count = [&](const std::string& folder) {
        std::string n = vxtest::run({"sqlite3", support() + "/tagcache.db",
                                     "SELECT count(*) FROM files WHERE name LIKE '" + folder + "/%'"})
                            .out;
        while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
        return n;
    };
    std::string rows, favourite;
    for (int i = 0; i < 300 && (rows != "5" || favourite != "1"); ++i) {
        if (i > 0) usleep(100000);
        rows = count(music);
        favourite = count(crates);
    }
    EXPECT_EQ(rows, "5") << "songs of the music folder in the new library";
    EXPECT_EQ(favourite, "1") << "the favourite folder's song in the new library";

    // The browser shows the music folder, a row per song in name order
    // (broken, gone, random, tone, zero): the rows are the lines of light
    // text in a strip of the list's title column, below its header. Once the
    // same five lines stand in two screenshots in a row, each line's letters
    // are what its song's row shows, and a row is found by them wherever the
    // list puts it later (a refill, a scroll) and whether it is selected.
    enum { kBroken, kGone, kRandom, kTone, kZero };
    const char* const names[] = {"broken", "gone", "random", "tone", "zero"};
    const Place strip{left + 540, top + 362, 120, 200};
    auto linesNow = [&] {
        const std::string shot = dir.path() + "/list.png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
        return textLines(shot, strip, dir.path());
    };
    auto tops = [](const std::vector<TextLine>& lines) {
        std::vector<int> at;
        for (const TextLine& line : lines) at.push_back(line.top);
        return at;
    };
    std::vector<TextLine> rowText, previous;
    for (int i = 0; i < 300 && (rowText.size() != 5 || tops(rowText) != tops(previous)); ++i) {
        if (i > 0) usleep(200000);
        previous = rowText;
        rowText = linesNow();
    }
    ASSERT_EQ(rowText.size(), 5u) << "the song list never showed the five songs";
    ASSERT_EQ(tops(rowText), tops(previous)) << "the song list did not settle";
    // The screen y of the row that shows song `s`: the line whose letters
    // differ from its own in at most half their pixels and in a third of
    // what the next nearest line's differ, at the same place in two
    // screenshots in a row; -1 when none is within 30 s.
    auto rowOf = [&](int s) {
        int last = -1;
        for (int i = 0; i < 150; ++i) {
            if (i > 0) usleep(200000);
            long best = LONG_MAX, second = LONG_MAX;
            int y = -1;
            for (const TextLine& line : linesNow()) {
                const long d = lightDifference(rowText[size_t(s)], line, strip.w);
                if (d < best) {
                    second = best;
                    best = d;
                    y = line.centre();
                } else {
                    second = std::min(second, d);
                }
            }
            if (best * 2 > rowText[size_t(s)].lit() || best * 3 >= second) y = -1;
            if (y >= 0 && y == last) return y;
            last = y;
        }
        return -1;
    };
    // The row of song `s` pressed once, and double-clicked when the
    // selection (the rows' selection colour, seen in the artist column,
    // which is empty here) stands where the song's text still is; the list
    // looked at again when it moved meanwhile. The double click comes well
    // after the press, so that the two are not taken for one.
    const Place selection{left + 320, top + 362, 1, 200};
    auto selectedAt = [&](int y) {
        const std::string shot = dir.path() + "/selection.png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
        const auto band = colourBand(shot, selection, 0, 30, 96, 140, dir.path());
        return band.first >= 0 && y >= selection.y + band.first && y < selection.y + band.first + band.second;
    };
    // What each try saw goes into the failure's message.
    auto openRow = [&](int s) {
        std::string tries;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int y = rowOf(s);
            tries += " [try " + std::to_string(attempt + 1) + ": row at " + std::to_string(y);
            if (y < 0) {
                tries += ", lines now at";
                for (const TextLine& line : linesNow()) tries += " " + std::to_string(line.centre());
                tries += "]";
                break;
            }
            const std::string x = std::to_string(left + 600);
            if (!vxtest::runOk({"xdotool", "mousemove", "--sync", x, std::to_string(y)}) ||
                !vxtest::runOk({"xdotool", "click", "1"})) {
                tries += ", xdotool failed]";
                break;
            }
            bool selected = false;
            for (int i = 0; i < 50 && !(selected = selectedAt(y)); ++i) usleep(100000);
            usleep(800000);
            const int after = rowOf(s);
            tries += std::string(selected ? ", selected" : ", not selected") + ", then at " + std::to_string(after) + "]";
            if (!selected || std::abs(after - y) > 3) continue;
            if (!vxtest::runOk({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"})) break;
            return true;
        }
        ADD_FAILURE() << "the row of " << names[s] << " was not found and selected in the song list:" << tries;
        return false;
    };
    auto screenshot = [&](const std::string& name) {
        const std::string shot = dir.path() + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", shot}));
        return shot;
    };
    const Place title = [&] {
        const Place p = placed("player", "title");
        return Place{left + p.x, top + p.y, p.w, p.h};
    }();

    // Onto the empty deck 1 (a double click loads onto a free deck).
    const std::string empty = screenshot("empty");
    ASSERT_EQ(unlink(gone.c_str()), 0);  // deleted after the list showed it
    const struct {
        const char* situation;
        int row;
        std::string path;
        const char* reason;
    } songs[] = {
        {"a song deleted before loading", kGone, gone, "does not exist"},
        {"a song of 0 bytes", kZero, zero, "empty (0 bytes)"},
        {"a song of random bytes", kRandom, noise, "damaged or not in a format"},
        {"a song with a broken header", kBroken, broken, "damaged or not in a format"},
    };
    for (const auto& song : songs) {
        ASSERT_TRUE(openRow(song.row));
        const std::string text = seeMessage("Song not loaded", names[song.row]);
        EXPECT_NE(text.find("\"" + song.path + "\" cannot be loaded on deck 1"), std::string::npos) << text;
        EXPECT_NE(text.find(song.reason), std::string::npos) << text;
        table.push_back({song.situation, "Song not loaded: " + text, "", ""});
    }
    const std::string refused = screenshot("refused");
    EXPECT_EQ(differing(empty, refused, title, dir.path()), 0) << "deck 1 changed";
    long now = framesWritten(played);
    EXPECT_LT(liveRms(played, now - kRate / 2, now), 1e-5) << "a refused song plays";

    // Still plays: the good song loads at once (the deck does not count as
    // playing, so no question comes) and is heard.
    ASSERT_TRUE(openRow(kTone));
    for (int i = 0; i < 200 && differing(empty, screenshot("loaded"), title, dir.path()) == 0; ++i) usleep(100000);
    const std::string loaded = screenshot("loaded");
    ASSERT_GT(differing(empty, loaded, title, dir.path()), 0) << "the song did not load on deck 1";
    const Place play = placed("player", "play");
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(left + play.x + play.w / 2),
                               std::to_string(top + play.y + play.h / 2)}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate * 2));
    now = framesWritten(played);
    const double heard = liveRms(played, now - kRate / 2, now);
    EXPECT_GT(heard, 0.1) << "the good song after the refusals";
    for (Row& r : table) {
        r.kept = "deck 1 as it was (title region unchanged), nothing heard";
        r.plays = "tone.wav loaded next without a question, RMS " + std::to_string(heard);
    }

    // Onto the playing deck 1: a row dragged onto its waveform.
    const Place wave = placed("player", "waveform");
    const int zeroY = rowOf(kZero);
    ASSERT_GE(zeroY, 0) << "the row of zero is not in the song list";
    const Place from{left + 600, zeroY, 0, 0};
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(from.x), std::to_string(from.y)}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousedown", "1"}));
    for (int step = 1; step <= 8; ++step) {
        usleep(50000);
        const int x = from.x + (left + wave.x + wave.w / 2 - from.x) * step / 8;
        const int y = from.y + (top + wave.y + wave.h / 2 - from.y) * step / 8;
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    }
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mouseup", "1"}));
    const std::string onPlaying = seeMessage("Song not loaded", "onplaying");
    EXPECT_NE(onPlaying.find("zero.mp3\" cannot be loaded on deck 1"), std::string::npos) << onPlaying;
    ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate));
    now = framesWritten(played);
    const double still = liveRms(played, now - kRate / 2, now);
    EXPECT_GT(still, 0.1) << "the playing song stopped";
    EXPECT_EQ(differing(loaded, screenshot("kept"), title, dir.path()), 0) << "deck 1's song changed";
    table.push_back({"a song of 0 bytes dropped on the playing deck", "Song not loaded: " + onPlaying,
                     "deck 1 keeps tone.wav (title region unchanged)",
                     "tone.wav goes on, RMS " + std::to_string(still)});

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    ASSERT_EQ(program.wait(30), 0);

    // Read back: the four choices before the cut are kept; the fifth and
    // sixth were in the lost part of the file.
    const std::string settings = vxtest::readFile(support() + "/config.xml");
    EXPECT_TRUE(wholeSettings(settings));
    EXPECT_EQ(settingsValue(settings, "AUTOMATCHBPM"), "false");
    EXPECT_EQ(settingsValue(settings, "REPLAYGAIN"), "false");
    EXPECT_EQ(settingsValue(settings, "SKIN"), "broken");
    EXPECT_EQ(settingsValue(settings, "WRITETAGS"), "false");
    table.insert(table.begin(),
                 {{"config.xml cut short (inside the fifth of six choices)", "Settings file damaged: " + settingsText,
                   "AUTOMATCHBPM " + settingsValue(settings, "AUTOMATCHBPM") + ", REPLAYGAIN " +
                       settingsValue(settings, "REPLAYGAIN") + ", SKIN " + settingsValue(settings, "SKIN") + ", WRITETAGS " +
                       settingsValue(settings, "WRITETAGS") + "; " + settingsCopies[0] + " = the cut file",
                   "tone.wav, RMS " + std::to_string(heard)},
                  {"tagcache.db of random bytes", "Song library damaged: " + libraryText,
                   libraryCopies[0] + " = the damaged bytes; new library: " + rows + " songs of the music folder, " +
                       favourite + " of the favourite folder",
                   "tone.wav, RMS " + std::to_string(heard)},
                  {"skin file of random bytes", "Skin not loaded: " + skinText,
                   "the program's own skin shown; broken.xml untouched", "tone.wav, RMS " + std::to_string(heard)}});
    printTable(table);
    // Every message also went to the log (the boxes' texts were taken from it).
    EXPECT_EQ(table.size(), 8u);
}

// A skin whose folder is a link to elsewhere, with an empty include and an
// include from the linked folder; then the sound server dies while a deck
// plays, and comes back.
TEST_F(FailureProgramTest, LinkedSkinFolderAndASoundServerThatDies) {
    ASSERT_TRUE(vxtest::requireTool("jackd"));
    ASSERT_TRUE(vxtest::requireTool("jack_capture"));
    std::vector<Row> table;
    // The linked folder: the default skin's pictures and one part of our own.
    const std::string real = dir.path() + "/skin-elsewhere";
    makeDirectory(real);
    const std::string shipped = std::string(VX_APP_SOURCE) + "/skins/dozezu";
    for (const std::string& name : namesStartingWith(shipped, "")) {
        if (name == "." || name == "..") continue;
        ASSERT_TRUE(vxtest::writeFile(real + "/" + name, vxtest::readFile(shipped + "/" + name)));
    }
    ASSERT_TRUE(vxtest::writeFile(real + "/part.xml", "<songcolors><songcolor><name>linked</name><r>1</r><g>2</g>"
                                                      "<b>3</b></songcolor></songcolors>"));
    ASSERT_EQ(symlink(real.c_str(), (support() + "/skins/linked").c_str()), 0);
    std::string text = vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu.xml");
    const size_t firstLine = text.find('\n') + 1;
    text.insert(firstLine, "<include></include><include>part.xml</include>\n");
    ASSERT_TRUE(vxtest::writeFile(support() + "/skins/linked.xml", text));
    // A MIDI controller on the JACK server (a peer's port) is assigned the
    // generic mapping, so the program has MIDI ports of its own there too.
    ASSERT_TRUE(vxtest::writeFile(
        support() + "/config.xml",
        "<VELLMIXCONFIG>\n<SKIN>linked</SKIN>\n<HIDCONFIG4><DEVICENAME>vxpad:pad</DEVICENAME><DEVICENUMBER>0"
        "</DEVICENUMBER><PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Generic MIDI.xml</CONFIGNAME></HIDCONFIG4>\n"
        "</VELLMIXCONFIG>\n"));

    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string name = vxtest::jackServerName("lost");
    auto jack = std::make_unique<vxtest::JackServer>(name, 48000, 512);
    ASSERT_TRUE(jack->running());
    jack->use();
    // The controller: python3-rtmidi's port "vxpad:pad", sending nothing.
    ASSERT_TRUE(vxtest::writeFile(dir.path() + "/pad.py",
                                  "import time, rtmidi\n"
                                  "out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name='vxpad')\n"
                                  "out.open_virtual_port('pad')\n"
                                  "time.sleep(600)\n"));
    vxtest::ProgramProcess pad;
    ASSERT_TRUE(startWithOutput(pad, {vxtest::python(), dir.path() + "/pad.py"}, dir.path() + "/pad.txt"));
    auto midiLinks = [] { return vxtest::run({"jack_lsp", "-c"}).out; };
    for (int i = 0; i < 100 && midiLinks().find("vxpad:pad") == std::string::npos; ++i) usleep(100000);
    ASSERT_NE(midiLinks().find("vxpad:pad"), std::string::npos) << "the controller's port did not come";
    vxtest::ProgramProcess program;
    const std::string output = dir.path() + "/output.txt";
    ASSERT_TRUE(startWithOutput(program, {VELLMIX_PROGRAM, tone}, output));
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << "no window of the skin's size";
    // The program connected the controller: its input port takes the pad's.
    auto padConnected = [&] {
        const std::string links = midiLinks();
        const size_t at = links.find("vxpad:pad\n");
        return at != std::string::npos && links.compare(at + 10, 10, "   Vellmix") == 0;
    };
    for (int i = 0; i < 100 && !padConnected(); ++i) usleep(100000);
    ASSERT_TRUE(padConnected()) << midiLinks();
    // The window takes the focus once it is viewable.
    bool focused = false;
    for (int i = 0; i < 50 && !(focused = vxtest::run({"xdotool", "windowfocus", "--sync", shown.id}).exitCode == 0);
         ++i)
        usleep(100000);
    ASSERT_TRUE(focused) << "the program's window never took the focus";
    EXPECT_EQ(loggedMessage(log(), "Skin not loaded"), "");
    table.push_back({"skin folder a link to elsewhere, an empty include, an include from the linked folder",
                     "none (the skin loads)", "linked.xml loaded, as the program's output says",
                     "see the next row"});

    // Play, heard through JACK.
    const Place play = placed("player", "play");
    auto hearTone = [&](int seconds) { return hearToneThroughJack(program, seconds); };
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + play.x + play.w / 2),
                               std::to_string(shown.top + play.y + play.h / 2)}));
    for (int i = 0; i < 60 && !hearTone(1); ++i) ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(hearTone(5)) << "the song was never heard through JACK";

    // The server dies: the performer is told at once.
    jack->kill();
    const auto killed = std::chrono::steady_clock::now();
    const std::string id = waitForWindowNamed("Sound device lost", 30);
    ASSERT_FALSE(id.empty()) << "no message when the sound server died";
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    const std::string lostShot = dir.path() + "/lost.png";
    const std::string lost = loggedMessage(log(), "Sound device lost");
    EXPECT_NE(lost.find("\"system (JACK Audio Connection Kit)\" stopped (its sound server ended)"),
              std::string::npos)
        << lost;
    EXPECT_NE(lost.find("The decks go on playing, unheard, until it returns"), std::string::npos) << lost;
    // It comes back while the box is still open; the box answered, the
    // device is taken back and the deck (which went on playing) is heard.
    jack.reset();  // clears the killed server's entry
    jack = std::make_unique<vxtest::JackServer>(name, 48000, 512);
    ASSERT_TRUE(jack->running());
    // (Once every output plays again the notice turns into one that says so:
    // the box may be gone already, before or during its shot.)
    vxtest::run({"timeout", "10", "import", "-window", id, lostShot});
    ASSERT_TRUE(answerNoticeBox(id));
    const bool back = hearTone(30);
    EXPECT_TRUE(back) << "the song was not heard again once the server returned";
    EXPECT_NE(log().find("The sound device \"system (JACK Audio Connection Kit)\" is back"), std::string::npos);
    table.push_back({"jackd killed while deck 1 plays (then started again)",
                     "Sound device lost (" + std::to_string(after).substr(0, 4) + " s after the kill): " + lost,
                     "the deck went on playing, unheard, while the server was gone; the log says the device is back",
                     back ? "440 Hz heard through the new server" : "not heard"});
    // An orderly quit after the server died once: the sound device's and the
    // controller's clients of the dead server are closed or let go without
    // a crash (the controller's MIDI input used to crash in libjack).
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    const int status = program.wait(30);
    EXPECT_EQ(status, 0) << "the quit after the server died ended badly:\n" << vxtest::readFile(output);
    // The program's output, whole once it ended (into a file it is written
    // in blocks), names the skin it loaded.
    EXPECT_NE(vxtest::readFile(output).find("ms to load skin from " + support() + "/skins/linked.xml"),
              std::string::npos)
        << "the linked skin was not the one loaded";
    table.push_back({"the program quits after the server (with a MIDI controller's port) died and came back",
                     "none", "exit status " + std::to_string(status), "-"});
    printTable(table);
}

// Kills at random moments after a setting changed (the crossfader curve
// knob dragged): the settings file is whole after every kill and holds
// every change made a second or more before it. The first start meets a
// settings file of random bytes.
TEST_F(FailureProgramTest, KillsAfterASettingChangeLoseAtMostTheLastSecond) {
    std::vector<Row> table;
    const std::string noise = randomBytes(4096, 4);
    const std::string path = support() + "/config.xml";
    ASSERT_TRUE(vxtest::writeFile(path, noise));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    std::mt19937 random(97);
    // The first kill comes a second or more after the change, the second
    // within that second, the third anywhere.
    const double delays[] = {std::uniform_real_distribution<double>(1.0, 2.2)(random),
                             std::uniform_real_distribution<double>(0.0, 1.0)(random),
                             std::uniform_real_distribution<double>(0.0, 2.2)(random)};
    const Place knob = placed("main", "xfcurve");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        vxtest::ProgramProcess program;
        ASSERT_TRUE(program.start({VELLMIX_PROGRAM}));
        if (round == 0) {
            const std::string text = seeMessage("Settings file damaged", "random", 90);
            EXPECT_NE(text.find("bytes that are not text"), std::string::npos) << text;
            const std::vector<std::string> copies = namesStartingWith(support(), "config.xml.damaged-");
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(vxtest::readFile(support() + "/" + copies[0]), noise);
            table.push_back({"config.xml of random bytes", "Settings file damaged: " + text,
                             copies[0] + " = the random bytes; config.xml rewritten whole with the defaults",
                             "(the kills below)"});
        }
        const ProgramWindow shown = waitForProgramWindow(1280, 800);
        ASSERT_GE(shown.left, 0);
        // The file is whole before the change (round 0: rewritten within a second).
        std::string before;
        for (int i = 0; i < 100 && !wholeSettings(before = vxtest::readFile(path)); ++i) usleep(100000);
        ASSERT_TRUE(wholeSettings(before));
        const std::string oldCurve = settingsValue(before, "CROSSFADERCURVE");
        ASSERT_TRUE(dragUp(shown, knob));
        usleep(useconds_t(delays[round] * 1e6));
        ASSERT_EQ(kill(program.pid, SIGKILL), 0);
        program.wait(10);
        const std::string after = vxtest::readFile(path);
        EXPECT_TRUE(wholeSettings(after)) << "a kill left a damaged file";
        const std::string newCurve = settingsValue(after, "CROSSFADERCURVE");
        if (delays[round] >= 1.0) {
            EXPECT_NE(newCurve, oldCurve) << "a change older than a second was lost";
        }
        table.push_back({"killed " + std::to_string(delays[round]).substr(0, 4) + " s after the curve knob moved",
                         "none", "CROSSFADERCURVE " + oldCurve + " -> " + newCurve + " (file whole)",
                         "next start reads it without a message"});
    }
    // The last file read back by a start that finds nothing wrong with it.
    vxtest::ProgramProcess program;
    ASSERT_TRUE(program.start({VELLMIX_PROGRAM}));
    ASSERT_GE(waitForProgramWindow(1280, 800).left, 0);
    EXPECT_EQ(waitForWindowNamed("Settings file damaged", 2), "");
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(30), 0);
    EXPECT_EQ(namesStartingWith(support(), "config.xml.damaged-").size(), 1u);
    printTable(table);
}

// A timecode calibration as a DJ starts it: the options window's CAL for
// deck 1 while a carrier at a tenth of full scale reaches the deck's JACK
// inputs. The gain found (16000 over the carrier's peak-to-peak level on the
// 16-bit scale, within 15 %: the level is smoothed frame by frame, and a
// loaded machine's late frames left it 6 % high once; an uncalibrated deck
// keeps 1) and the
// pitch variance (at least 0.0002) reach the settings file at the quit;
// the next start shows the deck's gain and variance as the calibration left
// them, and a song plays.
TEST_F(FailureProgramTest, TimecodeCalibrationIsKeptAcrossARestart) {
    ASSERT_TRUE(vxtest::requireTool("jackd"));
    ASSERT_TRUE(vxtest::requireTool("jack_capture"));
    ASSERT_TRUE(vxtest::requireTool("identify"));
    constexpr double kAmplitude = 0.1;
    const double expectedGain = 16000.0 / (2.0 * kAmplitude * 32768.0);
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    vxtest::JackServer jack(vxtest::jackServerName("calibrate"), 48000, 512);
    ASSERT_TRUE(jack.running());
    jack.use();

    // The options window's objects, from its description.
    const std::string optionsText = vxtest::readFile(std::string(VX_APP_SOURCE) + "/support/optionswindow.xml");
    auto optionsPlace = [&](const std::string& name) {
        const size_t at = optionsText.find("<name>" + name + "</name>");
        const size_t from = optionsText.find("<position>", at);
        EXPECT_NE(at, std::string::npos) << name;
        const std::string position = optionsText.substr(from, optionsText.find("</position>", from) - from);
        return Place{strToInt(settingsValue(position, "x")), strToInt(settingsValue(position, "y")),
                     strToInt(settingsValue(position, "width")), strToInt(settingsValue(position, "height"))};
    };
    const Place calibrate = optionsPlace("vc1calibrate"), gain = optionsPlace("vc1gaintext"),
                variance = optionsPlace("vc1pitchvariancetext");
    auto visibleOptions = [] {
        const vxtest::RunResult r = vxtest::searchWindows({"--onlyvisible", "--name", "^_options$"});
        return r.exitCode == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
    };
    // The options window through the main window's OPT, pressed again when
    // a window that has just appeared did not take the first click.
    auto openOptions = [&](const ProgramWindow& shown) {
        const Place opt = placed("main", "options");
        std::string id = visibleOptions();
        for (int i = 0; i < 6 && id.empty(); ++i) {
            vxtest::run({"xdotool", "mousemove", "--sync", std::to_string(shown.left + opt.x + opt.w / 2),
                         std::to_string(shown.top + opt.y + opt.h / 2)});
            vxtest::run({"xdotool", "click", "1"});
            for (int k = 0; k < 50 && (id = visibleOptions()).empty(); ++k) usleep(100000);
        }
        return id;
    };
    auto shot = [&](const std::string& id, const std::string& name) {
        const std::string png = dir.path() + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", id, png}));
        return png;
    };
    // A shot of the window drawn, with its gain and variance texts, the same
    // in the next one. The window is mapped before its first frame is drawn;
    // until then it shows what lies beneath (the main window), and on a
    // loaded machine two shots of it 300 ms apart were alike: taken as the
    // uncalibrated deck's texts, the first frame drawn after CAL looked like
    // a moved gain. Drawn, the window's own background colour covers most of
    // it (80 %; a quarter of the main window beneath has that colour).
    const std::string colour = optionsText.substr(optionsText.find("<window-background-color>"));
    const uint32_t background = uint32_t(strToInt(settingsValue(colour, "r"))) << 16 |
                                uint32_t(strToInt(settingsValue(colour, "g"))) << 8 |
                                uint32_t(strToInt(settingsValue(colour, "b")));
    const Place whole{0, 0, strToInt(settingsValue(optionsText, "width")),
                      strToInt(settingsValue(optionsText, "height"))};
    auto showsTexts = [&](const std::string& png) {
        return countColour(png, whole, background, 2) > long(whole.w) * whole.h / 2 &&
               lightTextLines(png, gain, dir.path()) == 1 && lightTextLines(png, variance, dir.path()) == 1;
    };
    // Settled: the same texts in three shots a second apart (on a busy
    // machine frames came up to 2 s apart, and two shots 0.3 s apart showed
    // one frame while the calibration's last gain was still to be drawn).
    auto settledShot = [&](const std::string& id, const std::string& name) {
        std::string png;
        auto same = [&](const std::string& a, const std::string& b) {
            return showsTexts(b) && differing(a, b, gain, dir.path()) == 0 && differing(a, b, variance, dir.path()) == 0;
        };
        for (int i = 0; i < 30; ++i) {
            png = shot(id, name);
            usleep(1000000);
            if (!showsTexts(png)) continue;
            if (!same(png, shot(id, name + "-next"))) continue;
            usleep(1000000);
            if (same(png, shot(id, name + "-last"))) return png;
        }
        ADD_FAILURE() << "the options window never showed settled gain and variance texts: " << png;
        return png;
    };

    // First session: a fresh start, the carrier on, CAL pressed.
    std::string beforeShot, calibratedShot;
    {
        vxtest::ProgramProcess program;
        ASSERT_TRUE(program.start({VELLMIX_PROGRAM}));
        const ProgramWindow shown = waitForProgramWindow(1280, 800);
        ASSERT_GE(shown.left, 0) << "no window of the skin's size";
        const std::string options = openOptions(shown);
        ASSERT_FALSE(options.empty()) << "OPT did not show the options window";
        beforeShot = settledShot(options, "before");
        CarrierClient carrier(kAmplitude, 1000.0);
        ASSERT_TRUE(carrier.running());
        // The gain shown moves as soon as the calibration hears the carrier;
        // a press while it runs is ignored, so one that was not taken is
        // simply given again.
        bool started = false;
        for (int i = 0; i < 6 && !started; ++i) {
            vxtest::run({"xdotool", "mousemove", "--sync", "--window", options,
                         std::to_string(calibrate.x + calibrate.w / 2), std::to_string(calibrate.y + calibrate.h / 2)});
            vxtest::run({"xdotool", "click", "1"});
            for (int k = 0; k < 30 && !started; ++k) {
                usleep(100000);
                started = differing(beforeShot, shot(options, "during"), gain, dir.path()) > 0;
            }
        }
        ASSERT_TRUE(started) << "the gain shown never moved after CAL";
        EXPECT_TRUE(carrier.feeding()) << "the carrier reached no input of the program";
        // The calibration ends after 9 s with its report picture.
        const std::string report = support() + "/callibrate_1.jpg";
        std::string size;
        for (int i = 0; i < 300 && size != "1024x500"; ++i) {
            usleep(100000);
            size = vxtest::run({"identify", "-format", "%wx%h", report}).out;
        }
        EXPECT_EQ(size, "1024x500") << "no calibration report";
        calibratedShot = settledShot(options, "calibrated");
        ASSERT_GT(differing(beforeShot, calibratedShot, gain, dir.path()), 0) << "the calibration changed no gain";
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        ASSERT_EQ(program.wait(30), 0);
    }
    // Kept: the settings file holds what was found.
    const std::string settings = vxtest::readFile(support() + "/config.xml");
    const double gainKept = strToDbl(settingsValue(settings, "VC_GAIN0"));
    const double varianceKept = strToDbl(settingsValue(settings, "VC_PITCHVARIANCE0"));
    EXPECT_NEAR(gainKept, expectedGain, expectedGain * 0.15) << settingsValue(settings, "VC_GAIN0");
    EXPECT_GE(varianceKept, 0.0002 * 0.999) << settingsValue(settings, "VC_PITCHVARIANCE0");

    // Second session: the deck shows the calibration's gain and variance
    // again (the same texts as the calibration left, not the fresh
    // start's), and the song on the command line plays through JACK.
    vxtest::ProgramProcess program;
    ASSERT_TRUE(program.start({VELLMIX_PROGRAM, tone}));
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << "no window of the skin's size";
    const std::string options = openOptions(shown);
    ASSERT_FALSE(options.empty()) << "OPT did not show the options window";
    std::string again;
    for (int i = 0; i < 100; ++i) {
        again = shot(options, "again");
        if (differing(calibratedShot, again, gain, dir.path()) == 0) break;
        usleep(200000);
    }
    EXPECT_EQ(differing(calibratedShot, again, gain, dir.path()), 0) << "the gain is not the calibration's: " << again;
    EXPECT_EQ(differing(calibratedShot, again, variance, dir.path()), 0)
        << "the pitch variance is not the calibration's: " << again;
    // The options window closed with OPT; the deck plays (pressed only when
    // the song was not heard on its own).
    const Place opt = placed("main", "options");
    for (int i = 0; i < 6 && !visibleOptions().empty(); ++i) {
        vxtest::run({"xdotool", "mousemove", "--sync", std::to_string(shown.left + opt.x + opt.w / 2),
                     std::to_string(shown.top + opt.y + opt.h / 2)});
        vxtest::run({"xdotool", "click", "1"});
        for (int k = 0; k < 50 && !visibleOptions().empty(); ++k) usleep(100000);
    }
    bool heard = hearToneThroughJack(program, 10);
    if (!heard) {
        const Place play = placed("player", "play");
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + play.x + play.w / 2),
                                   std::to_string(shown.top + play.y + play.h / 2)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
        heard = hearToneThroughJack(program, 20);
    }
    EXPECT_TRUE(heard) << "the song was not heard through JACK after the restart";
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(30), 0);
    // The second quit writes the calibration again.
    const std::string last = vxtest::readFile(support() + "/config.xml");
    EXPECT_EQ(settingsValue(last, "VC_GAIN0"), settingsValue(settings, "VC_GAIN0"));
    EXPECT_EQ(settingsValue(last, "VC_PITCHVARIANCE0"), settingsValue(settings, "VC_PITCHVARIANCE0"));
    printTable({{"timecode calibration of deck 1 (options window, CAL; a 1 kHz carrier at 0.1 of full scale on "
                 "its JACK inputs), then a restart",
                 "the options window's gain and variance texts change (calibrated.png); the report picture "
                 "callibrate_1.jpg, 1024x500",
                 "config.xml VC_GAIN0 " + settingsValue(settings, "VC_GAIN0") + " (expected " +
                     std::to_string(expectedGain) + "), VC_PITCHVARIANCE0 " + settingsValue(settings, "VC_PITCHVARIANCE0") +
                     "; after the restart the options window shows the calibration's gain and variance "
                     "(again.png, same pixels as calibrated.png)",
                 heard ? "tone.wav heard at 440 Hz through JACK after the restart" : "not heard"}});
}

// A tmpfs of a few pages over a folder, in a mount namespace of the test
// process's own: the program started from this thread writes to it, nothing
// else on the machine sees it, and it goes with the test's process. What the
// folder held is copied onto it, then a filler file takes every free byte:
// a full disk.
class FullDisk {
public:
    explicit FullDisk(const std::string& folder) : folder_(folder) {
        const std::string kept = folder + ".before";
        if (!vxtest::runOk({"cp", "-a", folder, kept})) return;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=755") != 0)
            return;
        mounted_ = true;
        if (!vxtest::runOk({"cp", "-a", kept + "/.", folder})) return;
        const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string block(4096, 'f');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        full_ = fd >= 0 && errno == ENOSPC;
        const std::string byte = "f";
        while (fd >= 0 && write(fd, byte.data(), 1) > 0) {
        }
        if (fd >= 0) close(fd);
    }
    ~FullDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool full() const { return mounted_ && full_; }

private:
    std::string folder_;
    bool mounted_ = false, full_ = false;
};

// Files that cannot be written, and damaged files, at start and while the
// program runs, in three sessions of the real program:
//  1. a damaged skin (the DJ's own, cut short), a damaged controller mapping
//     (the DJ's copy of the keyboard mapping, cut short) and a column file of
//     random bytes at start; the skin's saved layout, the mapping and the
//     broken files are kept, the program's own skin and mapping serve (its
//     play key starts the song);
//  2. the support folder read-only and the song library read-only at start
//     (the program without the administrator's right to write anywhere): the
//     library's failure is told, a setting changed while the folder is
//     read-only is told and reaches config.xml once the folder is writable
//     again, with no further change;
//  3. the playlists' disk full (a tmpfs): a song added to the wait list
//     (from the command line) cannot be saved, which is told while the
//     program runs and at the quit (in the log: no window shows a message
//     after the last frame), and the list on disk stays as it was.
// Each session plays a song afterwards, heard in the null device's WAV.
TEST_F(FailureProgramTest, FilesThatCannotBeWrittenOrAreDamaged) {
    for (const char* tool : {"setpriv", "cmp"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    std::vector<Row> table;
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    auto start = [&](vxtest::ProgramProcess& program, std::vector<std::string> arguments) {
        setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
        const bool started = program.start(arguments);
        unsetenv("VELLMIX_NULL_DEVICE_WAV");
        return started;
    };
    // The RMS of the last half second the program played, once it played one more.
    auto nowHeard = [&] {
        EXPECT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 2));
        const long now = framesWritten(played);
        return liveRms(played, now - kRate / 2, now);
    };
    // Deck 1's PLAY clicked until its song is heard; the RMS heard.
    auto playDeckOne = [&](const ProgramWindow& shown) {
        const Place play = placed("player", "play");
        vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + play.x + play.w / 2),
                       std::to_string(shown.top + play.y + play.h / 2)});
        double heard = 0;
        for (int i = 0; i < 10 && (heard = nowHeard()) < 0.1; ++i) vxtest::runOk({"xdotool", "click", "1"});
        return heard;
    };
    // Waits for a box of each title, in whatever order they come.
    auto seeAll = [&](std::vector<std::string> titles, double seconds) {
        std::map<std::string, std::string> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (seen.size() < titles.size() && std::chrono::steady_clock::now() < end)
            for (const std::string& title : titles)
                if (!seen.count(title) && !waitForWindowNamed(title, 0.2).empty())
                    seen[title] = seeMessage(title, "box" + std::to_string(seen.size()), 1);
        return seen;
    };
    const std::string config = support() + "/config.xml";

    // ---- 1: damaged files at start ----
    const std::string skinText = vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu.xml");
    const std::string cutSkin = skinText.substr(0, skinText.size() / 2);
    ASSERT_TRUE(vxtest::writeFile(support() + "/skins/mine.xml", cutSkin));
    makeDirectory(support() + "/devices");
    const std::string mapping = vxtest::readFile(std::string(VX_APP_SOURCE) + "/devices/Keyboard Commands.xml");
    const std::string cutMapping = mapping.substr(0, mapping.size() / 3);
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Keyboard Commands.xml", cutMapping));
    const std::string columns = randomBytes(2048, 5);
    ASSERT_TRUE(vxtest::writeFile(support() + "/playlistcolumns.xml", columns));
    // The layout and variables the DJ's skin saved, and the keyboard assigned its mapping.
    const std::string layout = "<SKINNAME>Mine</SKINNAME><mainTABORDER><window_width_0>1100</window_width_0>"
                               "<window_height_0>700</window_height_0></mainTABORDER>";
    const std::string variables = "<VARIABLE><NAME>view</NAME><VALUE>wide</VALUE></VARIABLE>";
    ASSERT_TRUE(vxtest::writeFile(
        config, "<VELLMIXCONFIG>\n<SKIN>mine</SKIN>\n<VARIABLES>" + variables + "</VARIABLES>\n<SKINTABORDER>" + layout +
                    "</SKINTABORDER>\n<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
                    "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Keyboard Commands.xml</CONFIGNAME></HIDCONFIG4>\n"
                    "</VELLMIXCONFIG>\n"));
    {
        vxtest::ProgramProcess program;
        ASSERT_TRUE(start(program, {VELLMIX_PROGRAM, tone}));
        const auto seen = seeAll({"Skin not loaded", "Controller mapping damaged", "Song-list columns damaged"}, 90);
        const std::string skin = seen.count("Skin not loaded") ? seen.at("Skin not loaded") : "(none)";
        const std::string mapped =
            seen.count("Controller mapping damaged") ? seen.at("Controller mapping damaged") : "(none)";
        const std::string columned =
            seen.count("Song-list columns damaged") ? seen.at("Song-list columns damaged") : "(none)";
        EXPECT_NE(skin.find("skins/mine.xml is cut short: it ends inside <"), std::string::npos) << skin;
        EXPECT_NE(skin.find("skins/dozezu.xml is used instead"), std::string::npos) << skin;
        EXPECT_NE(mapped.find("devices/Keyboard Commands.xml is cut short: it ends inside <"), std::string::npos)
            << mapped;
        EXPECT_NE(mapped.find("app/devices/Keyboard Commands.xml is used instead"), std::string::npos) << mapped;
        EXPECT_NE(columned.find("playlistcolumns.xml holds bytes that are not text. The program's default columns "
                                "are used instead. The damaged file is kept as "),
                  std::string::npos)
            << columned;
        const ProgramWindow shown = waitForProgramWindow(1280, 800);
        ASSERT_GE(shown.left, 0) << "the program's own skin did not come up";
        ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";
        // The program's own mapping serves: its play key ("q") starts deck 1
        // (keys go to the window last pressed: a click on the pitch text,
        // which does nothing else, first; "a" stops a deck that plays already).
        ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", shown.id}));
        const Place pitch = placed("player", "pitchtext");
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + pitch.x + pitch.w / 2),
                                   std::to_string(shown.top + pitch.y + pitch.h / 2)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
        for (int i = 0; i < 20 && nowHeard() > 1e-4; ++i) ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "a"}));
        EXPECT_LT(nowHeard(), 1e-4) << "deck 1 sounds before the play key";
        ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "q"}));
        double heard = 0;
        for (int i = 0; i < 10 && (heard = nowHeard()) < 0.1; ++i) {
        }
        EXPECT_GT(heard, 0.1) << "the play key of the program's own mapping did not start deck 1";
        // The running program has written its settings by now (they differ
        // from the file: the column file is replaced), the layout of the
        // DJ's skin among them, not the stand-in's.
        std::string running;
        for (int i = 0; i < 100 && vxtest::readFile(support() + "/playlistcolumns.xml") == columns; ++i) usleep(100000);
        for (int i = 0; i < 50 && !wholeSettings(running = vxtest::readFile(config)); ++i) usleep(100000);
        EXPECT_EQ(settingsValue(running, "SKINTABORDER"), layout) << "the stand-in's layout replaced the DJ's skin's";
        EXPECT_EQ(settingsValue(running, "VARIABLES"), variables);
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        ASSERT_EQ(program.wait(30), 0);
        // Kept: the DJ's skin and its layout and variables in the settings,
        // the assignment, the damaged mapping and skin as they were, the
        // damaged column file beside its whole replacement.
        const std::string settings = vxtest::readFile(config);
        EXPECT_TRUE(wholeSettings(settings));
        EXPECT_EQ(settingsValue(settings, "SKIN"), "mine");
        EXPECT_EQ(settingsValue(settings, "SKINTABORDER"), layout);
        EXPECT_EQ(settingsValue(settings, "VARIABLES"), variables);
        EXPECT_EQ(settingsValue(settingsValue(settings, "HIDCONFIG4"), "CONFIGNAME"), "Keyboard Commands.xml");
        EXPECT_EQ(vxtest::readFile(support() + "/skins/mine.xml"), cutSkin);
        EXPECT_EQ(vxtest::readFile(support() + "/devices/Keyboard Commands.xml"), cutMapping);
        const std::vector<std::string> copies = namesStartingWith(support(), "playlistcolumns.xml.damaged-");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(vxtest::readFile(support() + "/" + copies[0]), columns);
        const std::string rewritten = vxtest::readFile(support() + "/playlistcolumns.xml");
        EXPECT_TRUE(rewritten.rfind("<playlistcolumns>\n", 0) == 0 && isRight(rewritten, "</playlistcolumns>\n"))
            << rewritten;
        const std::string plays = "tone.wav started by the program's own play key, RMS " + std::to_string(heard);
        table.push_back({"start: the DJ's skin mine.xml cut short", "Skin not loaded: " + skin,
                         "SKIN, SKINTABORDER (SKINNAME Mine, its window sizes) and VARIABLES unchanged in config.xml; "
                         "mine.xml untouched",
                         plays});
        table.push_back({"start: the DJ's devices/Keyboard Commands.xml cut short",
                         "Controller mapping damaged: " + mapped,
                         "the assignment kept in config.xml; the damaged file untouched", plays});
        table.push_back({"start: playlistcolumns.xml of random bytes", "Song-list columns damaged: " + columned,
                         copies[0] + " = the random bytes; playlistcolumns.xml rewritten whole with the defaults",
                         plays});
    }

    // The DJ mends the skin and the mapping (the next sessions start quietly).
    ASSERT_EQ(unlink((support() + "/skins/mine.xml").c_str()), 0);
    ASSERT_EQ(unlink((support() + "/devices/Keyboard Commands.xml").c_str()), 0);

    // ---- 2: the support folder and the song library read-only ----
    const std::string library = support() + "/tagcache.db", libraryBefore = dir.path() + "/tagcache.before";
    const std::string second = music + "/second.wav";  // a song the library has not seen: it wants a row
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", second, "synth", "30", "sine", "660",
                               "vol", "0.5"}));
    ASSERT_TRUE(vxtest::runOk({"cp", library, libraryBefore}));
    const std::string before = vxtest::readFile(config);
    ASSERT_EQ(chmod(library.c_str(), 0444), 0);
    ASSERT_EQ(chmod(support().c_str(), 0555), 0);
    {
        vxtest::ProgramProcess program;
        // Started without the administrator's right to write where the rights forbid it.
        ASSERT_TRUE(start(program, {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--",
                                    VELLMIX_PROGRAM, tone}));
        const ProgramWindow shown = waitForProgramWindow(1280, 800);
        ASSERT_GE(shown.left, 0);
        const std::string libraryText = seeMessage("Song library not saved", "library", 60);
        EXPECT_NE(libraryText.find("The song library " + library +
                                   " cannot be written: attempt to write a readonly database (Permission denied)"),
                  std::string::npos)
            << libraryText;
        // A setting changed while the folder is read-only.
        ASSERT_TRUE(dragUp(shown, placed("main", "xfcurve")));
        const std::string settingsText = seeMessage("Settings not saved", "settings", 30);
        EXPECT_NE(settingsText.find("The settings could not be written to " + config + ": Permission denied."),
                  std::string::npos)
            << settingsText;
        EXPECT_EQ(vxtest::readFile(config), before) << "the settings file changed while it could not be written";
        // The folder writable again: the change reaches the file on its own.
        ASSERT_EQ(chmod(support().c_str(), 0755), 0);
        std::string after;
        for (int i = 0; i < 150 && settingsValue(after = vxtest::readFile(config), "CROSSFADERCURVE") ==
                                       settingsValue(before, "CROSSFADERCURVE");
             ++i)
            usleep(100000);
        EXPECT_TRUE(wholeSettings(after));
        EXPECT_NE(settingsValue(after, "CROSSFADERCURVE"), settingsValue(before, "CROSSFADERCURVE"))
            << "the change never reached config.xml once the folder was writable";
        const double heard = playDeckOne(shown);
        EXPECT_GT(heard, 0.1) << "deck 1 did not play with the library read-only";
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.wait(30), 0);
        EXPECT_TRUE(vxtest::runOk({"cmp", library, libraryBefore})) << "the read-only library changed";
        const std::string plays = "tone.wav on deck 1, RMS " + std::to_string(heard);
        table.push_back({"start: tagcache.db read-only (0444, in a read-only folder)",
                         "Song library not saved: " + libraryText, "tagcache.db byte for byte as before", plays});
        table.push_back({"running: a setting changed while the support folder is read-only (0555), then the folder "
                         "made writable",
                         "Settings not saved: " + settingsText,
                         "config.xml unchanged while read-only; CROSSFADERCURVE " + settingsValue(before, "CROSSFADERCURVE") +
                             " -> " + settingsValue(after, "CROSSFADERCURVE") + " within " +
                             "the retry once writable, without another change",
                         plays});
    }
    ASSERT_EQ(chmod(library.c_str(), 0644), 0);

    // ---- 3: the playlists' disk full ----
    const std::string playlists = support() + "/playlists", waitList = playlists + "/waitlist.m3u";
    ASSERT_TRUE(vxtest::writeFile(waitList, tone + "\n"));
    const FullDisk disk(playlists);
    ASSERT_TRUE(disk.full()) << "no full tmpfs over " << playlists;
    auto filesOnDisk = [&] {
        std::vector<std::string> names = namesStartingWith(playlists, "");
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> filesBefore = filesOnDisk();
    {
        vxtest::ProgramProcess program;
        // Both decks take a song; the third goes to the wait list the browser shows.
        ASSERT_TRUE(start(program, {VELLMIX_PROGRAM, tone, second, tone}));
        const ProgramWindow shown = waitForProgramWindow(1280, 800);
        ASSERT_GE(shown.left, 0);
        const std::string running = seeMessage("Playlist not saved", "playlist", 60);
        EXPECT_NE(running.find("The playlist " + waitList + " could not be saved: No space left on device"),
                  std::string::npos)
            << running;
        const double heard = playDeckOne(shown);
        EXPECT_GT(heard, 0.1) << "deck 1 did not play with the disk full";
        // The quit tries once more and tells what is lost (after the last
        // frame: the log keeps it), each list on a line of its own.
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.wait(30), 0);
        const std::string logged = log();
        const std::string told = "Playlists not saved: These playlists could not be written at the quit";
        const size_t at = logged.find(told);
        const std::string quitting =
            at == std::string::npos ? std::string() : logged.substr(at, logged.find('\n', logged.find('\n', at) + 1) - at);
        EXPECT_NE(quitting.find("\n" + waitList + ": No space left on device."), std::string::npos) << quitting;
        EXPECT_EQ(vxtest::readFile(waitList), tone + "\n") << "the wait list on disk changed";
        EXPECT_EQ(filesOnDisk(), filesBefore) << "a save left a file behind";
        table.push_back({"running: the wait list's disk full (tmpfs of 256 KiB, filled), a song added to the list",
                         "Playlist not saved: " + running + " / at the quit: " + strreplace(quitting, "\n", " "),
                         "waitlist.m3u as before (one song), no temporary file left on the disk",
                         "tone.wav on deck 1, RMS " + std::to_string(heard)});
    }
    printTable(table);
}

}  // namespace
