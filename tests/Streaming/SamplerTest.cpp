// Sampler: routing of slots to master, cue and deck outputs, a rendered pass
// against an independent sum, beat-snapped jumps, loops taken from a deck and
// written as WAV (read back by soxi and ffprobe), and sample-set files saved,
// loaded and fed bad input.
#include "Player.h"
#include "Recorder.h"
#include "SampleSetFile.h"
#include "Sampler.h"
#include "TestSupport.h"
#include "ThreeBandEQ.h"
#include "VolumeRamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

// Drives whole Sampler objects without an audio device: tests fill slots with known frames, set
// their routing, render passes into plain float buffers and compare the result with fixed numbers,
// a twin sampler or an independently built chain. A slot holds either frames in memory or a file
// that it streams, and saving turns the first kind into the second, so several tests follow a slot
// across that change. Render buffers start at zero because the passes mix into them. The
// loading-thread switch is a static shared by all players, which the fixture turns off before each
// test.
constexpr double kRate = 44100.0;
// The recorder the application hands to its sampler.
constexpr SampleRecorderFactory kRecorders = &Recorder::createSampleRecorder;

// A linear congruential generator whose arithmetic wraps modulo 2^32, so a seed gives the same
// frames on every run. The upper 16 bits divided by 4 give 0 to 16383, which fits int16_t without
// overflow. The result is interleaved stereo, two values per frame.
std::vector<int16_t> noise(int frames, uint32_t seed) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>((seed >> 16) / 4);
    }
    return v;
}

// An in-memory sample in a slot, filled with the given frames.
void fillSlot(Sampler& s, int slot, const std::vector<int16_t>& frames) {
    // Two interleaved values make one frame, and both calls below count in frames.
    const int n = static_cast<int>(frames.size() / 2);
    s.createSample(slot, n, kRate);
    std::vector<int16_t> copy = frames;
    s.getPlayer(slot)->callback(nullptr, copy.data(), n, 0);
}

class SamplerTest : public ::testing::Test {
protected:
    // The switch outlives a test. Setting it here keeps a test that stopped early on an ASSERT
    // from leaving the thread mode on for the next one.
    void SetUp() override { Player::sml_separateLoadingThread = false; }
    vxtest::TempDir dir;
};

TEST_F(SamplerTest, ANewSamplerIsSilentAndRoutesVolumesThroughItsRamps) {
    Sampler s(kRate, 8, kRecorders);
    for (int slot = 0; slot < 8; ++slot) {
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(s.getRampVolume(slot, r), 0.0);
        EXPECT_EQ(s.getOutputToPlayer(slot), -1);
        EXPECT_EQ(s.getOutputChannel(slot), 0);
        EXPECT_EQ(s.getPlayer(slot), nullptr);
        EXPECT_EQ(s.getLength(slot), 1.0);
    }
    struct Case {
        int channel;
        double main, cue;
        double ramps[4];
    };
    // All cases run on the same slot, so each one also proves that the ramps of the case before
    // are cleared: after channel 2 set ramp 2 to 0.8, channel 3 must bring it back to 0.
    const Case cases[] = {
        {0, 0.8, 0.5, {0.8, 0.5, 0, 0}},   // master + cue
        {1, 0.8, 0.5, {0, 0.8, 0, 0}},     // cue bus only, at the main volume
        {2, 0.8, 0.5, {0, 0.5, 0.8, 0}},
        {3, 0.7, 0.0, {0, 0, 0, 0.7}},
        {9, 0.7, 0.2, {0, 0.2, 0, 0}},     // no such output: the main volume goes nowhere
    };
    for (const Case& c : cases) {
        s.setCueVolume(0, c.cue);
        s.setMainVolume(0, c.channel, c.main);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(s.getRampVolume(0, r), c.ramps[r]) << "channel " << c.channel << " ramp " << r;
    }
    // The stored channel takes effect only with the next volume call: ramp 2 stays at 0 until the
    // call without a channel argument puts 0.3 on it.
    s.setOutputChannel(0, 2);
    EXPECT_EQ(s.getRampVolume(0, 2), 0.0) << "the channel alone changes no ramp";
    s.setMainVolume(0, 0.3);
    EXPECT_EQ(s.getRampVolume(0, 2), 0.3);
    s.storeSampleToDisk(0, dir.file("none.wav"));
    EXPECT_TRUE(vxtest::readFile(dir.file("none.wav")).empty()) << "a slot without a player writes nothing";
}

