// MP3 reader of AudioDecoder (format code 0): finds the MPEG Layer III frames
// in the file itself and hands them one at a time to libmpg123 (MpgLib.h).
//
// It keeps an index of every frame's file offset and first sample frame, so
// seeks are sample-exact: a seek restarts the decoder a few frames before the
// target (to rebuild the bit reservoir and filter state), decodes up to the
// target and keeps the rest of that frame as leftover for the next read.
// The length is estimated from the first sound frame's bitrate, or counted exactly
// when asked and for every file with a Xing header. A Xing/Info frame at the
// start holds no sound and is not counted.
//
// Positions: file offsets in bytes (64-bit), sample positions in frames,
// scan positions are offsets in the 64 KB scan buffer. The file offset of scan
// position p is consumed - fill + p.
#include "AudioDecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#include "Mp3Header.h"
#include "MpgLib.h"
#include "PlatformIndependent.h"

namespace {

constexpr int scanBufferSize = 65536;
constexpr int carryBytes = 4;          // tail kept across a refill
constexpr int64_t minMp3FileSize = 200;
constexpr int openScanMargin = 460;    // the first frame is searched in fill - 460 bytes
constexpr size_t prerollFrames = 8;  // frames decoded and dropped before a seek target

// Where a Xing/Info tag can sit in a first frame: after the side information
// (with or without CRC), and at 36, the MPEG-1 stereo place.
bool hasTag(const uint8_t* frame, int available, uint32_t h, const char* tag) {
    const int side = mp3header::sideInfoSize(mp3header::lsf(h), mp3header::isMono(h));
    const int places[] = {4 + side, 6 + side, 36};
    for (int at : places) {
        if (at + 4 <= available && std::memcmp(frame + at, tag, 4) == 0) return true;
    }
    return false;
}

}  // namespace

