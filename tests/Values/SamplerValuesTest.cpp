// The sampler slot values and the recording values of the skin, driven
// through the real skin command layer onto the real application object, its
// sampler, decks and recorder: the slot buttons and controls, taking samples
// from decks, the sample-set menu and question, a slot heard through the
// null sound device, and recordings read back with soxi and ffprobe.
#include "SpeedLoopValuesTestUtil.h"

#include "ID3v2Tag.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "Recorder.h"
#include "Sampler.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "VellmixAudioDevice.h"
#include "WavFile.h"
#include "modTools.h"

#include <cmath>
#include <thread>

using namespace skinvalues;
using vellmixtest::gNow;
using vellmixtest::testClock;

namespace {

enum { kRecord = 160, kSampler = 161, kCC = 162, kText = 163 };

class SamplerValuesTest : public RealDeckValuesFixture {
protected:
    void SetUp() override {
        SetUpWith({"sampler", "samplercc", "samplertext", "record_quick", "record_record", "record_stop"});
        addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
        sampler = app->sampler;
        ASSERT_NE(sampler, nullptr);
    }
    void TearDown() override {
        if (app) app->stopRecording();
        for (VellmixPlayer* d : app->decks) d->tag = nullptr;
        RealDeckValuesFixture::TearDown();
    }

    bool flag(int value, const std::string& s, int player = 0) { return ui->getValueBool(value, &s, player, nullptr); }
    double number(int value, const std::string& s, int player = 0) { return ui->getValueDbl(value, &s, player); }
    std::string text(int value, const std::string& s, int player = 0) { return ui->getValueStr(value, &s, player); }
    double param(int slot, int id) { return sampler->getSampleParam(slot, id, 0); }
    // A press and release of the button for `value` in window instance `player`.
    void clickAs(const std::string& value, const std::string& specifier, int player) {
        SkinObject* o = main->getObject(value);
        ASSERT_NE(o, nullptr) << value;
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, true);
    }
    std::vector<std::string> popupColumn(const char* column) {
        std::vector<std::string> out;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) {
            const std::string* t = list->getRow(unsigned(i))->getColumnByName(column);
            out.push_back(t ? *t : std::string("?"));
        }
        return out;
    }
    // A deck's tag naming its song, artist and title.
    CID3v2Tag* tagDeck(int index, const std::string& path, const std::string& artist, const std::string& title) {
        auto* t = new CID3v2Tag();
        t->path = path;
        t->setFrame("TPE1", &artist);
        t->setFrame("TIT2", &title);
        tags.emplace_back(t);
        app->decks[index]->tag = t;
        return t;
    }
    std::string setsFolder() { return app->supportFolder + "/samplesets"; }
    // Runs the application's mixing on a null device for `frames` frames at
    // 48 kHz, as fast as it goes, writing what it plays to `out`.
    void render(long long frames, const std::string& out) {
        NullAudio::reset();
        NullAudioDevice device;
        device.name = "Sampler Output";
        device.rate = 48000;
        device.periodFrames = 512;
        device.pace = 0.0;
        device.stopAfterFrames = frames;
        device.writeWav = out;
        AudioDeviceId id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = int(id);
        app->OUTPUTDEVICE[1] = int(id);
        setExactTimeSource(nullptr);
        app->initAudio();
        ASSERT_TRUE(!app->devices.empty() && app->devices[0]->isConnected());
        const bool written = NullAudio::waitFrames(id, frames, 60000);
        app->destroyAudio(true);
        setExactTimeSource(testClock);
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
        ASSERT_TRUE(written);
    }

    Sampler* sampler = nullptr;
    std::vector<std::unique_ptr<CID3v2Tag>> tags;
};

}  // namespace

