// Fuzz target for the MP3 frame scanner, index and seeks: the input is opened
// by the MP3 reader (with an exact count when its size is even), read to the
// end, seeked forward, back and past the end, and read again.
#include "DecoderFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecoderFuzzInput file(data, size);
    if (file.path().empty()) return 0;
    AudioDecoder decoder;
    if (decoder.openFileMP3(file.path(), size % 2 == 0) != 0) return 0;
    DecoderFuzzInput::drain(decoder, &AudioDecoder::readDataMP3);
    const unsigned length = unsigned(decoder.getLength());
    for (unsigned target : {length / 2, 1000u, 0u, length + 100000u, length / 3}) {
        decoder.seekMP3(target);
        DecoderFuzzInput::drain(decoder, &AudioDecoder::readDataMP3);
    }
    decoder.closeMP3();
    return 0;
}
