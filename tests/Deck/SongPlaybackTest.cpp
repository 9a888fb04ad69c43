// A FLAC loaded by loadSong and played through the mixing pass of a device
// without hardware comes out on the master bus equal to "flac -d" of it,
// with every gain at 1 (empty deck and master chains, main ramp at 1), to
// within the ripple of the players' resampler.
#include "DeckSongUtil.h"
#include "MixingTestUtil.h"
#include "VellmixTestUtil.h"

#include "EffectGroup.h"
#include "Player.h"
#include "Resample.h"
#include "TrackLoading.h"
#include "VellmixPlayer.h"
#include "VolumeRamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using vellmixtest::AppFixture;
using namespace mixtest;

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 256;
constexpr int kSkip = 4096;  // past the start fade and the ramps

// Samples of a 16-bit PCM WAV that flac wrote (44-byte header), interleaved.
std::vector<int16_t> wavSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = vxtest::readBytes(path);
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
}

}  // namespace

class SongPlaybackTest : public AppFixture {};

TEST_F(SongPlaybackTest, AFlacPlaysLikeFlacDecodesIt) {
    ASSERT_TRUE(vxtest::requireTool("flac"));
    const std::string song = dir.file("song.flac");
    const std::string reference = dir.file("reference.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", song, "synth", "3", "sine", "300-3000",
                               "sine", "441", "vol", "0.5"}));
    ASSERT_TRUE(vxtest::runOk({"flac", "-d", "-s", "-f", "-o", reference, song}));
    const std::vector<int16_t> expected = wavSamples(reference);
    ASSERT_EQ(expected.size(), 3u * 48000 * 2);

    VellmixPlayer* deck = app->decks[0];
    ASSERT_TRUE(vellmixtest::loadDecoded(app, deck, song, kRate));
    vellmixtest::plainChains(app, deck, kRate);
    deck->player->setParameter(PLAYERPARAM_PLAYING, 1.0);

    TestDevice dev(app, kRate, kFrames);
    dev.mixesInternally = true;
    dev.deckOnDevice[0] = true;
    dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;
    Track master;
    for (int pass = 0; pass < 2 * 48000 / kFrames; ++pass) {
        ASSERT_TRUE(dev.calculateBuffers());
        master.add(dev.busPair(0), kFrames);
    }
    // The level and the timing: a least-squares gain of the master against
    // the decoded samples, and what remains after it.
    double dot = 0, energy = 0;
    for (size_t k = kSkip; k < master.l.size(); ++k) {
        dot += double(master.l[k]) * expected[2 * k] + double(master.r[k]) * expected[2 * k + 1];
        energy += double(expected[2 * k]) * expected[2 * k] + double(expected[2 * k + 1]) * expected[2 * k + 1];
    }
    const double gain = dot / energy;
    double worst = 0;
    for (size_t k = kSkip; k < master.l.size(); ++k) {
        worst = std::max(worst, std::fabs(double(master.l[k]) - gain * expected[2 * k]));
        worst = std::max(worst, std::fabs(double(master.r[k]) - gain * expected[2 * k + 1]));
    }
    std::printf("master / flac -d: gain %.5f, largest remaining difference %.2f 16-bit steps\n", gain, worst);
    EXPECT_NEAR(gain, 1.0, 0.002);
    // The players' interpolating resampler is not an exact identity at
    // ratio 1: about 0.1% of level and up to 10 steps of ripple on this sweep.
    EXPECT_LE(worst, 16.0);

    // That ripple is the resampler's alone: a resampler of the deck's filter
    // length reading flac -d's samples at the same whole positions gives the
    // master sample for sample, so the mixing pass adds no gain of its own.
    Resample reader;
    reader.init(13);
    const long long frames = static_cast<long long>(expected.size() / 2);
    reader.setFormat(expected.data(), frames, frames, 2);
    double worstAgainstReader = 0;
    for (size_t k = kSkip; k < master.l.size(); ++k) {
        worstAgainstReader = std::max(worstAgainstReader, std::fabs(double(master.l[k]) - reader.getOverSample(double(k), 0)));
        worstAgainstReader = std::max(worstAgainstReader, std::fabs(double(master.r[k]) - reader.getOverSample(double(k), 1)));
    }
    std::printf("master / the resampler's reads of flac -d: largest difference %.4f 16-bit steps\n", worstAgainstReader);
    EXPECT_LE(worstAgainstReader, 0.01);
}