TEST_F(SamplerValuesTest, SlotButtonsPlayStopLoopAndBlinkWhileLooping) {
    sampler->createSample(0, 48000, 48000);
    EXPECT_TRUE(flag(kSampler, "loaded"));
    EXPECT_FALSE(flag(kSampler, "loaded", 1)) << "an empty slot";

    clickAs("sampler", "play", 0);
    EXPECT_TRUE(flag(kSampler, "play"));
    clickAs("sampler", "play", 0);
    EXPECT_FALSE(flag(kSampler, "play"));
    sampler->setSampleParam(0, PLAYERPARAM_POSITION, 1000);
    clickAs("sampler", "playfromstart", 0);
    EXPECT_TRUE(flag(kSampler, "playfromstart"));
    clickAs("sampler", "stop", 0);
    EXPECT_FALSE(flag(kSampler, "play"));
    EXPECT_EQ(0.0, param(0, PLAYERPARAM_POSITION));
    clickAs("sampler", "play", 1);
    EXPECT_FALSE(flag(kSampler, "play", 1)) << "a slot without a player does not play";

    clickAs("sampler", "loop_sample", 0);
    ASSERT_TRUE(flag(kSampler, "loop_sample"));
    // On 500 ms, off 200 ms of each 700 ms.
    const struct { double now; bool on; } blink[] = {
        {7000, true}, {7499.9, true}, {7500, false}, {7699, false}, {7700, true}, {8199, true}, {8200, false},
    };
    for (const auto& b : blink) {
        gNow = b.now;
        EXPECT_EQ(b.on, flag(kSampler, "loaded")) << b.now;
    }

    // The cue switch takes deck 0's last cue volume.
    deck->lastVolumeCue = 0.6;
    clickAs("sampler", "volume_cue", 2);
    EXPECT_DOUBLE_EQ(0.6, sampler->getCueVolume(2));
    EXPECT_TRUE(flag(kSampler, "volume_cue", 2));
    clickAs("sampler", "volume_cue", 2);
    EXPECT_EQ(0.0, sampler->getCueVolume(2));
}

TEST_F(SamplerValuesTest, SamplesAreTakenFromTheDeckOfTheObject) {
    const std::string song = dir.file("song.wav");
    makeTone(song, 440, 0.3, 4);
    putSongOnDeck(deck, song, &buffer);
    deck->player->setParameter(PLAYERPARAM_LOOP_START, 0);
    deck->player->setParameter(PLAYERPARAM_LOOP_END, 24000);
    deck->player->setParameter(PLAYERPARAM_LOOP_ON, 1);

    clickAs("sampler", "createfromloop:12", 5);
    EXPECT_EQ(nullptr, sampler->getPlayer(2)) << "player 5 is no deck";
    clickAs("sampler", "createfromloop:12", 0);
    ASSERT_NE(nullptr, sampler->getPlayer(2));
    EXPECT_NEAR(24000, param(2, PLAYERPARAM_LENGTH), 1);

    // Deck 1 has no track: nothing is taken.
    clickAs("sampler", "createfromdeck:3", 1);
    EXPECT_EQ(nullptr, sampler->getPlayer(3));
    EXPECT_EQ("", text(kText, "trackinfo", 3));

    tagDeck(0, song, "Ann Artist", "Some Title");
    clickAs("sampler", "createfromdeck:3", 0);
    ASSERT_NE(nullptr, sampler->getPlayer(3));
    EXPECT_EQ(song, sampler->getSampleData(3).sourceName);
    EXPECT_EQ("Ann Artist - Some Title", text(kText, "trackinfo", 3));
    EXPECT_EQ("Some Title", text(kText, "title", 3));
    EXPECT_EQ("", text(kText, "", 3));
}

TEST_F(SamplerValuesTest, ContinuousControlsBoundsResetsAndTexts) {
    sampler->createSample(0, 48000, 48000);
    sampler->createSample(6, 48000, 48000);
    // Table: specifier, value set, lower and upper bound.
    const struct { const char* spec; double v, lower, upper; } rows[] = {
        {"volume", 0.3, 0, 1},     {"volume_cue", 0.4, 0, 1},    {"eq_low", -0.5, -1, 1},
        {"eq_mid", 0.5, -1, 1},    {"eq_high", -0.25, -1, 1},    {"outputchannel", 3, 0, 3},
        {"outputtoplayer", 2, -1, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.spec);
        const std::string s = r.spec;
        ui->setValueDbl(kCC, &s, 0, r.v);
        EXPECT_DOUBLE_EQ(r.v, number(kCC, s));
        EXPECT_EQ(r.lower, ui->getValueDblMin(kCC, &s, 0));
        EXPECT_EQ(r.upper, ui->getValueDblMax(kCC, &s, 0));
    }
    EXPECT_EQ(2, sampler->getOutputToPlayer(0));
    const std::string eqMid = "eq_mid", volume = "volume", pitch = "pitch";
    ui->resetValue(kCC, &eqMid, 0);
    EXPECT_NEAR(0.0, sampler->getEQParam(0, 1), 1e-9);
    ui->resetValue(kCC, &volume, 0);
    EXPECT_NEAR(1.0, sampler->getMainVolume(0), 1e-9);

    // The pitch: text and bounds; slot 6 takes deck 2's range.
    app->decks[0]->pitchRange = 8;
    app->decks[2]->pitchRange = 50;
    ui->setValueDbl(kCC, &pitch, 0, 1.035);
    EXPECT_NEAR(1.035, param(0, PLAYERPARAM_SPEED), 1e-6);
    EXPECT_EQ("3.50%", text(kCC, pitch));
    EXPECT_NEAR(0.92, ui->getValueDblMin(kCC, &pitch, 0), 1e-9);
    EXPECT_NEAR(0.5, ui->getValueDblMin(kCC, &pitch, 6), 1e-9);
    EXPECT_NEAR(1.5, ui->getValueDblMax(kCC, &pitch, 6), 1e-9);
    ui->resetValue(kCC, &pitch, 0);
    EXPECT_NEAR(1.0, param(0, PLAYERPARAM_SPEED), 1e-6);

    clickAs("sampler", "outputchannel:02", 4);
    EXPECT_EQ(2, sampler->getOutputChannel(4));
    clickAs("sampler", "outputchannel", 4);
    EXPECT_EQ((std::vector<std::string>{"outputchannel:00", "outputchannel:01", "outputchannel:02",
                                        "outputchannel:03"}),
              popupColumn("ValueSpecifier"));
}

