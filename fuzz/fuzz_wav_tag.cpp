// Fuzz target for the WAV tag reader and writer (the RIFF chunk walk, INFO
// items, cue, acid, rgad and NITR). The input is a whole file: it is read,
// the tag is changed (title, tempo, cue points, gain; the first byte picks
// which, so both the in-place and the temporary-copy path run), written back
// to a scratch file and read again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzScratchFolder.h"
#include "ID3v2Tag.h"

namespace {

void exercise(CID3v2Tag& tag) {
    for (int n = 0; n < 4; ++n)
        tag.getFromETCO(ETCO_CUE, n);
    tag.getBPM();
    float peak, track, album;
    tag.getReplayGain(&peak, &track, &album);
    tag.getFrameTraktor("PEUC");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    static const std::string path = scratchFile("song.wav");  // the writer's copy goes beside it
    if (path.empty())
        return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;
    const uint8_t choice = size ? data[0] : 0;
    {
        CID3v2Tag tag;
        tag.readFromWAV(path);
        exercise(tag);
        if (choice & 1)
            tag.setFrame("TIT2", std::string("A new title of some length"));
        if (choice & 2)
            tag.setBPM(123.45);
        if (choice & 4)
            tag.addToETCO(1000.0 * (choice >> 4), ETCO_CUE);
        if (choice & 8)
            tag.setReplayGainTag(0.5f, -6.0f, -7.0f);
        tag.writeToWavTag(path);
    }
    CID3v2Tag again;
    again.readFromWAV(path);
    exercise(again);
    return 0;
}
