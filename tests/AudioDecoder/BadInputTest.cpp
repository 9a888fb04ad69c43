// Damaged and hostile files: every reader refuses broken headers cleanly,
// and whatever opens reads to an end with bounded output. Run under the
// sanitizers, a crash, an overflow or a leak fails the test too.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DecoderTestSupport.h"
#include "FFmpegLibraries.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

// A fixed byte pattern, so each run works on the same sound: byte 0 is 11, byte 1 is 48, and the
// conversion to uint8_t wraps the rest at 256.
std::vector<uint8_t> someSamples(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * 37 + 11);
    return v;
}

// The 10-byte extended form of a rate, as an AIFF COMM chunk holds it.
ByteWriter commChunk(unsigned channels, unsigned frames, unsigned bits, std::vector<uint8_t> rate) {
    // The chunk size is written as 18: channels 2, frames 4, bits 2 and rate 10 bytes. A `rate` of
    // another length would make the chunk disagree with its own size field.
    ByteWriter w;
    w.text("COMM").be32(18).be16(channels).be32(frames).be16(bits).raw(rate);
    return w;
}

// The exponent 0x400E less the bias 0x3FFF is 15, and the mantissa starts with 0xAC44, which is
// 44100 once its top bit stands for 2^15.
const std::vector<uint8_t> rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// Each case goes first straight to one reader, which must return -1 and leave the format at
// FORMAT_NONE, then through openFile, where both a refusal and a bounded decode pass.
TEST(BadHeaders, OwnReadersRefuseThem) {
    const std::vector<uint8_t> pcm = someSamples(4000);
    const std::vector<uint8_t> good = wavFile(1, 2, 44100, 16, pcm);
    // Only shortens: an `n` beyond the end leaves the bytes as they are, because of the min.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(std::min(n, v.size()));
        return v;
    };
    // Byte rate and block size are written as for 16-bit stereo whatever `ch` and `bits` say. All
    // 16 bytes of fields are written even for a smaller `fmtSize`: with 14, the chunk ends before
    // the bits field, and a reader that goes by the size finds those two bytes where the next
    // chunk should start. With 40, 24 zero bytes fill the extension.
    auto wavFmt = [&](unsigned fmtSize, unsigned tag, unsigned ch, unsigned rate, unsigned bits) {
        ByteWriter w;
        w.text("RIFF").le32(0).text("WAVE").text("fmt ").le32(fmtSize);
        w.le16(tag).le16(ch).le32(rate).le32(rate * 4).le16(4).le16(bits);
        w.zeros(fmtSize > 16 ? fmtSize - 16 : 0);
        w.text("data").le32(uint32_t(pcm.size())).raw(pcm);
        return w.bytes;
    };
    // Chunks are written in the order given, which is how a case puts SSND ahead of COMM. The FORM
    // size stays 0.
    auto aiff = [&](std::vector<ByteWriter> chunks) {
        ByteWriter w;
        w.text("FORM").be32(0).text("AIFF");
        for (auto& c : chunks) w.raw(c.bytes);
        return w.bytes;
    };
    ByteWriter ssnd;
    ssnd.text("SSND").be32(uint32_t(8 + pcm.size())).be32(0).be32(0).raw(pcm);
    // Same chunk as `ssnd`, but its offset field sends the start of the sound about 2 GB on, while
    // 4000 bytes follow.
    ByteWriter ssndFar;
    ssndFar.text("SSND").be32(uint32_t(8 + pcm.size())).be32(0x7FFFFFF0).be32(0).raw(pcm);
    // No fmt chunk is in this file at all, so the data chunk is met while the format is unknown.
    ByteWriter dataFirst;
    dataFirst.text("RIFF").le32(0).text("WAVE").text("data").le32(uint32_t(pcm.size())).raw(pcm);
    // The fmt chunk is usable here. The LIST chunk after it claims 0x7FFFFFFF bytes with 4000
    // present, so skipping it leads past the end before a data chunk is found.
    ByteWriter noData;
    noData.text("RIFF").le32(0).text("WAVE").text("fmt ").le32(16).le16(1).le16(2).le32(44100).le32(0).le16(4).le16(16);
    noData.text("LIST").le32(0x7FFFFFFF).raw(pcm);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool aiffReader;
    };
    // The cuts follow the layout: 12 bytes are the RIFF or FORM header alone, and 30 bytes leave
    // 10 bytes of the fmt or COMM body, which starts at byte 20. Among the AIFF rates, exponent
    // 0x40FF means a value of at least 2^256, and 0x3FFE with mantissa 0x80 means 0.5.
    const Case cases[] = {
        {"3-byte file", {'R', 'I', 'F'}, false},
        {"RIFF header only", cut(good, 12), false},
        {"fmt chunk cut short", cut(good, 30), false},
        {"fmt chunk smaller than 16 bytes", wavFmt(14, 1, 2, 44100, 16), false},
        {"zero channels", wavFmt(16, 1, 0, 44100, 16), false},
        {"zero bits", wavFmt(16, 1, 2, 44100, 0), false},
        {"12 bits", wavFmt(16, 1, 2, 44100, 12), false},
        {"zero sample rate", wavFmt(16, 1, 2, 0, 16), false},
        {"six channels (left to FFmpeg)", wavFmt(16, 1, 6, 44100, 16), false},
        {"extensible format", wavFmt(40, 0xFFFE, 2, 44100, 16), false},
        {"data before fmt", dataFirst.bytes, false},
        {"chunk past the end, no data", noData.bytes, false},
        {"FORM header only", cut(aiffFile(2, 44100, 16, pcm), 12), true},
        {"COMM cut short", cut(aiffFile(2, 44100, 16, pcm), 30), true},
        {"AIFF zero channels", aiff({commChunk(0, 1000, 16, rate44100), ssnd}), true},
        {"AIFF zero bits", aiff({commChunk(2, 1000, 0, rate44100), ssnd}), true},
        {"AIFF zero rate", aiff({commChunk(2, 1000, 16, std::vector<uint8_t>(10, 0)), ssnd}), true},
        {"AIFF rate exponent out of range", aiff({commChunk(2, 1000, 16, {0x40, 0xFF, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}), ssnd}), true},
        {"AIFF rate below one", aiff({commChunk(2, 1000, 16, {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}), ssnd}), true},
        {"SSND before COMM", aiff({ssnd, commChunk(2, 1000, 16, rate44100)}), true},
        {"SSND offset past the end", aiff({commChunk(2, 1000, 16, rate44100), ssndFar}), true},
        {"AIFC compression NONE", aiffFile(2, 44100, 16, pcm, "NONE"), true},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        // The name has no ending, as the reader is called directly here. The copy for openFile
        // below gets one.
        const std::string path = dir.file("bad");
        ASSERT_TRUE(vxtest::writeBytes(path, c.bytes));
        AudioDecoder decoder;
        const int result = c.aiffReader ? decoder.openFileAiff(path) : decoder.openFileWav(path);
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_NONE) << c.what;
        // Through the dispatch, FFmpeg gets the file; whatever it makes of it ends.
        const std::string named = dir.file(c.aiffReader ? "bad.aiff" : "bad.wav");
        ASSERT_TRUE(vxtest::writeBytes(named, c.bytes));
        // The same decoder object is used again after its failed open, so a refusal must leave it
        // fit for another file. The limit counts samples against file bytes: a 4044-byte file may
        // give fewer than 16176 samples, where plain 16-bit sound would give about 2000.
        if (decoder.openFile(named) == 0) {
            EXPECT_LT(decodeAll(decoder).size(), 4u * c.bytes.size()) << c.what;
        }
    }
}

