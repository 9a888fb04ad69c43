// Fuzz target for the CD burner's AIFF parser and sample producer: the input
// is a whole file, parsed and then delivered sector by sector.
#include <cstdint>

#include "AIFFTrackProducer.h"
#include "FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile file(data, size, 1u << 20);
    if (file.path().empty())
        return 0;
    AIFFTrackProducer producer(file.path());
    (void)producer.length();
    if (!producer.isValid() || !producer.prepare())
        return 0;
    uint8_t sector[2352];
    for (int i = 0; i < 4096 && producer.produceData(sector, sizeof sector) > 0; ++i) {
    }
    producer.cleanup();
    return 0;
}
