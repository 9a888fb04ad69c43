// Fuzz target for the walks over other DJ programs' cue data: the input is the
// data of a "PRIV" frame owned "TRAKTOR4" (after the owner) and, whole, the
// data of a "GEOB" frame; the first byte picks the chunk id and description.
#include <cstdint>
#include <string>

#include "ID3v2Tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CID3v2Tag tag;
    tag.setFrame("PRIV", std::string("TRAKTOR4\0", 9) + input);
    tag.setFrame("GEOB", input);
    static const char* const ids[] = {"PEUC", "DMRT", "TADA", ""};
    static const char* const descriptions[] = {"Serato Markers_", "Serato Markers2", "", "a"};
    const uint8_t choice = size ? data[0] : 0;
    tag.getFrameTraktor(ids[choice & 3]);
    tag.getFrameGEOB(descriptions[(choice >> 2) & 3]);
    tag.setFrameTraktor("", input);
    tag.getFrameTraktor("PEUC");
    return 0;
}
