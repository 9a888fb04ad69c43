// Fuzz target for Ogg Vorbis tags: the comment editor's header read (pages,
// packets, identification and comment headers), the Vorbis comment mapping,
// then a rewrite of the whole stream and a re-read.
#include "VorbisTagFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vorbisfuzz::run(data, size, &CID3v2Tag::readFromOggTag, &CID3v2Tag::writeToOggTag);
}
