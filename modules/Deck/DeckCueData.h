// Cue points and loops that two other DJ programs leave in a song's tag:
// the "PEUC" chunk of the "TRAKTOR4" private frame and the "Serato Markers_"
// general object. Both parsers read only inside the given bytes and stop at
// the first entry that does not fit; they never fail otherwise.
//
// Threads: pure functions, any thread. Units: positions in milliseconds.
#pragma once

#include "VellmixTypes.h"

#include <string>
#include <vector>

// PEUC data (little-endian): a count (not used), then entries of a UTF-16
// name and a double position. Each entry becomes a valid cue point with its
// name.
std::vector<tCuePoint> parsePEUCCues(const std::string& data);

// "Serato Markers_" data: 22-byte markers in 7-bit packing. Set cue markers
// (type 1) are appended to `cues`, set loop markers (type 3) to `loops`,
// both with the marker's colour. A marker whose first position byte is 0x7F
// is not set and is skipped.
void parseSeratoMarkers(const std::string& data, std::vector<tCuePoint>& cues, std::vector<tCuePoint>& loops);
