// Limiter and level meter: transparency below the ceiling, the instant drop
// with force-no-clip, attack and release per frame at 44.1 and 48 kHz, a
// signal driven 12 dB over full scale (peak checked here and by sox), the
// compressor, and the meter's blocks, clipping count and reset.
#include "Statistical.h"
#include "agc_limiter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A 32-bit float stereo WAV file, samples scaled from 16-bit scale to +-1.
bool writeFloatWav(const std::string& path, const std::vector<float>& interleaved, int rate)
{
    // Both helpers emit the low byte first by shifting, so the header does not depend on the
    // host's byte order.
    auto le32 = [](std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto le16 = [](std::vector<uint8_t>& b, uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
    const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size() * 4);
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data chunk header make 36.
    le32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le32(b, 16);
    le16(b, 3);   // IEEE float
    le16(b, 2);
    le32(b, static_cast<uint32_t>(rate));
    // Bytes per second: two channels of 4 bytes make 8 per frame, so 44100 Hz gives 352800.
    le32(b, static_cast<uint32_t>(rate) * 8);
    le16(b, 8);
    le16(b, 32);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    le32(b, dataBytes);
    for (float s : interleaved) {
        // Full scale is 32768 here, so a sample at the ceiling of 32767 becomes 0.99997 rather
        // than 1.
        float v = s / 32768.0f;
        uint32_t u;
        // Copies the float's bits; a cast of the value would convert the number instead.
        std::memcpy(&u, &v, 4);
        le32(b, u);
    }
    return vxtest::writeBytes(path, b);
}

} // namespace

TEST(Limiter, TransparentBelowTheCeiling)
{
    agc_limiter lim(44100);
    for (int i = 0; i < 5000; ++i) {
        // Peaks reach 32767 at most, the ceiling itself. The exact comparisons below demand a gain
        // of exactly 1, not one close to it.
        const float x = static_cast<float>(32767 * std::sin(i * 0.013)), y = static_cast<float>(-20000 * std::cos(i * 0.2));
        float l = x, r = y;
        lim.process(&l, &r);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, y);
    }
    EXPECT_EQ(lim.getParameter(10), 1.0);
}

TEST(Limiter, SingleOverloadWithAndWithoutForceNoClip)
{
    const float K = 32767.0f;
    for (bool force : {true, false}) {
        agc_limiter lim(44100);
        lim.setForceNoClip(force);
        EXPECT_EQ(lim.getParameter(8), force ? 1.0 : 0.0);
        // A silent lead-in makes the previous peak 0, which is the 0 in the (0 + K) / 2 below.
        for (int i = 0; i < 100; ++i) {
            float l = 0, r = 0;
            lim.process(&l, &r);
        }
        float l = 40000, r = 0;
        lim.process(&l, &r);
        const float step = 1.0f / lim.getAttackFrames();
        if (force) {   // drops to (0 + K) / 2 / 40000 at once, then one attack step toward 0.97 of that
            // With the attack of 940.8 frames at 44100 Hz, 0.40959 - 0.00106 = 0.40852, so 40000
            // comes out near 16341, just under K / 2.
            const float g = K / 2 / 40000 - step;
            EXPECT_FLOAT_EQ(lim.getCurrentGain(0), g);
            EXPECT_FLOAT_EQ(l, 40000 * g);
            EXPECT_LT(l, K / 2);
        } else {
            // Without the instant drop, the first loud frame loses a single attack step: 40000
            // becomes about 39957, still over the ceiling.
            EXPECT_FLOAT_EQ(lim.getCurrentGain(0), 1 - step);
            EXPECT_FLOAT_EQ(l, 40000 * (1 - step));
        }
        // The right channel was silent and keeps full gain, so each channel has its own gain.
        EXPECT_EQ(lim.getCurrentGain(1), 1.0f);
        EXPECT_FLOAT_EQ(lim.getParameter(10), lim.getCurrentGain(0));
    }
}

