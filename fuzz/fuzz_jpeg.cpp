// Fuzz target: JPEG bytes from memory (covers inside tags) must fail or give
// a picture within the size limit, without crashing or reading out of bounds.
#include <cstdlib>

#include "Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CPicture picture;
    if (picture.loadMemory("image/jpeg", data, long(size)) &&
        (picture.width > CPicture::kMaxPictureSide || picture.height > CPicture::kMaxPictureSide))
        std::abort();
    return 0;
}
