// Fuzz target for FLAC tags: libFLAC's metadata chain read, STREAMINFO,
// PICTURE blocks and the Vorbis comment mapping, then a write and a re-read.
#include "VorbisTagFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vorbisfuzz::run(data, size, &CID3v2Tag::readFromFLACTag, &CID3v2Tag::writeToFlacTag);
}
