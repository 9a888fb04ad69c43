// ReplayGain analysis against metaflac --add-replay-gain on generated
// fixtures, two analyses on two threads at once, and bad input.
#include "GainAnalysis.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// The name becomes part of the file names in the temporary directory, so two fixtures sharing a
// directory need different names. The rate must be the one the samples were made at, since both
// analysers are set up from it.
struct Fixture {
    std::string name;
    int rate;
    std::vector<int16_t> pcm;   // interleaved stereo
};

std::vector<int16_t> readRaw(const std::string& path) {
    const auto bytes = vxtest::readBytes(path);
    std::vector<int16_t> v(bytes.size() / 2);
    // Low byte first: bytes 34 12 (hex) give 0x1234, and FF FF give -1 through the cast. An odd
    // last byte is dropped by the halved size above.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return v;
}

// A sox-made signal as raw 16-bit stereo.
Fixture soxFixture(const vxtest::TempDir& dir, const std::string& name, int rate,
                   const std::vector<std::string>& effect) {
    const std::string raw = dir.file(name + ".raw");
    // -R keeps sox's random numbers repeatable, so the noise is the same on every run; -n means no
    // input file, the effect makes the signal.
    std::vector<std::string> argv = {"sox", "-R", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16",
                                     "-e", "signed", "-t", "raw", raw};
    argv.insert(argv.end(), effect.begin(), effect.end());
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(vxtest::runOk(argv));
    return {name, rate, readRaw(raw)};
}

// A drum loop rendered here: kick (falling sine), snare (noise + tone), hats.
Fixture drumLoop(int rate, double bpm, double seconds) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<double> l(frames, 0.0), r(frames, 0.0);
    // Frames per beat, kept fractional: 124 BPM at 44100 gives about 21338.7. Each onset is
    // computed as beat * k and only then truncated, so rounding doesn't add up over the loop.
    const double beat = 60.0 / bpm * rate;
    // The fixed seed makes every render with the same arguments identical.
    uint32_t s = 17;
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        // The upper 16 bits, 0 to 65535, map to -1 up to just below 1.
        return (static_cast<int>(s >> 16) - 32768) / 32768.0;
    };
    for (int k = 0; beat * k < frames; ++k) {
        const size_t on = static_cast<size_t>(beat * k);
        // A quarter second at 124 BPM is 11025 frames, slightly past the half beat at 10669, so
        // the kick's tail overlaps the hat. That is why sounds are added, not assigned. The second
        // condition cuts off a hit at the end of the buffer.
        for (size_t j = 0; j < static_cast<size_t>(0.25 * rate) && on + j < frames; ++j) {
            const double t = double(j) / rate;
            // The bracket is the integral of 50 + 60 * exp(-30t), so the pitch falls smoothly from
            // 110 Hz towards 50 Hz.
            const double kick = std::sin(2 * M_PI * (50 * t + 60 * (1 - std::exp(-t * 30)) / 30)) * std::exp(-t * 12);
            l[on + j] += 0.7 * kick;
            r[on + j] += 0.7 * kick;
            // Snare on every second beat, slightly quieter on the right so that the channels
            // differ.
            if (k % 2 == 1) {
                const double snare = (0.6 * rnd() + 0.3 * std::sin(2 * M_PI * 190 * t)) * std::exp(-t * 20);
                l[on + j] += 0.5 * snare;
                r[on + j] += 0.45 * snare;
            }
        }
        const size_t half = static_cast<size_t>(beat * (k + 0.5));
        for (size_t j = 0; j < static_cast<size_t>(0.04 * rate) && half + j < frames; ++j) {
            const double hat = rnd() * std::exp(-double(j) / rate * 90);
            l[half + j] += 0.2 * hat;
            r[half + j] += 0.25 * hat;
        }
    }
    Fixture f{"drums", rate, std::vector<int16_t>(frames * 2)};
    for (size_t i = 0; i < frames; ++i) {
        // Kick plus snare can reach about 1.15, so the sum is clamped before scaling; 26000 then
        // stays inside the 16-bit range.
        f.pcm[2 * i] = static_cast<int16_t>(std::lround(std::clamp(l[i], -1.0, 1.0) * 26000));
        f.pcm[2 * i + 1] = static_cast<int16_t>(std::lround(std::clamp(r[i], -1.0, 1.0) * 26000));
    }
    return f;
}

