// The background worker's work against real peers: song analysis (TLEN, TBPM
// by the detector's beat count, replay gain against metaflac, the stored
// waveform), folder expansion order, song conversion (ffprobe's bit rate,
// mutagen's tags) and its failures, and a stop while a conversion runs.
#include "AudioDecoder.h"
#include "BeatFixture.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TestSupport.h"
#include "VellmixBackgroundWorker.h"
#include "WorkerTestUtil.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace workertest;
using vxtest::makeBeat;

// One ID3 frame's text as mutagen reads it ("" when absent).
std::string mutagenFrame(const std::string& path, const std::string& id) {
    // The script prints without a trailing newline, so the result can be compared as it stands. A
    // missing frame prints nothing. A file with no ID3 tag at all makes mutagen raise, which shows
    // up as a nonzero exit code and mutagen's message in r.err.
    vxtest::RunResult r = vxtest::run(
        {vxtest::python(), "-c",
         "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\nf = t.get(sys.argv[2])\n"
         "print(f.text[0] if f else '', end='')",
         path, id});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// metaflac prints NAME=value, so everything after the first '=' is the value:
// "REPLAYGAIN_TRACK_GAIN=-3.00 dB" plus a newline gives "-3.00 dB". No '=' in the output means the
// tag is absent, and the result is "".
std::string metaflacTag(const std::string& path, const std::string& name) {
    vxtest::RunResult r = vxtest::run({"metaflac", "--show-tag=" + name, path});
    const size_t eq = r.out.find('=');
    return eq == std::string::npos ? std::string() : strtrim(strreplace(r.out.substr(eq + 1), "\n", ""));
}

std::string toMp3(const vxtest::TempDir& dir, const std::string& wav, const std::string& name) {
    const std::string out = dir.file(name);
    vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", out});
    return out;
}

// Adds the frame to the tag the file already has, since mutagen raises on a file without one.
// Encoding 3 is UTF-8. Call it before the song is queued, as save() rewrites the file in place.
void setTbpm(const std::string& mp3, const std::string& value) {
    vxtest::runOk({vxtest::python(), "-c",
                   "import sys\nfrom mutagen.id3 import ID3, TBPM\nt = ID3(sys.argv[1])\n"
                   "t.add(TBPM(encoding=3, text=sys.argv[2]))\nt.save()",
                   mp3, value});
}

// Searches the raw file, so a frame id such as "RGAD" is found without a tag parser. It proves
// that the bytes are there, not what value they carry.
bool fileHasBytes(const std::string& path, const std::string& bytes) {
    return vxtest::readFile(path).find(bytes) != std::string::npos;
}

// A worker on a tag database in the test's folder.
struct WorkerOnDatabase {
    // The setup is taken by value so that the database pointer can be put into it without changing
    // the caller's copy; a tagCache the caller had set is replaced. Other fields, such as a work
    // hook, pass through to the worker.
    explicit WorkerOnDatabase(const vxtest::TempDir& dir, tWorkerSetup setup = tWorkerSetup())
        : cache(new TagCache(dir.file("tagcache.db"))) {
        setup.tagCache = cache.get();
        worker = std::make_unique<VellmixBackgroundWorker>("", setup);
    }
    ~WorkerOnDatabase() {
        worker.reset();  // its thread uses the database
    }
    // Declared before the worker on purpose: the worker holds only a raw pointer to this object,
    // so the database has to be built first and destroyed last.
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<VellmixBackgroundWorker> worker;
};

// Measures the reference tempos first, then lets the worker analyse all five songs, then reads the
// tags back with mutagen. The reference values must be taken before the tasks are queued, because
// the worker rewrites the same files.
TEST(WorkerAnalysis, LengthTempoAndGainGoIntoTheTagsByTheRules) {
    for (const char* tool : {"sox", "ffmpeg", "flac", "metaflac"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::TempDir dir;
    const std::string longWav = makeBeat(dir, "long.wav", 16);
    const std::string mediumWav = makeBeat(dir, "medium.wav", 6);
    const std::string shortWav = makeBeat(dir, "short.wav", 2);

    // The order of the rows matters. The code below takes paths[0], paths[2] and paths[4] as the
    // long, medium and short fixtures, and picks the expected tempo by index, so a new row must
    // keep its length group together and those indexes in step.
    struct Case {
        const char* name;
        const std::string* wav;
        const char* tbpmBefore;  // "" none
        bool tempoWritten;
    } cases[] = {
        {"long_no_tbpm.mp3", &longWav, "", true},          // 99 beats or more
        {"long_with_tbpm.mp3", &longWav, "90.00", true},   // ... replace a stored tempo
        {"medium_with_tbpm.mp3", &mediumWav, "90.00", false},  // 16 to 98 keep it
        {"medium_no_tbpm.mp3", &mediumWav, "", true},      // ... or fill a missing one
        {"short_no_tbpm.mp3", &shortWav, "", false},       // below 16: nothing
    };
    WorkerOnDatabase w(dir);
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(toMp3(dir, *c.wav, c.name));
        if (*c.tbpmBefore)
            setTbpm(paths.back(), c.tbpmBefore);
        // With TLEN shown to be absent here, the TLEN found after the analysis can only have come
        // from the worker.
        ASSERT_EQ(mutagenFrame(paths.back(), "TLEN"), "") << "the encoder wrote no length";
    }
    // The fixtures cover the three ranges of the beat count.
    auto [longTempo, longBeats] = vxtest::referenceTempo(paths[0]);
    auto [mediumTempo, mediumBeats] = vxtest::referenceTempo(paths[2]);
    auto [shortTempo, shortBeats] = vxtest::referenceTempo(paths[4]);
    // These checks guard the fixtures, not the worker. If a beat count moved out of its range, the
    // table's tempoWritten column would no longer describe the right rule, so the test stops here.
    ASSERT_GE(longBeats, 99);
    ASSERT_GE(mediumBeats, 16);
    ASSERT_LT(mediumBeats, 99);
    ASSERT_LT(shortBeats, 16);
    // If the detected tempo were 90 itself, a replaced tag and a kept one would look the same.
    ASSERT_NE(longTempo, 90.0);
    ASSERT_NE(mediumTempo, 90.0);

    for (const std::string& p : paths)
        w.worker->addTask(TASK_ANALYZESONG, p, "", "");
    ASSERT_TRUE(waitFor([&] { return allDone(*w.worker); }, 240));

    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Relies on allTasks giving the tasks in the order they were added, so that task i belongs
        // to paths[i] and cases[i].
        tBackgroundTask* task = allTasks(*w.worker)[i];
        EXPECT_FALSE(task->failed) << task->getErrorText();
        EXPECT_EQ(task->getStatusText(), "Analyzing " + paths[i]);
        // TLEN: the length in ms, as the decoder counts it.
        AudioDecoder dec;
        ASSERT_EQ(dec.openFile(paths[i], true, 0), 0);
        // getLength counts samples, so dividing by the sample rate gives seconds and the factor
        // 1000 milliseconds. The cast drops the fraction: 44200 samples at 44100 Hz are 1002.27
        // ms, expected as "1002".
        EXPECT_EQ(mutagenFrame(paths[i], "TLEN"), intToStr(int(dec.getLength() * 1000.0 / dec.getSamplerate())));
        const double expectTempo = i < 2 ? longTempo : i < 4 ? mediumTempo : shortTempo;
        const std::string tbpm = mutagenFrame(paths[i], "TBPM");
        // A written tempo is compared as a number; 0.006 leaves room for text rounded to two
        // decimals, which is off by at most 0.005. A tempo that must stay is compared as text, so
        // even "90.0" in place of "90.00" fails.
        if (cases[i].tempoWritten)
            EXPECT_NEAR(strToDbl(tbpm), expectTempo, 0.006) << tbpm;
        else
            EXPECT_EQ(tbpm, cases[i].tbpmBefore);
        EXPECT_TRUE(fileHasBytes(paths[i], "RGAD")) << "the gain is not 0";
    }
}

// Three copies of one song play different parts: the worker analyses "ours", metaflac computes the
// reference gain on "peer", and "kept" has a gain before the worker sees it. All share the same
// audio, so their gains are comparable.
TEST(WorkerAnalysis, GainMatchesMetaflacAndTheWaveformIsStoredAsBytes) {
    for (const char* tool : {"sox", "flac", "metaflac"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::TempDir dir;
    const std::string wav = makeBeat(dir, "song.wav", 12, 2, 2.0);
    const std::string ours = dir.file("ours.flac");
    const std::string peer = dir.file("peer.flac");
    const std::string kept = dir.file("kept.flac");
    for (const std::string& flac : {ours, peer, kept})
        ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", "-o", flac, wav}));
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--add-replay-gain", peer}));
    ASSERT_TRUE(vxtest::runOk({"metaflac", "--set-tag=REPLAYGAIN_TRACK_GAIN=-3.00 dB",
                               "--set-tag=REPLAYGAIN_TRACK_PEAK=0.50000000", kept}));

    WorkerOnDatabase w(dir);
    // The stripe count in the settings is the size under which the waveform is read back below,
    // 200 here. The second task gives none and is read back with 300.
    w.worker->addTask(TASK_ANALYZESONG, ours, "", "<nbstripes>200</nbstripes>");
    w.worker->addTask(TASK_ANALYZESONG, kept, "", "");
    ASSERT_TRUE(waitFor([&] { return allDone(*w.worker); }, 120));
    for (tBackgroundTask* t : allTasks(*w.worker))
        EXPECT_FALSE(t->failed) << t->getErrorText();

    // The analyser's gain equals metaflac's to 0.01 dB; the tag's gain field
    // holds tenths of a dB.
    const double gain = strToDbl(metaflacTag(ours, "REPLAYGAIN_TRACK_GAIN"));
    ASSERT_NE(metaflacTag(ours, "REPLAYGAIN_TRACK_GAIN"), "");
    // The tolerance adds one step of the tag's tenths (0.1) to the analyser's own difference
    // (0.011). A stored -6.3 against metaflac's -6.39 passes at 0.09; against -6.42 it fails at
    // 0.12.
    EXPECT_NEAR(gain, strToDbl(metaflacTag(peer, "REPLAYGAIN_TRACK_GAIN")), 0.1 + 0.011);
    EXPECT_EQ(metaflacTag(kept, "REPLAYGAIN_TRACK_GAIN"), "-3.00 dB") << "a stored gain stays";

    double maxHeight = 0;
    std::string low, mid, high;
    int incomplete = 0;
    const std::string overview = w.cache->getWaveForm(ours, 200, &maxHeight, &low, &mid, &high, &incomplete);
    ASSERT_EQ(overview.size(), 200u);
    EXPECT_EQ(low.size(), 200u);
    EXPECT_EQ(mid.size(), 200u);
    EXPECT_EQ(high.size(), 200u);
    EXPECT_GT(maxHeight, 0.0);
    EXPECT_EQ(incomplete, 1);
    // The casts here and below matter where char is signed: byte 255 would read as -1, failing
    // this check and ranking below silence in the search for the largest stripe.
    for (const std::string* bytes : std::initializer_list<const std::string*>{&overview, &low, &mid, &high})
        for (char b : *bytes)
            ASSERT_GE(uint8_t(b), 1) << "bytes run from 1";
    EXPECT_EQ(uint8_t(overview[0]), 1) << "silence is byte 1";
    EXPECT_EQ(uint8_t(*std::max_element(overview.begin(), overview.end(),
                                        [](char a, char b) { return uint8_t(a) < uint8_t(b); })),
              255)
        << "the largest stripe is byte 255";
    // The song whose gain was kept still gets its waveform, so a stored gain must not make the
    // analysis skip the rest of its work.
    EXPECT_EQ(w.cache->getWaveForm(kept, 300, nullptr, nullptr, nullptr, nullptr, nullptr).size(), 300u)
        << "without a stripe count the analyser's 300";
}

// A gain of exactly 0 dB is what an unanalysed song reads, so the analysis
// writes no replay gain at all. The 1 kHz sine levels are chosen so that metaflac finds +0.00
// dB for one (the middle of the level range giving that bin) and +0.03 dB for
// the other.
TEST(WorkerAnalysis, AGainOfExactlyZeroIsNotWritten) {
    for (const char* tool : {"sox", "flac", "metaflac"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::TempDir dir;
    struct Case {
        const char* level;
        const char* peerGain;
        bool written;
    } cases[] = {{"0.19573", "+0.00 dB", false}, {"0.1950", "+0.03 dB", true}};
    WorkerOnDatabase w(dir);
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        const std::string stem = dir.file(std::string("sine_") + c.level);
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", stem + ".wav", "synth", "12",
                                   "sine", "1000", "vol", c.level}));
        for (const char* suffix : {"_ours.flac", "_peer.flac"})
            ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", "-o", stem + suffix, stem + ".wav"}));
        ASSERT_TRUE(vxtest::runOk({"metaflac", "--add-replay-gain", stem + "_peer.flac"}));
        // Proves that the sine level really lands on the intended gain before anything is expected
        // of the worker. The comparison is of text, sign included, so "-0.00 dB" would not pass
        // for "+0.00 dB".
        ASSERT_EQ(metaflacTag(stem + "_peer.flac", "REPLAYGAIN_TRACK_GAIN"), c.peerGain);
        ours.push_back(stem + "_ours.flac");
        // The worker may start on this song while the loop is still making the next one. That is
        // fine because each song is queued only once its file is complete, and metaflac works on
        // the separate peer copy.
        w.worker->addTask(TASK_ANALYZESONG, ours.back(), "", "");
    }
    ASSERT_TRUE(waitFor([&] { return allDone(*w.worker); }, 120));
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(cases[i].level);
        EXPECT_FALSE(allTasks(*w.worker)[i]->failed) << allTasks(*w.worker)[i]->getErrorText();
        // The gain field holds tenths of a dB, so +0.03 dB is written as a
        // peak with a zero gain, which the Vorbis comments leave out.
        EXPECT_EQ(metaflacTag(ours[i], "REPLAYGAIN_TRACK_PEAK") != "", cases[i].written)
            << metaflacTag(ours[i], "REPLAYGAIN_TRACK_PEAK");
    }
}