TEST(BadHeaders, SizesPastTheEndAreBoundedByTheFile) {
    const std::vector<uint8_t> pcm = someSamples(4000);
    ByteWriter w;
    // 4000 bytes of 16-bit stereo are 1000 frames, which is the count aiffFile puts in COMM.
    w.raw(aiffFile(2, 44100, 16, pcm));
    // COMM claims far more frames than the SSND chunk holds.
    w.bytes[20 + 2] = 0x7F;
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::writeBytes(dir.file("long.aif"), w.bytes));
    AudioDecoder decoder;
    ASSERT_EQ(decoder.openFile(dir.file("long.aif")), 0);
    // The COMM body starts at byte 20 and its frame count at 22, so the changed top byte turns
    // 1000 into 0x7F0003E8. Length and decode must still follow the 4000 bytes present: 1000
    // frames, 2000 samples.
    EXPECT_EQ(decoder.getLength(), 1000);
    EXPECT_EQ(decodeAll(decoder).size(), 2000u);
}

TEST(BadFiles, RandomAndDamagedFilesNeverCrashOrHang) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeSource(dir.file("s.wav"), 44100, 2, 1.0));
    ASSERT_TRUE(make({"lame", "--quiet", "-b", "128", dir.file("s.wav"), dir.file("s.mp3")}));
    ASSERT_TRUE(make({"flac", "-s", "-f", "-o", dir.file("s.flac"), dir.file("s.wav")}));
    // 8 kHz is an MPEG-2.5 rate, which the last check of this test needs.
    ASSERT_TRUE(make({"lame", "--quiet", "-b", "16", "--resample", "8", dir.file("s.wav"), dir.file("m25.mp3")}));

    // The fixed seed repeats the same damage for the same fixtures. The cases draw from this one
    // generator in their order in the table, so a case added in the middle changes the bytes of
    // those after it.
    std::mt19937 random(1234);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = uint8_t(random());
        return v;
    };
    // `keep` caps the length, and 1u << 30 keeps the whole file. The XOR value lies between 1 and
    // 255, so a flip does change its byte, though two flips can hit the same one. The check for
    // empty input keeps the modulo from dividing by zero.
    auto damaged = [&](const std::string& source, size_t keep, int flips) {
        std::vector<uint8_t> v = vxtest::readBytes(dir.file(source));
        v.resize(std::min(keep, v.size()));
        for (int i = 0; i < flips && !v.empty(); ++i) v[random() % v.size()] ^= uint8_t(1 + random() % 255);
        return v;
    };
    // An ID3v2 tag whose size points far past the end of the file.
    std::vector<uint8_t> hugeTag = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    // The tag's size has seven bits in each of four bytes, so 7F 7F 7F 7F claims 268435455 bytes.
    // The real MP3 follows the 10-byte tag header and lies within that claim.
    const std::vector<uint8_t> mp3 = vxtest::readBytes(dir.file("s.mp3"));
    hugeTag.insert(hugeTag.end(), mp3.begin(), mp3.end());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"noise.mp3", noise(70000)},
        {"noise.wav", noise(5000)},
        {"noise.flac", noise(70000)},
        {"noise.aiff", noise(300)},
        {"short.mp3", damaged("s.mp3", 150, 0)},
        {"cut.mp3", damaged("s.mp3", 7000, 0)},
        {"flipped.mp3", damaged("s.mp3", 1u << 30, 40)},
        {"hugetag.mp3", hugeTag},
        {"cut.flac", damaged("s.flac", 9000, 0)},
        {"flipped.flac", damaged("s.flac", 1u << 30, 40)},
        {"flipped.wav", damaged("s.wav", 1u << 30, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vxtest::writeBytes(dir.file(c.name), c.bytes));
        for (bool exact : {false, true}) {
            AudioDecoder decoder;
            // Refusing a damaged file is a pass. The checks below are for files that open.
            if (decoder.openFile(dir.file(c.name), exact) != 0) continue;
            const size_t total = decodeAll(decoder).size();
            // The source is one second of stereo, 88200 samples; the limit is four times that,
            // 352800.
            EXPECT_LT(total, 2u * 44100 * 4) << "no more sound than the source held";
            // These seeks come after the end was reported, so the reader has to carry on from
            // there, also when the target lies beyond what a cut file holds. The amount decoded is
            // not compared; decodeAll's own checks still apply.
            decoder.seek(30000);
            decodeAll(decoder);
            decoder.seek(0);
            decodeAll(decoder);
        }
    }
    // MPEG-2.5 is left to FFmpeg.
    int format = 0;
    EXPECT_FALSE(decodeFile(dir.file("m25.mp3"), false, &format).empty());
    EXPECT_EQ(format, AudioDecoder::FORMAT_FFMPEG);
}

