// Fuzz target of the parsers of other DJ programs' cue data: the whole input
// is read once as PEUC data and once as "Serato Markers_" data.
#include <cstdint>
#include <string>
#include <vector>

#include "DeckCueData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<tCuePoint> cues = parsePEUCCues(input);
    std::vector<tCuePoint> loops;
    parseSeratoMarkers(input, cues, loops);
    return 0;
}
