// The player model: defaults, the parameter table, opening and closing songs,
// and re-opening while the audio thread keeps calling the player.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerTestUtil.h"
#include "TrackLoading.h"
#include "WaveForm.h"

using namespace playertest;

namespace {

struct Fixtures {
    vxtest::TempDir dir;
    std::string mono, stereo, shortStereo;
    Fixtures() {
        mono = dir.file("mono_1s.wav");
        stereo = dir.file("stereo_2s.wav");
        shortStereo = dir.file("drums_10s.wav");
        writeWav(mono, 44100, 1, sine(44100, 440, 44100, 10000, 1));
        writeWav(stereo, 44100, 2, sine(88200, 440, 44100, 10000, 2));
        writeWav(shortStereo, 44100, 2, drums(441000, 120, 44100));
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

} // namespace

TEST(PlayerModel, NewPlayerDefaults) {
    Player::sml_separateLoadingThread = false;
    Player p;
    struct Case { int id; int index; double expected; } cases[] = {
        {PLAYERPARAM_PLAYING, 0, 0.0},     {PLAYERPARAM_POSITION, 0, 0.0},
        {PLAYERPARAM_LENGTH, 0, 1.0},      {PLAYERPARAM_OUTPUT_SAMPLERATE, 0, 0.0},
        {PLAYERPARAM_SAMPLERATE, 0, 44100}, {PLAYERPARAM_SPEED, 0, 1.0},
        {PLAYERPARAM_SPECTRUM, 0, 0.0},    {PLAYERPARAM_LOADED, 0, 0.0},
        {PLAYERPARAM_REPEAT, 0, 0.0},      {PLAYERPARAM_WAVEFORM, 0, 1.0},
        {PLAYERPARAM_LOOP_START, 0, -1.0}, {PLAYERPARAM_ROLL_LENGTH, 0, 0.0},
        {PLAYERPARAM_LOOP_END, 0, -1.0},   {PLAYERPARAM_LOOP_ON, 0, 0.0},
        {PLAYERPARAM_MONO_SOURCE, 0, 0.0}, {PLAYERPARAM_DETAILED_PER_SECOND, 0, 40.0},
        {PLAYERPARAM_MUTE_DIRECTION, 0, 0.0}, {PLAYERPARAM_REPLAYGAIN, 0, 0.0},
        {PLAYERPARAM_FULLY_LOADED, 0, 0.0}, {PLAYERPARAM_TIMECODE_STATS, 0, 0.0035},
        {PLAYERPARAM_TIMECODE_TOLERANCE, 0, 0.0035}, {PLAYERPARAM_LOAD_TARGET, 0, 60.0},
        {PLAYERPARAM_FORCE_MONO, 0, 0.0},  {PLAYERPARAM_SEPARATE_LOADING, 0, 0.0},
        {PLAYERPARAM_SPEED_VOLUME, 0, 0.0}, {PLAYERPARAM_TIMECODE_SMOOTHING, 0, 0.0},
        {PLAYERPARAM_SPEED_LOADING, 0, 0.0}, {PLAYERPARAM_KEYLOCK, 0, 0.0},
        {PLAYERPARAM_STORED_NUMBER, 0, 0.1}, {PLAYERPARAM_BANDS_OVERVIEW, 0, 0.0},
        {PLAYERPARAM_BANDS_DETAILED, 0, 0.0}, {PLAYERPARAM_OVERDUB_DIRECTION, 0, 1.0},
        {PLAYERPARAM_NB_STRIPES, 0, 300.0}, {PLAYERPARAM_KEYLOCK_BOUND, 0, 0.0},
        {PLAYERPARAM_REPLAYGAIN_DONE, 0, 0.0}, {PLAYERPARAM_STRIPE, 300, 0.0},
        {22, 0, 0.0}, {33, 0, 0.0}, {55, 0, 0.0}, {-1, 0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(p.getParameter(c.id, c.index), c.expected) << "id " << c.id;
    // A new player plays silence even when asked to play.
    p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    float l = 1, r = 1;
    p.process(&l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

// Each row sets one parameter on a fresh player (holding a 10 s song of
// length 441000 frames where the row needs one) and reads one back.
TEST(PlayerModel, ParameterTable) {
    Player::sml_separateLoadingThread = false;
    struct Case {
        const char* what;
        int setId; double value; double value2;
        int getId; int index; double expected;
    } cases[] = {
        {"play from int(v + 0.4)", 0, 0.6, 0, 0, 0, 1.0},
        {"0.5 + 0.4 does not start", 0, 0.5, 0, 0, 0, 0.0},
        {"repeat needs exactly 1.0", 8, 0.9, 0, 8, 0, 0.0},
        {"repeat on", 8, 1.0, 0, 8, 0, 1.0},
        {"spectrum needs exactly 1.0", 6, 0.99, 0, 6, 0, 0.0},
        {"spectrum on", 6, 1.0, 0, 6, 0, 1.0},
        {"waveform flag above 0.5", 11, 0.9, 0, 11, 0, 1.0},
        {"waveform flag off", 11, 0.4, 0, 11, 0, 0.0},
        {"band flag 46", 46, 0.6, 0, 46, 0, 1.0},
        {"band flag 47", 47, 0.6, 0, 47, 0, 1.0},
        {"overdub direction off", 48, 0.4, 0, 48, 0, 0.0},
        {"load target", 31, 42, 0, 31, 0, 42.0},
        {"stored number", 45, 7.5, 0, 45, 0, 7.5},
        {"mute direction truncated", 24, 1.9, 0, 24, 0, 1.0},
        {"tolerance floor", 30, 0.00001, 0, 30, 0, 0.0001},
        {"tolerance", 30, 0.01, 0, 30, 0, 0.01},
        {"keylock rate", 44, 1.0, 0, 44, 0, 1.0},
        {"speed at once", 5, 1.5, 0, 5, 0, 1.5},
        {"speed ramp first step", 5, 2.0, 100, 5, 0, 1.01},
        {"file rate", 4, 48000, 0, 4, 0, 48000},
        {"file rate through a float", 4, 44100.3, 0, 4, 0, double(float(44100.3))},
        {"zero file rate ignored", 4, 0, 0, 4, 0, 44100},
        {"length", 2, 5000, 0, 2, 0, 5000},
        {"negative length ignored", 2, -5, 0, 2, 0, 441000},
        {"loaded", 7, 10, 0, 7, 0, 10},
        {"loop start", 13, 1000, 0, 13, 0, 1000},
        {"loop end", 15, 2000, 0, 15, 0, 2000},
        {"loop on", 16, 1, 0, 16, 0, 1.0},
        {"stripes per second", 20, 50, 0, 20, 0, 50},
        {"stripes per second 300 refused", 20, 300, 0, 20, 0, 40},
        {"stripe count must exceed 10", 51, 10, 0, 51, 0, 300},
        {"stripe count", 51, 11, 0, 51, 0, 11},
        {"user beat", 52, 1000.120, 0, 37, 0, 1000},
        {"user beat nearest, beat 1", 52, 1000.120, 0, 38, 1200, 1000.1},
        {"clear user beats", 52, -1, 0, 37, 0, -1},
        {"skip start not ready", 0, 0, 0, 49, 0, -2.0},
        {"skip end not ready", 0, 0, 0, 50, 0, -2.0},
        {"unknown id ignored", 22, 5, 0, 22, 0, 0.0},
    };
    for (const Case& c : cases) {
        Player p;
        p.setParameter(PLAYERPARAM_LENGTH, 441000);
        p.setParameter(c.setId, c.value, c.value2);
        EXPECT_NEAR(p.getParameter(c.getId, c.index), c.expected, 1e-9) << c.what;
    }

    // Stop: play, then 0.5 (int(0.9) = 0) starts the fade-out; the player
    // reads as stopped from then on.
    Player p;
    p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    p.setParameter(PLAYERPARAM_PLAYING, 0.5);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_PLAYING), 0.0);

    // The packed tempo of parameter 52 reaches the beat: 1000 + 0.120 -> 120 BPM.
    Player q;
    q.setParameter(PLAYERPARAM_LENGTH, 441000);
    q.setParameter(PLAYERPARAM_USER_BEAT, 1000.120);
    double tempo = 0;
    q.waveform->getClosestBeat(1000, true, nullptr, nullptr, nullptr, &tempo);
    EXPECT_NEAR(tempo, 120.0, 1e-6);
}

// Loop start and end move the roll window only when the new loop leaves it.
TEST(PlayerModel, LoopPointsAndRollWindow) {
    Player::sml_separateLoadingThread = false;
    PlayerProbe p;
    p.setParameter(PLAYERPARAM_LENGTH, 441000);
    p.setParameter(PLAYERPARAM_ROLL_LENGTH, 8000);
    p.setParameter(PLAYERPARAM_LOOP_START, 1000);  // after the empty window: moves it
    EXPECT_EQ(p.rollStart.get(), 1000.0);
    EXPECT_EQ(p.rollEnd.get(), 9000.0);
    p.setParameter(PLAYERPARAM_LOOP_END, 3000);
    p.setParameter(PLAYERPARAM_LOOP_START, 2000);  // still inside 1000..9000: kept
    EXPECT_EQ(p.rollStart.get(), 1000.0);
    p.setParameter(PLAYERPARAM_LOOP_END, 5000);
    EXPECT_EQ(p.rollStart.get(), 1000.0);
    p.setParameter(PLAYERPARAM_LOOP_START, 9500);  // past the window: moves it
    EXPECT_EQ(p.rollStart.get(), 9500.0);
    EXPECT_EQ(p.rollEnd.get(), 17500.0);
    p.setParameter(PLAYERPARAM_LOOP_START, 400);
    p.setParameter(PLAYERPARAM_LOOP_END, 900);  // ends before the window: it follows the start
    EXPECT_EQ(p.rollStart.get(), 400.0);
    EXPECT_EQ(p.rollEnd.get(), 8400.0);
}

// After a whole short song is analysed: the phrase-skip lists are computed
// on demand and read -1 past their (here empty) ends; a new stripe count or
// stripes-per-second value restarts both analysis passes.
TEST(PlayerModel, AnalysisResultsOfAShortSong) {
    Player::sml_separateLoadingThread = false;
    std::vector<int16_t> buffer;
    PlayerProbe p;
    p.setParameter(PLAYERPARAM_SPECTRUM, 1.0);
    loadFully(p, fixtures().shortStereo, buffer);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_SKIP_START, 0), -2.0) << "analysis still running";
    while (p.getParameter(PLAYERPARAM_REPLAYGAIN_DONE) < 0.5 || p.waveformPosition.load() < 441000)
        p.getParameter(PLAYERPARAM_LOAD_NOW);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_SKIP_END, 0), -2.0) << "end list before the start list made them";
    EXPECT_EQ(p.getParameter(PLAYERPARAM_SKIP_START, 0), -1.0) << "10 s is shorter than the 3-minute target";
    EXPECT_EQ(p.getParameter(PLAYERPARAM_SKIP_END, 0), -1.0);
    // The title gain is that of the reference analysis in metaflac.
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", "-o", dir.file("d.flac"), fixtures().shortStereo}));
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--add-replay-gain", dir.file("d.flac")}));
    vxtest::RunResult tag = vxtest::run({"metaflac", "--show-tag=REPLAYGAIN_TRACK_GAIN", dir.file("d.flac")});
    size_t eq = tag.out.find('=');
    ASSERT_NE(eq, std::string::npos) << tag.out;
    EXPECT_NEAR(p.getParameter(PLAYERPARAM_REPLAYGAIN), std::atof(tag.out.c_str() + eq + 1), 0.01);
    EXPECT_GT(p.getParameter(PLAYERPARAM_MAX_PEAK), 15000.0);
    EXPECT_GT(p.getParameter(PLAYERPARAM_STRIPE, 150), 0.0);
    EXPECT_EQ(p.getWaveFormPos(), 441000.0);
    p.setParameter(PLAYERPARAM_DETAILED_PER_SECOND, 50);
    EXPECT_EQ(p.getWaveFormPos(), 0.0);
    EXPECT_EQ(p.waveformPosition.load(), 0u);
}

