// The MIDI system with its API always named: the ALSA sequencer through
// RtMidi 5 when /dev/snd/seq opens, else JACK through a client of the
// program's own (JackMidiClient.h; RtMidi's JACK backend allocates on
// libjack's cancellable thread). RtMidi reports failures by throwing
// RtMidiError; this file is the only place that catches them, and turns them
// into false or null results. ALSA's own error printing is silenced. On
// JACK, a server is looked for quietly before any client is made: with none,
// no port is listed or opened, and takeMidiNotice says so once.
#pragma once

#include "MidiSystem.h"

#include <RtMidi.h>

#include <memory>

class RtMidiSystem : public MidiSystem {
public:
    // api: RtMidi::UNSPECIFIED chooses ALSA when the sequencer opens, else JACK.
    explicit RtMidiSystem(RtMidi::Api api = RtMidi::UNSPECIFIED);
    ~RtMidiSystem() override;

    std::string apiName() override;
    std::vector<std::string> sourceNames() override;
    std::vector<std::string> destinationNames() override;
    MidiClient* createClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                             pthread_mutex_t* dispatchLock) override;

    RtMidi::Api api() const { return api_; }
    // True when the ALSA sequencer can be opened on this machine.
    static bool alsaSequencerAvailable();

    // False while the API cannot work here: JACK with no server running
    // (looked for again at most every few seconds).
    static bool usable(RtMidi::Api api);

private:
    RtMidi::Api api_;
    std::unique_ptr<RtMidiIn> listIn_;    // made on first listing, kept for later ones
    std::unique_ptr<RtMidiOut> listOut_;
};

// The one line for the program's log about MIDI not being available ("" when
// there is none, or after it was taken once).
std::string takeMidiNotice();
