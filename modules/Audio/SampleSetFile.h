// The per-slot text file of a sample set ("1.ini" ... "8.ini"): one quoted key
// and its value per line, in a fixed order. The sampler composes and applies
// the values; this class only turns a slot record into text and text into
// key/value pairs, and reads and writes the file.
//
// Called on the main thread only. Positions in the record are frames of the
// deck track a loop came from (-1 for a file sample).
#pragma once

#include <string>
#include <utility>
#include <vector>

// What one slot file carries. The three equaliser values are the equaliser's
// parameters 0, 3 and 6 (low gain, high gain, second mid-band frequency) under
// the keys "EQ_LOW", "EQ_MID" and "EQ_HIGH"; files in use rely on that mapping.
struct tSampleSetSlot {
    std::string sourceFile;         // path of the sound file, empty for a sample made in memory
    bool loopSample = false;        // the player repeats the sample
    double volume = 0.0;            // main volume
    double volumeCue = 0.0;         // cue volume
    int outputChannel = 0;          // 0 to 3
    int outputToPlayer = -1;        // deck followed, -1 for none
    double eqLow = 0.0;             // equaliser parameter 0
    double eqMid = 0.0;             // equaliser parameter 3
    double eqHigh = 0.0;            // equaliser parameter 6
    double sourceLoopStart = 0.0;   // frames
    double sourceLoopEnd = 0.0;     // frames
};

class SampleSetFile {
public:
    // Keys in the order they are written.
    enum enKey {
        KEY_SOURCEFILE,
        KEY_LOOPSAMPLE,
        KEY_VOLUME,
        KEY_VOLUME_CUE,
        KEY_OUTPUTCHANNEL,
        KEY_OUTPUTTOPLAYER,
        KEY_EQ_LOW,
        KEY_EQ_MID,
        KEY_EQ_HIGH,
        KEY_SOURCELOOP_START,
        KEY_SOURCELOOP_END,
        KEY_COUNT,
        KEY_UNKNOWN = -1
    };

    // The file's key text, "" for KEY_UNKNOWN.
    static const char* keyName(enKey key);
    // Exact, case-sensitive look-up; KEY_UNKNOWN when not a key of the file.
    static enKey keyFromName(const std::string& name);

    // The eleven lines, each ended by a line feed.
    static std::string compose(const tSampleSetSlot& slot);

    // Splits text into (key, value) pairs in file order: lines end at line
    // feeds, carriage returns are removed, items are cut at commas outside
    // double quotes and lose their quotes; only lines of exactly two items
    // count. Unknown keys are kept (the caller ignores them).
    static std::vector<std::pair<std::string, std::string>> parse(const std::string& text);

    // Reads the file, at most kMaxFileBytes of it; empty when missing or not
    // a regular file (a FIFO is refused without waiting).
    static std::string read(const std::string& path);

    // Writes the text (any bytes) through a temporary file in the same folder that is
    // flushed, synced and renamed over the path. False on any failure; the
    // original file then stays as it was.
    static bool write(const std::string& path, const std::string& text);

    static constexpr size_t kMaxFileBytes = 1 << 20;   // a slot file is a few hundred bytes
};
