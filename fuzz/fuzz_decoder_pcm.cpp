// Fuzz target for the WAV and AIFF chunk walks and sample conversion: the
// input is opened as a WAV file and as an AIFF file, read to the end with a
// small room, seeked and read again.
#include "DecoderFuzzInput.h"

namespace {

constexpr unsigned int kRoom = 4600;  // bytes offered per read: not a whole number of every frame size

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecoderFuzzInput file(data, size);
    if (file.path().empty()) return 0;
    const unsigned target = size >= 2 ? unsigned(data[size - 1]) * 97 + data[size - 2] : 0;
    {
        AudioDecoder decoder;
        if (decoder.openFileWav(file.path()) == 0) {
            DecoderFuzzInput::drain(decoder, &AudioDecoder::readDataWav, kRoom);
            decoder.seekWav(target);
            DecoderFuzzInput::drain(decoder, &AudioDecoder::readDataWav, kRoom);
            decoder.closeWav();
        }
    }
    {
        AudioDecoder decoder;
        if (decoder.openFileAiff(file.path()) == 0) {
            DecoderFuzzInput::drain(decoder, &AudioDecoder::readDataAiff, kRoom);
            decoder.seekAiff(target);
            DecoderFuzzInput::drain(decoder, &AudioDecoder::readDataAiff, kRoom);
            decoder.closeAiff();
        }
    }
    return 0;
}
