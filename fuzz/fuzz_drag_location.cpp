// Fuzz target for the decoding of dropped texts: the location decoder of
// dragged tracks and the file URL of a text drop. Every step of the decoder
// replaces text by at most as much, and a path never holds a NUL byte.
#include "DragDrop.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = frontend::decodeDragLocation(text);
    if (decoded.size() > text.size()) __builtin_trap();
    const std::string path = dragdrop::pathOfDroppedText(text.c_str());
    if (path.find('\0') != std::string::npos || path.size() > text.size()) __builtin_trap();
    return 0;
}
