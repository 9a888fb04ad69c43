// The least of the start-up's command line: song arguments are loaded and
// the first deck plays. The full command line (playlists, switches) replaces
// this with Vellmix::handleCommandLine.
//
// Threads: main thread, once, after the skin and controllers are set.
#pragma once

#include <string>

class Vellmix;

// Splits the line at blanks outside double quotes. Each argument that names
// an existing media file is loaded onto deck 0 when it holds no track, else
// onto deck 1 when that one is empty; further songs are ignored. Then deck 0
// plays when it holds a song. Returns the number of songs loaded.
int loadAndPlayCommandLineSongs(Vellmix* app, const std::string& commandLine);
