// Fuzz target for the text form of a tag: any text is read, written again
// with the full flag and read back; the second reading must give the same
// frames, byte for byte (the form round-trips whatever it was built from).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ID3v2Tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CID3v2Tag tag;
    tag.createFromXML(text.c_str());
    const std::string form = tag.getXML(true);
    CID3v2Tag back;
    back.createFromXML(form.c_str());
    // Frames with ids under two bytes are not written.
    unsigned kept = 0;
    for (unsigned i = 0; i < tag.getNbFrames(); ++i) {
        CID3Frame* frame = tag.getFrame(i);
        if (frame->id.size() < 2)
            continue;
        if (kept >= back.getNbFrames())
            abort();
        CID3Frame* again = back.getFrame(kept++);
        if (again->id != frame->id || again->data != frame->data || again->ah != frame->ah)
            abort();
    }
    if (kept != back.getNbFrames() || back.path != tag.path)
        abort();
    return 0;
}
