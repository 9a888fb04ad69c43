// Hands fuzz input to the picture loaders, which read files by path: the
// bytes go into an anonymous in-memory file reached through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

class PictureFuzzInput {
public:
    PictureFuzzInput(const uint8_t* data, size_t size) {
        fd_ = memfd_create("picture-fuzz", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) return;
            done += size_t(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~PictureFuzzInput() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& path() const { return path_; } // empty when the file could not be made

private:
    int fd_ = -1;
    std::string path_;
};
