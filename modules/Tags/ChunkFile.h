// Byte fields and bounded reads shared by the chunk walks of the WAV, WMA and
// AIFF tag readers and writers. Every read is checked against the file's
// size, so damaged chunk sizes can never make a walk read past the end or ask
// for more memory than the file holds. Offsets and sizes are bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "PlatformIndependent.h"

namespace chunkfile {

inline uint16_t le16(const unsigned char* b) { return uint16_t(b[0] | (b[1] << 8)); }
inline uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t le64(const unsigned char* b) { return uint64_t(le32(b)) | (uint64_t(le32(b + 4)) << 32); }
inline uint32_t be32(const unsigned char* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline const unsigned char* bytesOf(const std::string& s, size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}
inline void appendLe32(std::string& out, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

// A file opened for reading, closed by the destructor.
class ChunkFile {
public:
    explicit ChunkFile(const std::string& path) {
        int64_t size = 0;
        file_ = fileOpen(path, "rb", &size);
        size_ = file_ && size > 0 ? uint64_t(size) : 0;
    }
    ~ChunkFile() { close(); }
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    uint64_t size() const { return size_; }
    void close() {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
    }
    // Exactly n bytes at offset; false when they are not all in the file.
    bool read(uint64_t offset, void* out, size_t n) {
        if (!file_ || offset > size_ || n > size_ - offset)
            return false;
        return fseeko(file_, off_t(offset), SEEK_SET) == 0 && std::fread(out, 1, n, file_) == n;
    }
    // Up to n bytes at offset, as many as the file holds.
    std::string bytes(uint64_t offset, uint64_t n) {
        if (!file_ || offset >= size_)
            return std::string();
        if (n > size_ - offset)
            n = size_ - offset;
        std::string out(size_t(n), '\0');
        if (fseeko(file_, off_t(offset), SEEK_SET) != 0)
            return std::string();
        out.resize(std::fread(out.data(), 1, out.size(), file_));
        return out;
    }

private:
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

} // namespace chunkfile