// metaflac's REPLAYGAIN_TRACK_GAIN of the fixture, in dB.
double metaflacGain(const vxtest::TempDir& dir, const Fixture& f) {
    const std::string raw = dir.file(f.name + "_ref.raw"), flac = dir.file(f.name + ".flac");
    std::vector<uint8_t> bytes(f.pcm.size() * 2);
    for (size_t i = 0; i < f.pcm.size(); ++i) {
        // The reverse of readRaw, and the byte order that --endian=little announces to flac below.
        bytes[2 * i] = static_cast<uint8_t>(f.pcm[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((f.pcm[i] >> 8) & 0xFF);
    }
    EXPECT_TRUE(vxtest::writeBytes(raw, bytes));
    EXPECT_TRUE(vxtest::runOk({"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                               "--channels=2", "--bps=16", "--sample-rate=" + std::to_string(f.rate), "-o", flac,
                               raw}));
    EXPECT_TRUE(vxtest::runOk({"metaflac", "--add-replay-gain", flac}));
    const auto r = vxtest::run({"metaflac", "--show-tag=REPLAYGAIN_TRACK_GAIN", flac});
    const auto eq = r.out.find('=');
    EXPECT_NE(eq, std::string::npos) << r.out << r.err;
    // strtod stops at the unit after the number, so "=-6.50 dB" reads as -6.5. Without a tag, 1e9
    // makes the caller's comparison fail too.
    return eq == std::string::npos ? 1e9 : std::strtod(r.out.c_str() + eq + 1, nullptr);
}

// Our gain, fed one frame per call as the player feeds it, or in blocks.
float ourGain(const Fixture& f, size_t block) {
    GainAnalysis g(f.rate);
    const size_t frames = f.pcm.size() / 2;
    std::vector<float> l(block), r(block);
    for (size_t i = 0; i < frames; i += block) {
        // The last block may be short: 8 s at 44100 in blocks of 4096 ends with 544 frames.
        const size_t n = std::min(block, frames - i);
        for (size_t j = 0; j < n; ++j) {
            l[j] = f.pcm[2 * (i + j)];
            r[j] = f.pcm[2 * (i + j) + 1];
        }
        EXPECT_EQ(g.AnalyzeSamples(l.data(), r.data(), n, 2), GainAnalysis::GAIN_ANALYSIS_OK);
    }
    return g.GetTitleGain();
}

// Varies loudness, spectrum and sample rate, with the drum loop as the one signal that has strong
// level changes.
std::vector<Fixture> fixtures(const vxtest::TempDir& dir) {
    std::vector<Fixture> v;
    v.push_back(soxFixture(dir, "pink_loud", 44100, {"synth", "6", "pinknoise", "vol", "0.5"}));
    v.push_back(soxFixture(dir, "pink_quiet", 44100, {"synth", "6", "pinknoise", "vol", "0.03"}));
    v.push_back(soxFixture(dir, "sine_1k", 44100, {"synth", "5", "sine", "1000", "vol", "0.25"}));
    v.push_back(drumLoop(44100, 124, 8));
    v.push_back(soxFixture(dir, "pink_48k", 48000, {"synth", "5", "pinknoise", "vol", "0.3"}));
    v.push_back(soxFixture(dir, "brown_22k", 22050, {"synth", "4", "brownnoise", "vol", "0.4"}));
    v.push_back(soxFixture(dir, "pink_96k", 96000, {"synth", "4", "pinknoise", "vol", "0.2"}));
    return v;
}

} // namespace

TEST(GainAnalysis, TitleGainEqualsMetaflac) {
    for (const char* tool : {"sox", "flac", "metaflac"})
        if (!vxtest::requireTool(tool)) return;
    vxtest::TempDir dir;
    for (const Fixture& f : fixtures(dir)) {
        // Stops before an empty or tiny fixture is compared, for instance after sox failed.
        ASSERT_GT(f.pcm.size(), 1000u) << f.name;
        const double ref = metaflacGain(dir, f);
        const float perFrame = ourGain(f, 1);
        // The tag has two decimals, so one step of the last digit is allowed, plus a sliver for
        // floating-point rounding.
        EXPECT_NEAR(perFrame, ref, 0.0100001) << f.name;
        // Exact equality on purpose: how the stream is cut into calls must not change the result.
        EXPECT_EQ(ourGain(f, 4096), perFrame) << f.name;
    }
}

TEST(GainAnalysis, TwoThreadsAtOnceGiveTheSameResults) {
    if (!vxtest::requireTool("sox")) return;
    vxtest::TempDir dir;
    // The two signals differ in rate as well as content, so state shared between analysers would
    // be likely to show in the results.
    const Fixture a = soxFixture(dir, "a", 44100, {"synth", "5", "pinknoise", "vol", "0.4"});
    const Fixture b = drumLoop(48000, 128, 5);
    // Reference values, computed one after the other before any thread starts.
    const float alone[2] = {ourGain(a, 1), ourGain(b, 1)};
    float together[2] = {0, 0};
    // Each thread writes its own element, and both are read only after the joins, so no lock is
    // needed.
    std::thread ta([&] { together[0] = ourGain(a, 1); });
    std::thread tb([&] { together[1] = ourGain(b, 1); });
    ta.join();
    tb.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
    // If both gains were equal, results mixed up between the threads would go unnoticed.
    EXPECT_NE(alone[0], alone[1]);
}

TEST(GainAnalysis, RatesAndBadInput) {
    // Support isn't a simple range: 40000 and 100000 are refused although rates on both sides of
    // them are accepted.
    struct Case {
        int rate;
        bool ok;
    } rates[] = {{8000, true}, {11025, true}, {18900, true}, {44100, true}, {48000, true}, {96000, true},
                 {144000, true}, {192000, true}, {7000, false}, {40000, false}, {100000, false}, {0, false},
                 {-44100, false}};
    for (const Case& c : rates) EXPECT_EQ(GainAnalysis::isSupportedRate(c.rate), c.ok) << c.rate;

    // An unsupported rate still gives an object that can be called; it reports the problem through
    // its return values.
    GainAnalysis bad(7000);
    float x = 1000;
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.AnalyzeSamples(&x, &x, 1, 2), GainAnalysis::GAIN_ANALYSIS_ERROR);
    EXPECT_EQ(bad.GetTitleGain(), GainAnalysis::GAIN_NOT_ENOUGH_SAMPLES);

    // This one analyser serves all the checks below, so their order matters: the first
    // GetTitleGain must come before any sample is fed.
    GainAnalysis g(44100);
    EXPECT_EQ(g.GetTitleGain(), GainAnalysis::GAIN_NOT_ENOUGH_SAMPLES);   // zero-length track
    EXPECT_EQ(g.AnalyzeSamples(&x, &x, 1, 3), GainAnalysis::GAIN_ANALYSIS_ERROR);
    // With two channels both pointers are needed; the mono call below may leave the right one
    // null.
    EXPECT_EQ(g.AnalyzeSamples(nullptr, &x, 1, 2), GainAnalysis::GAIN_ANALYSIS_ERROR);
    EXPECT_EQ(g.AnalyzeSamples(&x, nullptr, 1, 1), GainAnalysis::GAIN_ANALYSIS_OK);   // mono
    EXPECT_EQ(g.GetTitleGain(), GainAnalysis::GAIN_NOT_ENOUGH_SAMPLES);   // one frame: no whole window

    // NaN, infinities and huge values among normal samples leave a finite gain.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e38f};
    for (int i = 0; i < 44100; ++i) {
        // Every thousandth sample is a special, taken in turn: NaN at 0, infinity at 1000, minus
        // infinity at 2000, 3e38 at 3000, NaN again at 4000.
        float v = (i % 1000 == 0) ? specials[(i / 1000) % 4] : 8000.0f * std::sin(i * 0.05f);
        g.AnalyzeSamples(&v, &v, 1, 2);
    }
    const float gain = g.GetTitleGain();
    EXPECT_TRUE(std::isfinite(gain));
    // Being finite isn't enough: the bounds also catch a gain pushed to an absurd level by the
    // huge values.
    EXPECT_GT(gain, -30.0f);
    EXPECT_LT(gain, 30.0f);
}
