// Fuzz target: sample-set slot file text through the parser and the value
// conversions the sampler applies to it; a composed slot must parse back to
// the same keys.
#include "SampleSetFile.h"
#include "modTools.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > SampleSetFile::kMaxFileBytes)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    tSampleSetSlot slot;
    for (const auto& [key, value] : SampleSetFile::parse(text)) {
        switch (SampleSetFile::keyFromName(key)) {
        case SampleSetFile::KEY_SOURCEFILE: slot.sourceFile = value; break;
        case SampleSetFile::KEY_LOOPSAMPLE: slot.loopSample = strToBool(value); break;
        case SampleSetFile::KEY_VOLUME: slot.volume = strToDbl(value); break;
        case SampleSetFile::KEY_VOLUME_CUE: slot.volumeCue = strToDbl(value); break;
        case SampleSetFile::KEY_OUTPUTCHANNEL: slot.outputChannel = strToInt(value); break;
        case SampleSetFile::KEY_OUTPUTTOPLAYER: slot.outputToPlayer = strToInt(value); break;
        case SampleSetFile::KEY_EQ_LOW: slot.eqLow = strToDbl(value); break;
        case SampleSetFile::KEY_EQ_MID: slot.eqMid = strToDbl(value); break;
        case SampleSetFile::KEY_EQ_HIGH: slot.eqHigh = strToDbl(value); break;
        case SampleSetFile::KEY_SOURCELOOP_START: slot.sourceLoopStart = strToDbl(value); break;
        case SampleSetFile::KEY_SOURCELOOP_END: slot.sourceLoopEnd = strToDbl(value); break;
        default: break;
        }
    }
    // Paths without quotes or line ends survive a write and a read.
    if (slot.sourceFile.find_first_of("\"\r\n") == std::string::npos) {
        const auto again = SampleSetFile::parse(SampleSetFile::compose(slot));
        if (again.size() != SampleSetFile::KEY_COUNT || again[0].second != slot.sourceFile)
            __builtin_trap();
    }
    return 0;
}
