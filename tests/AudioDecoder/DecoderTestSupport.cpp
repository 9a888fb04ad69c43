// Shared helpers of the decoder tests (see DecoderTestSupport.h).
#include "DecoderTestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>

#include "PlatformIndependent.h"
#include "TestSupport.h"

namespace dectest {

Samples decodeAll(AudioDecoder& decoder, unsigned int room) {
    Samples all;
    // `room` is in bytes, the buffer in 16-bit samples. The 8 extra samples take in a read of up
    // to 16 bytes too many, which the check below then reports.
    std::vector<int16_t> buffer(room / 2 + 8);
    // At least one channel is assumed, so that the modulo below never divides by zero. For stereo
    // a frame is 4 bytes.
    const int frameBytes = 2 * std::max(1, decoder.getNbChannels());
    // The bound turns a decoder that never ends into a test failure instead of a hang.
    for (int guard = 0; guard < 10000000; ++guard) {
        const int got = decoder.readData(buffer.data(), room);
        // A negative result ends the loop just as 0 does, so callers can't tell a read error from
        // the end by the samples.
        if (got <= 0) return all;
        EXPECT_LE(static_cast<unsigned>(got), room);
        EXPECT_EQ(got % frameBytes, 0) << "read of " << got << " bytes is not whole frames";
        all.insert(all.end(), buffer.begin(), buffer.begin() + got / 2);
    }
    ADD_FAILURE() << "decoder never reported the end";
    return all;
}

Samples decodeFile(const std::string& path, bool exact, int* format) {
    AudioDecoder decoder;
    const int result = decoder.openFile(path, exact);
    // On failure `format` gets openFile's result code instead of a format. This tells a failed
    // open from a file that opened but held no sound, as both return an empty run.
    if (format) *format = result == 0 ? decoder.getFormat() : result;
    if (result != 0) return {};
    return decodeAll(decoder);
}

Samples fromBytes(const std::string& bytes) {
    // An odd last byte is dropped: 5 bytes give 2 samples. The bytes are copied without swapping,
    // which relies on a little-endian machine.
    Samples s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

std::string runOutput(const std::vector<std::string>& argv) {
    vxtest::RunResult r = vxtest::run(argv);
    // The failure is not fatal: whatever the tool wrote is still returned, so a caller may go on
    // to compare incomplete output.
    EXPECT_EQ(r.exitCode, 0) << argv[0] << " failed: " << r.err;
    return r.out;
}

Samples ffmpegS16(const std::string& path) {
    // Neither rate nor channel count is given, so ffmpeg keeps those of the file and the samples
    // line up with a decode that does the same.
    return fromBytes(runOutput({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"}));
}

std::vector<float> ffmpegF32(const std::string& path) {
    const std::string bytes =
        runOutput({"ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-acodec", "pcm_f32le", "-"});
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

bool make(const std::vector<std::string>& argv) {
    // Checked first, so a missing tool returns false without a run.
    if (!vxtest::requireTool(argv[0])) return false;
    return vxtest::runOk(argv);
}

bool makeSource(const std::string& path, int rate, int channels, double seconds) {
    // sox's synth takes one sound per channel: the sweep from 200 to 6000 Hz is the first, and the
    // loop adds the others. Stereo becomes "sine 200-6000 pinknoise". The gain comes last and
    // lowers the whole by 4 dB.
    std::vector<std::string> argv = {"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                     "-b", "16", path, "synth", std::to_string(seconds), "sine", "200-6000"};
    for (int c = 1; c < channels; ++c) argv.push_back(c % 2 ? "pinknoise" : "sine");
    if (channels > 2) argv.push_back("440");
    argv.insert(argv.end(), {"gain", "-4"});
    return make(argv);
}

bool makeFromSource(const std::vector<std::string>& tool, const std::string& src, const std::string& out,
                    double seconds) {
    if (!makeSource(src, 44100, 2, seconds)) return false;
    std::vector<std::string> argv = tool;
    // Only an argument that is exactly SRC or OUT is replaced; one that merely contains the word
    // stays as it is.
    for (std::string& a : argv) {
        if (a == "SRC") a = src;
        if (a == "OUT") a = out;
    }
    return make(argv);
}

int openFileCount() {
    // The count includes "." and ".." and the descriptor opendir itself holds, so it is 3 above
    // the real number. Compare two calls with each other; a single value means little.
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

int maxDifference(const Samples& a, const Samples& b, size_t* where) {
    int worst = 0;
    // Samples beyond the shorter run are ignored, so callers must compare the lengths themselves.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Widened to int first, as 32767 against -32768 differs by 65535, more than 16 bits signed
        // can hold.
        const int d = std::abs(int(a[i]) - int(b[i]));
        if (d > worst) {
            worst = d;
            // Written only when some difference exists, and for equal peaks the first index stays.
            // Identical runs leave `where` untouched, so the caller has to initialise it.
            if (where) *where = i;
        }
    }
    return worst;
}

ByteWriter& ByteWriter::text(const char* fourCC) {
    // Copies exactly four characters, so short names need their space, as in "fmt ".
    bytes.insert(bytes.end(), fourCC, fourCC + 4);
    return *this;
}
ByteWriter& ByteWriter::le16(uint32_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
    return *this;
}
// The low half goes first: 44100 (0xAC44) becomes 44 AC 00 00.
ByteWriter& ByteWriter::le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
ByteWriter& ByteWriter::be16(uint32_t v) {
    bytes.push_back(uint8_t(v >> 8));
    bytes.push_back(uint8_t(v));
    return *this;
}
ByteWriter& ByteWriter::be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
ByteWriter& ByteWriter::raw(const std::vector<uint8_t>& data) {
    // No pad byte is added after data of odd length. `data` must not be this writer's own `bytes`,
    // as a vector can't insert from itself this way.
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}
ByteWriter& ByteWriter::zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
}

std::vector<uint8_t> wavFile(unsigned tag, unsigned channels, unsigned rate, unsigned bits,
                             const std::vector<uint8_t>& data) {
    ByteWriter w;
    const unsigned block = channels * bits / 8;
    // 36 is what follows the size field besides the data: "WAVE" 4, the fmt chunk 8 + 16, the data
    // header 8. The sound therefore starts at byte 44.
    w.text("RIFF").le32(uint32_t(36 + data.size())).text("WAVE");
    w.text("fmt ").le32(16).le16(tag).le16(channels).le32(rate).le32(rate * block).le16(block).le16(bits);
    w.text("data").le32(uint32_t(data.size())).raw(data);
    return w.bytes;
}

std::vector<uint8_t> aiffFile(unsigned channels, unsigned rate, unsigned bits, const std::vector<uint8_t>& data,
                              const char* compression) {
    ByteWriter comm;
    // A partial last frame is not counted. The frame size must not come out as 0, so channels *
    // bits has to be at least 8.
    const unsigned frames = unsigned(data.size() / (channels * bits / 8));
    comm.be16(channels).be32(frames).be16(bits);
    unsigned char ext[10];
    StoreFloat(ext, rate);
    // The first byte holds the sign and the top of the exponent. It is 0x40 for values from 2
    // upwards, which covers usual sample rates.
    ext[0] = 0x40;
    comm.raw(std::vector<uint8_t>(ext, ext + 10));
    if (compression) comm.text(compression).le16(0);  // empty name: count byte 0 and a pad byte
    ByteWriter w;
    // Everything after the size field: form type 4, COMM header 8 and body, SSND header 8, its
    // offset and block size 8, then the data. 4000 bytes without compression give 4 + 8 + 18 + 8 +
    // 8 + 4000 = 4046.
    const uint32_t formSize = uint32_t(4 + 8 + comm.bytes.size() + 8 + 8 + data.size());
    w.text("FORM").be32(formSize).text(compression ? "AIFC" : "AIFF");
    w.text("COMM").be32(uint32_t(comm.bytes.size())).raw(comm.bytes);
    w.text("SSND").be32(uint32_t(8 + data.size())).be32(0).be32(0).raw(data);
    return w.bytes;
}

}  // namespace dectest
