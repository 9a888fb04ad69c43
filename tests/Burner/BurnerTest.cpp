// CD burner: the AIFF parser on files made by sox and on hand-made odd
// files, the produced stream against sox's own raw decoding, the signed
// mix-down of 3, 4 and 6 channels, and a burn to a libburn "stdio:" drive
// read back byte for byte.
#include "AIFFTrackProducer.h"
#include "AudioBurner.h"

#include "DesktopDoubles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

// Appends the value most significant byte first, the byte order of AIFF chunk sizes and fields: 18
// becomes 00 00 00 12.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Defaults describe a plain stereo file; each test case changes one field to make one oddity.
// makeAiff divides by channels, so that must not be 0.
struct tAiffSpec {
    uint16_t channels = 2;
    // First four bytes of the 80-bit extended rate: exponent 0x400E is 16383 + 15, and the
    // mantissa starts with 0xAC44 = 44100. An exponent one lower, 0x400DAC44, halves the rate to
    // 22,050.
    uint32_t rateWord = 0x400EAC44;       // 44,100 Hz
    uint32_t commSize = 18;
    // Changes the size field alone; the sample bytes written stay the same, so a non-zero value
    // makes the header disagree with the file.
    int32_t ssndSizeExtra = 0;            // added to the true SSND size
    bool extraChunkFirst = false;         // an odd-sized chunk before COMM
};