// The worker is built without a setup and so has no database. None of the three sources is a
// readable song: a missing file, a folder marked by its trailing slash, and a playlist. The
// playlist does not exist either, yet the expected error is about the database, so its upper-case
// extension must be recognised and the database checked before the file is opened.
TEST(WorkerAnalysis, MissingFilesAndFoldersWithoutADatabaseFail) {
    vxtest::TempDir dir;
    VellmixBackgroundWorker worker;
    worker.addTask(TASK_ANALYZESONG, dir.file("gone.mp3"), "", "");
    worker.addTask(TASK_ANALYZESONG, dir.path() + "/", "", "");
    worker.addTask(TASK_ANALYZESONG, dir.file("list.M3U"), "", "");
    ASSERT_TRUE(waitFor([&] { return allDone(worker); }));
    const std::vector<tBackgroundTask*> tasks = allTasks(worker);
    EXPECT_TRUE(tasks[0]->failed);
    EXPECT_TRUE(isLeft(tasks[0]->getErrorText(), "Failed to open file " + dir.file("gone.mp3") + " (Error: "))
        << tasks[0]->getErrorText();
    for (int i : {1, 2}) {
        EXPECT_TRUE(tasks[i]->failed);
        EXPECT_EQ(tasks[i]->getErrorText(), "Tag Cache not set");
    }
}

