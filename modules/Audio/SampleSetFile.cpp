// Sample-set slot file: composing, parsing, bounded reading and atomic writing.
#include "SampleSetFile.h"

#include "PlatformIndependent.h"
#include "modTools.h"

#include <cstdio>

namespace {

// Key texts in written order; the enum indexes this table.
const char* const kKeyNames[SampleSetFile::KEY_COUNT] = {
    "SOURCEFILE",
    "LOOPSAMPLE",
    "VOLUME",
    "VOLUME_CUE",
    "OUTPUTCHANNEL",
    "OUTPUTTOPLAYER",
    "EQ_LOW",
    "EQ_MID",
    "EQ_HIGH",
    "SOURCELOOP_START",
    "SOURCELOOP_END",
};

// The quotes keep a comma inside a path from cutting the value in two when parse reads the line
// back.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The value goes in as given, so callers quote text themselves and pass numbers bare: output
// channel 2 becomes "OUTPUTCHANNEL",2.
std::string line(SampleSetFile::enKey key, const std::string& value) {
    return quoted(SampleSetFile::keyName(key)) + "," + value + "\n";
}

std::string fixed4(double v) { return dblToStr(v, 4); }

} // namespace

const char* SampleSetFile::keyName(enKey key) {
    // KEY_UNKNOWN (-1) and KEY_COUNT are stopped here, as either would index outside the table.
    if (key < 0 || key >= KEY_COUNT)
        return "";
    return kKeyNames[key];
}

SampleSetFile::enKey SampleSetFile::keyFromName(const std::string& name) {
    // The index found is itself the key, which holds only while the table and the enum keep the
    // same order.
    for (int k = 0; k < KEY_COUNT; ++k)
        if (name == kKeyNames[k])
            return static_cast<enKey>(k);
    return KEY_UNKNOWN;
}

std::string SampleSetFile::compose(const tSampleSetSlot& s) {
    std::string text;
    text += line(KEY_SOURCEFILE, quoted(s.sourceFile));
    text += line(KEY_LOOPSAMPLE, quoted(s.loopSample ? "true" : "false"));
    text += line(KEY_VOLUME, fixed4(s.volume));
    text += line(KEY_VOLUME_CUE, fixed4(s.volumeCue));
    text += line(KEY_OUTPUTCHANNEL, intToStr(s.outputChannel));
    text += line(KEY_OUTPUTTOPLAYER, intToStr(s.outputToPlayer));
    text += line(KEY_EQ_LOW, fixed4(s.eqLow));
    text += line(KEY_EQ_MID, fixed4(s.eqMid));
    text += line(KEY_EQ_HIGH, fixed4(s.eqHigh));
    text += line(KEY_SOURCELOOP_START, fixed4(s.sourceLoopStart));
    text += line(KEY_SOURCELOOP_END, fixed4(s.sourceLoopEnd));
    return text;
}

std::vector<std::pair<std::string, std::string>> SampleSetFile::parse(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (text.empty())
        return pairs;
    for (std::string l : strsplit(text, "\n", 0)) {
        l = strreplace(l, "\r", "");
        std::vector<std::string> items = strsplitquotes(l, ",", "\"", false, true);
        // A line with another item count is skipped and the rest still parsed: "VOLUME",0.5,1
        // gives three items and is dropped, as its value would be ambiguous.
        if (items.size() != 2)
            continue;
        pairs.emplace_back(items[0], items[1]);
    }
    return pairs;
}

std::string SampleSetFile::read(const std::string& path) {
    std::string text;
    // Only a regular file is read (fileOpen refuses FIFOs and devices, which
    // would block the main thread or never end).
    FILE* f = fileOpen(path, "rb");
    if (!f)
        return text;
    char chunk[4096];
    while (text.size() < kMaxFileBytes) {
        // Asking for no more than the room left keeps the text from passing the limit; 1048576
        // bytes are 256 full chunks.
        size_t want = std::min(sizeof chunk, kMaxFileBytes - text.size());
        size_t got = std::fread(chunk, 1, want, f);
        // fread returns 0 at the end of the file and on a read error alike, so after an error the
        // caller gets the bytes read until then.
        if (got == 0)
            break;
        text.append(chunk, got);
    }
    std::fclose(f);
    return text;
}

bool SampleSetFile::write(const std::string& path, const std::string& text) {
    // Passing the size explicitly lets zero bytes inside the text count as data.
    return writeFileAtomic(path, text.data(), text.size());
}
