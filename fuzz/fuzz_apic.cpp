// Fuzz target for the cover picture's "APIC" parsing: the input is the data
// of two "APIC" frames (split at the first byte's value), asked for at two
// sizes. Picture links are turned into an unknown MIME type so that no input
// reaches the network.
#include <algorithm>
#include <cstdint>
#include <string>

#include "ID3v2Tag.h"
#include "Picture.h"

namespace {

void addApic(CID3v2Tag& tag, std::string data) {
    if (data.size() >= 5 && data.compare(1, 4, std::string("-->\0", 4)) == 0)
        data[1] = '_';
    auto* frame = new CID3Frame;
    frame->id = "APIC";
    frame->data = std::move(data);
    tag.addFrame(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = std::min(size, size ? size_t(data[0]) * 64 : 0);
    CID3v2Tag tag;
    addApic(tag, bytes.substr(0, split));
    addApic(tag, bytes.substr(split));
    tag.getPicture(64, 64);
    tag.getPicture(0, 0);
    return 0;
}
