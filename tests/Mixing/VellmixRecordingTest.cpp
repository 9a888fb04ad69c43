// Recording control and now-playing of the application object: the names
// that choose format, quality and channels (read back with ffprobe), the
// status texts, the CUE sheet (read by cueprint and cuebreakpoints) and a
// broadcast against a private icecast2. The recorder is fed directly, as
// the master device's mixing pass feeds it.
#include "DesktopDoubles.h"
#include "ID3v2Tag.h"
#include "IcecastServer.h"
#include "Player.h"
#include "Recorder.h"
#include "VellmixPlayer.h"
#include "VellmixTestUtil.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include <sys/mount.h>
#include <unistd.h>

using vellmixtest::gNow;
using vellmixtest::HomeFixture;

namespace {

// A player that only keeps its play state.
class FakePlayer : public Player {
public:
    void setParameter(int id, double value, double = 0.0) override {
        if (id == 0)
            playing = value > 0.5;
    }
    double getParameter(int id, int = 0) override { return id == 0 && playing ? 1.0 : 0.0; }
    bool playing = false;
};

class RecordingTest : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        app = new Vellmix();
    }
    void TearDown() override {
        delete app;
        HomeFixture::TearDown();
    }
    // Feeds frames of a tone with `channels` values each, as the mixing
    // pass does, and waits until the record thread has taken them.
    void feed(int frames, int channels = 2) {
        Recorder* r = app->getRecorder();
        ASSERT_NE(r, nullptr);
        const double before = r->getParameter(4);
        std::vector<float> block(static_cast<size_t>(channels) * 1000);
        for (int done = 0; done < frames;) {
            const int n = std::min(1000, frames - done);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    block[static_cast<size_t>(i * channels + c)] =
                        static_cast<float>(8000 * std::sin((done + i) * 0.05 * (c + 1)) + 100);
            r->processInterleaved(block.data(), n);
            done += n;
            // The ring holds 10 s of stereo at 48 kHz: let it drain now and then.
            if (done % 200000 == 0)
                drained(r, before + done * 1000.0 / app->getSamplerate());
        }
        drained(r, before + frames * 1000.0 / app->getSamplerate());
    }
    static void drained(Recorder* r, double ms) {
        ASSERT_TRUE(nettest::waitFor([&] { return r->getParameter(4) >= ms - 1e-6; }, 20)) << r->getParameter(4);
    }
    // A deck's tag: its song file, artist and title.
    CID3v2Tag* song(const std::string& path, const std::string& artist, const std::string& title) {
        auto* t = new CID3v2Tag();
        t->path = path;
        t->setFrame("TPE1", &artist);
        t->setFrame("TIT2", &title);
        tags.emplace_back(t);
        return t;
    }

    // A deck playing (or not) the song of `tag` at a channel-0 volume.
    void deck(int index, CID3v2Tag* tag, bool playing, double volume) {
        auto* p = new FakePlayer();
        p->playing = playing;
        VellmixPlayer* d = app->decks[index];
        delete d->memoryPlayer;
        d->memoryPlayer = p;   // the deck owns it
        d->player = p;
        d->tag = tag;
        d->setVolume(volume, 0);
    }

    vxtest::DesktopDoubles desktop;
    Vellmix* app = nullptr;
    std::vector<std::unique_ptr<CID3v2Tag>> tags;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

