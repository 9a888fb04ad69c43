// The program's JACK clients, shared by the sound streams (JackAudio.cpp) and
// the JACK MIDI clients (JackMidiClient.cpp): opening one, knowing when its
// server has ended, and ending it so that nothing is left behind and nothing
// is freed while libjack may still reach it.
#pragma once

#include <jack/jack.h>

#include <mutex>

// Our calls into libjack outside its callbacks (opening, ports, links,
// closing, listing) are made one at a time under this lock; taking it also
// blocks SIGPIPE on the calling thread (see JackAudio.cpp). Never taken on a
// thread of libjack's.
std::recursive_mutex& jackCalls();

// What the server had done when a client was opened, to tell later whether
// it has ended since.
struct JackClientMark {
    unsigned endings = 0;
    unsigned cleanups = 0;
};

// Opens a client named `name` that never starts a server (a busy server is
// asked again a few times); null when no server runs. Caller may hold
// jackCalls. `mark` is set for jackClientGone.
jack_client_t* openJackClient(const char* name, jack_options_t options, jack_status_t* status, JackClientMark* mark);

// True once the client's server has ended (told to any client of ours) or
// libjack has deleted the client: it must not be used any more.
bool jackClientGone(const JackClientMark& mark);

// What a client's callbacks reach. It is freed only once libjack can no
// longer call them.
struct JackClientParts {
    virtual ~JackClientParts() = default;
};

// Ends `client` (deactivated by the caller when it was active and its server
// lives) and frees `parts` (may be null). A client of a server that ended is
// libjack's to delete with jackd's library, which deletes it at the next
// opening of a client (closing it ourselves waited for ever or crashed):
// its parts are kept until then. PipeWire's library never deletes such a
// client, so there it is closed, which ends its threads.
void releaseJackClient(jack_client_t* client, const JackClientMark& mark, JackClientParts* parts);

// True when the process's libjack is PipeWire's.
bool pipeWireJackLibrary();
