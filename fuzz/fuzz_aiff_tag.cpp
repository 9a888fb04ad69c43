// Fuzz target for the AIFF tag reader: the input is a whole file whose chunks
// are walked and whose "ID3 " chunks go through the ID3v2 frame reader.
#include <cstdint>

#include "FuzzInputFile.h"
#include "ID3v2Tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile file(data, size, 1u << 20);
    if (file.path().empty())
        return 0;
    CID3v2Tag tag;
    tag.readFromAIFF(file.path());
    for (unsigned i = 0; i < tag.getNbFrames(); ++i)
        tag.getFrame(i)->getString();
    return 0;
}