TEST_F(RecordingTest, TheNameChoosesFormatQualityAndChannels) {
    ASSERT_TRUE(vxtest::requireTool("ffprobe"));
    struct Case {
        const char* name;
        int format, channels;
        const char* probe;   // codec_name,sample_rate,channels,bit_rate as ffprobe prints them
    };
    const Case cases[] = {
        {"mix.MP3", Recorder::FORMAT_MP3, 2, "mp3,48000,2,192000"},
        {"mix.m4a", Recorder::FORMAT_MP3, 2, "mp3,48000,2,160000"},
        {"mix.wave", Recorder::FORMAT_WAV, 2, "pcm_s16le,48000,2,1536000"},
        {"mix.aiff", Recorder::FORMAT_AIFF, 2, "pcm_s16be,48000,2,1536000"},
        {"mixflac", Recorder::FORMAT_FLAC, 2, "flac,48000,2,N/A"},
        {"4ch_mix.wav", Recorder::FORMAT_WAV, 4, "pcm_s16le,48000,4,3072000"},
        {"6CH_mix.WAV", Recorder::FORMAT_WAV, 6, "pcm_s16le,48000,6,4608000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        app->startRecording(path);
        Recorder* r = app->getRecorder();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getParameter(3), c.format);
        EXPECT_EQ(r->getParameter(6), c.channels);
        EXPECT_EQ(app->getRecordingStatus(), "Waiting for sound...");
        feed(24000, c.channels);
        app->stopRecording();
        EXPECT_EQ(app->getRecorder(), nullptr);
        const vxtest::RunResult probe = vxtest::run({"ffprobe", "-v", "error", "-show_entries",
                                                     "stream=codec_name,sample_rate,channels,bit_rate", "-of",
                                                     "csv=p=0", path});
        EXPECT_EQ(probe.out, std::string(c.probe) + "\n") << probe.err;
    }
    EXPECT_TRUE(desktop.alerts.asked.empty());

    // Fewer than four characters: ignored.
    app->startRecording("a.w");
    EXPECT_EQ(app->getRecorder(), nullptr);
}

// A recording that cannot start: nothing is kept or written, the status
// stays "Idle", and the notice names the file and why.
TEST_F(RecordingTest, ARecordingThatCannotStartSaysWhy) {
    makeDirectory(dir.file("a folder.wav"));
    struct Case {
        std::string name, why;
    };
    std::vector<Case> cases = {
        {dir.file("4ch_mix.mp3"), "this format records two channels only"},
        {dir.file("no such folder/mix.wav"), "No such file or directory"},
        {dir.file("a folder.wav"), "Is a directory"},
    };
    // A full drive: a small tmpfs filled up (mounting needs root, as CI runs).
    const std::string drive = dir.file("drive");
    makeDirectory(drive);
    bool mounted = false;
    if (geteuid() == 0 && mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64k") == 0) {
        mounted = true;
        FILE* f = std::fopen((drive + "/filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        for (const char* name : {"/mix.wav", "/mix.aiff"}) cases.push_back({drive + name, "No space left on device"});
    } else {
        std::printf("(the full drive's cases need root to mount a tmpfs: left out)\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->startRecording(c.name);
        EXPECT_EQ(app->getRecorder(), nullptr);
        EXPECT_EQ(app->getRecordingStatus(), "Idle");
        EXPECT_FALSE(isRegularFile(c.name));
        const auto notices = app->takeNotices();   // shown after the frame, and logged
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, "Recording not started");
        EXPECT_EQ(notices[0].second, "The recording file " + c.name + " could not be written (" + c.why + ").");
    }
    if (mounted) {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(drive)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"filler"}) << "a failed start left a file";
        umount2(drive.c_str(), MNT_DETACH);
    }
}

TEST_F(RecordingTest, StatusTexts) {
    EXPECT_EQ(app->getRecordingStatus(), "Idle");
    app->samplerate = 1000.0;
    app->startRecording(dir.file("status.wav"));
    EXPECT_EQ(app->getRecordingStatus(), "Waiting for sound...");
    feed(187500);
    EXPECT_EQ(app->getRecordingStatus(), "Recording 03:07.5");
    app->stopRecording();
    EXPECT_EQ(app->getRecordingStatus(), "Idle");
    EXPECT_EQ(Vellmix::recordingStatusText(Recorder::FORMAT_BROADCAST, false, 3723000.0), "Broadcasting 01:02:03");
    EXPECT_EQ(Vellmix::recordingStatusText(Recorder::FORMAT_WAV, false, 187500.0), "Recording 03:07.5");
}