// The reference of one slot: its own player, equaliser and ramps.
struct Reference {
    Player player;
    std::unique_ptr<ThreeBandEQ> eq = std::make_unique<ThreeBandEQ>(kRate);
    VolumeRamp ramps[4];
    // The player is handed a pointer into this vector, so the frames are kept as a member beside
    // it and not in a local of the constructor.
    std::vector<int16_t> buffer;
    Reference(const std::vector<int16_t>& frames, const double targets[4]) : buffer(frames) {
        const int n = static_cast<int>(frames.size() / 2);
        player.setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, kRate);
        player.init("", 13, 0, 0);
        // The size is in bytes: 9000 frames are 18000 values and 36000 bytes. Length and loaded
        // count further down are in frames instead.
        player.updateBuffer(buffer.data(), static_cast<unsigned>(buffer.size() * 2));
        player.setParameter(PLAYERPARAM_SAMPLERATE, kRate);
        player.setParameter(PLAYERPARAM_LENGTH, n);
        player.setParameter(PLAYERPARAM_LOADED, n);
        for (int r = 0; r < 4; ++r) {
            ramps[r].setSamplerate(kRate);
            ramps[r].setVolume(targets[r]);
        }
        player.setParameter(PLAYERPARAM_PLAYING, 1);
    }
    // One frame into the four buses.
    void frame(float bus[4][2]) {
        // The caller must zero the buses, because this adds to them. Player and equaliser advance
        // once per frame, however many buses are fed.
        float l = 0, r = 0;
        player.process(&l, &r);
        eq->process(&l, &r);
        for (int b = 0; b < 4; ++b) {
            // Each ramp scales its arguments in place, so every bus starts from a fresh copy of
            // the equalised frame. Without it, bus 1 would get the signal already scaled by ramp
            // 0.
            float a = l, c = r;
            ramps[b].process(&a, &c);
            bus[b][0] += a;
            bus[b][1] += c;
        }
    }
};

TEST_F(SamplerTest, RenderedPassesEqualTheSumOfEverySlotThroughItsRamps) {
    struct SlotSetup {
        int channel;
        double main, cue;
        bool playing;
    };
    // The fourth slot has full volumes but does not play. It gets no reference, so any sound from
    // it shows up as a difference.
    const SlotSetup setups[] = {{0, 0.8, 0.3, true}, {1, 0.6, 0.9, true}, {2, 0.5, 0.4, true}, {0, 1.0, 1.0, false}};
    const int frames = 3000;
    for (bool external : {false, true}) {
        Sampler s(kRate, 4, kRecorders);
        std::vector<std::unique_ptr<Reference>> refs;
        for (int i = 0; i < 4; ++i) {
            // Three times the rendered length, so no slot reaches its end and the comparison is
            // free of end handling.
            auto data = noise(frames * 3, 100 + i);
            fillSlot(s, i, data);
            s.setCueVolume(i, setups[i].cue);
            s.setMainVolume(i, setups[i].channel, setups[i].main);
            s.setEQParam(i, 0, i == 0 ? -0.5 : 0.0);
            // Targets are read back from the sampler, not worked out again. This test therefore
            // covers rendering alone; the routing table has its own test above. Slot 2 (channel 2,
            // main 0.5, cue 0.4) gives 0, 0.4, 0.5, 0.
            double targets[4];
            for (int r = 0; r < 4; ++r)
                targets[r] = s.getRampVolume(i, r);
            if (setups[i].playing) {
                s.setSampleParam(i, PLAYERPARAM_PLAYING, 1);
                refs.push_back(std::make_unique<Reference>(data, targets));
                refs.back()->eq->setParameter(0, i == 0 ? -0.5 : 0.0);
            }
        }
        std::vector<float> bus[4][2];
        for (auto& b : bus)
            for (auto& c : b)
                c.assign(frames, 0.0f);
        // Three passes of 1000 frames against one unbroken reference: play position, filter state
        // and ramps must carry over from pass to pass, or the first frames after 1000 and 2000
        // would differ.
        for (int pass = 0; pass < 3; ++pass) {
            const int off = pass * 1000;
            float* pairs[4][2];
            for (int b = 0; b < 4; ++b)
                for (int c = 0; c < 2; ++c)
                    pairs[b][c] = bus[b][c].data() + off;
            if (!external) {
                s.processAndMixMaster(pairs[0], pairs[1], 1000);
            } else {
                // Every output is asked for once per pass, with the same frame count and in the
                // order 0 to 3.
                for (int b = 0; b < 4; ++b)
                    s.processAndMixOutput(pairs[b], b, 1000);
            }
        }
        // Reference: with the program's own mixer ramp 0 is master and ramp 1
        // cue; with an external mixer ramp n is deck output n.
        const int buses = external ? 4 : 2;
        // worst is the largest single difference. energy sums the reference itself, so that two
        // silent signals cannot pass as equal.
        double worst = 0.0, energy = 0.0;
        // One call per reference and frame, with sum cleared each time. References run in step
        // with the rendered frames, so this loop must visit every frame in order.
        for (int f = 0; f < frames; ++f) {
            float sum[4][2] = {};
            for (auto& r : refs)
                r->frame(sum);
            for (int b = 0; b < buses; ++b)
                for (int c = 0; c < 2; ++c) {
                    worst = std::max(worst, std::fabs(double(bus[b][c][f]) - sum[b][c]));
                    energy += std::fabs(sum[b][c]);
                }
        }
        EXPECT_LT(worst, 1e-2) << (external ? "external" : "own mixer");
        EXPECT_GT(energy, 1e6);
        if (!external) {
            for (int b = 2; b < 4; ++b)
                for (int c = 0; c < 2; ++c)
                    for (float v : bus[b][c])
                        ASSERT_EQ(v, 0.0f) << "the master pass touches only master and cue";
        }
    }
}