TEST(WorkerAnalysis, AFolderExpandsSubFoldersFirstThenSongsThenItsDatabaseTask) {
    ASSERT_TRUE(vxtest::requireTool("sox"));
    vxtest::TempDir dir;
    const std::string root = dir.path() + "/root/";
    makeDirectory(root);
    makeDirectory(root + "sub");
    for (const std::string& f : {root + "a.wav", root + "b.wav", root + "sub/s1.wav"})
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", f, "trim", "0", "0.2"}));
    // The songs' analyses and the database tasks are recorded, not run.
    tWorkerSetup setup;
    // Returning true takes the task over, so it counts as done without running. Folder analyses
    // get false and go on to the worker's real expansion, which is what the test looks at. The
    // trailing slash tells folders from songs.
    setup.work = [](VellmixBackgroundWorker*, tBackgroundTask* task) {
        return task->kind == TASK_BUILDTAGCACHE || (task->kind == TASK_ANALYZESONG && task->source.back() != '/');
    };
    WorkerOnDatabase w(dir, setup);
    w.worker->addTask(TASK_ANALYZESONG, root, "", "<nbstripes>150</nbstripes>");
    // The size condition keeps the wait from ending on a list that holds only the root task.
    ASSERT_TRUE(waitFor([&] { return allDone(*w.worker) && allTasks(*w.worker).size() > 1; }));
    std::vector<std::string> order;
    for (tBackgroundTask* t : allTasks(*w.worker)) {
        order.push_back(intToStr(t->kind) + " " + t->source);
        if (t->kind == TASK_ANALYZESONG && t != allTasks(*w.worker).front()) {
            EXPECT_EQ(t->settings, "<nbstripes>150</nbstripes>");
        }
    }
    // The songs come in the folder's own order.
    ASSERT_EQ(order.size(), 6u);
    // Only positions 3 and 4, the root's two songs, may come in either order, so just those are
    // sorted; the end of the range is exclusive. Sorting more would hide a wrong order of folders
    // and database tasks. The size check above keeps the range within bounds.
    std::sort(order.begin() + 3, order.begin() + 5);
    // The leading number is the task kind: 3 for an analysis, 6 for a database task. The subfolder
    // adds its song and its database task but no analysis entry of its own, and each database task
    // follows its folder's songs.
    const std::vector<std::string> expected = {
        "3 " + root, "3 " + root + "sub/s1.wav", "6 " + root + "sub/", "3 " + root + "a.wav",
        "3 " + root + "b.wav", "6 " + root,
    };
    EXPECT_EQ(order, expected);
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------

std::string makeTaggedFlac(const vxtest::TempDir& dir, const std::string& name, int seconds) {
    const std::string wav = dir.file(name + ".wav");
    const std::string flac = dir.file(name);
    vxtest::runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", std::to_string(seconds),
                   "sine", "440", "vol", "0.5"});
    vxtest::runOk({"flac", "-s", "-f", "-o", flac, wav});
    vxtest::runOk({"metaflac", "--set-tag=TITLE=Conversion Title", "--set-tag=ARTIST=Tester", flac});
    // Leaves only the FLAC behind, so a test's folder starts without stray files.
    deleteFile(wav);
    return flac;
}