TEST_F(RecordingTest, TheCueSheetHasOneTrackPerNewSong) {
    ASSERT_TRUE(vxtest::requireTool("cueprint") && vxtest::requireTool("cuebreakpoints"));
    app->samplerate = 100.0;   // 100 frames a second: long recordings stay small
    const std::string path = dir.file("live set.wav");
    EXPECT_EQ(Vellmix::getCueSheetPath(path), dir.file("live set.cue"));
    EXPECT_EQ(Vellmix::getCueSheetPath("/m/mix.flac"), "/m/mix.cue");
    EXPECT_EQ(Vellmix::getCueSheetPath("/m/mix.mp3"), "/m/mix.cue");
    CID3v2Tag* a = song("/music/a.mp3", "Artist A", "Title %d %s");
    CID3v2Tag* b = song("/music/b.mp3", "Artist B", "Title B");
    CID3v2Tag* c = song("/music/c.mp3", "Artist C", "Title C");

    app->startRecording(path);
    feed(6000);   // a minute in: the first track still starts at 00:00:00
    // The header's title is the local date and time (to the minute) as
    // date(1) writes it at the moment the sheet is made.
    const std::string before = vxtest::run({"date", "+%Y-%m-%d %H:%M"}).out;
    app->updateNowPlaying(a);
    const std::string after = vxtest::run({"date", "+%Y-%m-%d %H:%M"}).out;
    app->updateNowPlaying(a);   // the same song again: no track
    feed(12570 - 6000);         // 125.7 s
    app->updateNowPlaying(b);
    feed(1000);
    app->updateNowPlaying(a);   // back to the song before: no track
    feed(600000 - 13570);       // 6,000 s
    app->updateNowPlaying(c);
    app->stopRecording();

    const std::vector<std::string> got = lines(vxtest::readFile(dir.file("live set.cue")));
    ASSERT_EQ(got.size(), 15u);
    const std::vector<std::string> want = {
        "FILE \"live set.wav\" WAVE",
        "  TRACK 01 AUDIO", "    TITLE \"Title %d %s\"", "    PERFORMER \"Artist A\"", "    INDEX 01 00:00:00",
        "  TRACK 02 AUDIO", "    TITLE \"Title B\"", "    PERFORMER \"Artist B\"", "    INDEX 01 02:05:00",
        "  TRACK 03 AUDIO", "    TITLE \"Title C\"", "    PERFORMER \"Artist C\"", "    INDEX 01 100:00:00",
    };
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), want);

    // The sheet's performer is the user who recorded it, whatever the home
    // folder is called (the fixture's is ".../home"): the account's full
    // name as getent gives it, else its login name; its title says when.
    const std::string account = vxtest::run({"id", "-un"}).out;
    const std::vector<std::string> entry =
        strsplit(vxtest::run({"getent", "passwd", std::to_string(getuid())}).out, ":", -1);
    ASSERT_GE(entry.size(), 5u);
    std::string performer = strtrim(entry[4].substr(0, entry[4].find(',')));
    if (performer.empty()) performer = strtrim(account);
    const vxtest::RunResult header =
        vxtest::run({"cueprint", "-d", "%P\n%T\n", "-t", "", dir.file("live set.cue")});
    EXPECT_EQ(header.exitCode, 0) << header.err;
    const std::vector<std::string> disc = lines(header.out);
    ASSERT_GE(disc.size(), 2u) << header.out;
    EXPECT_EQ(disc[0], performer);
    EXPECT_TRUE(disc[1] + "\n" == before || disc[1] + "\n" == after) << disc[1] << " " << before;

    const vxtest::RunResult print = vxtest::run({"cueprint", dir.file("live set.cue")});
    EXPECT_EQ(print.exitCode, 0) << print.err;
    EXPECT_NE(print.out.find("Title %d %s"), std::string::npos) << print.out;
    EXPECT_NE(print.out.find("Artist C"), std::string::npos) << print.out;
    const vxtest::RunResult breaks = vxtest::run({"cuebreakpoints", dir.file("live set.cue")});
    EXPECT_EQ(breaks.exitCode, 0) << breaks.err;
    EXPECT_EQ(breaks.out, "2:05.00\n100:00.00\n") << breaks.out;

    // A new recording of the same name starts the sheet again.
    app->startRecording(path);
    feed(100);
    app->updateNowPlaying(b);
    app->stopRecording();
    EXPECT_EQ(lines(vxtest::readFile(dir.file("live set.cue"))).size(), 7u);

    // The FILE line names the recording's kind of audio file (at a rate
    // every encoder takes).
    app->samplerate = 44100.0;
    const struct {
        const char* name;
        const char* line;
    } kinds[] = {{"mix.aif", "FILE \"mix.aif\" AIFF"}, {"mix.mp3", "FILE \"mix.mp3\" MP3"},
                 {"mix.flac", "FILE \"mix.flac\" WAVE"}};
    for (const auto& k : kinds) {
        app->startRecording(dir.file(k.name));
        feed(4410);
        app->updateNowPlaying(k.name[4] == 'a' ? a : c);
        app->stopRecording();
        const std::vector<std::string> sheet = lines(vxtest::readFile(dir.file("mix.cue")));
        ASSERT_GE(sheet.size(), 3u) << k.name;
        EXPECT_EQ(sheet[2], k.line);
    }
}