// A song shorter than one 50 ms ReplayGain window finishes its analysis
// with no gain: it reads 0 dB, not the analysis' "not enough samples" value.
TEST(PlayerModel, SongShorterThanAGainWindowHasNoGain) {
    Player::sml_separateLoadingThread = false;
    vxtest::TempDir dir;
    writeWav(dir.file("blip.wav"), 44100, 2, std::vector<int16_t>(2 * 1000, 8000));
    std::vector<int16_t> buffer;
    PlayerProbe p;
    ASSERT_GT(loadFully(p, dir.file("blip.wav"), buffer), 0.0);
    for (int i = 0; i < 1000 && p.getParameter(PLAYERPARAM_REPLAYGAIN_DONE) < 0.5; ++i)
        p.getParameter(PLAYERPARAM_LOAD_NOW);
    ASSERT_EQ(p.getParameter(PLAYERPARAM_REPLAYGAIN_DONE), 1.0);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_REPLAYGAIN), 0.0);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_REPLAYGAIN), 0.0) << "cached value";
}

TEST(PlayerModel, InitResults) {
    Player::sml_separateLoadingThread = false;
    Fixtures& f = fixtures();
    struct Case { const char* what; std::string path; bool forceMono; double bytes; double monoSource; } cases[] = {
        {"mono file", f.mono, false, 2.0 * 44100, 1.0},
        {"stereo file", f.stereo, false, 4.0 * 88200, 0.0},
        {"stereo file forced mono", f.stereo, true, 2.0 * 88200, 0.0},
        {"no path", "", false, 4.0, 0.0},
    };
    for (const Case& c : cases) {
        Player p;
        p.setParameter(PLAYERPARAM_FORCE_MONO, c.forceMono ? 1.0 : 0.0);
        EXPECT_DOUBLE_EQ(p.init(c.path, 13, 0, 0), c.bytes) << c.what;
        EXPECT_EQ(p.getParameter(PLAYERPARAM_MONO_SOURCE), c.monoSource) << c.what;
    }
    Player p;
    EXPECT_LT(p.init(f.dir.file("missing.wav"), 13, 0, 0), 0.0);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LENGTH), 1.0);
    float l = 1, r = 1;
    p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    p.process(&l, &r);
    EXPECT_EQ(l, 0.0f);
}

