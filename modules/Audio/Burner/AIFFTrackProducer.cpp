// AIFF parsing and sample production for a CD track: see AIFFTrackProducer.h.
#include "AIFFTrackProducer.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns one AIFF file into signed 16-bit stereo frames for a CD track. The constructor parses the
// file by path to learn whether it is usable; prepare opens it again, parses it afresh, keeps the
// descriptor and sets the cursor and sample mask. Each produceData call then reads from the
// cursor, masks and mixes the frames and moves the cursor on, so it delivers nothing before
// prepare or after cleanup. The parser finds its chunks through findChunk and readAt, and the byte
// range it stores bounds everything read later.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Reads exactly `size` bytes at `offset`; false when fewer are there.
bool readAt(int fd, uint64_t offset, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked, hence the loop; it also leaves the descriptor's
        // own file position alone.
        const ssize_t r = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Finds a chunk from offset 12 on; its header's offset, or false. Chunks
// are stepped by their size and the pad byte of an odd size.
bool findChunk(int fd, uint64_t fileSize, const char* id, uint64_t& at, uint32_t& size) {
    // Skips the FORM id, its size and the form type. Every search starts here again, so COMM and
    // SSND may come in either order.
    uint64_t pos = 12;
    while (pos + 8 <= fileSize) {
        uint8_t h[8];
        if (!readAt(fd, pos, h, 8))
            return false;
        size = be32(h + 4);
        if (std::memcmp(h, id, 4) == 0) {
            at = pos;
            return true;
        }
        // The sum is 64-bit, so a huge chunk size cannot wrap the position backwards, and each
        // step is at least 8 bytes, so the loop ends. A chunk of size 5 steps 8 + 5 + 1 = 14
        // bytes.
        pos += 8 + uint64_t(size) + (size & 1);
    }
    return false;
}

void note(std::string* message, const std::string& line) {
    if (message)
        *message += line + "\n";
}

// floor(2x / 3) on a signed value.
inline int32_t twoThirds(int32_t x) {
    // Integer division rounds toward zero, so negative values need their own branch to round down:
    // x = -1 gives n = -2 and -((2 + 2) / 3) = -1.
    const int32_t n = 2 * x;
    return n >= 0 ? n / 3 : -((-n + 2) / 3);
}

// Mixing can leave the 16-bit range: two channels at 32767 add up to 21844 + 21844 = 43688, which
// becomes 32767 here instead of wrapping to a negative value.
inline int16_t limit16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

} // namespace

bool AIFFTrackProducer::parseFile(int fd, tAIFFFileInfo* out, std::string* message) {
    if (!out)
        return false;
    *out = tAIFFFileInfo();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t head[12];
    if (!readAt(fd, 0, head, 12) || std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "AIFF", 4) != 0)
        return false;

    uint64_t at = 0;
    uint32_t size = 0;
    if (!findChunk(fd, fileSize, "COMM", at, size))
        return false;
    // The 8-byte chunk header plus the 18 bytes of a plain COMM body. The fields are read at fixed
    // places whatever size the chunk states.
    uint8_t comm[26];
    if (!readAt(fd, at, comm, sizeof comm))
        return false;
    if (size != 18)
        note(message, "invalid common chunk size (" + std::to_string(size) + ")... ignoring");
    // A file without sample frames counts as parsed, but its info stays all zero, so producedBytes
    // and length give 0.
    if (be32(comm + 10) == 0) {
        note(message, "No samples in the file... aborting");
        return true;
    }
    tAIFFFileInfo info;
    info.channels = be16(comm + 8);
    info.sampleRateWord = be32(comm + 16);
    info.bits = be16(comm + 14);
    // Samples take whole bytes: 12 bits give (12 + 7) / 8 = 2.
    info.bytesPerSample = (info.bits + 7) / 8;
    *out = info;
    // These are the counts mixFrame has a case for; the largest also sets the size of the sample
    // array in produceData.
    static constexpr uint32_t kChannels[] = {1, 2, 3, 4, 6};
    bool channelsOk = false;
    for (uint32_t c : kChannels)
        channelsOk = channelsOk || c == info.channels;
    if (!channelsOk) {
        note(message, "invalid number of channels (" + std::to_string(info.channels) + ")");
        return false;
    }
    // Only 44,100 Hz is CD audio; nothing is resampled.
    if (info.sampleRateWord != kRate44100Word) {
        char text[64];
        std::snprintf(text, sizeof text, "invalid sample frequency ($%08X)", info.sampleRateWord);
        note(message, text);
        return false;
    }
    // At least one bit keeps the frame size above zero and the mask shift in prepare within 0 to
    // 15.
    if (info.bits < 1 || info.bits > 128) {
        note(message, "invalid sample size (" + std::to_string(info.bits) + " bits)");
        return false;
    }

    if (!findChunk(fd, fileSize, "SSND", at, size))
        return false;
    uint8_t ssnd[16];
    if (!readAt(fd, at, ssnd, sizeof ssnd))
        return false;
    const uint64_t body = at + 16;
    if (size >= 8) {
        // The chunk size includes the 8 bytes of offset and block size already skipped in body.
        // With the chunk at 54 and size 1008, body is 70 and the data ends at 1070. A chunk cut
        // short by the end of the file ends there.
        out->dataEnd = body + size - 8;
        if (out->dataEnd > fileSize)
            out->dataEnd = fileSize;
    } else {
        out->dataEnd = body;
    }
    out->dataStart = body + be32(ssnd + 8);
    // Keeps dataStart at or below dataEnd; producedBytes subtracts them unsigned and would wrap
    // otherwise.
    if (out->dataStart > out->dataEnd)
        out->dataStart = out->dataEnd;
    return true;
}