TEST_F(RecordingTest, TheNowPlayingSongIsTheDeckTheAudienceHears) {
    app->samplerate = 100.0;
    const std::string path = dir.file("set.wav");
    app->startRecording(path);
    feed(100);
    CID3v2Tag* a = song("/music/a.mp3", "A", "Song A");
    CID3v2Tag* c = song("/music/c.mp3", "C", "Song C");
    CID3v2Tag* d = song("/music/d.mp3", "D", "Song D");
    deck(0, a, true, 1.0);
    deck(2, c, true, 0.5);    // quieter than deck 0
    deck(3, d, true, 0.0);    // its channel volume is down
    gNow = 2000;
    app->updateMSN();
    EXPECT_EQ(app->cueTrackCount, 1);
    EXPECT_EQ(app->msnLastPath, "/music/a.mp3");

    deck(2, c, true, 1.0);
    deck(0, a, true, 0.8);    // deck 2 is now louder
    gNow = 3500;              // less than 2 s after the last check: nothing
    app->updateMSN();
    EXPECT_EQ(app->cueTrackCount, 1);
    gNow = 4000;
    app->updateMSN();
    EXPECT_EQ(app->cueTrackCount, 2);
    EXPECT_EQ(app->msnLastPath, "/music/c.mp3");

    deck(2, c, false, 1.0);   // deck 2 stops; deck 0's song was the one before: no track
    gNow = 6000;
    app->updateMSN();
    EXPECT_EQ(app->cueTrackCount, 2);
    app->stopRecording();
    const std::string sheet = vxtest::readFile(dir.file("set.cue"));
    EXPECT_NE(sheet.find("TITLE \"Song C\""), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("Song D"), std::string::npos) << sheet;
}

