// The player gives exactly the samples it gave before its speed work: one
// scripted session (plain reads at whole and fractional rates, a 48 kHz song
// on a 44.1 kHz output, keylock at several tempos with its splices, a loop
// and its wraps, jumps, stutter, reverse play, fades, the headphone read
// head) is rendered and the bits of every output sample are folded into a
// fingerprint, recorded from the earlier code. The same session is rendered
// frame by frame and in blocks of several sizes (the read head too): every
// way of asking for the frames gives the same bits.
#include <bit>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "PlayerTestUtil.h"

using namespace playertest;

namespace {

// FNV-1a over the bits of the output samples.
struct Fingerprint {
    uint64_t h = 1469598103934665603ull;
    void add(float x) {
        uint32_t b = std::bit_cast<uint32_t>(x);
        for (int i = 0; i < 4; ++i) {
            h ^= (b >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
};

// Renders n frames into left/right.
using Renderer = std::function<void(Player&, float*, float*, int)>;

void renderFrames(Player& p, float* l, float* r, int n) {
    for (int i = 0; i < n; ++i) p.process(&l[i], &r[i]);
}

// A song with a kick pattern, a sine in the right channel only and noise,
// so that both channels and the splice searches have something to find.
std::vector<int16_t> songPcm(unsigned frames, int rate) {
    std::vector<int16_t> pcm = drums(frames, 123, rate);
    for (unsigned i = 0; i < frames; ++i) {
        const double s = 5000.0 * std::sin(2 * M_PI * 331.0 * i / rate);
        pcm[2 * i + 1] = static_cast<int16_t>(std::clamp(pcm[2 * i + 1] + s, -32767.0, 32767.0));
    }
    return pcm;
}

uint64_t session(int fileRate, const Renderer& render, int pointerBlock = 1) {
    LoadedSong song(songPcm(static_cast<unsigned>(fileRate) * 40, fileRate), 2, fileRate);
    Player& p = song.p;
    Fingerprint fp;
    std::vector<float> l(70000), r(70000);
    int sounding = 0;   // frames with sound on the right (the sine): the session is not silent
    auto play = [&](int n) {
        render(p, l.data(), r.data(), n);
        for (int i = 0; i < n; ++i) {
            fp.add(l[i]);
            fp.add(r[i]);
            sounding += std::fabs(r[i]) > 100.0f;
        }
    };
    p.setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, 44100);
    p.setPlaying(1);
    play(20000);                                   // fade-in, then rate 1 (or 48/44.1)
    p.setParameter(PLAYERPARAM_SPEED, 1.08);
    play(30000);                                   // plain read at a fractional rate
    p.setParameter(PLAYERPARAM_KEYLOCK, 1.0);
    play(70000);                                   // keylock at 1.08 with splices
    p.setParameter(PLAYERPARAM_SPEED, 0.93);
    play(60000);                                   // slower than the song, replanned
    p.setParameter(PLAYERPARAM_KEYLOCK, 0.97);     // a read pointer step with a fraction
    play(50000);
    p.setParameter(PLAYERPARAM_SPEED, 1.21, 3000); // a speed ramp under keylock
    play(30000);
    p.setParameter(PLAYERPARAM_LOOP_START, 600000.3);
    p.setParameter(PLAYERPARAM_LOOP_END, 640000.7);
    p.setParameter(PLAYERPARAM_LOOP_ON, 1.0);
    p.setNextPosition(620000.25);
    play(70000);                                   // loop wraps with crossfades under keylock
    p.setParameter(PLAYERPARAM_LOOP_ON, 0.0);
    p.setParameter(PLAYERPARAM_KEYLOCK, 0.0);      // keylock off: fades back to the position
    play(20000);
    p.setParameter(PLAYERPARAM_SPEED, -0.7);
    play(30000);                                   // reverse play
    p.setParameter(PLAYERPARAM_SPEED, 1.0);
    p.setPlaying(2);
    play(12000);                                   // stutter forward
    p.setPlaying(3);
    play(12000);                                   // stutter backward
    p.setPlaying(1);
    p.setNextPosition(300000.5);
    play(5000);
    p.setPlaying(0);
    play(3000);                                    // fade-out and stop
    tPlayPointer pp;
    pp.position = 400000.0;
    p.setPlaying(1);
    for (int i = 0; i < 5000; i += pointerBlock) {
        const int n = std::min(pointerBlock, 5000 - i);
        pp.speed = -1000.0;   // as the mixing pass does before every call
        if (pointerBlock == 1)
            p.processFromPlayPointer(&pp, &l[0], 2);   // left and right side by side
        else
            p.processFromPlayPointerBlock(&pp, l.data(), r.data(), n);
        for (int k = 0; k < n; ++k) {
            fp.add(pointerBlock == 1 ? l[0] : l[k]);
            fp.add(pointerBlock == 1 ? l[1] : r[k]);
        }
    }
    play(4000);
    EXPECT_GT(sounding, 300000);
    return fp.h;
}

struct Expected {
    int fileRate;
    uint64_t fingerprint;
};
constexpr Expected kExpected[] = {
    {44100, 0xa6a14302bf5be526ull},
    {48000, 0xd7aff7dfbc8bfea7ull},
};

} // namespace

TEST(PlayerBits, FrameByFrameGivesTheRecordedBits) {
    for (const Expected& e : kExpected)
        EXPECT_EQ(session(e.fileRate, renderFrames), e.fingerprint) << std::hex << e.fileRate;
}

TEST(PlayerBits, BlocksGiveTheRecordedBits) {
    for (int block : {7, 512}) {
        const Renderer blocks = [block](Player& p, float* l, float* r, int n) {
            for (int at = 0; at < n; at += block) p.processBlock(l + at, r + at, std::min(block, n - at));
        };
        for (const Expected& e : kExpected)
            EXPECT_EQ(session(e.fileRate, blocks, block), e.fingerprint) << std::hex << e.fileRate << " block " << block;
    }
}
