// Fuzz target for the WAV and AIFF chunk walks and sample conversion: the
// input is opened as a WAV file and as an AIFF file, read to the end with a
// small room, seeked and read again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AudioDecoder.h"

namespace {

// The input as a file in memory, reachable by path.
struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile(const uint8_t* data, size_t size) {
        fd = memfd_create("fuzz_decoder", 0);
        if (fd < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
};

void drain(AudioDecoder& decoder, int (AudioDecoder::*read)(int16_t*, unsigned int)) {
    std::vector<int16_t> buffer(4608);
    for (int guard = 0; guard < 100000; ++guard) {
        if ((decoder.*read)(buffer.data(), 4600) <= 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    MemoryFile file(data, size);
    if (file.path.empty()) return 0;
    const unsigned target = size >= 2 ? unsigned(data[size - 1]) * 97 + data[size - 2] : 0;
    {
        AudioDecoder decoder;
        if (decoder.openFileWav(file.path) == 0) {
            drain(decoder, &AudioDecoder::readDataWav);
            decoder.seekWav(target);
            drain(decoder, &AudioDecoder::readDataWav);
            decoder.closeWav();
        }
    }
    {
        AudioDecoder decoder;
        if (decoder.openFileAiff(file.path) == 0) {
            drain(decoder, &AudioDecoder::readDataAiff);
            decoder.seekAiff(target);
            drain(decoder, &AudioDecoder::readDataAiff);
            decoder.closeAiff();
        }
    }
    return 0;
}