// Four deck outputs of a pass, each a stereo pair of `frames` floats.
struct Outputs {
    std::vector<float> bus[4][2];
    explicit Outputs(int frames) {
        for (auto& b : bus)
            for (auto& c : b)
                c.assign(static_cast<size_t>(frames), 0.0f);
    }
    // Mixes one external-mixer pass of n frames from frame `at` on.
    void pass(Sampler& s, int at, int n) {
        for (int b = 0; b < 4; ++b) {
            // Successive calls with rising offsets lay passes end to end in the same buffers, so a
            // pass must stay within the frame count given to the constructor.
            float* pair[2] = {bus[b][0].data() + at, bus[b][1].data() + at};
            s.processAndMixOutput(pair, b, n);
        }
    }
};

// Playing slots of both kinds routed to the four outputs (main and cue), the
// same in every sampler made by this.
void routeSlots(Sampler& s) {
    struct Setup { int frames, channel; double main, cue; };
    // Together the slots reach all four outputs: slot 0 feeds output 0, the cue volumes of slots 0
    // and 2 feed output 1, slot 1 feeds output 2 and slot 2 feeds output 3.
    const Setup setups[] = {{5000, 0, 0.8, 0.3}, {12000, 2, 0.6, 0.0}, {30000, 3, 0.9, 0.5}};
    for (int i = 0; i < 3; ++i) {
        fillSlot(s, i, noise(setups[i].frames, 40 + i));
        s.setSampleParam(i, PLAYERPARAM_REPEAT, 1.0);
        // Speeds 0.9, 1.0 and 1.1 mix resampled and plain playback. Over 16384 frames slot 0 reads
        // about 14746 source frames and wraps twice in its 5000, slot 1 wraps once in 12000, and
        // slot 2 does not reach its end at 30000.
        s.setSampleParam(i, PLAYERPARAM_SPEED, 0.9 + 0.1 * i);
        s.setCueVolume(i, setups[i].cue);
        s.setMainVolume(i, setups[i].channel, setups[i].main);
        s.setSampleParam(i, PLAYERPARAM_PLAYING, 1.0);
    }
}

// An external-mixer pass longer than one render piece (8192 frames) renders
// all of its frames: one pass of 16384 frames equals two passes of 8192 on
// every output, bit for bit.
TEST_F(SamplerTest, ExternalPassOfAnyLengthEqualsItsPieces) {
    // Equal seeds and settings make the two samplers start in the same state, so pass length is
    // the only difference between them.
    Sampler whole(kRate, 8, kRecorders), halves(kRate, 8, kRecorders);
    routeSlots(whole);
    routeSlots(halves);
    Outputs one(16384), two(16384);
    one.pass(whole, 0, 16384);
    two.pass(halves, 0, 8192);
    two.pass(halves, 8192, 8192);
    for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 2; ++c) {
            EXPECT_TRUE(one.bus[b][c] == two.bus[b][c]) << "output " << b << " channel " << c;
            float tail = 0.0f;
            // Equality alone would also hold if both samplers left the later frames at zero, so
            // the loudest value of the second half is checked too.
            for (int f = 8192; f < 16384; ++f)
                tail = std::max(tail, std::fabs(one.bus[b][c][f]));
            EXPECT_GT(tail, 100.0f) << "the second half of output " << b << " is rendered";
        }
}

