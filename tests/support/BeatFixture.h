// Beat fixtures for the analysis tests: a 120 BPM beat made by sox, and the
// tempo detector's own reading of a file (fed every left sample, set up as
// the song analyser sets up its own), to compare the analysis against.
// Header only: the including test links the decoder and the detector.
#pragma once

#include "AudioDecoder.h"
#include "TestSupport.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vxtest {

// A 120 BPM beat of short low thumps over a quiet noise bed, 16-bit, after
// `silence` seconds of silence.
inline std::string makeBeat(const TempDir& dir, const std::string& name, int seconds, int channels = 2,
                            double silence = 0) {
    const std::string beat = dir.file(name + ".beat.wav");
    const std::string bed = dir.file(name + ".bed.wav");
    const std::string out = dir.file(name);
    const std::string ch = std::to_string(channels);
    runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", ch, beat, "synth", "0.08", "sine", "90", "fade", "0",
           "0.08", "0.06", "vol", "0.9", "pad", "0", "0.42", "repeat", std::to_string(seconds * 2 - 1)});
    runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", ch, bed, "synth", std::to_string(seconds), "pinknoise",
           "vol", "0.05"});
    runOk({"sox", "-m", beat, bed, "-b", "16", out, "pad", std::to_string(silence), "0"});
    return out;
}

// The detector's tempo and beat count (its confidence) for the file.
inline std::pair<float, int> referenceTempo(const std::string& path) {
    AudioDecoder dec;
    EXPECT_EQ(dec.openFile(path, true, 0), 0);
    fft ref(44100.0);
    ref.setParameter(1, 3);
    ref.resetBPM();
    ref.setParameter(3, dec.getSamplerate());
    std::vector<int16_t> block(288000);
    const int ch = dec.getNbChannels();
    int bytes;
    while ((bytes = dec.readData(block.data(), unsigned(block.size() * 2))) > 0)
        for (int i = 0; i < bytes / (2 * ch); ++i)
            ref.addSample(block[size_t(i) * ch], 1);
    return {ref.getBPM(), ref.getNrOfBeats()};
}

}  // namespace vxtest
