// Fixtures and probes shared by the player tests: our own 16-bit WAV writer,
// synthetic signals (sines, a drum pattern), a player loaded in full, and a
// probe that reads the player's protected state.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Player.h"
#include "SignalFixtures.h"
#include "TestSupport.h"
#include "VolumeRamp.h"

namespace playertest {

// Reads the player's protected state.
class PlayerProbe : public Player {
public:
    ~PlayerProbe() override { withdrawFromLoading(); }
    using Player::crossfadeCounter;
    using Player::crossfadeFrom;
    using Player::driftLimit;
    using Player::fadeInCounter;
    using Player::fadeOutCounter;
    using Player::findBestSwitchPosition;
    using Player::findBestSwitchTarget;
    using Player::inlineStepCount;
    using Player::keylockRate;
    using Player::lockLoading;
    using Player::lockProcess;
    using Player::unlockLoading;
    using Player::unlockProcess;
    using Player::nextSwitchPosition;
    using Player::playState;
    using Player::position;
    using Player::rampLength;
    using Player::rate;
    using Player::readPointer;
    using Player::replan;
    using Player::rollEnd;
    using Player::rollPosition;
    using Player::rollStart;
    using Player::volumeTarget;
    using Player::waveformPosition;
    double currentVolume() { return volumeRamp->getCurrentVolume(); }
    int16_t* buffer() { return sampleBuffer.load(); }
    unsigned capacityFrames() { return capacity.load(); }
};

// Opens path in the player, gives it a buffer of the size init asked for and
// decodes it completely through the loading step (parameter 28). Returns the
// init result.
inline double loadFully(Player& p, const std::string& path, std::vector<int16_t>& buffer) {
    double bytes = p.init(path, 13, 0, 0);
    if (bytes <= 0) return bytes;
    buffer.assign(static_cast<size_t>(bytes / 2), 0);
    p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
    vxtest::stepUntil([&] { return p.getParameter(PLAYERPARAM_FULLY_LOADED) >= 0.5; },
                      [&] { return p.getParameter(PLAYERPARAM_LOAD_NOW); });
    return bytes;
}

// Renders frames output frames through process().
inline void render(Player& p, unsigned frames, std::vector<float>& left, std::vector<float>& right) {
    left.resize(frames);
    right.resize(frames);
    for (unsigned i = 0; i < frames; ++i) p.process(&left[i], &right[i]);
}

// A player holding a fully decoded song made from pcm (a 44.1 kHz WAV in a
// private folder), loaded inline (no loading thread).
struct LoadedSong {
    vxtest::TempDir dir;
    std::vector<int16_t> buffer;  // outlives the player that reads it
    bool inlineLoading = (Player::sml_separateLoadingThread = false, true);
    PlayerProbe p;
    LoadedSong(const std::vector<int16_t>& pcm, int channels, int rate = 44100) {
        writeWav(dir.file("song.wav"), rate, channels, pcm);
        loadFully(p, dir.file("song.wav"), buffer);
    }
};

// Largest sample-to-sample step of a rendered signal from index from on.
inline double maxStep(const std::vector<float>& x, size_t from = 1) {
    double m = 0;
    for (size_t i = std::max<size_t>(from, 1); i < x.size(); ++i) m = std::max(m, double(std::fabs(x[i] - x[i - 1])));
    return m;
}
// The same for one channel of interleaved 16-bit samples.
inline double maxStep16(const std::vector<int16_t>& pcm, int channels) {
    double m = 0;
    for (size_t i = channels; i < pcm.size(); i += channels)
        m = std::max(m, double(std::abs(pcm[i] - pcm[i - channels])));
    return m;
}

// The strongest frequency of a rendered signal, found by numpy (zero-padded
// FFT with parabolic interpolation of the peak).
inline double peakFrequency(const std::vector<float>& x, const vxtest::TempDir& dir, int rate = 44100) {
    std::string raw = dir.file("render.f32");
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) {
        ADD_FAILURE() << "cannot write " << raw;
        return 0.0;
    }
    std::fwrite(x.data(), sizeof(float), x.size(), f);
    std::fclose(f);
    const char* script =
        "import sys, numpy as np\n"
        "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(float)\n"
        "x = x * np.hanning(len(x))\n"
        "n = 1 << int(np.ceil(np.log2(len(x)) + 2))\n"
        "s = np.abs(np.fft.rfft(x, n))\n"
        "k = int(np.argmax(s[1:])) + 1\n"
        "a, b, c = np.log(s[k-1]), np.log(s[k]), np.log(s[k+1])\n"
        "d = 0.5 * (a - c) / (a - 2*b + c)\n"
        "print((k + d) * float(sys.argv[2]) / n)\n";
    vxtest::RunResult r = vxtest::run({vxtest::python(), "-c", script, raw, std::to_string(rate)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::atof(r.out.c_str());
}

} // namespace playertest