// Paths that are no regular file (a song list or a sample set can name any
// path): every reader refuses them at once, without reading a device forever
// or waiting for a FIFO's writer. Each open runs in a child process that is
// killed when it takes longer than a few seconds.
TEST(BadFiles, PathsThatAreNoRegularFileFailPromptly) {
    vxtest::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The ending lets the folder reach the FLAC reader by its own name, without a link.
    ASSERT_EQ(mkdir(dir.file("folder.flac").c_str(), 0700), 0);
    // FFmpeg's libraries are opened here, once: each child then times its
    // open alone, not the loading of a hundred libraries, which takes
    // seconds under the sanitizer on a busy machine.
    ffmpeglibraries::load();
    struct Target {
        const char* what;
        std::string path;  // a link named with each reader's ending is made to it
    };
    const Target targets[] = {
        {"zero device", "/dev/zero"},
        {"null device", "/dev/null"},
        {"random device", "/dev/urandom"},
        {"FIFO without a writer", dir.file("fifo")},
        {"folder", dir.file("folder.flac")},
    };
    using Open = std::function<int(AudioDecoder&, const std::string&)>;
    // `ending` is used for the link names alone; the direct round passes the target's path
    // unchanged. The dispatch is listed with several endings so that openFile meets each target
    // under different names.
    const struct {
        const char* reader;
        const char* ending;
        Open open;
    } readers[] = {
        {"dispatch", ".wav", [](AudioDecoder& d, const std::string& p) { return d.openFile(p); }},
        {"dispatch", ".mp3", [](AudioDecoder& d, const std::string& p) { return d.openFile(p, true); }},
        {"dispatch", ".flac", [](AudioDecoder& d, const std::string& p) { return d.openFile(p); }},
        {"dispatch", ".ogg", [](AudioDecoder& d, const std::string& p) { return d.openFile(p); }},
        {"WAV", ".wav", [](AudioDecoder& d, const std::string& p) { return d.openFileWav(p); }},
        {"AIFF", ".aiff", [](AudioDecoder& d, const std::string& p) { return d.openFileAiff(p); }},
        {"MP3", ".mp3", [](AudioDecoder& d, const std::string& p) { return d.openFileMP3(p, true); }},
        {"FLAC", ".flac", [](AudioDecoder& d, const std::string& p) { return d.openFileFlac(p); }},
        {"FFmpeg", ".mka", [](AudioDecoder& d, const std::string& p) { return d.openFileFFMpeg(p); }},
    };
    // Counts across all the loops, since symlink fails on a name that exists already.
    int n = 0;
    for (const Target& t : targets) {
        for (const auto& r : readers) {
            for (bool throughLink : {false, true}) {
                std::string path = t.path;
                if (throughLink) {
                    path = dir.file("link" + std::to_string(n++) + r.ending);
                    ASSERT_EQ(symlink(t.path.c_str(), path.c_str()), 0);
                }
                SCOPED_TRACE(std::string(r.reader) + " on " + t.what + " as " + path);
                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                // The child must leave through _exit: returning would carry on the parent's test
                // loop in a second process, and exit would run the exit handlers copied from the
                // parent.
                if (pid == 0) {
                    // SIGALRM ends a child stuck in its open, which also bounds the parent's
                    // waitpid.
                    alarm(5);
                    AudioDecoder decoder;
                    const int result = r.open(decoder, path);
                    // Any negative result counts as a refusal here, and the format must be
                    // FORMAT_NONE as well.
                    _exit(result < 0 && decoder.getFormat() == AudioDecoder::FORMAT_NONE ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                // A timeout shows up as SIGALRM, a crash as its own signal. Either fails both
                // checks, while a wrong result from the open fails the second alone.
                EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status) << " (hang or crash)";
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the open did not fail cleanly";
            }
        }
    }
}

}  // namespace
