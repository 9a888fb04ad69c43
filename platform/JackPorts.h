// The ports of the JACK server, for listings (MIDI sources and destinations):
// asked through the client of a sound stream the program has open on that
// server, so that listing never adds a client to the server the program
// plays through; without such a stream, through a short listing client that
// is never activated. Main thread.
#pragma once

#include <string>
#include <vector>

// The full names ("client:port") of the ports of `type` (a JACK port type
// such as JACK_DEFAULT_MIDI_TYPE) whose flags include `flags`, in JACK's
// order. False (and no names) when no JACK server runs.
bool jackPortNames(const char* type, unsigned long flags, std::vector<std::string>* names);
