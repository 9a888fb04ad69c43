// Fuzz target for the CUE sheet header reader: the input is the sheet.
#include <cstdint>

#include "FuzzInputFile.h"
#include "ID3v2Tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile input(data, size, 1 << 20);
    if (input.path().empty())
        return 0;
    CID3v2Tag tag;
    tag.readFromCUEFile(input.path());
    tag.getFrameCopy("TPE1");
    tag.getFrameCopy("TIT2");
    return 0;
}
