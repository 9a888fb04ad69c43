// WAV (format code 4) and AIFF/AIFC (format code 5) readers of AudioDecoder.
//
// Both walk the file's chunks to find the format and the sample data, then
// read the stored samples through a stdio handle and convert them to
// interleaved signed 16-bit host-order samples. Every header field is checked
// against the file: a chunk running past the end, zero channels, bits or rate,
// or a width the converter does not know refuse the open, so the FFmpeg
// reader can try the file. More than two channels are left to FFmpeg, which
// folds them to stereo.
//
// Positions: data offset, data end and read position are byte offsets in the
// file; seeks and lengths are frames.
#include "AudioDecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "PlatformIndependent.h"

namespace {

constexpr int64_t minFileSize = 4;          // files of 3 bytes or less are refused
constexpr unsigned int maxFramesPerRead16 = 1024;   // 16-bit files: frames per read
constexpr unsigned int maxSamplesPerRead = 1024;    // other widths: samples per read
constexpr size_t resyncWindow = 128;        // bytes searched for "data" after a broken chunk (positions 0..123)

// Stored sample kinds the converter knows, per file type.
struct tPcmWidth {
    int bits;
    bool isFloat;
    bool wav;   // allowed in WAV
    bool aiff;  // allowed in AIFF / AIFC
};
constexpr tPcmWidth pcmWidths[] = {
    {8, false, true, true},   {16, false, true, true}, {24, false, true, true},
    {32, false, true, true},  {32, true, true, true},  {64, true, true, false},
};

bool widthSupported(int bits, bool isFloat, bool wav) {
    for (const tPcmWidth& w : pcmWidths) {
        if (w.bits == bits && w.isFloat == isFloat && (wav ? w.wav : w.aiff)) return true;
    }
    return false;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
uint64_t le64(const uint8_t* p) { return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
uint64_t be64(const uint8_t* p) { return (static_cast<uint64_t>(be32(p)) << 32) | static_cast<uint64_t>(be32(p + 4)); }

bool readExact(FILE* file, void* dst, size_t bytes) { return std::fread(dst, 1, bytes, file) == bytes; }
bool seekTo(FILE* file, int64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

// value x 32767, truncated toward zero, clipped; NaN reads as 0.
int16_t floatSample(double value) {
    const double scaled = value * 32767.0;
    if (!(scaled > -32768.0)) return scaled != scaled ? 0 : -32768;
    if (scaled > 32767.0) return 32767;
    return static_cast<int16_t>(scaled);
}

}  // namespace

// Sets the common fields once the data chunk is found; fails when the data
// begins past the end of the file. The length is bounded by the data present.
int AudioDecoder::finishPcmOpen(int64_t fileSize, int64_t dataSize, int64_t frameCount, int code) {
    const int64_t frameBytes = static_cast<int64_t>(pcmBits / 8) * channels;
    if (frameBytes <= 0 || pcmDataOffset > fileSize || dataSize < 0) return -1;
    pcmDataEnd = std::min(fileSize, pcmDataOffset + dataSize);
    int64_t frames = (pcmDataEnd - pcmDataOffset) / frameBytes;
    if (frameCount >= 0) frames = std::min(frames, frameCount);
    pcmDataEnd = pcmDataOffset + frames * frameBytes;  // reads stop at the last whole frame
    length = frames > INT_MAX ? INT_MAX : static_cast<int>(frames);
    if (!seekTo(pcmFile, pcmDataOffset)) return -1;
    pcmPosition = pcmDataOffset;
    format = code;
    return 0;
}

int AudioDecoder::openFileWav(const std::string& filePath) {
    int64_t fileSize = 0;
    pcmFile = openSongFile(filePath, &fileSize);
    if (!pcmFile) return -1;
    pcmFloat = false;
    pcmBigEndian = false;
    pcmBits = 0;
    channels = 0;
    bool haveFormat = false;
    uint8_t header[12];
    if (fileSize < minFileSize || !readExact(pcmFile, header, 12) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        closeWav();
        return -1;
    }
    int64_t offset = 12;  // of the next chunk header
    for (;;) {
        uint8_t chunk[8];
        if (!seekTo(pcmFile, offset) || !readExact(pcmFile, chunk, 8)) break;
        const int64_t size = le32(chunk + 4);
        const int64_t contents = offset + 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) break;
            pcmDataOffset = contents;
            if (finishPcmOpen(fileSize, size, -1, FORMAT_WAV) == 0) return 0;
            break;
        }
        if (size == 0 || contents + size > fileSize) {
            // A broken chunk: look for "data" in the bytes that follow.
            // The window holds 4 bytes more, the size that follows a match at 123.
            uint8_t window[resyncWindow + 4];
            const size_t got = std::fread(window, 1, sizeof window, pcmFile);
            if (!haveFormat || got < 8) break;
            for (size_t m = 0; m + 8 <= got && m < resyncWindow - 4; ++m) {
                if (std::memcmp(window + m, "data", 4) == 0) {
                    pcmDataOffset = contents + static_cast<int64_t>(m) + 8;
                    if (finishPcmOpen(fileSize, le32(window + m + 4), -1, FORMAT_WAV) == 0) return 0;
                    break;
                }
            }
            break;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[16];
            if (size < 16 || !readExact(pcmFile, fmt, 16)) break;
            const unsigned tag = le16(fmt);
            if (tag != 1 && tag != 3) break;  // integer PCM or IEEE float only (not 0xFFFE)
            pcmFloat = tag == 3;
            channels = le16(fmt + 2);
            sampleRate = static_cast<float>(le32(fmt + 4));
            pcmBits = le16(fmt + 14);
            if (channels < 1 || channels > 2 || le32(fmt + 4) == 0 || !widthSupported(pcmBits, pcmFloat, true)) break;
            haveFormat = true;
        }
        offset = contents + size + (size & 1);
    }
    closeWav();
    return -1;
}

int AudioDecoder::openFileAiff(const std::string& filePath) {
    int64_t fileSize = 0;
    pcmFile = openSongFile(filePath, &fileSize);
    if (!pcmFile) return -1;
    pcmFloat = false;
    pcmBigEndian = true;
    pcmBits = 0;
    channels = 0;
    std::memset(aiffCompression, 0, sizeof aiffCompression);
    bool haveCommon = false;
    int64_t frameCount = 0;
    uint8_t header[12];
    if (fileSize < minFileSize || !readExact(pcmFile, header, 12) || std::memcmp(header, "FORM", 4) != 0 ||
        (std::memcmp(header + 8, "AIFF", 4) != 0 && std::memcmp(header + 8, "AIFC", 4) != 0)) {
        closeAiff();
        return -1;
    }
    const bool aifc = std::memcmp(header + 8, "AIFC", 4) == 0;
    int64_t offset = 12;
    for (;;) {
        uint8_t chunk[8];
        if (!seekTo(pcmFile, offset) || !readExact(pcmFile, chunk, 8)) break;
        const int64_t size = be32(chunk + 4);
        const int64_t contents = offset + 8;
        if (std::memcmp(chunk, "SSND", 4) == 0) {
            uint8_t ssnd[8];
            // Sample data before the format is left to FFmpeg.
            if (!haveCommon || size < 8 || !readExact(pcmFile, ssnd, 8)) break;
            pcmDataOffset = contents + 8 + be32(ssnd);
            if (finishPcmOpen(fileSize, contents + size - pcmDataOffset, frameCount, FORMAT_AIFF) == 0) return 0;
            break;
        }
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            uint8_t comm[22];
            const size_t need = aifc ? 22 : 18;
            if (size < static_cast<int64_t>(need) || !readExact(pcmFile, comm, need)) break;
            channels = be16(comm);
            frameCount = be32(comm + 2);
            pcmBits = be16(comm + 6);
            const uint8_t* rate = comm + 8;
            if (aifc) {
                std::memcpy(aiffCompression, comm + 18, 4);
                // Both spellings of 32-bit float are in use; "sowt" is little-endian integer.
                if (std::memcmp(aiffCompression, "FL32", 4) == 0 || std::memcmp(aiffCompression, "fl32", 4) == 0) {
                    pcmFloat = true;
                } else if (std::memcmp(aiffCompression, "sowt", 4) == 0) {
                    pcmBigEndian = false;
                } else {
                    break;
                }
            }
            // A sample rate of 1 to 2^31 has exponent bytes 0x40 and 0x00 to 0x1E.
            if (rate[0] != 0x40 || rate[1] > 30) break;
            const uint32_t hz = ConvertFloat(rate);
            if (hz == 0 || channels < 1 || channels > 2 || !widthSupported(pcmBits, pcmFloat, false)) break;
            sampleRate = static_cast<float>(hz);
            haveCommon = true;
        }
        offset = contents + size + (size & 1);
    }
    closeAiff();
    return -1;
}