// A forced-mono stereo file keeps the left channel only.
TEST(PlayerModel, ForcedMonoKeepsLeftChannel) {
    Player::sml_separateLoadingThread = false;
    vxtest::TempDir dir;
    std::vector<int16_t> pcm(2000);
    for (int i = 0; i < 1000; ++i) {
        pcm[2 * i] = static_cast<int16_t>(i);
        pcm[2 * i + 1] = static_cast<int16_t>(-i);
    }
    writeWav(dir.file("lr.wav"), 44100, 2, pcm);
    std::vector<int16_t> buffer;
    Player p;
    p.setParameter(PLAYERPARAM_FORCE_MONO, 1.0);
    ASSERT_EQ(loadFully(p, dir.file("lr.wav"), buffer), 2000.0);
    for (int i : {0, 1, 500, 999}) {
        EXPECT_EQ(p.getSample(i, 0), i);
        EXPECT_EQ(p.getSample(i, 1), i);
    }
    EXPECT_EQ(p.getSample(1000, 0), 0);
}

// A song that decodes to less than its announced length gets the decoded
// length (a FLAC file cut short: its header still announces every frame); one
// that decodes to nothing gets length 1.
TEST(PlayerModel, EarlyEndCorrectsLength) {
    Player::sml_separateLoadingThread = false;
    if (!vxtest::requireTool("flac")) return;
    vxtest::TempDir dir;
    writeWav(dir.file("full.wav"), 44100, 2, drums(88200, 120, 44100));
    ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", "--no-padding", "-o", dir.file("full.flac"), dir.file("full.wav")}));
    std::string bytes = vxtest::readFile(dir.file("full.flac"));
    // The end of the metadata blocks: after "fLaC", blocks of a 4-byte header
    // (last-block flag, type, 24-bit size) until the one flagged last.
    size_t metadataEnd = 4;
    for (bool last = false; !last && metadataEnd + 4 <= bytes.size();) {
        auto b = reinterpret_cast<const unsigned char*>(bytes.data() + metadataEnd);
        last = (b[0] & 0x80) != 0;
        metadataEnd += 4 + ((size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3]);
    }
    struct Case { const char* what; size_t keep; bool somethingDecoded; } cases[] = {
        {"cut at 60 %", bytes.size() * 6 / 10, true},
        {"metadata only", metadataEnd, false},
    };
    for (const Case& c : cases) {
        vxtest::writeFile(dir.file("cut.flac"), bytes.substr(0, c.keep));
        std::vector<int16_t> buffer;
        Player p;
        double need = loadFully(p, dir.file("cut.flac"), buffer);
        ASSERT_GT(need, 0) << c.what;
        EXPECT_EQ(need, 4.0 * 88200) << c.what << ": the header's length";
        double length = p.getParameter(PLAYERPARAM_LENGTH);
        EXPECT_EQ(p.getParameter(PLAYERPARAM_FULLY_LOADED), 1.0) << c.what;
        EXPECT_EQ(p.getParameter(PLAYERPARAM_LOADED), length) << c.what;
        if (c.somethingDecoded) {
            EXPECT_GT(length, 20000.0) << c.what;
            EXPECT_LT(length, 88200.0) << c.what;
        } else {
            EXPECT_EQ(length, 1.0) << c.what;
            EXPECT_EQ(p.getSample(0, 0), 0) << c.what;
        }
    }
}

