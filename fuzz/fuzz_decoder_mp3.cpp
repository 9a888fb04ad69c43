// Fuzz target for the MP3 frame scanner, index and seeks: the input is opened
// by the MP3 reader (with an exact count when its size is even), read to the
// end, seeked forward, back and past the end, and read again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AudioDecoder.h"

namespace {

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

void drain(AudioDecoder& decoder) {
    std::vector<int16_t> buffer(AudioDecoder::maxReadBytes / 2);
    for (int guard = 0; guard < 100000; ++guard) {
        if (decoder.readDataMP3(buffer.data(), AudioDecoder::maxReadBytes) <= 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    MemoryFile file(data, size);
    if (file.path.empty()) return 0;
    AudioDecoder decoder;
    if (decoder.openFileMP3(file.path, size % 2 == 0) != 0) return 0;
    drain(decoder);
    const unsigned length = unsigned(decoder.getLength());
    for (unsigned target : {length / 2, 1000u, 0u, length + 100000u, length / 3}) {
        decoder.seekMP3(target);
        drain(decoder);
    }
    decoder.closeMP3();
    return 0;
}