bool AIFFTrackProducer::parseFileAtPath(const std::string& p, tAIFFFileInfo* out, std::string* message) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
    // below then refuses it.
    const int f = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) {
        if (out)
            *out = tAIFFFileInfo();
        return false;
    }
    struct stat st;
    const bool ok = ::fstat(f, &st) == 0 && S_ISREG(st.st_mode) && parseFile(f, out, message);
    ::close(f);
    return ok;
}

AIFFTrackProducer::AIFFTrackProducer(const std::string& p) : path(p) {
    valid = parseFileAtPath(path, &info, &message);
}

AIFFTrackProducer::~AIFFTrackProducer() { cleanup(); }

uint64_t AIFFTrackProducer::producedBytes() const {
    const uint64_t frameBytes = uint64_t(info.channels) * info.bytesPerSample;
    // Dividing first drops an incomplete last frame. Six channels of 3 bytes make 18-byte frames,
    // so 1,810 data bytes give 100 frames and 400 output bytes.
    return frameBytes ? (info.dataEnd - info.dataStart) / frameBytes * 4 : 0;
}

uint32_t AIFFTrackProducer::length() const {
    return static_cast<uint32_t>(producedBytes() / 4 / kFramesPerCDFrame);
}

bool AIFFTrackProducer::prepare() {
    cleanup();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The file is read once from start to end: keep it out of the cache.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    message.clear();
    // The file may have changed since the constructor ran, so the info used for reading comes from
    // the descriptor that is read.
    valid = parseFile(fd, &info, &message);
    if (!valid) {
        cleanup();
        return false;
    }
    cursor = info.dataStart;
    const uint32_t bits = info.bits >= 16 ? 16 : info.bits;
    // AIFF keeps samples left-justified, so unused low bits are cleared: 12 bits give 0xFFFF << 4,
    // cut to 0xFFF0.
    mask = static_cast<int32_t>((0xFFFFu << (16 - bits)) & 0xFFFFu);   // top `bits` bits of 16
    return true;
}

void AIFFTrackProducer::mixFrame(const int32_t* s, uint32_t channels, int16_t& left, int16_t& right) {
    int32_t l = 0, r = 0;
    switch (channels) {
    case 1:
        l = r = s[0];
        break;
    case 2:
        l = s[0];
        r = s[1];
        break;
    case 3:
        l = twoThirds(s[0]) + twoThirds(s[2]);
        r = twoThirds(s[1]) + twoThirds(s[2]);
        break;
    case 4: {
        // The two shared channels are scaled twice, to about 4/9 each. With all four inputs at
        // 900, m is twoThirds(600 + 600) = 800 and each side becomes 600 + 800 = 1400.
        const int32_t m = twoThirds(twoThirds(s[1]) + twoThirds(s[3]));
        l = twoThirds(s[0]) + m;
        r = twoThirds(s[2]) + m;
        break;
    }
    case 6: {
        const int32_t m = twoThirds(twoThirds(s[2]) + twoThirds(s[5]));
        l = (2 * (twoThirds(s[0]) + twoThirds(s[1]))) / 3 + m;
        r = (2 * (twoThirds(s[3]) + twoThirds(s[4]))) / 3 + m;
        break;
    }
    default:
        break;
    }
    left = limit16(l);
    right = limit16(r);
}

uint32_t AIFFTrackProducer::produceData(uint8_t* buffer, uint32_t length) {
    if (fd < 0 || !valid)
        return 0;
    const uint64_t frameBytes = uint64_t(info.channels) * info.bytesPerSample;
    if (frameBytes == 0 || cursor >= info.dataEnd)
        return 0;
    uint64_t n = uint64_t(length / 4) * frameBytes;
    if (cursor + n > info.dataEnd)
        n = info.dataEnd - cursor;
    // Only whole frames are read, so the channels cannot slip against each other in the next call.
    n -= n % frameBytes;
    if (n == 0)
        return 0;
    readBuffer.resize(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, readBuffer.data() + got, n - got, static_cast<off_t>(cursor + got));
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    const uint64_t frames = got / frameBytes;
    int32_t s[6];
    for (uint64_t f = 0; f < frames; ++f) {
        const uint8_t* src = readBuffer.data() + f * frameBytes;
        for (uint32_t k = 0; k < info.channels; ++k) {
            const uint8_t* b = src + k * info.bytesPerSample;
            // The sample's top 16 bits, signed; an 8-bit sample is its high byte.
            const int32_t word = info.bytesPerSample == 1 ? (b[0] << 8) : ((b[0] << 8) | b[1]);
            // The cast restores the sign after masking: bytes FF 3F under mask 0xFFF0 give 0xFF30,
            // which is -208.
            s[k] = static_cast<int16_t>(static_cast<uint16_t>(word & mask));
        }
        int16_t l, r;
        mixFrame(s, info.channels, l, r);
        uint8_t* out = buffer + f * 4;
        // Bytes are stored one by one, so the order is low byte first on any host, as
        // kOutputBigEndian announces.
        out[0] = static_cast<uint8_t>(l);
        out[1] = static_cast<uint8_t>(static_cast<uint16_t>(l) >> 8);
        out[2] = static_cast<uint8_t>(r);
        out[3] = static_cast<uint8_t>(static_cast<uint16_t>(r) >> 8);
    }
    // Moves by complete frames only; after a short read the leftover bytes are read again next
    // time.
    cursor += frames * frameBytes;
    return static_cast<uint32_t>(frames * 4);
}

void AIFFTrackProducer::cleanup() {
    if (fd >= 0)
        ::close(fd);
    // Makes a second call harmless; prepare, its failure path and the destructor all call this.
    fd = -1;
}
