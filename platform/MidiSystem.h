// The MIDI layer under the controller device: sources and destinations by
// name, one client per connected controller with an input port that may be
// connected to several sources and an output port with one destination.
//
// Names: the backend's port name without the numeric address that ALSA adds
// ("Client:Port 20:0" lists as "Client:Port"), cut to at most 63 bytes on a
// UTF-8 character boundary (`midiDisplayName`); two ports may share a name.
// The program's own ports (client "Vellmix", or "Vellmix-NN" as JACK renames
// a second client of one name) are not listed: they are no controller.
// Clients connect by name, matched against the ports present at that moment.
//
// Threads: listing, client creation, `send` and `close` run on the main
// thread. Received messages are handed over whole (one MIDI message, or one
// whole system-exclusive block, per packet) to the client's packet handler on
// the client's own read thread "MidiRead", one at a time, in arrival order.
// When a dispatch lock is given the read thread holds it around each handler
// call; it takes it by trying, so a `close` made while the closing thread
// holds that lock never waits for the reader: packets not yet handed over are
// dropped. After `close` returns the handler is never called again.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

// Called on the read thread with one packet; context is the client's creator.
using tMidiPacketHandler = void (*)(const uint8_t* bytes, size_t length, void* context);

class MidiClient {
public:
    virtual ~MidiClient() = default;
    // Connects the input port to every source whose display name equals
    // name's (both cut to 63 bytes); the number connected. Returns once the
    // connections carry messages.
    virtual int connectSources(const std::string& name) = 0;
    // Opens the output port to the first destination of that name; false
    // when there is none or it cannot be opened. Returns once what is sent
    // reaches the destination.
    virtual bool setDestination(const std::string& name) = 0;
    // Sends one packet through the output port; false without a destination
    // or when the backend refuses it.
    virtual bool send(const uint8_t* bytes, size_t length) = 0;
    // Closes every port and stops the read thread (see the file comment).
    virtual void close() = 0;
};

class MidiSystem {
public:
    virtual ~MidiSystem() = default;
    // "ALSA sequencer", "JACK", or a test double's name.
    virtual std::string apiName() = 0;
    virtual std::vector<std::string> sourceNames() = 0;
    virtual std::vector<std::string> destinationNames() = 0;
    // A client named clientName with an input port "Input port" and an
    // output port "Output port" (opened when first connected). Null when the
    // backend cannot make one.
    virtual MidiClient* createClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                                     pthread_mutex_t* dispatchLock) = 0;
};

// The process-wide MIDI system: RtMidi on the ALSA sequencer when it can be
// opened, else on JACK; made on first use (main thread).
MidiSystem* getMidiSystem();
// Replaces the process-wide system (null: back to RtMidi on next use). The
// caller keeps ownership of `system`. For tests.
void setMidiSystem(MidiSystem* system);

// A port name as it is listed and compared: the ALSA address suffix removed,
// at most 63 bytes, never a broken UTF-8 character at the end.
std::string midiDisplayName(const std::string& backendName);
// True for a display name of one of the program's own ports.
bool isOwnMidiPort(const std::string& displayName);
