// Song loading and closing on a real application object's decks: track
// kinds, streaming decisions against injected memory and a stored waveform,
// shared buffer sizes, the log lines, cue data from tags written by mutagen,
// BPM and tempo, the "already playing" dialog, the store path, and on
// closing the write-back, the play history, the wait list, the stored
// waveform and the length frame. Audio fixtures are made by sox.
#include "EffectGroup.h"
#include "ID3v2Tag.h"
#include "Player.h"
#include "SkinInterface.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"
#include "VellmixPlayer.h"
#include "VellmixSongLibrary.h"
#include "VellmixTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <map>
#include <regex>
#include <sstream>

using namespace vellmixtest;

namespace {

int gRam = 4000;
int testRam() { return gRam; }
int testCores() { return 4; }

class FakeLibrary : public SongLibrary {
public:
    CID3v2Tag* getStoredTag(const std::string&) override { return nullptr; }
    StoredWaveForm getWaveForm(const std::string& path, int stripes) override {
        auto it = waveforms.find(path);
        return it == waveforms.end() ? StoredWaveForm() : it->second;
    }
    void setWaveForm(const std::string& path, int stripes, const StoredWaveForm& w, int flag) override {
        stored = w;
        storedCount = stripes;
        storedPath = path;
    }
    void addPlayLog(const std::string& path, time_t when) override { playLog.push_back({path, when}); }
    void addToHistory(CID3v2Tag* tag, time_t when) override { history.push_back({tag->path, when}); }
    void removeFromWaitList(const std::string& path, int index) override { waitListRemoved.push_back({path, index}); }
    bool autoPlayFromWaitList() override { return autoFromWaitList; }

    std::map<std::string, StoredWaveForm> waveforms;
    StoredWaveForm stored;
    int storedCount = -1;
    std::string storedPath;
    std::vector<std::pair<std::string, time_t>> playLog, history;
    std::vector<std::pair<std::string, int>> waitListRemoved;
    bool autoFromWaitList = false;
};

// Called on the application's save thread; read after its jobs are done.
class FakeStore : public EditedTagStore {
public:
    void storeTag(CID3v2Tag* tag) override {
        ++stored;
        storedEtco = tag->getFrameCopy("ETCO").empty() ? std::string() : *tag->getFrame("ETCO", true);
    }
    void removeStoredTag(const std::string&) override { ++removed; }
    int stored = 0;
    int removed = 0;
    std::string storedEtco;  // the ETCO bytes of the last stored tag
};

class FakeSkin : public SkinInterface {
public:
    void showDialogBox(int value, const std::string* specifier, int player, const std::string& message) override {
        dialogs.push_back({value, specifier ? *specifier : "", player, message});
    }
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button) override {
        clicks.push_back({value, specifier ? *specifier : "", player, up ? "up" : "down"});
    }
    struct Call {
        int value;
        std::string text;
        int player;
        std::string message;
    };
    std::vector<Call> dialogs, clicks;
};

