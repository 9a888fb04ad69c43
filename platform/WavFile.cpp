// Float WAV writer and 16-bit / float WAV reader (see WavFile.h).
#include "WavFile.h"

#include <cstring>

namespace {

// Shifts put the low byte first whatever the machine's byte order: 0x1234 is stored as 34 12.
// Higher bits are dropped.
void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// The shift binds tighter than the |, so the bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;

// RIFF header, "fmt " chunk of 16 bytes and the "data" chunk's header.
void makeHeader(uint8_t h[44], int channels, int rate, uint64_t dataBytes) {
    // The RIFF size counts the 36 header bytes after its own field plus the data, so data is
    // capped at 4294967259 to keep that sum within 32 bits.
    uint32_t data = dataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : uint32_t(dataBytes);
    memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, kFormatFloat);
    put16(h + 22, uint32_t(channels));
    put32(h + 24, uint32_t(rate));
    // Bytes per second: 48000 Hz in stereo gives 48000 * 2 * 4 = 384000, and 8 bytes per frame in
    // the next field.
    put32(h + 28, uint32_t(rate) * uint32_t(channels) * 4);
    put16(h + 32, uint32_t(channels) * 4);
    put16(h + 34, 32);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

}  // namespace

// Completes the header of a file still open, but the result is lost; a caller that must know of a
// failure calls close() itself.
FloatWavWriter::~FloatWavWriter() { close(); }

bool FloatWavWriter::open(const std::string& path, int channels, int rate) {
    // An earlier file is finished first, while its own channels, rate and byte count are still in
    // the members.
    close();
    if (channels <= 0 || rate <= 0) return false;
    file_ = fopen(path.c_str(), "wb");
    if (!file_) return false;
    channels_ = channels;
    dataBytes_ = 0;
    failed_ = false;
    uint8_t h[44];
    // The length is not known yet, so this header says 0 data bytes and holds the place that
    // close() overwrites.
    makeHeader(h, channels, rate, 0);
    failed_ = fwrite(h, 1, sizeof h, file_) != sizeof h;
    // The rate goes into the header again at close.
    header_rate_ = rate;
    return !failed_;
}

// `interleaved` must hold frames * channels_ samples. A failure sticks: later calls and close()
// return false too, even if their own output succeeds.
bool FloatWavWriter::write(const float* interleaved, int frames) {
    if (!file_ || frames <= 0) return file_ != nullptr;
    size_t count = size_t(frames) * size_t(channels_);
    // Samples are little-endian floats on this platform.
    if (fwrite(interleaved, sizeof(float), count, file_) != count) failed_ = true;
    dataBytes_ += count * sizeof(float);
    return !failed_;
}

// Can be called repeatedly: with no file open it does nothing and returns true.
bool FloatWavWriter::close() {
    if (!file_) return true;
    uint8_t h[44];
    makeHeader(h, channels_, header_rate_, dataBytes_);
    // The header has the same 44 bytes as the one from open(), so the samples behind it are not
    // touched.
    if (fseek(file_, 0, SEEK_SET) != 0 || fwrite(h, 1, sizeof h, file_) != sizeof h) failed_ = true;
    // Buffered bytes may reach the disk only here, so a full disk can first show up in this
    // result.
    if (fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

// Walks the chunks and decodes the first "data" chunk, which must come after "fmt ". `out` is
// changed only once all checks have passed, so a false result leaves it as it was.
bool parseWav(const uint8_t* data, size_t size, WavData* out, size_t maxFrames) {
    if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) return false;
    uint32_t format = 0, channels = 0, rate = 0, bits = 0, blockAlign = 0;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t* chunk = data + pos;
        uint64_t length = get32(chunk + 4);
        size_t body = pos + 8;
        // Cannot wrap below zero, since the loop condition guarantees the 8 header bytes.
        uint64_t available = size - body;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || length > available) return false;
            format = get16(chunk + 8);
            channels = get16(chunk + 10);
            rate = get32(chunk + 12);
            blockAlign = get16(chunk + 20);
            bits = get16(chunk + 22);
            if (format == kFormatExtensible) {
                if (length < 40) return false;
                format = get16(chunk + 32);  // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat || channels == 0 || channels > 256 || rate == 0) return false;
            uint32_t bytesPerSample;
            if (format == kFormatPcm && bits == 16) bytesPerSample = 2;
            else if (format == kFormatFloat && bits == 32) bytesPerSample = 4;
            else return false;
            // For 16-bit stereo this must be 4. The check also keeps the division below from
            // dividing by zero.
            if (blockAlign != bytesPerSample * channels) return false;
            uint64_t bytes = length < available ? length : available;  // a file cut short keeps what is there
            // An incomplete last frame is dropped: 10 bytes at 4 per frame give 2 frames.
            size_t frames = size_t(bytes / blockAlign);
            if (frames > maxFrames) frames = maxFrames;
            out->channels = int(channels);
            out->rate = int(rate);
            out->samples.resize(frames * channels);
            const uint8_t* s = data + body;
            for (size_t i = 0; i < frames * channels; ++i) {
                if (bytesPerSample == 2) {
                    // The cast to int16_t restores the sign; -32768 becomes -1.0 and 32767 stays
                    // just below 1.0.
                    out->samples[i] = float(int16_t(get16(s + 2 * i))) / 32768.0f;
                } else {
                    // Assembled bytewise and copied, as `s` may not be aligned for a float.
                    uint32_t bitsValue = get32(s + 4 * i);
                    float v;
                    memcpy(&v, &bitsValue, 4);
                    out->samples[i] = v;
                }
            }
            return true;
        }
        // Chunks are padded to an even length: a body at 20 with length 5 leads to 26. The 64-bit
        // sum keeps a huge length from wrapping round.
        uint64_t next = uint64_t(body) + length + (length & 1);
        if (next > size) return false;
        pos = size_t(next);
    }
    return false;
}

bool readWavFile(const std::string& path, WavData* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    bool ok = !ferror(f);
    fclose(f);
    // An empty file is turned down by the size check before any byte is read.
    return ok && parseWav(bytes.data(), bytes.size(), out);
}