// Mono and stereo songs alternate on one player while an audio thread keeps
// calling it: nothing reads or writes past a buffer (AddressSanitizer).
TEST(PlayerModel, ReopenWhileAudioThreadRuns) {
    Player::sml_separateLoadingThread = false;
    Fixtures& f = fixtures();
    std::unique_ptr<std::vector<int16_t>> held;  // outlives the player
    Player p;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float l, r, hp[2];
        while (!stop.load()) {
            for (int i = 0; i < 512; ++i) {
                p.process(&l, &r);
                p.playPointer.speed = -1000.0;
                p.processFromPlayPointer(&p.playPointer, hp, 2);
            }
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 12; ++round) {
        const std::string& path = round % 2 ? f.mono : f.stereo;
        double bytes = p.init(path, 13, 0, 0);
        ASSERT_GT(bytes, 0);
        auto fresh = std::make_unique<std::vector<int16_t>>(static_cast<size_t>(bytes / 2));
        p.updateBuffer(fresh->data(), static_cast<unsigned>(bytes));
        held = std::move(fresh);  // the old buffer goes only after the new one is adopted
        p.setParameter(PLAYERPARAM_PLAYING, 1.0);
        p.setParameter(PLAYERPARAM_SPEED, round % 3 == 0 ? -1.3 : 1.7);
        p.setParameter(PLAYERPARAM_KEYLOCK, round % 4 == 0 ? 1.0 : 0.0);
        for (int i = 0; i < 40; ++i) p.getParameter(PLAYERPARAM_LOAD_NOW);
        p.setParameter(PLAYERPARAM_POSITION, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    audio.join();
}

// A player opened again while its first song loads (init, updateBuffer, then
// within 0-5 ms init with another song, 0-5 ms later updateBuffer with a new
// buffer), with the audio thread running inline loading steps all along:
// init lets go of the old buffer at once (it is freed right away here, so
// AddressSanitizer sees any later write), nothing is decoded until the new
// buffer comes, and the new buffer ends up holding the whole second song,
// equal to ffmpeg's decoding of the file.
TEST(PlayerModel, ReinitWhileLoadingFillsTheNewBufferWhole) {
    for (const char* tool : {"flac", "ffmpeg"}) ASSERT_TRUE(vxtest::requireTool(tool));
    Player::sml_separateLoadingThread = false;
    vxtest::TempDir dir;
    const std::string songs[2] = {dir.file("a.flac"), dir.file("b.flac")};
    writeWav(dir.file("a.wav"), 44100, 2, drums(60000, 128, 44100));
    writeWav(dir.file("b.wav"), 44100, 2, sine(50000, 523, 44100, 12000, 2));
    std::vector<int16_t> decoded[2];
    for (int k = 0; k < 2; ++k) {
        const std::string wav = dir.file(k ? "b.wav" : "a.wav");
        ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", "-o", songs[k], wav}));
        const std::string raw = dir.file(k ? "b.raw" : "a.raw");
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-i", songs[k], "-f", "s16le", "-ac", "2", raw}));
        const std::vector<uint8_t> bytes = vxtest::readBytes(raw);
        decoded[k].resize(bytes.size() / 2);
        std::memcpy(decoded[k].data(), bytes.data(), decoded[k].size() * 2);
        ASSERT_GT(decoded[k].size(), 0u);
    }

    Player p;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float l, r;
        while (!stop.load()) {
            for (int i = 0; i < 256; ++i) p.process(&l, &r);
            std::this_thread::yield();
        }
    });
    int wrong = 0;
    for (int round = 0; round < 200 && wrong < 3; ++round) {
        const int first = round % 2, second = 1 - first;
        double bytes = p.init(songs[first], 13, 0, 0);
        ASSERT_GT(bytes, 0);
        auto old = std::make_unique<std::vector<int16_t>>(static_cast<size_t>(bytes / 2));
        p.updateBuffer(old->data(), static_cast<unsigned>(bytes));
        p.setParameter(PLAYERPARAM_PLAYING, 1.0);
        std::this_thread::sleep_for(std::chrono::microseconds(1000 * (round % 6)));
        bytes = p.init(songs[second], 13, 0, 0);
        old.reset();  // let go at once: init no longer holds it
        ASSERT_EQ(bytes, 2.0 * decoded[second].size());
        std::this_thread::sleep_for(std::chrono::microseconds(1000 * ((round / 6) % 6)));
        std::vector<int16_t> buffer(static_cast<size_t>(bytes / 2), 0x5555);
        p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
        const auto t0 = std::chrono::steady_clock::now();
        while (p.getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5) {
            ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "round " << round;
            p.getParameter(PLAYERPARAM_LOAD_NOW);
            std::this_thread::yield();
        }
        if (buffer != decoded[second]) {
            ++wrong;
            size_t at = 0;
            while (at < buffer.size() && buffer[at] == decoded[second][at]) ++at;
            ADD_FAILURE() << "round " << round << ": the buffer differs from the decoded song from sample " << at;
        }
        // The buffer goes before the next init: the player must not hold it.
        p.init("", 13, 0, 0);
    }
    stop = true;
    audio.join();
}

