// Fuzz target for the WMA tag reader: the input is a whole file whose ASF
// header objects are walked.
#include <cstdint>

#include "FuzzInputFile.h"
#include "ID3v2Tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile file(data, size, 1u << 20);
    if (file.path().empty())
        return 0;
    CID3v2Tag tag;
    tag.readFromWMA(file.path());
    tag.getRating();
    float peak, track, album;
    tag.getReplayGain(&peak, &track, &album);
    return 0;
}
