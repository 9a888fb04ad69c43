// Output file of a recording: see RecordFile.h.
#include "RecordFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Also the threshold in write(): a single piece this large skips the buffer.
constexpr size_t kBufferBytes = 256 * 1024;   // appended bytes gathered per write
}

// After close() or discard() fd is -1 and nothing happens here; otherwise this close may still
// rename over the target.
RecordFile::~RecordFile() {
    if (fd >= 0)
        close();
}

bool RecordFile::open(const std::string& t) {
    if (fd >= 0 || t.empty())
        return false;
    target = t;
    firstErrno = 0;
    struct stat st;
    if (::stat(t.c_str(), &st) == 0) {
        // Never write into something that is not a plain file.
        if (!S_ISREG(st.st_mode)) {
            firstErrno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
            return false;
        }
        const size_t slash = t.find_last_of('/');
        const size_t dot = t.find_last_of('.');
        // A dot counts only after the last slash: "/a.b/take" has no extension, "/a/take.wav"
        // splits into "/a/take" and ".wav".
        const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        const std::string stem = hasExt ? t.substr(0, dot) : t;
        const std::string ext = hasExt ? t.substr(dot) : std::string();
        std::string name = stem + "-recording-XXXXXX" + ext;
        // Replaces the X's inside name; the suffix length tells it where they end. The file shares
        // the target's directory, so the later rename stays on one file system. It is created
        // private to its owner, hence the fchmod with the old file's permissions.
        fd = ::mkostemps(name.data(), static_cast<int>(ext.size()), O_CLOEXEC);
        if (fd < 0) {
            firstErrno = errno;
            return false;
        }
        ::fchmod(fd, st.st_mode & 0777);
        path = name;
    } else {
        // O_EXCL makes this fail if something took the name since the stat.
        fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            firstErrno = errno;
            return false;
        }
        path = t;
    }
    buffer.reserve(kBufferBytes);
    pos = end = onDisk = 0;
    writeFailed = false;
    return true;
}

// Repeats short and interrupted writes until all is out. Writes by explicit offset, so the
// descriptor's own position plays no part; done receives the bytes written even on failure.
bool RecordFile::pwriteAll(int64_t offset, const uint8_t* data, size_t size, size_t* done) {
    size_t n = 0;
    while (n < size) {
        const ssize_t w = ::pwrite(fd, data + n, size - n, offset + static_cast<int64_t>(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that takes nothing has no errno: the disk is full.
            if (firstErrno == 0)
                firstErrno = w < 0 ? errno : ENOSPC;
            break;
        }
        n += static_cast<size_t>(w);
    }
    if (done)
        *done = n;
    if (n < size) {
        writeFailed = true;
        return false;
    }
    return true;
}

bool RecordFile::flush() {
    if (fd < 0 || writeFailed)
        return false;
    if (buffer.empty())
        return true;
    size_t done = 0;
    // Buffered bytes always follow directly after onDisk, so end equals onDisk plus the buffer's
    // size.
    const bool ok = pwriteAll(onDisk, buffer.data(), buffer.size(), &done);
    onDisk += static_cast<int64_t>(done);
    buffer.clear();
    if (!ok)
        end = pos = onDisk;   // what is in the file is all there is
    return ok;
}

bool RecordFile::write(const void* data, size_t size) {
    if (fd < 0 || writeFailed)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (pos == end) {
        if (buffer.size() + size > kBufferBytes && !flush())
            return false;
        // The buffer is empty here: either the flush above ran, or a piece of exactly kBufferBytes
        // met an empty buffer.
        if (size >= kBufferBytes) {
            size_t done = 0;
            const bool ok = pwriteAll(onDisk, bytes, size, &done);
            onDisk += static_cast<int64_t>(done);
            pos = end = onDisk;
            return ok;
        }
        buffer.insert(buffer.end(), bytes, bytes + size);
        pos = end = end + static_cast<int64_t>(size);
        return true;
    }
    // Rewriting inside the file: everything before goes out first.
    if (!flush())
        return false;
    if (!pwriteAll(pos, bytes, size, nullptr))
        return false;
    pos += static_cast<int64_t>(size);
    // A rewrite may run past the old end: with end 100, 20 bytes at 90 leave pos, end and onDisk
    // at 110.
    if (pos > end)
        end = onDisk = pos;
    return true;
}

// Offsets beyond end are refused, so no gap can form; buffered bytes count as part of the file.
bool RecordFile::seek(int64_t offset) {
    if (fd < 0 || writeFailed || offset < 0 || offset > end)
        return false;
    pos = offset;
    return true;
}

bool RecordFile::writeAt(int64_t offset, const void* data, size_t size) {
    if (fd < 0 || offset < 0)
        return false;
    // Header fields lie in the part already written; a file that failed may
    // still take them (the blocks exist), which keeps its sizes right.
    if (offset + static_cast<int64_t>(size) > onDisk)
        return false;
    const bool wasFailed = writeFailed;
    writeFailed = false;
    const bool ok = pwriteAll(offset, static_cast<const uint8_t*>(data), size, nullptr);
    // An earlier failure stays set, so a successful header write does not let appending resume.
    writeFailed = wasFailed || !ok;
    return ok;
}

// Needs an empty buffer, since buffered bytes belong right after onDisk. Still works after a
// failed write.
bool RecordFile::truncate(int64_t size) {
    if (fd < 0 || size < 0 || size > onDisk || !buffer.empty())
        return false;
    if (::ftruncate(fd, size) != 0) {
        if (firstErrno == 0)
            firstErrno = errno;
        return false;
    }
    onDisk = end = size;
    if (pos > end)
        pos = end;
    return true;
}

bool RecordFile::close() {
    if (fd < 0)
        return false;
    bool ok = flush() && !writeFailed;
    auto checked = [this](bool done) {
        if (!done && firstErrno == 0)
            firstErrno = errno;
        return done;
    };
    // The calls stand left of && so that sync and close run even after an earlier failure. Syncing
    // before the rename puts the data on disk before the old file is replaced.
    ok = checked(::fsync(fd) == 0) && ok;
    ok = checked(::close(fd) == 0) && ok;
    fd = -1;
    buffer.clear();
    buffer.shrink_to_fit();
    if (path != target) {
        if (ok && checked(std::rename(path.c_str(), target.c_str()) == 0))
            path = target;
        else
            ok = false;
    }
    writeFailed = writeFailed || !ok;
    return ok;
}

// Drops buffered bytes unwritten and removes only the file open() created; an older target beside
// it stays.
void RecordFile::discard() {
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
    buffer.clear();
    ::unlink(path.c_str());
}