TEST_F(RecordingTest, AShoutcastStreamBroadcastsAtOnceAndAWrongPasswordStaysIdle) {
    ASSERT_TRUE(vxtest::requireTool("icecast2"));
    nettest::IcecastServer server("Pa55 word");
    ASSERT_TRUE(server.start()) << server.log();
    app->samplerate = 44100.0;
    app->SHOUTCASTSERVER = "127.0.0.1";
    app->SHOUTCASTSERVERPORT = std::to_string(server.shoutcastPort);
    app->setSecret("SHOUTCASTPASSWORD", "Pa55 word");
    app->SHOUTCASTTYPE = 0;
    app->startRecording("Shoutcast stream");
    Recorder* r = app->getRecorder();
    ASSERT_NE(r, nullptr) << server.log();
    EXPECT_EQ(r->getParameter(3), Recorder::FORMAT_BROADCAST);
    EXPECT_EQ(r->getParameter(8), 0.0);   // no waiting for sound
    // The login runs on its own thread; the status says so meanwhile.
    if (r->getBroadcastState() == Recorder::BROADCAST_CONNECTING)
        EXPECT_EQ(app->getRecordingStatus(), "Connecting to 127.0.0.1:" + app->SHOUTCASTSERVERPORT + "...");
    ASSERT_TRUE(nettest::waitFor([&] { return r->getBroadcastState() == Recorder::BROADCAST_LIVE; }, 10))
        << r->getBroadcastFailure() << server.log();
    app->watchRecording();
    EXPECT_EQ(app->getRecorder(), r);
    feed(44100);
    EXPECT_EQ(app->getRecordingStatus(), "Broadcasting 00:01");
    // The server lists a source a moment after its login.
    EXPECT_TRUE(nettest::waitFor([&] { return server.hasSource(); }, 5)) << server.status();
    app->stopRecording();
    EXPECT_EQ(app->getRecordingStatus(), "Idle");
    EXPECT_TRUE(desktop.alerts.asked.empty());

    // Icecast with a wrong password: not kept, "Idle", a message naming the
    // server and never the password.
    app->SHOUTCASTSERVERPORT = std::to_string(server.port);
    app->SHOUTCASTTYPE = 1;
    app->setSecret("SHOUTCASTPASSWORD", "Wrong55pass");
    app->startRecording(dir.file("shoutcast"));
    ASSERT_NE(app->getRecorder(), nullptr);
    ASSERT_TRUE(nettest::waitFor(
        [&] {
            app->watchRecording();   // the frame tick's look at the recording
            return app->getRecorder() == nullptr;
        },
        10));
    EXPECT_EQ(app->getRecordingStatus(), "Idle");
    const auto notices = app->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Broadcast not started");
    const std::string& text = notices[0].second;
    EXPECT_NE(text.find("127.0.0.1:" + app->SHOUTCASTSERVERPORT + " refused the login"), std::string::npos) << text;
    EXPECT_EQ((notices[0].first + text).find("Wrong55pass"), std::string::npos);
    EXPECT_EQ(server.log().find("Wrong55pass"), std::string::npos);
    EXPECT_TRUE(desktop.alerts.asked.empty());
}

// A stop whose file cannot be completed is told with what is kept: the
// recording over an existing file is written beside it, and the target has
// become a folder by the time it should take the recording's place.
TEST_F(RecordingTest, AStopThatCannotCompleteTheFileIsToldWithWhatIsKept) {
    const std::string target = dir.file("set.wav");
    ASSERT_TRUE(vxtest::writeFile(target, "an older recording"));
    app->startRecording(target);
    Recorder* r = app->getRecorder();
    ASSERT_NE(r, nullptr);
    const std::string beside = r->getWritingPath();
    ASSERT_NE(beside, target);
    feed(48000);
    ASSERT_EQ(unlink(target.c_str()), 0);
    makeDirectory(target);
    ASSERT_TRUE(vxtest::writeFile(target + "/inside", "x"));   // a folder that cannot be replaced
    app->stopRecording();
    EXPECT_EQ(app->getRecorder(), nullptr);
    const auto notices = app->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Recording not finished");
    EXPECT_EQ(notices[0].second, "The recording " + target + " could not be completed (Is a directory). What was "
                                 "recorded is kept in " + beside + "; the older set.wav was not replaced.");
    const vxtest::RunResult probe =
        vxtest::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", beside});
    EXPECT_NEAR(std::atof(probe.out.c_str()), 1.0, 0.01) << probe.err;
    // The log has it too.
    EXPECT_NE(vxtest::readFile(support() + "/" + Vellmix::kLogFileName).find("Recording not finished: The recording"),
              std::string::npos);
}