// An AIFF file with 16-bit big-endian samples, written the plain way.
std::vector<uint8_t> makeAiff(const tAiffSpec& spec, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b;
    // The four zero bytes after FORM hold the place of the form size, which is filled in at the
    // end when the length is known.
    b.insert(b.end(), {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'});
    if (spec.extraChunkFirst) {
        b.insert(b.end(), {'N', 'A', 'M', 'E'});
        put32(b, 3);
        b.insert(b.end(), {'a', 'b', 'c', 0});   // odd size, one pad byte
    }
    b.insert(b.end(), {'C', 'O', 'M', 'M'});
    put32(b, spec.commSize);
    put16(b, spec.channels);
    // COMM counts sample frames, not single samples: 2000 stereo samples give 1000.
    put32(b, static_cast<uint32_t>(samples.size() / spec.channels));
    put16(b, 16);
    put32(b, spec.rateWord);
    // The last six of the rate's ten bytes, all zero because 44,100 fits in the first mantissa
    // bytes.
    for (int i = 0; i < 6; ++i)
        b.push_back(0);
    // The fields above take 2 + 4 + 2 + 10 = 18 bytes. A larger commSize is filled up with zeros,
    // so the next chunk still starts where the size field says.
    for (uint32_t i = 18; i < spec.commSize; ++i)
        b.push_back(0);
    b.insert(b.end(), {'S', 'S', 'N', 'D'});
    // The 8 counts the offset and block size words that follow. A negative extra wraps in the
    // unsigned sum, but the cast to 32 bits gives the intended smaller size.
    put32(b, static_cast<uint32_t>(8 + samples.size() * 2 + spec.ssndSizeExtra));
    put32(b, 0);
    put32(b, 0);
    for (int16_t s : samples)
        put16(b, static_cast<uint16_t>(s));
    // The form size leaves out the 8 bytes of FORM and the size itself. It is taken from the real
    // length, so it stays true even when the SSND size is off.
    const uint32_t form = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<uint8_t>(form >> (24 - 8 * i));
    return b;
}

// Everything the producer delivers, in sectors of 2352 bytes.
std::vector<uint8_t> produceAll(AIFFTrackProducer& p) {
    // Runs the full order of calls on a producer: prepare, produceData until it returns 0,
    // cleanup. A short read is kept at its own length, so the result shows the exact stream size
    // without padding.
    std::vector<uint8_t> out;
    EXPECT_TRUE(p.prepare());
    uint8_t sector[2352];
    for (;;) {
        const uint32_t n = p.produceData(sector, sizeof sector);
        if (n == 0)
            break;
        out.insert(out.end(), sector, sector + n);
    }
    p.cleanup();
    return out;
}

std::vector<int16_t> asSamples(const std::vector<uint8_t>& le) {
    // Joins low byte and high byte into one signed sample; an odd byte at the end would be
    // dropped.
    std::vector<int16_t> v(le.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(le[2 * i] | (le[2 * i + 1] << 8));
    return v;
}

// A 16-bit stereo 44,100 Hz AIFF made by sox from its synthesiser.
bool soxAiff(const std::string& path, std::vector<std::string> synth) {
    // The first rate belongs to the null input, the second rate with channels and bits to the
    // output file. The caller's words follow synth, starting with the duration.
    std::vector<std::string> argv = {"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth"};
    argv.insert(argv.end(), synth.begin(), synth.end());
    return vxtest::runOk(argv);
}

class BurnerTest : public ::testing::Test {
protected:
    vxtest::TempDir dir;
};

// A CD frame is 2352 bytes, or 588 stereo 16-bit sample frames, so 44,100 / 588 = 75. The duration
// "44100s" counts samples, which avoids rounding a time in seconds.
TEST_F(BurnerTest, OneSecondOfSoxAiffIs75CDFramesAndProducesSoxsOwnSamples) {
    if (!vxtest::requireTool("sox"))
        return;
    const std::string path = dir.file("second.aiff");
    ASSERT_TRUE(soxAiff(path, {"44100s", "sine", "440", "sine", "1000", "vol", "0.8"}));
    AIFFTrackProducer p(path);
    ASSERT_TRUE(p.isValid()) << p.getMessage();
    EXPECT_EQ(p.length(), 75u);
    // Decodes the same file to headerless little-endian samples on standard output, giving a
    // reference that does not depend on the parser under test.
    const vxtest::RunResult raw = vxtest::run({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"});
    ASSERT_EQ(raw.exitCode, 0);
    const std::vector<uint8_t> want(raw.out.begin(), raw.out.end());
    EXPECT_EQ(produceAll(p), want) << "16-bit little-endian, as CD audio";
    // One frame short of a CD frame more does not add one.
    ASSERT_TRUE(soxAiff(dir.file("short.aiff"), {"45275s", "sine", "440"}));
    // 77 x 588 = 45,276, so 45,275 sample frames hold 76 whole CD frames: length() rounds down.
    EXPECT_EQ(AIFFTrackProducer(dir.file("short.aiff")).length(), 76u);
}

// floor(2x / 3), the weight of every mixed channel.
int32_t t(double x) { return static_cast<int32_t>(std::floor(2.0 * x / 3.0)); }

// Works out the expected mix separately for each layout and compares it with the stream from a
// file. The negative values catch a mix that treats samples as unsigned or rounds the wrong way.
TEST_F(BurnerTest, MultichannelFilesMixDownOnSignedValues) {
    const std::vector<std::vector<int16_t>> frames = {
        {-3000, -3000, 300, 0, 0, 300}, {12000, -12000, 32767, -32768, 100, -100}, {-1, -1, -1, -1, -1, -1}};
    for (uint16_t ch : {3, 4, 6}) {
        SCOPED_TRACE(std::to_string(ch) + " channels");
        std::vector<int16_t> samples;
        std::vector<int16_t> want;
        for (const auto& f : frames) {
            // Takes the first ch values of each six-value frame, so the same table serves all
            // three layouts.
            samples.insert(samples.end(), f.begin(), f.begin() + ch);
            int32_t l = 0, r = 0;
            if (ch == 3) {
                // Three channels: 0 is left, 1 is right and 2 goes to both sides.
                l = t(f[0]) + t(f[2]);
                r = t(f[1]) + t(f[2]);
            } else if (ch == 4) {
                // Four channels: 0 is left, 2 is right, and 1 and 3 go to both. The shared pair is
                // weighted twice, once per channel and once as a sum.
                const int32_t m = t(t(f[1]) + t(f[3]));
                l = t(f[0]) + m;
                r = t(f[2]) + m;
            } else {
                const int32_t m = t(t(f[2]) + t(f[5]));
                // The side pairs are truncated towards zero while the shared part is floored. For
                // the frame of all -1, m is t(-2) = -2 and the pair gives trunc(-1.33) = -1, so
                // the result is -3.
                l = static_cast<int32_t>(std::trunc(2.0 * (t(f[0]) + t(f[1])) / 3.0)) + m;
                r = static_cast<int32_t>(std::trunc(2.0 * (t(f[3]) + t(f[4])) / 3.0)) + m;
            }
            want.push_back(static_cast<int16_t>(std::clamp(l, -32768, 32767)));
            want.push_back(static_cast<int16_t>(std::clamp(r, -32768, 32767)));
        }
        tAiffSpec spec;
        spec.channels = ch;
        ASSERT_TRUE(vxtest::writeBytes(dir.file("m.aiff"), makeAiff(spec, samples)));
        AIFFTrackProducer p(dir.file("m.aiff"));
        ASSERT_TRUE(p.isValid()) << p.getMessage();
        // Three frames give 12 bytes, far less than a sector, so equality also shows that no
        // padding is added at the end.
        EXPECT_EQ(asSamples(produceAll(p)), want);
    }
    // A 6-channel frame: 0 and 1 go left, 3 and 4 right, 2 and 5 both.
    int16_t l = 0, r = 0;
    const int32_t s[6] = {-3000, -3000, 300, 0, 0, 300};
    AIFFTrackProducer::mixFrame(s, 6, l, r);
    // t(-3000) is -2000 twice, and trunc(-8000 / 3) = -2666. The shared part is t(200 + 200) =
    // 266.
    EXPECT_EQ(l, -2666 + 266);
    EXPECT_EQ(r, 266);
}

TEST_F(BurnerTest, OddFilesAreParsedSafely) {
    // Enough values for up to six channels; each case takes 1000 frames' worth for its own channel
    // count.
    const std::vector<int16_t> samples(6 * 1000, 1234);
    struct tCase {
        const char* what;
        tAiffSpec spec;
        bool ok;
        uint64_t frames;      // sample frames found
        const char* message;  // part of the message, "" for none
    };
    tAiffSpec comm20;
    comm20.commSize = 20;
    tAiffSpec oversized;
    // The size claims 100,000 bytes past the end of the file; the expected 1000 frames mean the
    // data range stops at the real end.
    oversized.ssndSizeExtra = 100000;
    tAiffSpec undersized;
    // 400 bytes are 100 stereo frames, so 900 of the 1000 remain: a smaller size is obeyed.
    undersized.ssndSizeExtra = -400;
    tAiffSpec rate22050;
    rate22050.rateWord = 0x400DAC44;
    tAiffSpec five;
    five.channels = 5;
    tAiffSpec padded;
    padded.extraChunkFirst = true;
    const tCase cases[] = {
        {"COMM of 20 bytes", comm20, true, 1000, "invalid common chunk size (20)... ignoring"},
        {"SSND larger than the file", oversized, true, 1000, ""},
        {"SSND smaller than its samples", undersized, true, 900, ""},
        {"22,050 Hz", rate22050, false, 0, "invalid sample frequency ($400DAC44)"},
        {"five channels", five, false, 0, "invalid number of channels (5)"},
        {"an odd chunk before COMM", padded, true, 1000, ""},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int16_t> s(samples.begin(), samples.begin() + 1000 * c.spec.channels);
        ASSERT_TRUE(vxtest::writeBytes(dir.file("odd.aiff"), makeAiff(c.spec, s)));
        tAIFFFileInfo info;
        std::string message;
        EXPECT_EQ(AIFFTrackProducer::parseFileAtPath(dir.file("odd.aiff"), &info, &message), c.ok);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        if (c.ok) {
            // dataStart and dataEnd bound the samples in bytes, at two bytes per channel.
            EXPECT_EQ((info.dataEnd - info.dataStart) / (2 * info.channels), c.frames);
            AIFFTrackProducer p(dir.file("odd.aiff"));
            EXPECT_EQ(produceAll(p).size(), c.frames * 4);
        }
    }
    // Not an AIFF file at all, cut short, or missing.
    ASSERT_TRUE(vxtest::writeFile(dir.file("text.aiff"), "FORM\0\0\0\x10WAVE"));
    tAIFFFileInfo info;
    EXPECT_FALSE(AIFFTrackProducer::parseFileAtPath(dir.file("text.aiff"), &info));
    auto cut = makeAiff(tAiffSpec(), samples);
    // 12 bytes of form header and 8 of chunk header leave 10 of COMM's 18 bytes, so the file ends
    // inside the rate and has no SSND.
    cut.resize(30);
    ASSERT_TRUE(vxtest::writeBytes(dir.file("cut.aiff"), cut));
    EXPECT_FALSE(AIFFTrackProducer::parseFileAtPath(dir.file("cut.aiff"), &info));
    AIFFTrackProducer missing(dir.file("none.aiff"));
    EXPECT_FALSE(missing.isValid());
    EXPECT_EQ(missing.length(), 0u);
    EXPECT_FALSE(missing.prepare());
}

// A stdio drive takes data tracks only: the produced stream goes there as
// one and comes back byte for byte; the audio track is refused.
TEST_F(BurnerTest, TheProducedStreamBurnsToAStdioDriveByteForByte) {
    if (!vxtest::requireTool("sox"))
        return;
    const std::string path = dir.file("track.aiff");
    // 2.3 seconds are 101,430 sample frames, or 172.5 CD frames, so the stream ends in the middle
    // of a sector.
    ASSERT_TRUE(soxAiff(path, {"2.3", "sine", "300-900", "sine", "500", "vol", "0.7"}));
    AIFFTrackProducer p(path);
    ASSERT_TRUE(p.isValid());
    // This reads the producer to its end. The later comparison therefore also needs the burn to
    // deliver the stream from its start again.
    const std::vector<uint8_t> want = produceAll(p);

    std::string error;
    const std::string image = dir.file("disc.img");
    EXPECT_FALSE(audioBurner_WriteTrack(p, "stdio:" + image, false, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;

    ASSERT_TRUE(audioBurner_WriteTrack(p, "stdio:" + dir.file("data.img"), true, &error)) << error;
    const std::vector<uint8_t> got = vxtest::readBytes(dir.file("data.img"));
    // Must stop the test on a short image, since the comparison below reads want.size() bytes from
    // got.
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(want.size()), got.end(), [](uint8_t b) { return b == 0; }))
        << "only padding follows";
}

// The alert double answers with a button index and records each question, so the test can check
// both the refusal and what was asked.
TEST_F(BurnerTest, TheBurnAsksFirstAndANoBurnsNothing) {
    if (!vxtest::requireTool("sox"))
        return;
    const std::string path = dir.file("ask.aiff");
    ASSERT_TRUE(soxAiff(path, {"1", "sine", "440"}));
    vxtest::DesktopDoubles desktop;
    desktop.alerts.answers = {1};   // "No"
    EXPECT_EQ(audioBurner_Burn(path.c_str(), "stdio:" + dir.file("no.img")), -1);
    ASSERT_EQ(desktop.alerts.asked.size(), 1u);
    EXPECT_NE(desktop.alerts.asked[0].text.find("ask.aiff"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.img")));
    EXPECT_FALSE(audioBurner_IsBusy());
    // A file that cannot be burned is said so, not asked about.
    desktop.alerts.answers = {0};
    EXPECT_EQ(audioBurner_Burn(dir.file("none.aiff").c_str(), "stdio:" + dir.file("no.img")), -1);
    EXPECT_EQ(desktop.alerts.asked.size(), 2u);
    EXPECT_EQ(desktop.alerts.asked[1].buttons.size(), 1u);
}

} // namespace