// Audio fixtures, made by sox once and kept beside the test binary (ctest
// runs each test in its own process; the 45-minute file takes a while).
std::string fixtureFolder() {
    static const std::string folder = [] {
        char exe[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string f = std::string(exe, n > 0 ? static_cast<size_t>(n) : 0);
        f = f.substr(0, f.rfind('/') + 1) + "song_fixtures";
        makeDirectory(f);
        return f;
    }();
    return folder;
}

// The fixture `name`, made by "sox -n <format> name <effects>" when missing.
std::string soxFixture(const std::string& name, std::vector<std::string> format, const std::vector<std::string>& effects) {
    const std::string path = fixtureFolder() + "/" + name;
    if (FileExist(path)) return path;
    const std::string temporary = fixtureFolder() + "/part" + std::to_string(getpid()) + "-" + name;
    std::vector<std::string> argv = {"sox", "-n"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.push_back(temporary);
    argv.insert(argv.end(), effects.begin(), effects.end());
    if (vxtest::runOk(argv)) rename(temporary.c_str(), path.c_str());
    return path;
}

struct Fixtures {
    // 2 s of a tone, mono 8 kHz.
    std::string shortWav = soxFixture("short.wav", {"-r", "8000", "-c", "1", "-b", "16"}, {"synth", "2", "sine", "440"});
    // 3 min 20 s of silence.
    std::string tlenFlac() { return soxFixture("three20.flac", {"-r", "8000", "-c", "1", "-b", "16"}, {"trim", "0", "200"}); }
    // 45 min of stereo 44.1 kHz (about 476 MB decoded).
    std::string longFlac() { return soxFixture("long.flac", {"-r", "44100", "-c", "2", "-b", "16"}, {"trim", "0", "2700"}); }
};
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// 50 s of a tone as an MP3 made by ffmpeg's libmp3lame, made once: a song the
// deck can play (a file without audio is refused before its tag is read).
std::string mp3Fixture() {
    const std::string path = fixtureFolder() + "/tone.mp3";
    if (FileExist(path)) return path;
    const std::string temporary = fixtureFolder() + "/part" + std::to_string(getpid()) + "-tone.mp3";
    if (vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=50", "-ar",
                       "22050", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k", temporary}))
        rename(temporary.c_str(), path.c_str());
    return path;
}

// That MP3 carrying an ID3v2 tag written by mutagen from a Python statement
// list operating on `t` (the tag replaces the one ffmpeg wrote). Mutagen packs
// ETCO event types as signed bytes, so the types 224 to 227 are written as -32
// to -29.
void mutagenTag(const std::string& path, const std::string& frames) {
    vxtest::writeFile(path, vxtest::readFile(mp3Fixture()));
    const std::string script = "import sys\nfrom mutagen.id3 import ID3, ETCO, GEOB, TBPM, TIT2, TLEN\nt = ID3()\n" + frames + "\nt.save(sys.argv[1])\n";
    vxtest::runOk({vxtest::python(), "-c", script, path});
}

class SongTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(vxtest::requireTool("sox"));
        fixtures();
        gRam = 4000;
        VellmixPlayer::ramInMB = testRam;
        VellmixPlayer::nbCores = testCores;
        app->songLibrary = &library;
        app->editedTagStore = &store;
        app->skinInterface = &skin;
        app->STREAMINGMODE = 0;
    }
    void TearDown() override {
        AppFixture::TearDown();
        VellmixPlayer::ramInMB = getRAMinMBDefault;
        VellmixPlayer::nbCores = getNbCoresDefault;
    }
    std::string file(const std::string& name) { return dir.file(name); }

    static inline int (*getRAMinMBDefault)() = VellmixPlayer::ramInMB;
    static inline int (*getNbCoresDefault)() = VellmixPlayer::nbCores;
    FakeLibrary library;
    FakeStore store;
    FakeSkin skin;
};

}  // namespace

