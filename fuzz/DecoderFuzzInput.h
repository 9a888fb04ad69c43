// Shared by the decoder fuzz targets: the input as an anonymous in-memory
// file reached by path through /proc/self/fd (the readers open files by
// path), and a bounded drain that reads one reader to its end.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AudioDecoder.h"

class DecoderFuzzInput {
public:
    static constexpr size_t kMaxInputBytes = size_t(1) << 20;  // larger inputs are skipped

    DecoderFuzzInput(const uint8_t* data, size_t size) {
        if (size > kMaxInputBytes) return;
        fd_ = memfd_create("fuzz_decoder", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) return;
            done += size_t(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~DecoderFuzzInput() {
        if (fd_ >= 0) ::close(fd_);
    }
    DecoderFuzzInput(const DecoderFuzzInput&) = delete;
    DecoderFuzzInput& operator=(const DecoderFuzzInput&) = delete;

    const std::string& path() const { return path_; }  // empty when the input is skipped

    // Calls `read` (a reader's read operation) with `room` bytes until it
    // reports the end, at most 100000 times.
    static void drain(AudioDecoder& decoder, int (AudioDecoder::*read)(int16_t*, unsigned int),
                      unsigned int room = AudioDecoder::maxReadBytes) {
        std::vector<int16_t> buffer(AudioDecoder::maxReadBytes / 2);
        for (int guard = 0; guard < 100000; ++guard) {
            if ((decoder.*read)(buffer.data(), room) <= 0) break;
        }
    }

private:
    int fd_ = -1;
    std::string path_;
};
