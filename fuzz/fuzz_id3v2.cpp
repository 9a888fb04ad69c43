// Fuzz target for the ID3v2 reader. The first input byte picks the mode:
//   bit 7 clear: the rest is a tag body for the frame parser, with the major
//                version (2, 3 or 4) taken from the low bits;
//   bit 7 set:   the rest is a whole file, read from disk, written back (in
//                place or through the temporary copy) and read again.
// Every frame is then decoded and the typed accessors run over the result.
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzScratchFolder.h"
#include "ID3v2Tag.h"

namespace {

void exercise(CID3v2Tag& tag) {
    for (unsigned i = 0; i < tag.getNbFrames(); ++i)
        tag.getFrame(i)->getString();
    float peak, track, album;
    tag.getReplayGain(&peak, &track, &album);
    tag.getRating();
    tag.getBPM();
    tag.getYear();
    tag.getYearStr(true);
    tag.getComment();
    tag.getFrameTXXX("Color");
    for (int n = 0; n < 4; ++n)
        tag.getFromETCO(ETCO_CUE, n);
    tag.addToETCO(1000, ETCO_CUE);
    tag.removeFromETCO(1000, ETCO_CUE);
    tag.setFrameTXXX("Color", std::string("1"));
    tag.setFrame("COMM", std::string("c\xC3\xA9"));
    tag.setFrame("WOAR", std::string("http://x"));
    tag.setRating(3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    if (!(mode & 0x80)) {
        CID3v2Tag tag;
        tag.version = 2 + mode % 3;
        tag.readFromID3v2(data + 1, size - 1);
        exercise(tag);
        return 0;
    }
    static const std::string path = scratchFile("song.mp3");  // the writer's copy goes beside it
    if (path.empty())
        return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
    std::fclose(f);
    if (written) {
        {
            CID3v2Tag tag;
            tag.readFromID3v2(path);
            exercise(tag);
            tag.writeToID3v2(path);
        }
        CID3v2Tag again;
        again.readFromID3v2(path);
        exercise(again);
    }
    emptyFolder(scratchFolder());
    return 0;
}