TEST(Limiter, AttackAndReleaseTimesFollowTheRate)
{
    struct Case { double rate; float attack, release; };
    // Frame counts scale with the rate: 1024 * 44100 / 48000 = 940.8 and 4410 * 44100 / 48000 =
    // 4051.6875. The times stay at about 21.3 ms and 91.9 ms.
    for (const Case& c : {Case{48000, 1024, 4410}, Case{44100, 940.8f, 4051.6875f}}) {
        agc_limiter lim(c.rate);
        EXPECT_FLOAT_EQ(lim.getAttackFrames(), c.attack);
        EXPECT_FLOAT_EQ(lim.getReleaseFrames(), c.release);
        // Drive the gain down with force-no-clip off, then let it recover.
        lim.setParameter(8, 0);
        float prev = 1;
        // Fifty steps lower the gain by only about 0.05, far from its target near one half, so
        // each step should have full size.
        for (int i = 0; i < 50; ++i) {
            float l = 65534, r = 0;
            lim.process(&l, &r);
            EXPECT_NEAR(prev - lim.getCurrentGain(0), 1.0f / c.attack, 1e-6) << "attack step " << i;
            prev = lim.getCurrentGain(0);
        }
        // Falling from 1 to about one half takes some 500 attack steps, so 2000 frames leave a
        // wide margin.
        for (int i = 0; i < 2000; ++i) {   // let it settle at its target, then go quiet
            float l = 65534, r = 0;
            lim.process(&l, &r);
        }
        const float low = lim.getCurrentGain(0);
        // 65534 is twice 32767, so a gain of 0.5 would just touch the ceiling; the limiter aims a
        // little lower.
        EXPECT_LT(low, 0.5f);
        int rising = 0;
        prev = low;
        for (int i = 0; i < 20000 && lim.getCurrentGain(0) < 1.0f; ++i) {
            float l = 100, r = 0;
            lim.process(&l, &r);
            const float g = lim.getCurrentGain(0);
            // Counts the frames in which the gain climbs, so frames where it holds before the
            // release do not distort the measured time.
            if (g > prev) {
                ++rising;
                // The last step is cut short at 1, so its size is not compared.
                if (g < 1.0f) {
                    EXPECT_NEAR(g - prev, 1.0f / c.release, 1e-6);
                }
            }
            prev = g;
        }
        EXPECT_EQ(lim.getCurrentGain(0), 1.0f);
        // The climb from `low` to 1 takes (1 - low) * release frames.
        EXPECT_NEAR(rising, (1 - low) * c.release, 2);
    }
}

TEST(Limiter, HoldsSignalTwelveDecibelsOverFullScale)
{
    // If this yields false the test returns here, before the peak checks that do not use sox.
    if (!vxtest::requireTool("sox")) return;
    vxtest::TempDir dir;
    for (int rate : {44100, 48000}) {
        agc_limiter lim(rate);
        // 12 dB is a factor of about 3.98, so the input peaks near 130450.
        const double amp = 32767 * std::pow(10.0, 12.0 / 20.0);
        const int frames = rate * 2;
        const int skip = static_cast<int>(1024.0 * rate / 48000.0);   // one attack time
        std::vector<float> out;
        double peak = 0;
        for (int i = 0; i < frames; ++i) {
            float l = static_cast<float>(amp * std::sin(2 * M_PI * 220 * i / rate));
            // The other frequency and phase make the two channels peak at different moments.
            float r = static_cast<float>(amp * std::sin(2 * M_PI * 330 * i / rate + 1));
            lim.process(&l, &r);
            // During the attack the output may still exceed the ceiling. The same frames go into
            // the file and into peak, so both measurements describe one signal.
            if (i >= skip) {
                out.push_back(l);
                out.push_back(r);
                peak = std::max(peak, static_cast<double>(std::max(std::fabs(l), std::fabs(r))));
            }
        }
        EXPECT_LE(peak, 32767.0) << rate;
        // Without a lower bound, a limiter that muted the signal would pass.
        EXPECT_GT(peak, 32767.0 * 0.8) << "the limiter holds the level near full scale, not far below";
        const std::string path = dir.file("limited_" + std::to_string(rate) + ".wav");
        ASSERT_TRUE(writeFloatWav(path, out, rate));
        vxtest::RunResult res = vxtest::run({"sox", path, "-n", "stat"});
        ASSERT_EQ(res.exitCode, 0) << res.err;
        // The sox stat effect prints to standard error, hence res.err instead of the normal
        // output.
        const size_t at = res.err.find("Maximum amplitude:");
        ASSERT_NE(at, std::string::npos) << res.err;
        // 18 is the length of the label; strtod skips the blanks after it.
        const double soxMax = std::strtod(res.err.c_str() + at + 18, nullptr);
        EXPECT_NEAR(soxMax, peak / 32768.0, 1e-5);
        EXPECT_LE(soxMax, 32767.0 / 32768.0 + 1e-6);
    }
}