TEST_F(SamplerValuesTest, MatchMenuListsPlayingDecksAndLongSlotsAndMatchesTempo) {
    const std::string song = dir.file("song.wav");
    makeTone(song, 440, 0.3, 4);
    VellmixPlayer* second = app->decks[1];
    std::vector<int16_t> secondBuffer;
    putSongOnDeck(second, song, &secondBuffer);
    second->bpm = 120;
    second->bpmConfidence = 200;
    second->player->setParameter(PLAYERPARAM_PLAYING, 1);
    putSongOnDeck(deck, song, &buffer);  // deck 0 stopped
    sampler->createSample(0, 48000, 48000);
    sampler->createSample(1, 100, 48000);  // too short to match
    sampler->createSample(5, 101, 48000);

    clickAs("sampler", "match", 0);
    EXPECT_EQ((std::vector<std::string>{"match:01", "match:S00", "match:S05"}), popupColumn("ValueSpecifier"));
    const std::vector<std::string> captions = popupColumn("Text");
    ASSERT_FALSE(captions.empty());
    EXPECT_EQ("Match to player #2 (120 bpm)", captions[0]);

    // Without a detected tempo of its own the slot keeps its speed.
    clickAs("sampler", "match:01", 0);
    EXPECT_NEAR(1.0, param(0, PLAYERPARAM_SPEED), 1e-9);
    second->player = nullptr;  // the deck still owns its player
}

TEST_F(SamplerValuesTest, SampleSetMenuQuestionAndSavedFolders) {
    ASSERT_TRUE(makeDirectory(app->supportFolder) || DirExist(app->supportFolder));
    ASSERT_TRUE(makeDirectory(setsFolder()));
    for (const char* name : {"Alpha", "club", "Zulu"}) ASSERT_TRUE(makeDirectory(setsFolder() + "/" + name));
    app->SAMPLESET = setsFolder() + "/CLUB";

    clickAs("sampler", "loadsampleset", 0);
    EXPECT_EQ((std::vector<std::string>{"loadsampleset:Alpha", "loadsampleset:Zulu", "loadsampleset:club"}),
              popupColumn("ValueSpecifier"));
    SkinListBox* list = ui->popupList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(3, list->getNbItems());
    EXPECT_EQ(2, list->boldItem) << "the current set in any letter case";

    sampler->createSample(0, 48000, 48000);
    sampler->createSample(4, 48000, 48000);
    clickAs("sampler", "savesampleset", 0);
    tSkinDialogRequest ask;
    ASSERT_TRUE(ui->takeDialogRequest(&ask));
    EXPECT_EQ(1, ask.kind);
    EXPECT_EQ("Enter name of the sampleset", ask.message);
    EXPECT_EQ("CLUB", ask.defaultValue);
    ui->handleInputBox("Club");
    EXPECT_TRUE(FileExist(setsFolder() + "/Club/1.ini"));
    EXPECT_TRUE(FileExist(setsFolder() + "/Club/5.ini"));
    EXPECT_FALSE(FileExist(setsFolder() + "/Club/2.ini"));
    EXPECT_EQ(setsFolder() + "/Club", app->SAMPLESET);

    // A folder outside the sets, and a name that climbs out, are refused:
    // saving would delete the slot files of every empty slot there.
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(makeDirectory(outside));
    sampler->closeSample(0);
    for (const std::string& target : {outside, setsFolder() + "/../x", setsFolder() + "/", std::string("x")}) {
        SCOPED_TRACE(target);
        clickAs("sampler", "savesampleset:" + target, 0);
        EXPECT_EQ(setsFolder() + "/Club", app->SAMPLESET);
    }
    EXPECT_FALSE(FileExist(outside + "/5.ini"));
    EXPECT_FALSE(DirExist(app->supportFolder + "/x"));
    EXPECT_TRUE(FileExist(setsFolder() + "/Club/1.ini"));
}