// The folder's names that begin with ".~" (working files).
int workingFiles(const std::string& folder) {
    int n = 0;
    for (const std::string& name : vxtest::folderEntries(folder))
        n += isLeft(name, ".~") ? 1 : 0;
    return n;
}

TEST(WorkerConversion, FlacToMp3At192WithTheTagCopied) {
    for (const char* tool : {"sox", "flac", "metaflac", "ffprobe"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::TempDir dir;
    const std::string flac = makeTaggedFlac(dir, "in.flac", 6);
    const std::string mp3 = dir.file("out.mp3");
    VellmixBackgroundWorker worker;
    // The settings are empty, so the 192 kbit/s checked below is what a conversion uses when none
    // is asked for.
    worker.addTask(TASK_CONVERTSONG, flac, mp3, "");
    ASSERT_TRUE(waitFor([&] { return allDone(worker); }));
    tBackgroundTask* task = allTasks(worker)[0];
    EXPECT_FALSE(task->failed) << task->getErrorText();
    EXPECT_EQ(task->getStatusText(), "Converting song in.flac to out.mp3");
    vxtest::RunResult probe = vxtest::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "stream=codec_name,bit_rate,sample_rate,channels", "-of", "csv=p=0", mp3});
    // ffprobe prints the fields in its own order, not in the order requested: codec, sample rate,
    // channels, then bit rate.
    EXPECT_EQ(probe.out, "mp3,44100,2,192000\n");
    EXPECT_EQ(mutagenFrame(mp3, "TIT2"), "Conversion Title");
    EXPECT_EQ(mutagenFrame(mp3, "TPE1"), "Tester");
    EXPECT_EQ(workingFiles(dir.path()), 0);
}