int AudioDecoder::readDataPcm(int16_t* dst, unsigned int room, bool wav) {
    if (!pcmFile || channels <= 0) return 0;
    const unsigned sampleBytes = static_cast<unsigned>(pcmBits / 8);
    const unsigned maxSamples = pcmBits == 16 ? maxFramesPerRead16 * channels : maxSamplesPerRead;
    unsigned samples = std::min(maxSamples, room / 2);
    samples -= samples % channels;
    const int64_t frameBytes = static_cast<int64_t>(sampleBytes) * channels;
    const int64_t available = (pcmDataEnd - pcmPosition) / frameBytes * frameBytes;
    int64_t wanted = std::min<int64_t>(static_cast<int64_t>(samples) * sampleBytes, available);
    if (wanted <= 0) return 0;
    pcmScratch.resize(static_cast<size_t>(wanted));
    const size_t got = std::fread(pcmScratch.data(), 1, static_cast<size_t>(wanted), pcmFile);
    pcmPosition += static_cast<int64_t>(got);
    const unsigned count = static_cast<unsigned>(static_cast<int64_t>(got) / frameBytes * channels);
    const uint8_t* in = pcmScratch.data();
    const bool big = !wav && pcmBigEndian;

    for (unsigned i = 0; i < count; ++i, in += sampleBytes) {
        int16_t value = 0;
        switch (pcmBits) {
            case 8:
                value = wav ? static_cast<int16_t>((in[0] << 8) ^ 0x8000) : static_cast<int16_t>(in[0] << 8);
                break;
            case 16: value = static_cast<int16_t>(big ? be16(in) : le16(in)); break;
            case 24: value = static_cast<int16_t>(big ? be16(in) : le16(in + 1)); break;
            case 32:
                if (pcmFloat) {
                    const uint32_t bits = big ? be32(in) : le32(in);
                    float f;
                    std::memcpy(&f, &bits, 4);
                    value = floatSample(f);
                } else {
                    value = static_cast<int16_t>(big ? be16(in) : le16(in + 2));
                }
                break;
            case 64: {
                const uint64_t bits = big ? be64(in) : le64(in);
                double d;
                std::memcpy(&d, &bits, 8);
                value = floatSample(d);
                break;
            }
            default: return 0;
        }
        dst[i] = value;
    }
    return static_cast<int>(count * 2);
}

int AudioDecoder::seekPcm(unsigned int frame) {
    if (!pcmFile) return -1;
    const int64_t frameBytes = static_cast<int64_t>(pcmBits / 8) * channels;
    pcmPosition = std::min(pcmDataEnd, pcmDataOffset + static_cast<int64_t>(frame) * frameBytes);
    return seekTo(pcmFile, pcmPosition) ? 0 : -1;
}

void AudioDecoder::closePcm() {
    if (pcmFile) std::fclose(pcmFile);
    pcmFile = nullptr;
    pcmScratch.clear();
    pcmScratch.shrink_to_fit();
    format = FORMAT_NONE;
}

int AudioDecoder::readDataWav(int16_t* dst, unsigned int room) { return readDataPcm(dst, room, true); }
int AudioDecoder::readDataAiff(int16_t* dst, unsigned int room) { return readDataPcm(dst, room, false); }
int AudioDecoder::seekWav(unsigned int frame) { return seekPcm(frame); }
int AudioDecoder::seekAiff(unsigned int frame) { return seekPcm(frame); }
void AudioDecoder::closeWav() { closePcm(); }
void AudioDecoder::closeAiff() { closePcm(); }
