// WAV writer of the sample export: canonical 44-byte header, little-endian
// 16-bit PCM, atomic replacement of the target file.
#include "WavSampleRecorder.h"

#include "PlatformIndependent.h"

#include <algorithm>

namespace {

// Collects 16-bit samples in memory and turns them into a complete WAV file in one go.
// processNow() appends frames until finish() runs, which builds the header from the final sample
// count, writes the samples in blocks and commits. A failed flag, set by bad arguments, too much
// data or a write error, makes finish() return false. create() picks this recorder or one that
// writes nothing.
constexpr size_t kWriteBlockBytes = 64 * 1024;  // sample bytes handed to the file per write

// A format this program cannot write: nothing is written, and finishing
// says so.
class NullRecorder : public SampleRecorder {
public:
    void processNow(int16_t, int16_t) override {}
    bool finish() override { return false; }
};

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

WavSampleRecorder::WavSampleRecorder(int sampleRate, const std::string& p, int ch)
    : rate(sampleRate), path(p), channels(ch == 1 ? 1 : 2) {
    if (rate <= 0 || path.empty())
        failed = true;
}

// The result is lost here, so a caller that needs to know about a failure must call finish()
// first.
WavSampleRecorder::~WavSampleRecorder() { finish(); }

void WavSampleRecorder::processNow(int16_t left, int16_t right) {
    if (failed || finished)
        return;
    // Checked before the frame is added, so the byte count always fits the 32-bit header fields.
    // Passing the limit fails the whole recording instead of cutting it short.
    if ((samples.size() + channels) * 2 > kMaxDataBytes) {
        failed = true;
        return;
    }
    samples.push_back(left);
    if (channels == 2)
        samples.push_back(right);
}

bool WavSampleRecorder::finish() {
    if (finished)
        return !failed;
    // Set before any work, so a second call, such as the destructor's, returns the first outcome
    // and does not write again.
    finished = true;
    if (failed)
        return false;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> head;
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put32(head, 36 + dataBytes);
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(head, 16);
    put16(head, 1);   // PCM
    put16(head, static_cast<uint16_t>(channels));
    put32(head, static_cast<uint32_t>(rate));
    put32(head, static_cast<uint32_t>(rate) * channels * 2);
    put16(head, static_cast<uint16_t>(channels * 2));
    put16(head, 16);
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    put32(head, dataBytes);

    // The samples go out little-endian in blocks, behind the header.
    AtomicFileWriter file(path);
    bool ok = file.write(head.data(), head.size());
    std::vector<uint8_t> block(kWriteBlockBytes);
    for (size_t i = 0; ok && i < samples.size();) {
        const size_t n = std::min(samples.size() - i, block.size() / 2);
        for (size_t k = 0; k < n; ++k) {
            // Through uint16_t, -2 becomes 0xFFFE and goes out as FE FF, whatever the byte order
            // of the machine.
            const uint16_t v = static_cast<uint16_t>(samples[i + k]);
            block[2 * k] = static_cast<uint8_t>(v & 0xFF);
            block[2 * k + 1] = static_cast<uint8_t>(v >> 8);
        }
        ok = file.write(block.data(), 2 * n);
        i += n;
    }
    ok = ok && file.commit();
    failed = !ok;
    samples.clear();
    samples.shrink_to_fit();
    return ok;
}

// The caller owns the returned object and gets one for an unsupported format too, never null.
SampleRecorder* WavSampleRecorder::create(int format, float, int sampleRate, const std::string& path, int channels) {
    if (format != 1)
        return new NullRecorder();
    return new WavSampleRecorder(sampleRate, path, channels);
}
