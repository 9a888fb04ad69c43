// The deck benches' stand-in for a loaded five-minute song: a player whose
// parameters come from a table, with a waveform analysed from a made-up ramp.
#pragma once

#include "Player.h"
#include "WaveForm.h"

#include <map>
#include <vector>

namespace benchdeck {

constexpr double kRate = 44100, kSeconds = 300;

class TablePlayer : public Player {
public:
    double getParameter(int id, int index = 0) override {
        if (id == PLAYERPARAM_STRIPE) return (index % 17) / 17.0;
        auto it = params.find(id);
        return it == params.end() ? 0.0 : it->second;
    }
    double getWaveFormPos() override { return kRate * kSeconds; }
    std::map<int, double> params;
};

// Gives the player its analysed ramp and the figures of a loaded song.
inline void loadRamp(TablePlayer& p) {
    delete p.waveform;
    p.waveform = new WaveForm(kRate, kRate * kSeconds);
    std::vector<float> l(size_t(kRate * kSeconds));
    for (size_t i = 0; i < l.size(); ++i) l[i] = float((i % 441) / 441.0 - 0.5) * float((i / 20000) % 7) / 7;
    std::vector<float> r = l;
    p.waveform->processBlock(0, l.data(), r.data(), unsigned(l.size()), false);
    p.params[PLAYERPARAM_LENGTH] = kRate * kSeconds;
    p.params[PLAYERPARAM_LOADED] = kRate * kSeconds;
    p.params[PLAYERPARAM_SAMPLERATE] = kRate;
    p.params[PLAYERPARAM_DETAILED_PER_SECOND] = 40;
}

}  // namespace benchdeck
