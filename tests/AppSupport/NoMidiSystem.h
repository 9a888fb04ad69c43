// A MIDI system without endpoints, so that the application's tests (and
// their child programs) never reach the machine's ALSA sequencer or JACK
// server: install it with setMidiSystem(&vellmixtest::gNoMidi).
#pragma once

#include "MidiSystem.h"

#include <string>
#include <vector>

namespace vellmixtest {

class NoMidiSystem : public MidiSystem {
public:
    std::string apiName() override { return "none"; }
    std::vector<std::string> sourceNames() override { return {}; }
    std::vector<std::string> destinationNames() override { return {}; }
    MidiClient* createClient(const std::string&, tMidiPacketHandler, void*, pthread_mutex_t*) override {
        return nullptr;
    }
};
inline NoMidiSystem gNoMidi;

}  // namespace vellmixtest