TEST(Limiter, GainPanAndFactors)
{
    struct Case { int id; double value; float left, right; };
    // Pan p scales left by 1 - p and right by 1 + p, so -0.5 gives 1.5 and 0.5.
    const Case cases[] = {
        {1, 1.0, 0.0f, 2.0f},     // pan right
        {1, -0.5, 1.5f, 0.5f},
        {0, 0.5, 0.5f, 0.5f},     // amplification
        {2, 0.25, 0.25f, 1.0f},   // left factor
        {3, 0.75, 1.0f, 0.75f},   // right factor
    };
    for (const Case& c : cases) {
        // A new limiter per case keeps the factors from multiplying. The loudest result is 2000,
        // too low for the limiter to act.
        agc_limiter lim(44100);
        lim.setParameter(c.id, c.value);
        float l = 1000, r = 1000;
        lim.process(&l, &r);
        EXPECT_FLOAT_EQ(l, 1000 * c.left) << c.id << " " << c.value;
        EXPECT_FLOAT_EQ(r, 1000 * c.right) << c.id << " " << c.value;
    }
    agc_limiter lim(44100);
    lim.setParameter(0, 2.0);
    EXPECT_EQ(lim.getParameter(0), 2.0);
    EXPECT_EQ(lim.getParameter(1), 0.0);   // write-only
    lim.setParameter(9, 0);                // limiter off: no ceiling
    // 30000 * 2 = 60000 passes unchanged although it is far over 32767.
    float l = 30000, r = 0;
    lim.process(&l, &r);
    EXPECT_EQ(l, 60000.0f);
}

TEST(Limiter, CompressorAmplifiesQuietAndBacksOffWhenLoud)
{
    agc_limiter lim(44100);
    lim.setParameter(4, 10000);   // threshold
    lim.setParameter(5, 2.0);     // input gain
    lim.setParameter(6, 100);     // attack frames
    lim.setParameter(7, 1000);    // release frames
    float l = 1000, r = 1000;
    lim.process(&l, &r);
    EXPECT_FLOAT_EQ(l, 2000);     // quiet: input gain applies
    // 300 frames are three times the attack set above, so the compressor gain has time to settle.
    for (int i = 0; i < 300; ++i) {
        // The samples are processed in place, so they must be set again before each call.
        l = 8000, r = 8000;       // 16000 after the input gain: above the threshold
        lim.process(&l, &r);
    }
    EXPECT_FLOAT_EQ(l, 8000);     // compressor gain 1/2 cancels the input gain
}

TEST(Meter, BlocksMaximaAndReset)
{
    Statistical m;
    // Fills exactly one block, with a single outstanding frame per maximum so that each reading
    // can be traced to its source.
    for (int i = 0; i < Statistical::kBlockFrames; ++i) {
        m.processBeforeFX(i == 5 ? 30000.7f : 10.0f, -20.0f);
        m.process(i == 10 ? -1234.9f : 1.0f, i == 20 ? 777.0f : 0.0f);
    }
    EXPECT_EQ(m.getParameter(2), 30000.0);   // truncated
    // The larger of the two channels after effects, by magnitude: -1234.9 on the left beats 777 on
    // the right.
    EXPECT_EQ(m.getParameter(1), 1234.0);
    EXPECT_EQ(m.getParameter(3), 1234.0);
    EXPECT_EQ(m.getParameter(4), 777.0);
    EXPECT_EQ(m.getParameter(0), 0.0);
    m.setParameter(6, 0);
    EXPECT_EQ(m.getParameter(1), 0.0);
    EXPECT_EQ(m.getParameter(2), 0.0);
    // Writing parameter 6 clears the overall maxima but leaves the values of the last block.
    EXPECT_EQ(m.getParameter(3), 1234.0);
    EXPECT_EQ(m.getParameter(9), 0.0);
}

TEST(Meter, FlatMaximumCountsAsClippedSineDoesNot)
{
    Statistical sine, flat;
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < Statistical::kBlockFrames; ++i) {
            // The 768 must equal kBlockFrames for the phase to run on across blocks. One period is
            // 100 samples, so the crest of 20000 lasts one sample and its neighbours are near
            // 19960; no two successive frames share the maximum.
            const float s = static_cast<float>(20000 * std::sin(2 * M_PI * 441 * (b * 768 + i) / 44100.0));
            sine.process(s, s);
            // The first block is quieter, so the rise to 32767 happens inside the test and the
            // clipping share is read from a block that is flat throughout.
            flat.process(b == 0 ? 5000.0f : 32767.0f, 0.0f);
        }
    EXPECT_EQ(sine.getParameter(0), 0.0);
    // Block 1 raised the maximum to 32767; every frame of block 2 then
    // equals the previous frame's peak and the maximum.
    EXPECT_FLOAT_EQ(flat.getParameter(0), 1.0f);
    flat.setParameter(6, 0);
    EXPECT_FLOAT_EQ(flat.getParameter(0), 1.0f);   // reset leaves the share
}