// Saving a set into a folder that is gone: the sample cannot be written, the
// calls say so, nothing is left behind, and the slot keeps its sample in
// memory and plays on bit for bit like a twin slot that was never saved.
TEST_F(SamplerTest, AFailedSaveKeepsTheSampleAndReportsIt) {
    const std::vector<int16_t> loop = noise(20000, 9);
    Sampler saved(kRate, 8, kRecorders), twin(kRate, 8, kRecorders);
    for (Sampler* s : {&saved, &twin}) {
        fillSlot(*s, 2, loop);
        s->setSampleParam(2, PLAYERPARAM_REPEAT, 1.0);
        s->setMainVolume(2, 0, 1.0);
        s->setSampleParam(2, PLAYERPARAM_PLAYING, 1.0);
    }
    std::vector<float> out[2][2];
    // Renders the same number of frames from both samplers and appends the master signal to out,
    // which thus holds one continuous recording over several calls. Calling it for both at once
    // keeps them in step. The cue buffers are needed by the call but not compared.
    auto play = [&](int frames) {
        Sampler* s[2] = {&saved, &twin};
        for (int k = 0; k < 2; ++k) {
            std::vector<float> m[2], c[2];
            for (int ch = 0; ch < 2; ++ch) {
                m[ch].assign(static_cast<size_t>(frames), 0.0f);
                c[ch].assign(static_cast<size_t>(frames), 0.0f);
            }
            float* master[2] = {m[0].data(), m[1].data()};
            float* cue[2] = {c[0].data(), c[1].data()};
            s[k]->processAndMixMaster(master, cue, frames);
            for (int ch = 0; ch < 2; ++ch)
                out[k][ch].insert(out[k][ch].end(), m[ch].begin(), m[ch].end());
        }
    };
    // Playing 7000 of the 20000 frames first puts the failed save in the middle of the sample,
    // where a reset position or ramp would be heard afterwards.
    play(7000);
    const std::string folder = dir.file("gone");
    // Both ways to save are tried: the slot file with its sound file, then the sound file alone.
    EXPECT_FALSE(saved.storeToXML(2, folder + "/3.ini"));
    EXPECT_FALSE(saved.storeSampleToDisk(2, folder + "/3.wav"));
    EXPECT_FALSE(FileExist(folder + "/3.wav"));
    EXPECT_FALSE(FileExist(folder + "/3.ini"));
    EXPECT_EQ(saved.getSampleData(2).kind, 1) << "still a sample held in memory";
    ASSERT_NE(saved.getPlayer(2), nullptr);
    EXPECT_FALSE(saved.getPlayer(2)->isStreaming());
    EXPECT_EQ(saved.getSampleParam(2, PLAYERPARAM_PLAYING), 1.0);
    EXPECT_EQ(saved.getSampleParam(2, PLAYERPARAM_LENGTH), 20000.0);
    int changed = 0;
    // Adds 1 for every differing value among 40000, so a damaged sample gives one failure with a
    // count instead of thousands.
    for (unsigned f = 0; f < 20000; ++f)
        for (int ch = 0; ch < 2; ++ch)
            changed += saved.getPlayer(2)->getSample(f, ch) != loop[2 * f + ch];
    EXPECT_EQ(changed, 0) << "the sample in memory is untouched";
    play(50000);   // the loop wraps more than twice
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE(out[0][ch] == out[1][ch]) << "channel " << ch << " plays like the twin that was never saved";

    // Into a folder that exists the same save succeeds and the slot plays the file.
    vxtest::TempDir ok;
    // The counterpart that shows the failures came from the folder: here kind goes from 1 (in
    // memory) to 0 and the player streams.
    EXPECT_TRUE(saved.storeToXML(2, ok.file("3.ini")));
    EXPECT_TRUE(saved.getPlayer(2)->isStreaming());
    EXPECT_EQ(saved.getSampleData(2).kind, 0);
}