// The recording texts with and without a recorder; the save panel; a path
// that records and the next release that stops; an existing file is asked
// about unless the click answers a dialog.
TEST_F(SamplerValuesTest, RecordButtonTextsPanelAndOverwriteQuestion) {
    for (const char* s : {"filename", "time", "size", "", "other"}) EXPECT_EQ("Idle", text(kRecord, s)) << s;
    EXPECT_EQ("Idle", text(kRecord, "recording"));
    EXPECT_EQ("Start recording...", text(kRecord, "start"));
    EXPECT_EQ(0.0, number(kRecord, "vu"));
    EXPECT_FALSE(flag(kRecord, ""));

    clickAs("record_quick", "", 0);
    tSkinDialogRequest panel;
    ASSERT_TRUE(ui->takeDialogRequest(&panel));
    EXPECT_EQ(2, panel.kind);
    EXPECT_EQ("Select name for new mix", panel.message);
    EXPECT_EQ("default.aif", panel.defaultValue);
    EXPECT_EQ("AIFF files (*.aif)|*.aif|MP3 Files (*.mp3)|*.mp3|Wave files (*.wav)|*.wav|Ogg files (*.ogg)|*.ogg|"
              "FLAC files (*.flac)|*.flac",
              panel.fileTypes);
    EXPECT_EQ(kRecord, panel.value);
    EXPECT_EQ("%value%", panel.specifier);

    // The panel's answer records at once, even over an existing file.
    const std::string mix = dir.file("mix.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", mix, "trim", "0", "0.1"}));
    ui->handleInputBox(mix);
    ASSERT_TRUE(app->isRecording());
    EXPECT_FALSE(ui->takeDialogRequest(&panel));
    EXPECT_TRUE(flag(kRecord, ""));
    EXPECT_EQ("Waiting...", text(kRecord, "recording"));
    EXPECT_EQ("Waiting for sound...", text(kRecord, ""));
    EXPECT_EQ("Stop recording", text(kRecord, "start"));
    EXPECT_EQ("mix.wav", text(kRecord, "filename"));
    Recorder* r = app->getRecorder();
    std::vector<float> block(2 * 48000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(16384 * std::sin(double(i / 2) * 0.05) + 100);  // never silent: nothing is skipped
    r->processInterleaved(block.data(), 48000);
    for (int i = 0; i < 2000 && r->getParameter(4) < 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ("Recording", text(kRecord, "recording"));
    EXPECT_EQ("00:01", text(kRecord, "time"));
    EXPECT_EQ(strFromSize(int64_t(r->getParameter(5)), 1), text(kRecord, "size"));
    EXPECT_GT(number(kRecord, "vu"), 0.0);
    EXPECT_LT(number(kRecord, "vu"), 1.0);
    clickAs("record_stop", "", 0);
    EXPECT_FALSE(app->isRecording()) << "a release while recording stops without asking";
    EXPECT_FALSE(ui->takeDialogRequest(&panel));

    // A button naming an existing file asks first; yes records.
    clickAs("record_record", mix, 0);
    EXPECT_FALSE(app->isRecording());
    tSkinDialogRequest question;
    ASSERT_TRUE(ui->takeDialogRequest(&question));
    EXPECT_EQ(0, question.kind);
    EXPECT_EQ(mix, question.specifier);
    ui->handleInputBox("yes");
    EXPECT_TRUE(app->isRecording());
    clickAs("record_record", mix, 0);
    EXPECT_FALSE(app->isRecording());
}

// Each ending records in its format, read back with soxi and ffprobe, and
// as long as what was recorded.
TEST_F(SamplerValuesTest, RecordingsReadBackInTheirFormatAndLength) {
    ASSERT_TRUE(vxtest::requireTool("soxi"));
    ASSERT_TRUE(vxtest::requireTool("ffprobe"));
    const struct { const char* name; const char* codec; } cases[] = {
        {"a.aif", "pcm_s16be"}, {"a.wav", "pcm_s16le"}, {"a.flac", "flac"}, {"a.ogg", "vorbis"}, {"a.mp3", "mp3"},
    };
    std::vector<float> block(2 * 4800);
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(16384 * std::sin(double(i / 2) * 0.05) + 100);  // never silent: nothing is skipped
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        clickAs("record_quick", path, 0);
        Recorder* r = app->getRecorder();
        ASSERT_NE(r, nullptr);
        for (int i = 0; i < 30; ++i) r->processInterleaved(block.data(), 4800);  // 3 s at 48 kHz
        for (int i = 0; i < 2000 && r->getParameter(4) < 3000 - 1e-6; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double recordedMs = r->getParameter(4);
        EXPECT_NEAR(3000, recordedMs, 1);
        clickAs("record_quick", path, 0);
        ASSERT_FALSE(app->isRecording());
        const vxtest::RunResult probe = vxtest::run(
            {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
        EXPECT_EQ(std::string(c.codec) + "\n", probe.out) << probe.err;
        const vxtest::RunResult soxi = vxtest::run({"soxi", "-D", path});
        EXPECT_NEAR(recordedMs / 1000.0, strToDbl(soxi.out), 0.05) << soxi.out << soxi.err;
    }
}

// A slot's sample heard: "play" on slot 0 makes the null device write the
// sox-made sample at the slot's volume.
TEST_F(SamplerValuesTest, PlayedSlotIsHeardOnTheNullDevice) {
    NullAudio::reset();
    const std::string sample = dir.file("sample.wav"), out = dir.file("out.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", sample, "synth", "3", "sine",
                               "300-2000", "vol", "0.4"}));
    sampler->loadSample(0, sample);
    for (int i = 0; i < 400 && param(0, PLAYERPARAM_LENGTH) < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(param(0, PLAYERPARAM_LENGTH), 1);
    const std::string volume = "volume";
    ui->setValueDbl(kCC, &volume, 0, 1.0);
    clickAs("sampler", "play", 0);
    ASSERT_TRUE(flag(kSampler, "play"));

    ASSERT_NO_FATAL_FAILURE(render(96000, out));

    WavData heard, source;
    ASSERT_TRUE(readWavFile(out, &heard));
    ASSERT_TRUE(readWavFile(sample, &source));
    // The best normalised cross-correlation of the left channels over the
    // first 2 s, at any lag up to 0.5 s.
    const size_t n = 48000, step = 1;
    double best = 0;
    for (size_t lag = 0; lag < 24000; lag += step) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 4800; i < 4800 + n; ++i) {
            const double x = heard.samples[(i + lag) * size_t(heard.channels)];
            const double y = source.samples[i * size_t(source.channels)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
        if (best > 0.999) break;
    }
    EXPECT_GT(best, 0.99);
}

// A tempo match against another slot sets the speed to the other slot's
// tempo over the slot's own, both as the slots' own detectors hear them
// (a loaded slot analyses its sample as a deck does its song; click tracks
// of 120 and 96 BPM made by sox).
TEST_F(SamplerValuesTest, TempoMatchToASlotSetsTheSpeedRatio) {
    const std::string click = dir.file("click.wav"), fast = dir.file("fast.wav"), slow = dir.file("slow.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", click, "synth", "0.03", "sine",
                               "1000", "fade", "0", "0.03", "0.02", "vol", "0.8"}));
    ASSERT_TRUE(vxtest::runOk({"sox", click, fast, "pad", "0", "0.47", "repeat", "59"}));  // 0.5 s beats
    ASSERT_TRUE(vxtest::runOk({"sox", click, slow, "pad", "0", "0.595", "repeat", "49"})); // 0.625 s beats
    sampler->loadSample(0, fast);
    sampler->loadSample(1, slow);
    for (int slot : {0, 1}) {
        for (int i = 0; i < 400 && param(slot, PLAYERPARAM_LENGTH) < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clickAs("sampler", "play", slot);
    }
    ASSERT_NO_FATAL_FAILURE(render(48000 * 25, dir.file("out.wav")));
    const double own = sampler->getBPMParam(0, 0), other = sampler->getBPMParam(1, 0);
    std::printf("detected: slot 1 %.2f bpm, slot 2 %.2f bpm\n", own, other);
    ASSERT_GT(own, 10.0);
    ASSERT_GT(other, 10.0);
    clickAs("sampler", "match:S01", 0);
    EXPECT_NEAR(other / own, param(0, PLAYERPARAM_SPEED), 1e-6);
    EXPECT_NEAR(0.8, param(0, PLAYERPARAM_SPEED), 0.02);
}
