// The output file of one recording: a buffered writer over a file descriptor
// that checks every write and knows how many bytes reached the file.
//
// A new target is written directly, so a recording cut off by a crash is
// found under its own name. When the target exists already it is written
// beside it ("<stem>-recording-XXXXXX<ext>") and renamed over it only when
// the recording completes with every byte written; after a failed write the
// partial recording stays beside the old file, so nothing is lost.
//
// After the first failed write nothing further is written: failed() tells,
// and size() and reached() then describe what is in the file. One thread at
// a time uses an object (the recorder's drain under its lock, or its
// destructor). Offsets and sizes are bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Creates the file (see above); false when it cannot be created
    // (errorNumber() then says why).
    bool open(const std::string& target);
    bool isOpen() const { return fd >= 0; }

    // Writes at the current position (appending is buffered); false once any
    // write failed.
    bool write(const void* data, size_t size);
    // Moves the write position (FLAC rewrites its stream information).
    bool seek(int64_t offset);
    int64_t tell() const { return pos; }
    // Writes at an offset without moving the position (header sizes).
    bool writeAt(int64_t offset, const void* data, size_t size);
    // Hands the buffered bytes to the file.
    bool flush();
    // Cuts the file to `size` bytes (whole frames after a short write).
    bool truncate(int64_t size);

    // The logical size: bytes written and buffered.
    int64_t size() const { return end; }
    // Bytes that reached the file (equal to size() after a flush).
    int64_t reached() const { return onDisk; }
    bool failed() const { return writeFailed; }
    // The errno of a failed open, or of the first failed write, sync, close
    // or rename (0 none).
    int errorNumber() const { return firstErrno; }

    // Flushes, syncs and closes; renames a file written beside its target
    // over the target when nothing failed. True when the whole recording is
    // in place under the target's name.
    bool close();
    // Closes and removes the file (an encoder that could not start).
    void discard();
    // The file being written (the target, or the file beside it).
    const std::string& writingPath() const { return path; }

private:
    bool pwriteAll(int64_t offset, const uint8_t* data, size_t size, size_t* done);

    int fd = -1;
    std::string target;          // the name the recording ends up under
    std::string path;            // the file written
    std::vector<uint8_t> buffer; // appended bytes not yet written
    int64_t pos = 0;             // write position
    int64_t end = 0;             // logical size
    int64_t onDisk = 0;          // bytes of the file that reached it (appended part)
    bool writeFailed = false;
    int firstErrno = 0;
};