// A slot file or sound file that is a FIFO is no file: loading the set does
// not wait for a writer, and the slot stays empty.
TEST_F(SamplerTest, FifoSlotFilesAreRefused) {
    const std::string ini = dir.file("3.ini"), wav = dir.file("3.wav");
    ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(wav.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    // Should the load wait on a FIFO, a writer opens both after 10 s so that
    // the test fails instead of hanging.
    std::thread rescue([&] {
        for (int i = 0; i < 1000 && !done.load(); ++i)
            usleep(10000);
        if (done.load())
            return;
        for (const std::string& f : {ini, wav}) {
            // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody reads, so this
            // thread cannot hang itself. If the load is waiting in open, this succeeds and
            // releases it, and the close then gives it an end of file.
            const int fd = open(f.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    Sampler s(kRate, 8, kRecorders);
    s.loadFromXML(2, ini);
    // Must be set before the join, otherwise the rescue thread would use up its full 1000 waits of
    // 10 ms and the time check below would fail.
    done = true;
    rescue.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(SampleSetFile::read(ini), "");
    EXPECT_EQ(s.getPlayer(2), nullptr);
    EXPECT_EQ(s.getSampleData(2).sourceName, "");
}

TEST_F(SamplerTest, SnappedJumpsKeepThePhaseInBeatUnits) {
    struct Case {
        double current, target, bpm, confidence, lengthMs, expect;
    };
    // The result is current plus a whole number of units, with the fraction cut off. In the first
    // case the jump is 1600 ms and a beat at 120 BPM lasts 500 ms: 1600 / 250 = 6.4, so 6 units or
    // 1500 ms, giving 2500. The backward case has -600 / 250 = -2.4, cut to -2, giving 500;
    // rounding down would give 250. In the last case 41900 / 2000 = 20.95 gives 20 units and
    // 41000, where 1000 ms units would give 42000.
    const Case cases[] = {
        {1000, 2600, 120, 20, 30000, 2500},       // half-beat units of 250 ms
        {1000, 2600, 120, 20, 90000, 2000},       // two-beat units of 1000 ms
        {1000, 2600, 120, 12, 30000, 2600},       // confidence 12 is not enough
        {1000, 2600, 0, 50, 30000, 2600},         // no tempo
        {1000, 2200, 160, 20, 30000, 2125},       // from 150 BPM the unit doubles: 375 ms
        {1000, 2200, 140, 20, 30000, 2071.4285714285716},   // below 150: 214.29 ms units
        {1000, 400, 120, 20, 30000, 500},         // backward: truncation toward zero
        {1000, 41000, 120, 20, 90000, 41000},     // long jump: 2000 ms units, 40000 fits
        {1000, 42900, 120, 20, 90000, 41000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Sampler::snapJump(c.current, c.target, c.bpm, c.confidence, c.lengthMs), c.expect)
            << c.bpm << " " << c.target;
}

TEST_F(SamplerTest, LoopFromADeckBecomesASampleAndAWavFile) {
    for (const char* tool : {"soxi", "ffprobe"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    // The deck: an in-memory player of 3 s whose frames identify themselves.
    const int n = 3 * 44100;
    std::vector<int16_t> song(static_cast<size_t>(n) * 2);
    for (int f = 0; f < n; ++f) {
        // The mask keeps the frame number within int16_t, so values repeat every 32768 frames. The
        // right channel is the negative of the left, which exposes swapped channels.
        song[2 * f] = static_cast<int16_t>(f & 0x7FFF);
        song[2 * f + 1] = static_cast<int16_t>(-(f & 0x7FFF));
    }
    Player deck;
    deck.init("", 13, 0, 0);
    deck.updateBuffer(song.data(), static_cast<unsigned>(song.size() * 2));
    deck.setParameter(PLAYERPARAM_SAMPLERATE, 44100);
    deck.setParameter(PLAYERPARAM_LENGTH, n);
    deck.setParameter(PLAYERPARAM_LOADED, n);

    Sampler s(kRate, 8, kRecorders);
    // With no loop switched on the call returns 0 and must leave the slot without a player.
    EXPECT_EQ(s.createFromLoop(2, &deck), 0) << "no loop on the deck";
    EXPECT_EQ(s.getPlayer(2), nullptr);
    deck.setParameter(PLAYERPARAM_LOOP_START, 44100);
    deck.setParameter(PLAYERPARAM_LOOP_END, 88200);
    deck.setParameter(PLAYERPARAM_LOOP_ON, 1);
    // The position lies inside the loop, so the new sample takes over in phase: 50000 - 44100 =
    // 5900 frames from its own start.
    deck.setParameter(PLAYERPARAM_POSITION, 50000);
    deck.setParameter(PLAYERPARAM_PLAYING, 1);
    EXPECT_EQ(s.createFromLoop(2, &deck), 1);
    ASSERT_NE(s.getPlayer(2), nullptr);
    EXPECT_EQ(s.getSampleParam(2, PLAYERPARAM_LENGTH), 44100.0);
    EXPECT_EQ(s.getSampleParam(2, PLAYERPARAM_REPEAT), 1.0);
    EXPECT_EQ(s.getSampleParam(2, PLAYERPARAM_POSITION), 5900.0);
    EXPECT_EQ(s.getSampleParam(2, PLAYERPARAM_PLAYING), 1.0);
    // The sample's first frame is the deck's frame 44100, whose left value is 44100 - 32768 =
    // 11332.
    EXPECT_EQ(s.getPlayer(2)->getSample(0, 0), 44100 & 0x7FFF);
    EXPECT_EQ(s.getSampleData(2).kind, 1);
    EXPECT_EQ(s.getSampleData(2).sourceLoopStart, 44100.0);
    EXPECT_NEAR(s.getLength(2), 1000.0, 1e-9);

    const std::string wav = dir.file("loop.wav");
    // Besides writing the file, this switches the slot from its memory copy to streaming that
    // file; the last checks of this test rely on it.
    s.storeSampleToDisk(2, wav);
    EXPECT_EQ(vxtest::run({"soxi", "-s", wav}).out, "44100\n");
    EXPECT_EQ(vxtest::run({"soxi", "-r", wav}).out, "44100\n");
    EXPECT_EQ(vxtest::run({"soxi", "-c", wav}).out, "2\n");
    vxtest::RunResult probe = vxtest::run({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=sample_rate,channels,duration_ts,codec_name", "-of",
                                           "default=nw=1", wav});
    EXPECT_NE(probe.out.find("codec_name=pcm_s16le"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=44100"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("duration_ts=44100"), std::string::npos) << probe.out;
    const std::vector<uint8_t> bytes = vxtest::readBytes(wav);
    // A 44-byte header, then 44100 frames of 4 bytes: 176444 bytes. The first frame's left value
    // sits at bytes 44 and 45 and its right value at 46 and 47, low byte first.
    ASSERT_EQ(bytes.size(), 44u + 44100u * 4u);
    const int16_t firstRight = static_cast<int16_t>(bytes[46] | (bytes[47] << 8));
    EXPECT_EQ(firstRight, -(44100 & 0x7FFF));
    // The slot now plays the written file with the state it had.
    EXPECT_EQ(s.getSampleData(2).sourceName, wav);
    EXPECT_EQ(s.getSampleParam(2, PLAYERPARAM_REPEAT), 1.0);
    EXPECT_EQ(s.getSampleParam(2, PLAYERPARAM_PLAYING), 1.0);
    EXPECT_TRUE(s.getPlayer(2)->isStreaming());
}

TEST_F(SamplerTest, SampleSetRoundTripsAgainstTheGoldenFile) {
    const std::string golden = vxtest::readFile(vxtest::sourceDir() + "/tests/Streaming/data/loop_slot3.ini");
    ASSERT_FALSE(golden.empty());
    std::vector<int16_t> song(2 * 100000);
    for (size_t i = 0; i < song.size(); ++i)
        song[i] = static_cast<int16_t>(i % 2000);
    Player deck;
    deck.init("", 13, 0, 0);
    deck.updateBuffer(song.data(), static_cast<unsigned>(song.size() * 2));
    // Length and loaded count are set by hand because no file is behind this deck. The loop bounds
    // must lie within the 100000 frames.
    deck.setParameter(PLAYERPARAM_LENGTH, 100000);
    deck.setParameter(PLAYERPARAM_LOADED, 100000);
    deck.setParameter(PLAYERPARAM_LOOP_START, 44100);
    deck.setParameter(PLAYERPARAM_LOOP_END, 88200);
    deck.setParameter(PLAYERPARAM_LOOP_ON, 1);

    vxtest::TempDir saved, again;
    {
        Sampler s(kRate, 8, kRecorders);
        s.createFromLoop(2, &deck);
        s.setCueVolume(2, 0.5);
        s.setMainVolume(2, 2, 0.8);
        s.setEQParam(2, 0, -0.25);
        // Parameter 3 supplies the 0.5 that the golden text was composed with as eqMid, while
        // parameter 0 supplies eqLow. Parameter 1 is not saved, as the check after loading shows.
        s.setEQParam(2, 3, 0.5);
        s.storeToXML(2, saved.file("3.ini"));
        EXPECT_EQ(vxtest::readFile(saved.file("3.ini")), golden);
        EXPECT_EQ(vxtest::readBytes(saved.file("3.wav")).size(), 44u + 44100u * 4u);
        EXPECT_EQ(s.getSampleData(2).kind, 0) << "the slot now plays its written file";
    }
    // The first sampler is gone by now, so whatever this one knows about the slot came from the
    // two files.
    Sampler s(kRate, 8, kRecorders);
    s.loadFromXML(2, saved.file("3.ini"));
    ASSERT_NE(s.getPlayer(2), nullptr);
    EXPECT_TRUE(s.getPlayer(2)->isStreaming()) << "the sound file beside the slot file is loaded";
    // The saved source name is empty, so the loader found 3.wav through the slot file's own path.
    EXPECT_EQ(s.getSampleData(2).sourceName, "");
    EXPECT_EQ(s.getRampVolume(2, 2), 0.8);
    EXPECT_EQ(s.getRampVolume(2, 1), 0.5);
    EXPECT_EQ(s.getEQParam(2, 0), -0.25);
    EXPECT_EQ(s.getEQParam(2, 1), 0.0) << "the mid gain is not part of a set";
    // Saving the loaded slot into another folder must give the same text again, which also proves
    // that the loop bounds 44100 and 88200 survived loading.
    s.storeToXML(2, again.file("3.ini"));
    EXPECT_EQ(vxtest::readFile(again.file("3.ini")), golden);
}

TEST_F(SamplerTest, BadSampleSetFilesLoadWhatTheyCan) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, because the garbage case starts with a zero byte
        // that would end a C string at once.
        std::string text;
        double volume, cue;
        int channel, deck;
        double eqLow, loopStart;
        bool repeat;
    };
    const std::string wav = dir.file("tone.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "0.5", "sine", "440"}));
    // Every key stands or falls alone. Text that is no number reads as 0, 0.5x reads as 0.5,
    // channel -7 ends as 0 and deck 12 as -1, meaning no deck. A named source file sets the loop
    // start to -1 even if the file is missing; otherwise it stays 0. An EQ_LOW of 0.5 ends as 0,
    // while -1 is kept.
    const Case cases[] = {
        {"crlf", "\"SOURCEFILE\",\"" + wav + "\"\r\n\"LOOPSAMPLE\",\"Yes\"\r\n\"VOLUME\",0.8000\r\n\"OUTPUTCHANNEL\",2\r\n",
         0.8, 0.0, 2, -1, 0.0, -1.0, true},
        {"missing and unknown keys", "\"VOLUME_CUE\",0.25\n\"COLOR\",\"red\"\n\"EQ_LOW\",0.5\n", 0.0, 0.25, 0, -1, 0.0,
         0.0, false},
        {"bad numbers", "\"VOLUME\",abc\n\"VOLUME_CUE\",0.5x\n\"OUTPUTCHANNEL\",-7\n\"OUTPUTTOPLAYER\",12\n"
                        "\"SOURCELOOP_START\",x12\n",
         0.0, 0.5, 0, -1, 0.0, 0.0, false},
        {"two values on a line", "\"VOLUME\",0.5,0.7\n\"VOLUME_CUE\",0.3\n", 0.0, 0.3, 0, -1, 0.0, 0.0, false},
        {"missing sound file", "\"SOURCEFILE\",\"" + dir.file("gone.wav") + "\"\n\"OUTPUTTOPLAYER\",3\n\"EQ_LOW\",-1\n",
         0.0, 0.0, 0, 3, -1.0, -1.0, false},
        {"binary garbage", std::string("\0\xff\"\",,\"\n\"\"\"\n", 12), 0.0, 0.0, 0, -1, 0.0, 0.0, false},
        {"empty", "", 0.0, 0.0, 0, -1, 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no sound file lies beside the slot file for the loader to
        // pick up.
        vxtest::TempDir set;
        ASSERT_TRUE(vxtest::writeFile(set.file("1.ini"), c.text));
        Sampler s(kRate, 8, kRecorders);
        s.loadFromXML(0, set.file("1.ini"));
        EXPECT_EQ(s.getMainVolume(0), c.volume) << c.name;
        EXPECT_EQ(s.getCueVolume(0), c.cue) << c.name;
        EXPECT_EQ(s.getOutputChannel(0), c.channel) << c.name;
        EXPECT_EQ(s.getOutputToPlayer(0), c.deck) << c.name;
        EXPECT_EQ(s.getEQParam(0, 0), c.eqLow) << c.name;
        EXPECT_EQ(s.getSampleData(0).sourceLoopStart, c.loopStart) << c.name;
        EXPECT_EQ(s.getSampleParam(0, PLAYERPARAM_REPEAT), c.repeat ? 1.0 : 0.0) << c.name;
        EXPECT_EQ(s.getRampVolume(0, c.channel), c.volume) << "ramps set from what was loaded: " << c.name;
    }
    // A missing slot file without a sound file leaves the slot empty.
    Sampler s(kRate, 8, kRecorders);
    s.loadFromXML(4, dir.file("nothing/5.ini"));
    EXPECT_EQ(s.getPlayer(4), nullptr);
    EXPECT_EQ(s.getSampleData(4).sourceName, "");
}

// Stands in for the decks: fixed volumes and limiter gains, indexed by deck number. Volumes differ
// from deck to deck, so reading the wrong deck changes the result.
class FakeHost : public SamplerHost {
public:
    bool external = false;
    double finalVolume[4] = {0.5, 0.6, 0.7, 0.8};
    double cueVolume[4] = {0.1, 0.2, 0.3, 0.4};
    double limiter[4] = {1.0, 1.0, 2.0, 0.5};
    bool isExternalMixer() override { return external; }
    double getDeckFinalVolume(int d) override { return finalVolume[d]; }
    double getDeckVolumeCue(int d) override { return cueVolume[d]; }
    double getDeckLimiterGain(int d) override { return limiter[d]; }
};

TEST_F(SamplerTest, SlotsFollowTheirDeckOncePerFrame) {
    Sampler s(kRate, 8, kRecorders);
    FakeHost host;
    fillSlot(s, 0, noise(100, 1));
    fillSlot(s, 1, noise(100, 2));
    s.setOutputToPlayer(0, 2);
    s.setOutputChannel(0, 0);
    // Deck 1 would give slot 2 a volume of 0.6 × 1.0 = 0.6, so the 0.9 still found after the
    // update proves that an empty slot is skipped.
    s.setMainVolume(2, 0.9);   // slot 2 has no player: untouched
    s.setOutputToPlayer(2, 1);
    // Slot 0 follows deck 2, whose limiter gain multiplies both volumes: 0.7 × 2.0 = 1.4 for main
    // and 0.3 × 2.0 = 0.6 for cue. The new values reach the ramps in the same call.
    s.update(&host);
    EXPECT_DOUBLE_EQ(s.getMainVolume(0), 1.4);
    EXPECT_DOUBLE_EQ(s.getCueVolume(0), 0.6);
    EXPECT_DOUBLE_EQ(s.getRampVolume(0, 0), 1.4);
    EXPECT_DOUBLE_EQ(s.getRampVolume(0, 1), 0.6);
    EXPECT_EQ(s.getMainVolume(1), 0.0) << "a slot following no deck keeps its volumes";
    EXPECT_EQ(s.getMainVolume(2), 0.9);

    host.external = true;
    s.setOutputToPlayer(1, 3);
    s.setCueVolume(1, 0.25);
    // With an external mixer the slot moves to the output with its deck's number, here 3. Main
    // becomes the limiter gain alone times the deck's final volume, 0.8 × 0.5 = 0.4, and the
    // slot's own cue volume of 0.25 is not replaced.
    s.update(&host);
    EXPECT_EQ(s.getOutputChannel(1), 3);
    EXPECT_DOUBLE_EQ(s.getMainVolume(1), 0.4);
    EXPECT_DOUBLE_EQ(s.getRampVolume(1, 3), 0.4);
    EXPECT_DOUBLE_EQ(s.getRampVolume(1, 1), 0.25) << "the cue volume stays with an external mixer";
}

// A file slot streams through the shared loading thread and plays the file's
// samples on master once the ramp has risen.
TEST_F(SamplerTest, FileSlotPlaysTheFileOnMaster) {
    ASSERT_TRUE(vxtest::requireTool("sox"));
    const std::string wav = dir.file("tone.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "3", "sine", "440",
                               "sine", "660", "vol", "0.5"}));
    const std::vector<uint8_t> bytes = vxtest::readBytes(wav);
    ASSERT_GT(bytes.size(), 44u + 4u * 44100u);
    // Must be on before the sampler loads the file, so that the ring is filled by the loading
    // thread. It goes off again only after the inner block has destroyed the sampler.
    Player::sml_separateLoadingThread = true;
    {
        Sampler s(kRate, 8, kRecorders);
        s.loadSample(7, wav);
        EXPECT_EQ(s.getSampleData(7).sourceName, wav);
        EXPECT_EQ(s.getSampleData(7).sourceLoopStart, -1.0);
        EXPECT_NEAR(s.getLength(7), 3000.0, 1.0);
        // Polls for about 2 s at most. The 44100 frames waited for are far more than the 4096
        // rendered below, so the pass cannot run out of loaded sound.
        for (int i = 0; i < 2000 && s.getSampleParam(7, PLAYERPARAM_LOADED) < 44100; ++i)
            usleep(1000);
        ASSERT_GE(s.getSampleParam(7, PLAYERPARAM_LOADED), 44100.0) << "the loading thread fills the ring";
        s.setMainVolume(7, 0, 1.0);
        s.setSampleParam(7, PLAYERPARAM_PLAYING, 1);
        std::vector<float> l(4096, 0.0f), r(4096, 0.0f), cl(4096, 0.0f), cr(4096, 0.0f);
        float* master[2] = {l.data(), r.data()};
        float* cue[2] = {cl.data(), cr.data()};
        s.processAndMixMaster(master, cue, 4096);
        double worst = 0.0;
        // Starts at frame 1024 to leave out the volume ramp's rise from zero. Playback began at
        // frame 0, so output frame f is compared with file frame f, at byte 44 + 4 × f.
        for (int f = 1024; f < 4096; ++f) {
            const int16_t fl = static_cast<int16_t>(bytes[44 + 4 * f] | (bytes[45 + 4 * f] << 8));
            const int16_t fr = static_cast<int16_t>(bytes[46 + 4 * f] | (bytes[47 + 4 * f] << 8));
            worst = std::max({worst, std::fabs(double(l[f]) - fl), std::fabs(double(r[f]) - fr)});
        }
        // Unit volume and a flat equaliser: the file's own samples, within what
        // the resampler's low-pass and the equaliser's filters change (about 0.1 dB).
        EXPECT_LT(worst, 40.0);
        double energy = 0.0;
        for (int f = 1024; f < 4096; ++f)
            energy += std::fabs(l[f]);
        // A sine at half of full scale averages about 16384 × 0.64, or 10400, so 5000 leaves a
        // wide margin and still rules out silence.
        EXPECT_GT(energy / 3072, 5000.0) << "the tone is there";
        for (float v : cl)
            ASSERT_EQ(v, 0.0f) << "cue volume 0";
    }
    Player::sml_separateLoadingThread = false;
}

} // namespace
