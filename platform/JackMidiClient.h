// A MIDI client of the program on JACK (see MidiSystem.h): one JACK client
// with an input port "Input port", which may be connected to several
// sources, and an output port "Output port". The JACK client is opened at
// the first connection, under the name the controller device asks for (the
// server numbers a second one of a name).
//
// libjack's process thread, cancellable at any instruction, only copies: each
// MIDI event of the input port into the read queue (MidiReadQueue::push: a
// ring of slots made once, no lock, no allocation), and the messages `send`
// left in a ring of bytes into the output port. The read queue's own thread
// hands the messages to the controller device; `send` runs on the caller's
// thread and never waits for the server.
//
// A client whose server ended is not used again: its connections fail, and
// the device makes a new client once the server is back.
#pragma once

#include "JackClients.h"
#include "MidiSystem.h"

#include <string>

struct JackMidiParts;

class JackMidiClient : public MidiClient {
public:
    JackMidiClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                   pthread_mutex_t* dispatchLock);
    ~JackMidiClient() override;  // close()
    JackMidiClient(const JackMidiClient&) = delete;
    JackMidiClient& operator=(const JackMidiClient&) = delete;

    // Starts the read thread; false when it cannot start.
    bool start();
    int connectSources(const std::string& name) override;
    bool setDestination(const std::string& name) override;
    bool send(const uint8_t* bytes, size_t length) override;
    void close() override;

    // Messages that did not fit in the send ring (dropped).
    size_t droppedSends() const;

private:
    // Opens, sets up and activates the JACK client at the first connection;
    // false when no server runs or the client's server has ended.
    bool ensureClient();
    // Connects `port` of another client to ours (`toOurInput`) or ours to it.
    bool link(const std::string& port, bool toOurInput);
    // Waits (1 s at most) until connections made so far carry messages.
    void settle();

    std::string clientName_;
    JackMidiParts* parts_;  // what the process callback reaches; the JACK client's to free once it has one
    jack_client_t* client_ = nullptr;
    JackClientMark mark_;
    bool destination_ = false;
    bool closed_ = false;
};