uint32_t AudioDecoder::mp3Word(int pos) const {
    const uint8_t* p = mp3Buffer.data() + pos;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool AudioDecoder::mp3FillFrom(int64_t offset) {
    mp3Fill = 0;
    mp3ScanPos = 0;
    mp3Consumed = offset;
    if (fseeko(mp3File, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    mp3Fill = static_cast<int>(std::fread(mp3Buffer.data(), 1, scanBufferSize, mp3File));
    mp3Consumed = offset + mp3Fill;
    return mp3Fill > 0;
}

// Keeps the buffer's bytes from `from` on, moved to the front, and reads
// behind them up to the buffer's size. False when nothing more could be read.
bool AudioDecoder::mp3Refill(int from) {
    const int kept = mp3Fill - from;
    std::memmove(mp3Buffer.data(), mp3Buffer.data() + from, static_cast<size_t>(kept));
    const size_t got = std::fread(mp3Buffer.data() + kept, 1, static_cast<size_t>(scanBufferSize - kept), mp3File);
    mp3Fill = kept + static_cast<int>(got);
    mp3Consumed += static_cast<int64_t>(got);
    mp3ScanPos -= from;
    return got > 0;
}

// Size of the frame whose header is at pos; a free-format frame is sized by
// the distance to the next header of the same kind.
int AudioDecoder::mp3SizeAt(int pos) const {
    const uint32_t h = mp3Word(pos);
    const int size = mp3header::frameSize(h, mp3FileRate, mp3FileMono);
    if (size > 0) return size;
    const int least = mp3header::minFrameSize(h, mp3FileMono);
    const uint32_t kind = h & 0xFFFE0C00u;  // sync, version, layer, sample rate
    for (int q = pos + least; q + 4 <= mp3Fill; ++q) {
        const uint32_t next = mp3Word(q);
        if ((next & 0xFFFE0C00u) == kind && mp3header::isMono(next) == mp3header::isMono(h)) return q - pos;
    }
    return std::max(least, mp3header::padding(h));
}

// Finds the next frame at or after the scan position (refilling the buffer
// as needed) and makes sure it lies wholly in the buffer.
int AudioDecoder::mp3Locate() {
    if (mp3ScanPos > mp3Fill && !mp3FillFrom(mp3Consumed - mp3Fill + mp3ScanPos)) return -1;
    for (;;) {
        int pos = mp3ScanPos;
        bool found = false;
        for (; pos + 4 <= mp3Fill; ++pos) {
            const uint32_t h = mp3Word(pos);
            if (!mp3header::isLayer3Header(h)) continue;
            const int size = mp3SizeAt(pos);
            if (pos + size + 4 <= mp3Fill && !mp3header::isLayer3Header(mp3Word(pos + size))) continue;
            found = true;
            break;
        }
        if (found) {
            mp3ScanPos = pos;
            break;
        }
        // No header here: keep the last bytes (a header may straddle) and read on.
        mp3ScanPos = std::max(mp3ScanPos, mp3Fill - carryBytes);
        if (!mp3Refill(mp3ScanPos)) return -1;
    }
    mp3FrameSize = mp3SizeAt(mp3ScanPos);
    if (mp3ScanPos + mp3FrameSize > mp3Fill) {
        mp3Refill(mp3ScanPos);
        mp3FrameSize = mp3SizeAt(mp3ScanPos);
        if (mp3ScanPos + mp3FrameSize > mp3Fill) return -1;  // the file ends inside the frame
    }
    mp3SamplesPerFrame = mp3header::samplesPerFrame(mp3Word(mp3ScanPos));
    return 0;
}

int AudioDecoder::getNextFrame(bool peek) {
    if (!mp3File) return -1;
    const int leftBehind = mp3SamplesPerFrame;
    if (!peek) mp3ScanPos += mp3FrameSize;
    if (mp3Locate() != 0) return -1;
    if (!peek && !mp3Approximate) {
        mp3SampleCounter += leftBehind;
        ++mp3CurrentEntry;  // the index grows as needed: every frame keeps its own entry
        const Mp3IndexEntry entry{mp3Consumed - mp3Fill + mp3ScanPos, mp3SampleCounter};
        if (mp3CurrentEntry < mp3Index.size()) {
            mp3Index[mp3CurrentEntry] = entry;
        } else {
            mp3Index.push_back(entry);
        }
        mp3HighestEntry = std::max(mp3HighestEntry, mp3CurrentEntry);
    }
    return 0;
}

int AudioDecoder::openFileMP3(const std::string& filePath, bool exact) {
    mp3File = openSongFile(filePath, &mp3FileSize);
    if (!mp3File) return -1;
    if (mp3FileSize < minMp3FileSize) {
        closeMP3();
        return -1;
    }
    int error = 0;
    mp3Handle = InitMP3(&error);
    mp3Buffer.assign(scanBufferSize, 0);
    mp3Out.assign(maxReadBytes, 0);
    mp3Index.clear();
    mp3Leftover.clear();
    mp3LeftoverPos = 0;
    mp3Approximate = false;
    mp3AtEnd = false;
    uint8_t head[20];
    if (!mp3Handle || std::fread(head, 1, sizeof head, mp3File) != sizeof head) {
        closeMP3();
        return -1;
    }
    mp3DataStart = 0;
    if (std::memcmp(head, "ID3", 3) == 0 && (head[3] == 3 || head[3] == 4)) {
        mp3DataStart = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
    }
    if (!mp3FillFrom(mp3DataStart)) {
        closeMP3();
        return -1;
    }
    // The first header whose follow-up header confirms it.
    int first = -1;
    for (int i = 0; i < mp3Fill - openScanMargin; ++i) {
        const uint32_t h = mp3Word(i);
        if (!mp3header::isLayer3Header(h)) continue;
        const int size = mp3header::frameSize(h, mp3header::sampleRate(h), mp3header::isMono(h));
        if (size > 0 && (i + size + 4 > mp3Fill || !mp3header::isLayer3Header(mp3Word(i + size)))) continue;
        first = i;
        break;
    }
    if (first < 0) {
        closeMP3();
        return -1;
    }
    const uint32_t h = mp3Word(first);
    if (mp3header::version(h) == mp3header::versionMpeg25 || mp3header::bitrateIndex(h) == 0) {
        closeMP3();  // MPEG-2.5 and free-format files are left to FFmpeg
        return -1;
    }
    mp3Bitrate = mp3header::bitrate(h);
    mp3FileRate = mp3header::sampleRate(h);
    mp3FileMono = mp3header::isMono(h);
    sampleRate = static_cast<float>(mp3FileRate);
    channels = mp3FileMono ? 1 : 2;
    const int spf = mp3header::samplesPerFrame(h);
    mp3FirstSamplesPerFrame = spf;
    const int available = mp3Fill - first;
    const bool xing = hasTag(mp3Buffer.data() + first, available, h, "Xing");
    const bool info = xing || hasTag(mp3Buffer.data() + first, available, h, "Info");
    if (xing) exact = true;

    // The scan starts at the first frame; an Info frame holds no sound, so
    // the first sound frame after it is frame 0.
    mp3ScanPos = first;
    mp3SamplesPerFrame = spf;
    mp3FrameSize = mp3header::frameSize(h, mp3FileRate, mp3FileMono);
    if (info) mp3ScanPos += mp3FrameSize;
    if (mp3Locate() != 0) {
        closeMP3();
        return -1;
    }
    mp3DataStart = mp3Consumed - mp3Fill + mp3ScanPos;
    // The estimate and the approximate seeks go by the first sound frame's
    // bitrate: an Info frame may have another one (ffmpeg writes it at the
    // smallest bitrate that holds the tag: 64 kbit/s before 128 kbit/s of sound).
    if (info) {
        const uint32_t sound = mp3Word(mp3ScanPos);
        if (mp3header::bitrateIndex(sound) != 0) mp3Bitrate = mp3header::bitrate(sound);
    }
    mp3Index.push_back({mp3DataStart, 0});
    mp3CurrentEntry = mp3HighestEntry = 0;
    mp3SampleCounter = 0;

    const double estimate = std::trunc((static_cast<double>(mp3FileRate) * static_cast<double>(mp3FileSize - mp3DataStart) + 0.5) /
                                       (125.0 * spf * mp3Bitrate) * spf);
    int64_t frames = static_cast<int64_t>(std::max(0.0, std::min(estimate, static_cast<double>(INT_MAX))));
    if (exact) {
        while (getNextFrame(false) == 0) {
        }
        frames = mp3Index[mp3HighestEntry].firstSample + mp3SamplesPerFrame;
        format = FORMAT_MP3;  // seekMP3 works on an open reader
        seekMP3(0);
    }
    length = frames > INT_MAX ? INT_MAX : static_cast<int>(frames);
    if (length == 0) {
        closeMP3();
        return -1;
    }
    format = FORMAT_MP3;
    return 0;
}

// Feeds the current frame and decodes it into out (at least
// mpglib::minRoom bytes), or into mp3Out.
int AudioDecoder::mp3DecodeCurrent(size_t* done, unsigned char* out) {
    *done = 0;
    return decodeMP3(mp3Handle, mp3Buffer.data() + mp3ScanPos, static_cast<size_t>(mp3FrameSize),
                     out ? out : mp3Out.data(), out ? mpglib::minRoom : mp3Out.size(), done);
}

int AudioDecoder::readDataMP3(int16_t* dst, unsigned int room) {
    if (!mp3File) return -1;
    const size_t frameBytes = 2u * static_cast<size_t>(channels);
    const size_t limit = room / frameBytes * frameBytes;
    if (limit == 0) return 0;
    if (mp3LeftoverPos < mp3Leftover.size()) {
        const size_t count = std::min(limit, mp3Leftover.size() - mp3LeftoverPos);
        std::memcpy(dst, mp3Leftover.data() + mp3LeftoverPos, count);
        mp3LeftoverPos += count;
        if (mp3LeftoverPos >= mp3Leftover.size()) {
            mp3Leftover.clear();
            mp3LeftoverPos = 0;
        }
        return static_cast<int>(count);
    }
    if (mp3AtEnd) return -1;

    // A caller's room that takes any frame's sound is decoded into
    // directly; a smaller one goes through mp3Out and keeps the rest.
    unsigned char* const direct = limit >= mpglib::minRoom ? reinterpret_cast<unsigned char*>(dst) : nullptr;
    unsigned char* const out = direct ? direct : mp3Out.data();
    size_t done = 0;
    int status = decodeMP3(mp3Handle, nullptr, 0, out, direct ? mpglib::minRoom : mp3Out.size(), &done);
    while (status == mpglib::needMore || (status == 0 && done == 0)) {
        status = mp3DecodeCurrent(&done, direct);
        // The frame fed is behind us now; the last frame's sound is still delivered.
        if (getNextFrame(false) != 0) {
            mp3AtEnd = true;
            break;
        }
    }
    if (status != 0 || done == 0) {
        mp3AtEnd = true;
        return -1;
    }
    if (direct) return static_cast<int>(done / frameBytes * frameBytes);
    const size_t count = std::min(limit, done / frameBytes * frameBytes);
    std::memcpy(dst, mp3Out.data(), count);
    if (count < done) {
        mp3Leftover.assign(mp3Out.begin() + static_cast<ptrdiff_t>(count), mp3Out.begin() + static_cast<ptrdiff_t>(done));
        mp3LeftoverPos = 0;
    }
    return static_cast<int>(count);
}

// Decodes `frames` frames from the current one on and drops their sound.
// False when the file ended.
bool AudioDecoder::mp3Preroll(int frames, int64_t* sampleAdd) {
    for (int k = 0; k < frames; ++k) {
        size_t done = 0;
        mp3DecodeCurrent(&done);
        if (sampleAdd) *sampleAdd += mp3SamplesPerFrame;
        if (getNextFrame(false) != 0) return false;
    }
    return true;
}

// Decodes the current frame (at sample position `at`) and keeps its sound
// from `target` on as the leftover, then steps to the next frame.
void AudioDecoder::mp3LandAt(int64_t at, unsigned int target) {
    size_t done = 0;
    if (mp3DecodeCurrent(&done) == 0 && done > 0) {
        const int64_t skip = (static_cast<int64_t>(target) - at) * 2 * channels;
        if (skip > 0 && skip < static_cast<int64_t>(done)) {
            mp3Leftover.assign(mp3Out.begin() + static_cast<ptrdiff_t>(skip), mp3Out.begin() + static_cast<ptrdiff_t>(done));
            mp3LeftoverPos = 0;
        }
    }
    if (getNextFrame(false) != 0) mp3AtEnd = true;
}

// Restarts decoding a few frames before index entry `entry`, the frame that
// holds the target, so that the decoder state there equals a full decode.
// The restart frame is also chosen so that the synthesis filter's ring
// buffer (16 slots, one per 32 samples) is in the same phase as in a decode
// from the first frame; otherwise samples could differ in the last bit.
void AudioDecoder::mp3ExactSeek(size_t entry, unsigned int target) {
    const size_t synthCalls = static_cast<size_t>(std::max(mp3FirstSamplesPerFrame, 32) / 32);
    const size_t phase = 16 / std::gcd<size_t>(16, synthCalls);  // frames per full turn of the ring
    size_t start = entry >= prerollFrames ? entry - prerollFrames : 0;
    start -= start % phase;
    mp3Approximate = false;
    if (!mp3FillFrom(mp3Index[start].offset)) {
        mp3AtEnd = true;
        return;
    }
    mp3SampleCounter = mp3Index[start].firstSample;
    mp3CurrentEntry = start;
    if (getNextFrame(true) != 0 || !mp3Preroll(static_cast<int>(entry - start), nullptr)) {
        mp3AtEnd = true;
        return;
    }
    if (static_cast<int64_t>(target) > mp3SampleCounter) mp3LandAt(mp3SampleCounter, target);
}

void AudioDecoder::mp3ApproximateSeek(unsigned int target) {
    const int spf = mp3SamplesPerFrame > 0 ? mp3SamplesPerFrame : 1152;
    const Mp3IndexEntry& last = mp3Index[mp3HighestEntry];
    int64_t frames = (static_cast<int64_t>(target) - last.firstSample) / spf - static_cast<int64_t>(prerollFrames);
    const double bytesPerFrame = static_cast<double>(mp3Bitrate) * 125.0 * spf / mp3FileRate;
    int64_t byte = std::min<int64_t>(mp3FileSize, last.offset + static_cast<int64_t>(frames * bytesPerFrame));
    int64_t sample = last.firstSample + frames * spf;
    int preroll = static_cast<int>(prerollFrames);
    if (byte < mp3DataStart) {
        const int64_t steps = static_cast<int64_t>(std::ceil((mp3DataStart - byte) / std::max(1.0, bytesPerFrame)));
        byte += static_cast<int64_t>(steps * bytesPerFrame);
        byte = std::max(byte, mp3DataStart);
        sample += steps * spf;
        preroll = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(prerollFrames) - steps));
    }
    if (!mp3FillFrom(byte)) {
        mp3AtEnd = true;
        return;
    }
    mp3Approximate = true;
    if (getNextFrame(true) != 0 || !mp3Preroll(preroll, &sample)) {
        mp3AtEnd = true;
        return;
    }
    if (static_cast<int64_t>(target) > sample) mp3LandAt(sample, target);
}

void AudioDecoder::seekMP3(unsigned int target) {
    if (!mp3File || mp3Index.empty()) return;
    mp3Leftover.clear();
    mp3LeftoverPos = 0;
    mp3AtEnd = false;
    resetMP3(mp3Handle);
    int64_t last = mp3Index[mp3HighestEntry].firstSample;
    if (static_cast<int64_t>(target) > last && !mp3Approximate) {
        // Extend the index from its last entry until it covers the target.
        if (mp3CurrentEntry != mp3HighestEntry && mp3FillFrom(mp3Index[mp3HighestEntry].offset)) {
            mp3SampleCounter = last;
            mp3CurrentEntry = mp3HighestEntry;
            getNextFrame(true);
        }
        while (static_cast<int64_t>(target) > last && getNextFrame(false) == 0) {
            last = mp3Index[mp3HighestEntry].firstSample;
        }
    }
    // Past the last indexed frame (the file ended before the target, or the
    // index is frozen after an approximate landing) the seek is approximate;
    // a target inside the last indexed frame is still exact.
    const bool indexed = static_cast<int64_t>(target) <= last ||
                         (!mp3Approximate && static_cast<int64_t>(target) < last + mp3SamplesPerFrame);
    if (!indexed) {
        mp3ApproximateSeek(target);
        return;
    }
    // The last entry whose first sample is at or before the target.
    const auto it = std::upper_bound(mp3Index.begin(), mp3Index.begin() + static_cast<ptrdiff_t>(mp3HighestEntry) + 1,
                                     static_cast<int64_t>(target),
                                     [](int64_t t, const Mp3IndexEntry& e) { return t < e.firstSample; });
    mp3ExactSeek(static_cast<size_t>(std::max<ptrdiff_t>(it - mp3Index.begin() - 1, 0)), target);
}

void AudioDecoder::closeMP3() {
    ExitMP3(mp3Handle);
    mp3Handle = nullptr;
    if (mp3File) std::fclose(mp3File);
    mp3File = nullptr;
    mp3Leftover.clear();
    mp3LeftoverPos = 0;
    mp3Index.clear();
    mp3Index.shrink_to_fit();
    mp3Buffer.clear();
    mp3Buffer.shrink_to_fit();
    mp3Out.clear();
    mp3Fill = 0;
    mp3ScanPos = 0;
    mp3AtEnd = false;
    mp3Approximate = false;
    format = FORMAT_NONE;
}
