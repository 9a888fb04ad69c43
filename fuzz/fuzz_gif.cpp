// Fuzz target: the GIF loader on arbitrary bytes must fail or give a picture
// within the size limit, without crashing or reading out of bounds.
#include <cstdlib>

#include "Picture.h"
#include "FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile input(data, size);
    if (input.path().empty()) return 0;
    CPicture picture;
    if (picture.loadFromGIF(input.path()) &&
        (picture.width > CPicture::kMaxPictureSide || picture.height > CPicture::kMaxPictureSide))
        std::abort();
    return 0;
}
