// Hands fuzz input to code that opens files by path: the bytes go into an
// anonymous in-memory file reached through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class FuzzInputFile {
public:
    // Inputs larger than maxBytes are skipped (path() stays empty).
    FuzzInputFile(const uint8_t* data, size_t size, size_t maxBytes = SIZE_MAX) {
        if (size > maxBytes) return;
        fd_ = memfd_create("fuzz-input", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) return;
            done += size_t(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~FuzzInputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    const std::string& path() const { return path_; }  // empty when skipped or not made

private:
    int fd_ = -1;
    std::string path_;
};