// Every live player is served by the loading thread alone: 24 players (more
// than any fixed table of 16) each load their song completely, equal to the
// samples written, without a single call of their own.
TEST(PlayerModel, LoadingThreadServesEveryLivePlayer) {
    Player::sml_separateLoadingThread = true;
    vxtest::TempDir dir;
    constexpr int kPlayers = 24;
    std::vector<std::vector<int16_t>> pcm(kPlayers);
    std::vector<std::vector<int16_t>> buffers(kPlayers);
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < kPlayers; ++i) players.push_back(std::make_unique<Player>());
    for (int i = 0; i < kPlayers; ++i) {
        pcm[i] = sine(20000 + 1000 * i, 200 + 50 * i, 44100, 9000, 2);
        const std::string path = dir.file("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(writeWav(path, 44100, 2, pcm[i]));
        double bytes = players[i]->init(path, 13, 0, 0);
        ASSERT_EQ(bytes, 2.0 * pcm[i].size());
        buffers[i].assign(pcm[i].size(), 0);
        players[i]->updateBuffer(buffers[i].data(), static_cast<unsigned>(bytes));
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPlayers; ++i) {
        while (players[i]->getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5 &&
               std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(players[i]->getParameter(PLAYERPARAM_FULLY_LOADED), 1.0) << "player " << i;
        EXPECT_TRUE(buffers[i] == pcm[i]) << "player " << i;
    }
    players.clear();
    Player::sml_separateLoadingThread = false;
    trackLoading_Stop();
}

// The slot table grows with the players: a player past the sixteenth is a
// player like any other, and a freed slot is taken by the next new player.
TEST(PlayerModel, EveryPlayerHasASlot) {
    Player::sml_separateLoadingThread = false;
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 20; ++i) players.push_back(std::make_unique<Player>());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(trackLoading_slotOf(players[i].get()), i);
    EXPECT_EQ(trackLoading_slotCount(), 20);

    players.erase(players.begin() + 3);
    EXPECT_EQ(trackLoading_slotOf(nullptr), 3);
    Player newcomer;
    EXPECT_EQ(trackLoading_slotOf(&newcomer), 3);
    players.clear();
    EXPECT_EQ(trackLoading_slotCount(), 4) << "the table shrinks to its last taken slot";
}

TEST(PlayerModel, LoadingThreadStartStop) {
    Player::sml_separateLoadingThread = false;
    trackLoading_Stop();
    EXPECT_FALSE(trackLoading_Stop()) << "stopping with no thread does nothing";
    {
        Player p;
        EXPECT_EQ(trackLoading_ThreadHandle.load(), nullptr);
        p.setParameter(PLAYERPARAM_SEPARATE_LOADING, 1.0);
        EXPECT_NE(trackLoading_ThreadHandle.load(), nullptr);
        EXPECT_FALSE(trackLoading_Start()) << "already running";
        p.setParameter(PLAYERPARAM_SEPARATE_LOADING, 0.0);
        EXPECT_EQ(trackLoading_ThreadHandle.load(), nullptr);
        p.setParameter(PLAYERPARAM_SEPARATE_LOADING, 1.0);
    }
    // The last player's end leaves no thread behind.
    EXPECT_EQ(trackLoading_ThreadHandle.load(), nullptr);
    Player::sml_separateLoadingThread = false;
}