TEST(WorkerConversion, FailuresLeaveNoFileAndKeepAnExistingOne) {
    for (const char* tool : {"sox", "flac", "metaflac"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::TempDir dir;
    const std::string flac = makeTaggedFlac(dir, "in.flac", 6);
    const std::string cut = dir.file("cut.flac");
    const std::string whole = vxtest::readFile(flac);
    // Half of the file keeps the FLAC header, so it opens and fails only while decoding. That is
    // why its error differs from the missing file's, and why output may already have been started
    // when the failure comes.
    ASSERT_TRUE(vxtest::writeFile(cut, whole.substr(0, whole.size() / 2)));
    ASSERT_TRUE(vxtest::writeFile(dir.file("existing.wav"), "old contents"));

    struct Case {
        std::string source, destination, error;
    } cases[] = {
        {flac, dir.file("out.xyz"), "Unable to open destination file " + dir.file("out.xyz")},
        {cut, dir.file("new.wav"), "Unable to decode file " + cut},
        {cut, dir.file("existing.wav"), "Unable to decode file " + cut},
        {dir.file("missing.flac"), dir.file("m.wav"), "Unable to open file " + dir.file("missing.flac") +
                                                          " Error code: "},
    };
    VellmixBackgroundWorker worker;
    for (const Case& c : cases)
        worker.addTask(TASK_CONVERTSONG, c.source, c.destination, "");
    ASSERT_TRUE(waitFor([&] { return allDone(worker); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        tBackgroundTask* task = allTasks(worker)[i];
        EXPECT_TRUE(task->failed) << i;
        // Only the start is compared, because the last case's message goes on with an error code
        // that is not fixed here.
        EXPECT_TRUE(isLeft(task->getErrorText(), cases[i].error)) << task->getErrorText();
    }
    EXPECT_FALSE(FileExist(dir.file("out.xyz")));
    EXPECT_FALSE(FileExist(dir.file("new.wav")));
    EXPECT_FALSE(FileExist(dir.file("m.wav")));
    // The old contents must survive a conversion that fails halfway, so the destination may not be
    // overwritten before the whole source has been decoded.
    EXPECT_EQ(vxtest::readFile(dir.file("existing.wav")), "old contents");
    EXPECT_EQ(workingFiles(dir.path()), 0);
}

// A stop while a conversion runs waits for it and returns the tasks behind
// it; a stop that can wait no longer makes the conversion give up (leaving
// no file) and saves it with them.
TEST(WorkerConversion, StoppingDuringAConversionReturnsTheTasksBehindIt) {
    for (const char* tool : {"sox", "flac", "metaflac"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    vxtest::TempDir dir;
    // Ninety seconds of audio give the stop below time to arrive while the conversion is still
    // running.
    const std::string flac = makeTaggedFlac(dir, "long.flac", 90);
    const std::string out = dir.file("long.mp3");
    const std::string behind = "<task><type>analyzesong</type><src>" + out + "</src><dst></dst><settings>"
                               "<nbstripes>300</nbstripes></settings></task><task><type>burncd</type><src>" + out +
                               "</src><dst></dst><settings></settings></task>";
    for (const bool patient : {true, false}) {
        SCOPED_TRACE(patient ? "patient" : "impatient");
        // Both rounds write to the same path. Without this, the file left by the patient round
        // would make the impatient one look as if it had kept its output.
        deleteFile(out);
        tWorkerSetup setup;
        if (!patient)
            setup.stopTimeoutMs = 1.0;
        VellmixBackgroundWorker worker("", setup);
        worker.addTask(TASK_CONVERTSONG, flac, out, "");
        worker.addTask(TASK_ANALYZESONG, out, "", "<nbstripes>300</nbstripes>");
        worker.addTask(TASK_BURNCD, out, "", "");
        tBackgroundTask* conversion = allTasks(worker)[0];
        // Waiting for "done" as well lets a conversion that was too quick end the wait, so the
        // next check can report it by name instead of a timeout.
        ASSERT_TRUE(waitFor([&] { return conversion->running || conversion->done; }));
        ASSERT_FALSE(conversion->done) << "the fixture converts too fast to stop in the middle";
        const std::string text = worker.stopProcessing();
        EXPECT_TRUE(conversion->done);
        // The same flag decides all outcomes: a patient stop lets the conversion succeed and keep
        // its file, an impatient one marks it failed and leaves none. In both rounds the task is
        // done when stopProcessing returns.
        EXPECT_EQ(conversion->failed.load(), !patient) << conversion->getErrorText();
        EXPECT_EQ(FileExist(out), patient);
        EXPECT_EQ(workingFiles(dir.path()), 0);
        const std::string saved = "<task><type>convertsong</type><src>" + flac + "</src><dst>" + out +
                                  "</dst><settings></settings></task>";
        // The conversion was queued first, so when it is saved it comes before the two waiting
        // tasks. The text is compared whole, which fixes the order, the type names and the empty
        // elements too.
        EXPECT_EQ(text, (patient ? "" : saved) + behind);
    }
}

} // namespace
