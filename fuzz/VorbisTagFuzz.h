// The body shared by the FLAC and Ogg Vorbis tag fuzz targets: the input is
// a whole file, read into a tag (the format's reader and the Vorbis comment
// mapping), written back with the program's own data added (in place or
// through the temporary copy) and read again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzScratchFolder.h"
#include "ID3v2Tag.h"

namespace vorbisfuzz {

using Reader = bool (CID3v2Tag::*)(const std::string&);
using Writer = bool (CID3v2Tag::*)(const std::string&);

inline void exercise(CID3v2Tag& tag) {
    for (unsigned i = 0; i < tag.getNbFrames(); ++i)
        tag.getFrame(i)->getString();
    float peak, track, album;
    tag.getReplayGain(&peak, &track, &album);
    tag.getRating();
    tag.getFrameTXXX("Color");
    for (int n = 0; n < 4; ++n)
        tag.getFromETCO(ETCO_CUE, n);
}

inline int run(const uint8_t* data, size_t size, Reader read, Writer write) {
    // The writer's temporary copy goes beside it; the folder goes at exit.
    static const std::string path = scratchFile("song");
    if (path.empty())
        return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;
    {
        CID3v2Tag tag;
        (tag.*read)(path);
        exercise(tag);
        tag.setFrame("TIT2", std::string("fuzz"), 3);
        tag.addToETCO(1000, ETCO_CUE);
        tag.setRating(200);
        tag.setReplayGainTag(0.5f, -3.0f, 2.0f);
        (tag.*write)(path);
    }
    CID3v2Tag again;
    (again.*read)(path);
    exercise(again);
    return 0;
}

} // namespace vorbisfuzz