TEST(SongKind, ByTheLastFourCharactersInLowerCase) {
    const struct {
        const char* path;
        bool stream;
        int kind;
    } cases[] = {
        {"/m/clip.MPEG", false, 3}, {"/m/clip.WebM", false, 3}, {"/m/clip.avi", true, 3},
        {"/m/song.zip", false, 4},  {"/m/song.CDG", true, 4},   {"abc", false, 1},
        {"abc", true, 2},           {"/m/song.flac", false, 1}, {"/m/song.flac", true, 2},
        {"", false, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(VellmixPlayer::kindForPath(c.path, c.stream), c.kind) << c.path;
}

TEST(SongKind, TempoMatchPartner) {
    EXPECT_EQ(VellmixPlayer::matchPartner(0), 1);
    EXPECT_EQ(VellmixPlayer::matchPartner(1), 0);
    EXPECT_EQ(VellmixPlayer::matchPartner(2), 1);
    EXPECT_EQ(VellmixPlayer::matchPartner(3), 1);
}

TEST_F(SongTest, StreamingModesAgainstMemoryAndAStoredWaveform) {
    const std::string stored = file("stored.wav");
    ASSERT_TRUE(vxtest::runOk({"cp", fixtures().shortWav, stored}));
    StoredWaveForm w;
    w.stripes = std::string(300, '\x80');
    library.waveforms[stored] = w;
    const struct {
        int mode;
        int ram;
        bool storedSong;
        int kind;
    } cases[] = {
        {0, 4000, true, 1}, {0, 500, false, 1}, {1, 4000, false, 2},
        {2, 4000, true, 2}, {2, 4000, false, 1}, {2, 1199, false, 2}, {2, 1200, false, 1},
    };
    for (const auto& c : cases) {
        app->STREAMINGMODE = c.mode;
        gRam = c.ram;
        VellmixPlayer* deck = app->decks[2];
        deck->loadSong(c.storedSong ? stored : fixtures().shortWav, false, false);
        EXPECT_EQ(deck->kind, c.kind) << "mode " << c.mode << " ram " << c.ram << " stored " << c.storedSong;
        EXPECT_TRUE(deck->songLoaded);
    }
}

TEST_F(SongTest, SharedBufferSizedByMemory) {
    const struct {
        int ram;
        int samples;
    } cases[] = {{4000, 52428800}, {2501, 52428800}, {2500, 26214400}, {1501, 26214400}, {1500, 11534336}};
    for (const auto& c : cases) {
        gRam = c.ram;
        VellmixPlayer deck(app, 3);
        deck.loadSong(fixtures().shortWav, false, true);
        EXPECT_EQ(deck.kind, 2);
        EXPECT_EQ(deck.sharedBufferSize, c.samples) << c.ram;
        EXPECT_EQ(deck.player, reinterpret_cast<Player*>(deck.streamPlayer));
    }
}

// A deck's effect chain runs only while the deck holds a song; its echo
// records everything the deck plays. The ring it records into is made
// resident by the load, not page by page by the audio thread as it plays.
TEST_F(SongTest, ALoadedDeckHasItsEchoRingResident) {
    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(fixtures().shortWav, false, false);
    ASSERT_TRUE(deck->songLoaded);
    EXPECT_TRUE(deck->effects->echoRingResident());
}

TEST_F(SongTest, AMemoryLoadOf45MinutesStreamsAndTheBufferFollowsTheSong) {
    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(fixtures().shortWav, false, false);
    EXPECT_EQ(deck->kind, 1);
    EXPECT_EQ(deck->sharedBufferSize, 2 * 8000);  // 2 s of mono 8 kHz
    EXPECT_EQ(deck->player, deck->memoryPlayer);
    deck->loadSong(fixtures().longFlac(), false, false);
    EXPECT_EQ(deck->kind, 2);
    EXPECT_EQ(deck->player, reinterpret_cast<Player*>(deck->streamPlayer));
    EXPECT_EQ(deck->sharedBufferSize, 2 * 8000);  // the ring keeps the buffer it found
    EXPECT_NEAR(deck->songEnd, 2700000.0, 1.0);
}

TEST_F(SongTest, LogLines) {
    app->logAll = true;
    app->STREAMINGMODE = 2;
    app->decks[1]->loadSong(fixtures().shortWav, false, false);
    const std::string log = vxtest::readFile(support() + "/" + Vellmix::kLogFileName);
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        // The start-up's own lines (log header, MIDI device list) are not the song's.
        if (line.rfind("--- Log Start", 0) != 0 && line.rfind("*** Midi ", 0) != 0) lines.push_back(line);
    const std::vector<std::string> expected = {
        "--- LoadSong 1: " + fixtures().shortWav,  "0.00 ms after closeSong",
        "0.00 ms after check mode",                "0.00 ms after create objects",
        "0.00 ms after opening song (pt=1, result=0)", "0.00 ms at end of loadSong",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(SongTest, CueDataFromTheTag) {
    const std::string etco = file("etco.mp3");
    const std::string serato = file("serato.mp3");
    // Serato bytes: a set cue (colour 0xCC0000), an unset cue, a loop.
    const std::string markers =
        "b'\\x02\\x05' + bytes([0,0,0,3]) + "
        "bytes([0,0,0,11,92, 0,0,0,0,0, 0,0,0,0,0,0, 6,48,0,0, 1,0]) + "
        "bytes([0x7f]*10 + [0]*6 + [0,0,0,0, 1,0]) + "
        "bytes([0,0,0,62,64, 0,0,0,125,0, 0,0,0,0,0,0, 0,0,1,76, 3,0])";
    mutagenTag(etco,
               "t.add(ETCO(format=2, events=[(-32,1000),(-32,5000),(-31,10000),(-31,30000),(-31,40000),"
               "(-30,15000),(-30,30000),(-29,500),(-29,1500)]))\n"
               "t.add(GEOB(encoding=0, mime='application/octet-stream', filename='', desc='Serato Markers_', "
               "data=" + markers + "))\n"
               "t.add(TBPM(encoding=0, text=['128']))");
    mutagenTag(serato, "t.add(GEOB(encoding=0, mime='application/octet-stream', filename='', "
                       "desc='Serato Markers_', data=" + markers + "))");

    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(etco, false, false);
    ASSERT_EQ(deck->cuePoints.size(), 2u);  // ETCO cues win over the Serato ones
    EXPECT_EQ(deck->cuePoints[0].position, 1000);
    EXPECT_EQ(deck->cuePoints[1].position, 5000);
    ASSERT_EQ(deck->loops.size(), 1u);  // (30000, 30000) and an end-less start are skipped
    EXPECT_EQ(deck->loops[0].position, 10000);
    EXPECT_EQ(deck->loops[0].end, 15000);
    EXPECT_EQ(deck->beatMarks, (std::vector<double>{500, 1500}));
    EXPECT_EQ(deck->bpmConfidence, 200);
    EXPECT_DOUBLE_EQ(deck->bpm, 128.0);

    deck->loadSong(serato, false, false);
    ASSERT_EQ(deck->cuePoints.size(), 1u);  // the unset marker is skipped
    EXPECT_EQ(deck->cuePoints[0].position, 1500);
    EXPECT_EQ(deck->cuePoints[0].color, 0xCC0000);
    ASSERT_EQ(deck->loops.size(), 1u);
    EXPECT_EQ(deck->loops[0].position, 8000);
    EXPECT_EQ(deck->loops[0].end, 16000);
    EXPECT_EQ(deck->loops[0].color, 0xCC);
    EXPECT_EQ(deck->bpmConfidence, 0);
    EXPECT_DOUBLE_EQ(deck->bpm, 128.0);  // kept from the last song
}

TEST_F(SongTest, TempoMatchResetsAPitchOffByMoreThanSevenPercent) {
    const std::string bpm = file("bpm.mp3");
    const std::string plain = file("plain.mp3");
    mutagenTag(bpm, "t.add(TBPM(encoding=0, text=['124']))");
    mutagenTag(plain, "t.add(TIT2(encoding=3, text=['x']))");
    const struct {
        const char* path;
        bool automatch;
        double pitch;
        double after;
    } cases[] = {
        {"bpm.mp3", true, 1.10, 1.0},  {"bpm.mp3", true, 1.05, 1.05},
        {"plain.mp3", true, 1.05, 1.0}, {"bpm.mp3", false, 1.05, 1.0},
    };
    for (const auto& c : cases) {
        app->AUTOMATCHBPM = c.automatch;
        VellmixPlayer* deck = app->decks[2];
        deck->pitch = c.pitch;
        app->decks[3]->followDeck = deck;
        deck->loadSong(file(c.path), false, false);
        EXPECT_DOUBLE_EQ(deck->pitch.get(), c.after) << c.path << " " << c.pitch;
        EXPECT_EQ(app->decks[3]->followDeck, nullptr);
    }
}

TEST_F(SongTest, OneTagObjectPerFileOnTwoDecks) {
    const std::string song = file("shared.mp3");
    mutagenTag(song, "t.add(ETCO(format=2, events=[(-32,1000)]))");
    app->decks[0]->loadSong(song, false, false);
    app->decks[0]->cuePoints[0].position = 2500;
    app->decks[0]->closeSong();
    app->decks[1]->loadSong(song, false, false);
    EXPECT_EQ(app->decks[0]->tag, app->decks[1]->tag);
    EXPECT_EQ(app->loadedTags.size(), 1u);
    ASSERT_EQ(app->decks[1]->cuePoints.size(), 1u);
    EXPECT_EQ(app->decks[1]->cuePoints[0].position, 2500);
}

TEST_F(SongTest, LoadingOntoAPlayingDeckAsksAndAQuoteNeverReachesTheScript) {
    VellmixPlayer* deck = app->decks[1];
    deck->loadSong(fixtures().shortWav, false, false);
    deck->player->setParameter(PLAYERPARAM_PLAYING, 1.0);
    CID3v2Tag* playing = deck->tag;

    const std::string plain = file("next.wav");
    ASSERT_TRUE(vxtest::runOk({"cp", fixtures().shortWav, plain}));
    deck->loadSong(plain, false, false);
    ASSERT_EQ(skin.dialogs.size(), 1u);
    EXPECT_EQ(skin.dialogs[0].value, 9);
    EXPECT_EQ(skin.dialogs[0].player, 1);
    EXPECT_EQ(skin.dialogs[0].text, "script:click forceloadsong,\"" + plain + "\" %player%");
    EXPECT_EQ(skin.dialogs[0].message, "A song is already playing, are you sure you want to load a new song?");
    EXPECT_EQ(deck->tag, playing);  // still playing the old song

    const std::string quoted = file("say \"hi\" 100%.wav");
    ASSERT_TRUE(vxtest::runOk({"cp", fixtures().shortWav, quoted}));
    deck->loadSong(quoted, false, false);
    ASSERT_EQ(skin.dialogs.size(), 2u);
    EXPECT_EQ(skin.dialogs[1].text, "script:click forceloadsong,\"pendingload\" %player%");
    EXPECT_EQ(deck->tag, playing);
    // The confirmed dialog clicks forceloadsong with the token.
    deck->loadSong(VellmixPlayer::kPendingLoadToken, true, false);
    EXPECT_EQ(deck->tag->path, quoted);
    EXPECT_TRUE(deck->pendingLoad.empty());
}

TEST_F(SongTest, AStorePathWithoutAPurchaseStartsTheDownload) {
    app->decks[2]->loadSong("moviora:12345", false, false);
    ASSERT_EQ(skin.clicks.size(), 2u);
    EXPECT_EQ(skin.clicks[0].value, 227);
    EXPECT_EQ(skin.clicks[0].text, "moviora:12345");
    EXPECT_EQ(skin.clicks[0].player, 0);
    EXPECT_EQ(skin.clicks[0].message, "down");
    EXPECT_EQ(skin.clicks[1].message, "up");
    EXPECT_EQ(app->decks[2]->player, nullptr);
}

TEST_F(SongTest, ClosingWritesBackOnlyChangedCueData) {
    const std::string song = file("cues.mp3");
    // The tag holds the song's length too (a close writes one where it is missing).
    mutagenTag(song, "t.add(ETCO(format=2, events=[(-32,1000),(-32,5000),(-31,10000),(-30,15000),(-29,700)]))\n"
                     "t.add(TLEN(encoding=0, text=['50000']))");
    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(song, false, false);
    const std::string before = *deck->tag->getFrame("ETCO", true);
    deck->beatMarks.insert(deck->beatMarks.begin(), 0.0);  // a mark at 0 is neither compared nor written
    deck->closeSong();
    EXPECT_EQ(*deck->tag->getFrame("ETCO", true), before);  // untouched, event order too
    EXPECT_FALSE(deck->tag->modified);  // the quit leaves the file alone
    EXPECT_EQ(store.stored, 0);

    deck->loadSong(song, false, false);
    deck->cuePoints[1].position = 6000.7;
    tCuePoint negative;
    negative.position = -20;
    negative.valid = true;
    deck->cuePoints.push_back(negative);
    deck->closeSong();
    EXPECT_NE(*deck->tag->getFrame("ETCO", true), before);
    ASSERT_TRUE(app->waitForBackgroundSaves(30000));
    EXPECT_EQ(store.stored, 1);  // a copy goes to the database at once
    EXPECT_EQ(deck->tag->getFromETCO(224, 0), 1000);
    EXPECT_EQ(deck->tag->getFromETCO(224, 1), 6000);
    EXPECT_LT(deck->tag->getFromETCO(224, 2), 0);  // the negative cue is dropped
    EXPECT_EQ(deck->tag->getFromETCO(225, 0), 10000);
    EXPECT_EQ(deck->tag->getFromETCO(227, 0), 700);
}

// The ETCO events of a file as mutagen reads them (types 224 to 227 as the
// signed bytes -32 to -29).
static std::string mutagenEvents(const std::string& path) {
    const vxtest::RunResult r = vxtest::run(
        {vxtest::python(), "-c", "import sys\nfrom mutagen.id3 import ID3\nprint(ID3(sys.argv[1])['ETCO'].events)", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Edits made while the song stays on the deck (a hot cue, a stored loop, a
// beat mark) are kept by the deck's frame work once the first one is 250 ms
// old, all of them in one save: in the tag database, and in the song file
// while WRITETAGS is on (the stored copy then goes), never in the file
// with it off. Nothing is written before, nor when nothing changed.
TEST_F(SongTest, EditsOfALoadedSongAreKeptWithinASecond) {
    for (const bool writeTags : {true, false}) {
        SCOPED_TRACE(writeTags ? "WRITETAGS on" : "WRITETAGS off");
        store = FakeStore();
        app->WRITETAGS = writeTags;
        const std::string song = file(writeTags ? "kept.mp3" : "stored.mp3");
        mutagenTag(song, "t.add(ETCO(format=2, events=[(-32,1000)]))");
        const std::string original = vxtest::readFile(song);
        VellmixPlayer* deck = app->decks[1];
        deck->loadSong(song, false, false);
        auto frames = [&](double until) {
            for (; gNow <= until; gNow += 40) deck->update();
            EXPECT_TRUE(app->waitForBackgroundSaves(30000));
        };
        frames(gNow + 1000);
        EXPECT_EQ(store.stored, 0) << "nothing changed";

        const double edited = gNow;
        tCuePoint cue, loop;
        cue.position = 2000;
        cue.valid = true;
        deck->cuePoints.push_back(cue);
        frames(edited + 120);
        loop.position = 4000;
        loop.end = 6000;
        loop.kind = 1;
        loop.valid = true;
        deck->loops.push_back(loop);
        deck->beatMarks.push_back(700);
        frames(edited + 200);
        EXPECT_EQ(store.stored, 0) << "kept before the edits rested";
        frames(edited + 400);
        EXPECT_EQ(store.stored, 1) << "the three edits in one save";
        EXPECT_NE(store.storedEtco, "");
        const std::string events = "[(-29, 700), (-32, 1000), (-32, 2000), (-31, 4000), (-30, 6000)]\n";
        if (writeTags) {
            EXPECT_EQ(mutagenEvents(song), events);
            EXPECT_EQ(store.removed, 1);
        } else {
            EXPECT_EQ(vxtest::readFile(song), original);
            EXPECT_EQ(store.removed, 0);
        }
        EXPECT_FALSE(deck->tag->modified) << "kept: the quit need not write it again";
        frames(gNow + 1000);
        EXPECT_EQ(store.stored, 1) << "kept once";
    }
}

// Hot cues and stored loops at one place (set in one frame, or while the
// deck stands still) are all kept: the tag holds one event of a type at a
// given millisecond, so each later one is kept a millisecond on, and the
// next load brings back as many as were set (read by mutagen from the file).
TEST_F(SongTest, HotCuesAndLoopsAtOnePlaceAreAllKept) {
    const std::string song = file("oneplace.mp3");
    mutagenTag(song, "t.add(TLEN(encoding=0, text=['50000']))");
    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(song, false, false);
    auto cue = [](double at) {
        tCuePoint c;
        c.position = at;
        c.valid = true;
        return c;
    };
    auto loop = [](double from, double to) {
        tCuePoint l;
        l.position = from;
        l.end = to;
        l.kind = 1;
        l.valid = true;
        return l;
    };
    deck->cuePoints = {cue(2000.0), cue(2000.4), cue(2000.0), cue(1999.9)};
    deck->loops = {loop(4000, 6000), loop(4000, 8000), loop(3000, 6000)};
    deck->closeSong();
    ASSERT_TRUE(app->waitForBackgroundSaves(30000));
    EXPECT_EQ(mutagenEvents(song), "[(-32, 1999), (-32, 2000), (-32, 2001), (-32, 2002), (-31, 3000), (-31, 4000), "
                                   "(-31, 4001), (-30, 6000), (-30, 6001), (-30, 8000)]\n");
    deck->loadSong(song, false, false);
    EXPECT_EQ(deck->cuePoints.size(), 4u);
    ASSERT_EQ(deck->loops.size(), 3u);
    EXPECT_EQ(deck->loops[1].position, 4000);
    EXPECT_EQ(deck->loops[1].end, 6001);
}

// The same song on two decks shares one tag, while each deck keeps lists of
// its own: what one deck keeps there stays through the other's saves and
// closes (each deck's save put its own list alone into the song, so the
// other deck's hot cues were gone after the next load). A cue the deck took
// away is taken from the song.
TEST_F(SongTest, TheSameSongOnTwoDecksKeepsTheEditsOfBoth) {
    const std::string song = file("twodecks.mp3");
    mutagenTag(song, "t.add(TLEN(encoding=0, text=['50000'])); t.add(ETCO(format=2, events=[(-32,1000)]))");
    VellmixPlayer* first = app->decks[0];
    VellmixPlayer* second = app->decks[1];
    first->loadSong(song, false, false);
    second->loadSong(song, false, false);
    auto cue = [](double at) {
        tCuePoint c;
        c.position = at;
        c.valid = true;
        return c;
    };
    double now = 100000;
    auto keep = [&](VellmixPlayer* deck) {
        deck->keepCueEdits(now);
        now += 1000;
        deck->keepCueEdits(now);
        ASSERT_TRUE(app->waitForBackgroundSaves(30000));
    };
    first->cuePoints.push_back(cue(2000));
    first->beatMarks.push_back(700);
    keep(first);
    second->cuePoints.erase(second->cuePoints.begin());   // the 1000 it loaded
    second->cuePoints.push_back(cue(3000));
    second->cuePoints.push_back(cue(2000));                // where the first deck has one
    tCuePoint loop = cue(5000);
    loop.end = 6000;
    loop.kind = 1;
    second->loops.push_back(loop);
    keep(second);
    EXPECT_EQ(mutagenEvents(song),
              "[(-29, 700), (-32, 2000), (-32, 2001), (-32, 3000), (-31, 5000), (-30, 6000)]\n");
    first->cuePoints.push_back(cue(4000));
    keep(first);
    second->closeSong();
    first->closeSong();
    ASSERT_TRUE(app->waitForBackgroundSaves(30000));
    // Every cue either deck set is in the song and comes back with it.
    const std::string kept = mutagenEvents(song);
    for (const char* event : {"(-29, 700)", "(-32, 2000)", "(-32, 2001)", "(-32, 3000)", "(-32, 4000)", "(-31, 5000)",
                              "(-30, 6000)"})
        EXPECT_NE(kept.find(event), std::string::npos) << event << " is gone: " << kept;
    app->decks[2]->loadSong(song, false, false);
    EXPECT_GE(app->decks[2]->cuePoints.size(), 4u);
    EXPECT_EQ(app->decks[2]->loops.size(), 1u);
    EXPECT_EQ(app->decks[2]->beatMarks, std::vector<double>{700});
}

TEST_F(SongTest, ATagWithOneMoreCueIsRewrittenToTheDeckList) {
    const std::string song = file("more.mp3");
    mutagenTag(song, "t.add(ETCO(format=2, events=[(-32,1000),(-32,5000)]))");
    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(song, false, false);
    deck->cuePoints.pop_back();
    deck->closeSong();
    EXPECT_EQ(deck->tag->getFromETCO(224, 0), 1000);
    EXPECT_LT(deck->tag->getFromETCO(224, 1), 0);
}

TEST_F(SongTest, PlayHistoryAfterMoreThan40Seconds) {
    app->DELETEFROMWAITLISTONLOAD = true;
    app->autoMix = true;
    library.autoFromWaitList = true;
    VellmixPlayer* deck = app->decks[1];
    for (int seconds : {40, 41}) {
        deck->loadSong(fixtures().shortWav, false, false);
        deck->firstPlayed = true;
        deck->firstPlayedTime = time(nullptr) - seconds;
        app->autoPlayPosition = 5;
        deck->closeSong();
        if (seconds == 40) {
            EXPECT_TRUE(library.history.empty());
            EXPECT_TRUE(library.playLog.empty());
            EXPECT_TRUE(app->playedTags.empty());
            EXPECT_EQ(app->autoPlayPosition, 5);
        } else {
            ASSERT_EQ(library.history.size(), 1u);
            EXPECT_EQ(library.history[0].second, deck->firstPlayedTime);
            ASSERT_EQ(library.playLog.size(), 1u);
            EXPECT_EQ(library.playLog[0].first, fixtures().shortWav);
            EXPECT_EQ(app->playedTags, std::vector<CID3v2Tag*>{deck->tag});
            ASSERT_EQ(library.waitListRemoved.size(), 1u);
            EXPECT_EQ(library.waitListRemoved[0].second, 3);  // auto-play position - 2
            EXPECT_EQ(app->autoPlayPosition, 4);
        }
    }
}

TEST_F(SongTest, ClosingStoresTheWaveformAndAMissingLength) {
    app->waveformStripes = 300;
    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(fixtures().tlenFlac(), false, false);
    ASSERT_GT(deck->player->getParameter(PLAYERPARAM_LENGTH), 0);
    deck->closeSong();
    EXPECT_EQ(library.storedPath, fixtures().tlenFlac());
    ASSERT_EQ(library.storedCount, 300);
    ASSERT_EQ(library.stored.stripes.size(), 300u);
    for (const std::string* s : {&library.stored.stripes, &library.stored.low, &library.stored.mid,
                                 &library.stored.high})
        for (char c : *s) EXPECT_GE(static_cast<unsigned char>(c), 1);
    EXPECT_EQ(deck->tag->getFrameCopy("TLEN"), "200000");
    EXPECT_EQ(deck->player->getParameter(PLAYERPARAM_PLAYING), 0.0);

    // A length already in the tag stays.
    deck->loadSong(fixtures().tlenFlac(), false, false);
    deck->tag->setFrame("TLEN", std::string("123"));
    deck->closeSong();
    EXPECT_EQ(deck->tag->getFrameCopy("TLEN"), "123");
}

TEST_F(SongTest, TheQuitWritesMovedCuesIntoTheFile) {
    const std::string song = file("quit.mp3");
    mutagenTag(song, "t.add(ETCO(format=2, events=[(-32,1000),(-32,5000)]))");
    app->decks[3]->loadSong(song, false, false);
    app->decks[3]->cuePoints[0].position = 1500;
    delete app;  // the deck closes the song, the quit writes its tag
    app = nullptr;
    EXPECT_EQ(mutagenEvents(song), "[(-32, 1500), (-32, 5000)]\n");  // mutagen shows type 224 as a signed byte
}

// With the application's own tag database (no double): a play of more than
// 40 s leaves a play-log row and a play count in "tagcache.db" as the sqlite3
// program reads them, the closing stores the waveform that the next load
// finds, and today's history playlist gets the song with its play time.
TEST_F(SongTest, ThePlayAndTheWaveformAreKeptInTheTagDatabase) {
    ASSERT_TRUE(vxtest::requireTool("sqlite3"));
    ASSERT_NE(app->tagCacheSongLibrary, nullptr);
    app->songLibrary = app->tagCacheSongLibrary.get();
    app->waveformStripes = 120;
    const std::string folder = dir.path() + "/music/";
    makeDirectory(folder);
    const std::string song = folder + "tone.wav";
    vxtest::writeFile(song, vxtest::readFile(fixtures().shortWav));
    app->tagCache->getFolder(folder);  // browsed: the folder's rows exist

    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(song, false, false);
    ASSERT_NE(deck->tag, nullptr);
    deck->firstPlayed = true;
    deck->firstPlayedTime = 1700000000;  // long ago: more than 40 s
    deck->loadSong(fixtures().shortWav, false, false);  // closes the played song

    const std::string db = support() + "/tagcache.db";
    auto query = [&](const std::string& sql) {
        const vxtest::RunResult r = vxtest::run({"sqlite3", db, sql});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(query("SELECT filename || '|' || playdate FROM playlog"), song + "|1700000000\n");
    EXPECT_EQ(query("SELECT playcount || '|' || lastplayeddate FROM files WHERE ID = (SELECT file FROM playlog)"),
              "1|1700000000\n");
    EXPECT_EQ(query("SELECT nbStripes || '|' || length(waveform) FROM waveforms"), "120|120\n");

    const StoredWaveForm stored = app->songLibrary->getWaveForm(song, 120);
    EXPECT_EQ(stored.stripes.size(), 120u);
    EXPECT_EQ(stored.low.size(), 120u);

    ASSERT_NE(app->historyFolder, nullptr);
    ASSERT_EQ(app->historyFolder->getNbTags(), 1u);
    EXPECT_EQ(app->historyFolder->getTag(0)->path, song);
    EXPECT_EQ(app->historyFolder->getTag(0), app->tagCache->getTagByFilename(song));  // the folder's entry
}

// With AUTOMATCHBPM a song loaded on deck 0 takes the tempo of its partner,
// deck 1: 124 BPM against 120 gives the pitch 120/124, within the 7 % that
// keeps it.
TEST_F(SongTest, AutoMatchTakesThePartnerDecksTempo) {
    ASSERT_TRUE(vxtest::requireTool("ffmpeg"));
    auto song = [&](const std::string& name, const char* bpm) {
        const std::string path = file(name);
        vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", path});
        const std::string script = std::string("import sys\nfrom mutagen.id3 import ID3, TBPM\nt = ID3()\n") +
                                   "t.add(TBPM(encoding=0, text=['" + bpm + "']))\nt.save(sys.argv[1])\n";
        vxtest::runOk({vxtest::python(), "-c", script, path});
        return path;
    };
    const std::string partner = song("partner.mp3", "120");
    const std::string mine = song("mine.mp3", "124");
    app->AUTOMATCHBPM = true;
    app->decks[1]->loadSong(partner, false, false);
    ASSERT_NE(app->decks[1]->player, nullptr);
    EXPECT_DOUBLE_EQ(app->decks[1]->getBPM(false, true, false, 0), 120.0);
    app->decks[0]->loadSong(mine, false, false);
    EXPECT_NEAR(app->decks[0]->pitch.get(), 120.0 / 124.0, 1e-9);
}
