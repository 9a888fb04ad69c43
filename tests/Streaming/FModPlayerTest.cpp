// Streaming player: the jump rules of the ring window, seeks, the need value,
// and playback through a ring that wraps many times against the in-memory
// player on the same file.
#include "FModPlayer.h"
#include "Player.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// 16-bit stereo WAV whose frames identify themselves: left holds the low 16
// bits of the frame number, right the next 16 bits.
int16_t patternLeft(long long f) { return static_cast<int16_t>(static_cast<uint16_t>(f & 0xFFFF)); }
int16_t patternRight(long long f) { return static_cast<int16_t>(static_cast<uint16_t>((f >> 16) & 0xFFFF)); }

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string writeWav(const std::string& path, int rate, long long frames, bool noise) {
    std::vector<uint8_t> b;
    const uint32_t data = static_cast<uint32_t>(frames * 4);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    b.insert(b.end(), {1, 0, 2, 0});
    put32(b, rate);
    put32(b, rate * 4);
    b.insert(b.end(), {4, 0, 16, 0, 'd', 'a', 't', 'a'});
    put32(b, data);
    b.reserve(b.size() + data);
    uint32_t seed = 12345;
    for (long long f = 0; f < frames; ++f) {
        int16_t l, r;
        if (noise) {
            seed = seed * 1664525u + 1013904223u;
            l = static_cast<int16_t>((seed >> 16) / 3);
            seed = seed * 1664525u + 1013904223u;
            r = static_cast<int16_t>((seed >> 16) / 3);
        } else {
            l = patternLeft(f);
            r = patternRight(f);
        }
        for (int16_t v : {l, r}) {
            b.push_back(static_cast<uint8_t>(v & 0xFF));
            b.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
        }
    }
    vxtest::writeBytes(path, b);
    return path;
}

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading is driven by the test (and inline in the frame tail).
        Player::sml_separateLoadingThread = false;
    }
    vxtest::TempDir dir;
};

// Loads until the window end reaches `end` (or loading stops).
void loadUntil(FModPlayer& p, long long end) {
    for (int i = 0; i < 100000 && p.getWindowEnd() < end; ++i)
        p.getSomeDataNow(0);
}

// Plays the in-memory player and the streaming player side by side: counts
// the frames where they differ and, every 256 frames, lets the streaming
// player load and counts the wraps of its ring.
struct SideBySide {
    Player& m;
    FModPlayer& s;
    long long mismatches = 0, wraps = 0, firstMismatch = -1;
    unsigned lastWrite;

    SideBySide(Player& memory, FModPlayer& streaming) : m(memory), s(streaming), lastWrite(streaming.getWriteIndex()) {}

    void step(long long i, bool compare) {
        float ml, mr, sl, sr;
        m.process(&ml, &mr);
        s.process(&sl, &sr);
        if (compare && (ml != sl || mr != sr)) {
            if (firstMismatch < 0)
                firstMismatch = i;
            ++mismatches;
        }
        if ((i & 255) == 0) {
            s.getSomeDataNow(0);
            if (s.getWriteIndex() < lastWrite)
                ++wraps;
            lastWrite = s.getWriteIndex();
        }
    }
};

TEST_F(StreamingTest, JumpsOutsideTheWindowRequestWhatTheRulesSay) {
    const std::string wav = writeWav(dir.file("pattern.wav"), 44100, 1500000, false);
    std::vector<int16_t> ring(2 * 1000000);
    FModPlayer p;
    ASSERT_EQ(p.init(ring.data(), 1000000, 13, wav, 0, 0), 0);
    p.seekData(500000, true);
    loadUntil(p, 1500000);
    ASSERT_EQ(p.getWindowStart(), 500000);
    ASSERT_EQ(p.getWindowEnd(), 1500000);
    EXPECT_EQ(p.getSample(500000, 0), patternLeft(500000));
    EXPECT_EQ(p.getSample(1234567, 1), patternRight(1234567));
    EXPECT_EQ(p.getSample(499999, 0), 0) << "before the window";

    // Inside the window: the ring frame holding that song frame.
    const double b = p.getBufferPosition(1234567);
    ASSERT_GE(b, 0.0);
    EXPECT_EQ(ring[static_cast<size_t>(b) * 2], patternLeft(1234567));
    const int wi = static_cast<int>(p.getWriteIndex());
    EXPECT_EQ(p.getBufferPositionNoAction(1499999), (wi + 1000000 - 1) % 1000000);
    EXPECT_EQ(p.getBufferPositionNoAction(1500000), -1);
    EXPECT_EQ(p.getSeekRequest(), -1);

    struct Case {
        double speed, target;
        long long expectRequest;   // the request after the call
    };
    const Case cases[] = {
        {1.0, 1550000, -1},        // just after the window: decoding reaches it
        {-1.0, 200000, 160000},    // backward before the window: 40000 earlier
        {-1.0, 100000, 160000},    // backward with a request pending: nothing new
        {1.0, 2000000, 1998500},   // far ahead: 1500 earlier
        {1.0, 50000, 0},           // near the start: from 0
    };
    for (const Case& c : cases) {
        p.setSpeed(c.speed, 0);
        EXPECT_EQ(p.getBufferPosition(c.target), -1.0) << c.target;
        EXPECT_EQ(p.getSeekRequest(), c.expectRequest) << c.target;
    }
}

TEST_F(StreamingTest, ASeekRestartsTheWindowAtItsFrame) {
    const std::string wav = writeWav(dir.file("pattern.wav"), 44100, 800000, false);
    std::vector<int16_t> ring(2 * 200000);
    FModPlayer p;
    ASSERT_EQ(p.init(ring.data(), 200000, 13, wav, 0, 0), 0);
    loadUntil(p, 10000);
    const unsigned wi = p.getWriteIndex();
    p.seekData(654321, true);
    EXPECT_EQ(p.getWindowStart(), 654321);
    EXPECT_EQ(p.getWindowEnd(), 654321);
    EXPECT_EQ(p.getWriteIndex(), wi) << "the write index stays";
    EXPECT_EQ(p.getWaveFormPos(), 654322.0);
    p.getSomeDataNow(0);
    ASSERT_GT(p.getWindowEnd(), 654321);
    EXPECT_EQ(ring[wi * 2], patternLeft(654321)) << "the first decoded frame is the seek frame";
    EXPECT_EQ(p.getSample(654321, 1), patternRight(654321));

    // The stream's end fixes the length and stops the need for data.
    loadUntil(p, 800000);
    p.getSomeDataNow(0);
    EXPECT_TRUE(p.isEndReached());
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LOADED), 800000.0);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LENGTH), 800000.0);
    EXPECT_EQ(p.calculateNeedMoreData(), 0.0);
    EXPECT_EQ(p.getParameter(33), 1.0);
}

TEST_F(StreamingTest, NeedValueAndUrgencyWhileFilling) {
    const std::string wav = writeWav(dir.file("pattern.wav"), 44100, 1500000, false);
    std::vector<int16_t> ring(2 * 1000000);
    FModPlayer p;
    ASSERT_EQ(p.init(ring.data(), 1000000, 13, wav, 0, 0), 0);
    EXPECT_EQ(p.getNeedValue(), 1.0);
    int steps = 0;
    bool sawHalf = false;
    for (; steps < 2000; ++steps) {
        const int urgency = p.getSomeDataNow(0);
        const double need = p.getNeedValue();
        ASSERT_FALSE(need > 0.5 && need < 0.99) << "a stopped player's need never lies in (0.5, 0.99): " << need;
        if (need > 0.95) {
            EXPECT_EQ(urgency, 3) << "critical while stopped";
        }
        sawHalf = sawHalf || need == 0.5;
        if (need <= 0.002)
            break;
    }
    EXPECT_TRUE(sawHalf);
    // Reading stops once the need falls to 0.002, just short of 0.6 of the ring ahead.
    const long long ahead = p.getWindowEnd();
    EXPECT_GT(ahead, 600000 * (1.0 - 0.002 / 0.9));
    EXPECT_LT(ahead, 600000 + 2304);
    p.getSomeDataNow(0);
    EXPECT_EQ(p.getWindowEnd(), ahead);
}

// Plays a 10-minute file (8 kHz, 4.8 million frames) through a 300000-frame
// ring, which wraps 16 times, beside the in-memory player of the same file.
TEST_F(StreamingTest, StreamPlaysSampleIdenticalToTheInMemoryPlayer) {
    const int rate = 8000;
    const long long frames = 10LL * 60 * rate;
    const std::string wav = writeWav(dir.file("noise.wav"), rate, frames, true);

    Player m;
    m.setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, rate);
    const double bytes = m.init(wav, 13, 0, 0);
    ASSERT_EQ(bytes, frames * 4.0);
    std::vector<int16_t> whole(static_cast<size_t>(bytes / 2));
    m.updateBuffer(whole.data(), static_cast<unsigned>(bytes));
    for (int i = 0; i < 1000000 && m.getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5; ++i)
        m.getParameter(PLAYERPARAM_LOAD_NOW);
    ASSERT_EQ(m.getParameter(PLAYERPARAM_FULLY_LOADED), 1.0);

    const int capacity = 300000;
    std::vector<int16_t> ring(2 * capacity);
    FModPlayer s;
    s.setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, rate);
    ASSERT_EQ(s.init(ring.data(), capacity, 13, wav, 0, 0), 0);
    while (s.calculateNeedMoreData() > 0.0)
        s.getSomeDataNow(0);

    m.setParameter(PLAYERPARAM_PLAYING, 1);
    s.setParameter(PLAYERPARAM_PLAYING, 1);
    SideBySide play(m, s);
    for (long long i = 0; i < frames; ++i)
        play.step(i, i >= 64 && i < frames - 64);
    EXPECT_EQ(play.mismatches, 0) << "first at frame " << play.firstMismatch;
    EXPECT_GE(play.wraps, 15);
    EXPECT_EQ(s.getParameter(PLAYERPARAM_PLAYING), 0.0) << "the end of the song stops play";
}

// Playback right at the decoded frontier reads only decoded frames: what lies
// in the ring past the window end (left there earlier, or being written by
// the loading thread) never reaches the output. Two players on the same file
// differ only in what their rings held before: one all zero, one full of
// stale loud samples; both play (and read the headphone head) across the
// window end, and give the same frames.
TEST_F(StreamingTest, PlaybackReadsOnlyDecodedFrames) {
    const std::string wav = writeWav(dir.file("noise.wav"), 44100, 200000, true);
    std::vector<int16_t> clean(2 * 100000, 0), stale(2 * 100000, 30000);
    FModPlayer a, b;
    ASSERT_EQ(a.init(clean.data(), 100000, 13, wav, 0, 0), 0);
    ASSERT_EQ(b.init(stale.data(), 100000, 13, wav, 0, 0), 0);
    a.getSomeDataNow(0);
    b.getSomeDataNow(0);
    const long long end = a.getWindowEnd();
    ASSERT_GT(end, 100);
    ASSERT_EQ(b.getWindowEnd(), end);
    for (FModPlayer* p : {&a, &b}) {
        p->setParameter(PLAYERPARAM_SPEED, 0.7);
        p->setPosition(static_cast<double>(end) - 30.5);
        p->setPlaying(1);
        p->playPointer.position = static_cast<double>(end) - 20.0;
        p->playPointer.speed = 1.0;
    }
    int differ = 0;
    float peak = 0.0f;
    for (int i = 0; i < 60; ++i) {
        float al, ar, bl, br, ah[2], bh[2];
        a.process(&al, &ar);
        b.process(&bl, &br);
        a.processFromPlayPointer(&a.playPointer, ah, 2);
        b.processFromPlayPointer(&b.playPointer, bh, 2);
        differ += (al != bl || ar != br || ah[0] != bh[0] || ah[1] != bh[1]);
        peak = std::max(peak, std::fabs(al));
    }
    EXPECT_EQ(differ, 0) << "frames past the window end reached the output";
    EXPECT_GT(peak, 100.0f) << "the decoded frames before the end do play";
}

TEST_F(StreamingTest, EmptyPathAndMissingFile) {
    std::vector<int16_t> ring(2 * 10000);
    FModPlayer p;
    EXPECT_EQ(p.init(ring.data(), 10000, 13, "", 0, 0), 0);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LENGTH), 1.0);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_SAMPLERATE), 44100.0);
    EXPECT_LT(p.init(ring.data(), 10000, 13, dir.file("missing.wav"), 0, 0), 0);
    EXPECT_EQ(p.getSomeDataNow(0), 0);
    float l = 1, r = 1;
    p.setParameter(PLAYERPARAM_PLAYING, 1);
    p.process(&l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    FModPlayer none;   // no ring at all
    none.process(&l, &r);
    EXPECT_EQ(none.getSomeDataNow(0), 0);
}

// Keylock, stutter and a jump inside the window read the ring through the
// same playback code as the in-memory player: beside it, a stream through a
// ring that wraps several times gives the same frames.
TEST_F(StreamingTest, KeylockStutterAndJumpsMatchTheInMemoryPlayer) {
    const int rate = 8000;
    const long long frames = 90LL * rate;
    const std::string wav = writeWav(dir.file("noise.wav"), rate, frames, true);
    Player m;
    m.setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, rate);
    const double bytes = m.init(wav, 13, 0, 0);
    std::vector<int16_t> whole(static_cast<size_t>(bytes / 2));
    m.updateBuffer(whole.data(), static_cast<unsigned>(bytes));
    for (int i = 0; i < 1000000 && m.getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5; ++i)
        m.getParameter(PLAYERPARAM_LOAD_NOW);

    const int capacity = 100000;
    std::vector<int16_t> ring(2 * capacity);
    FModPlayer s;
    s.setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, rate);
    ASSERT_EQ(s.init(ring.data(), capacity, 13, wav, 0, 0), 0);
    while (s.calculateNeedMoreData() > 0.0)
        s.getSomeDataNow(0);

    // (output frame, action) in order; both players get the same calls.
    enum { SPEED_KEYLOCK, STUTTER, PLAY, JUMP_BACK };
    const struct { long long at; int action; } script[] = {
        {0, SPEED_KEYLOCK}, {150000, STUTTER}, {156000, PLAY}, {250000, JUMP_BACK},
    };
    for (Player* p : {&m, static_cast<Player*>(&s)})
        p->setParameter(PLAYERPARAM_PLAYING, 1);
    SideBySide play(m, s);
    size_t next = 0;
    for (long long i = 0; i < 500000; ++i) {
        while (next < std::size(script) && script[next].at == i) {
            for (Player* p : {&m, static_cast<Player*>(&s)}) {
                switch (script[next].action) {
                case SPEED_KEYLOCK:
                    p->setParameter(PLAYERPARAM_SPEED, 1.08);
                    p->setParameter(PLAYERPARAM_KEYLOCK, 1.0);
                    break;
                case STUTTER: p->setParameter(PLAYERPARAM_PLAYING, 2); break;
                case PLAY: p->setParameter(PLAYERPARAM_PLAYING, 1); break;
                case JUMP_BACK: p->setParameter(PLAYERPARAM_POSITION, p->getParameter(PLAYERPARAM_POSITION) - 30000); break;
                }
            }
            ++next;
        }
        play.step(i, i >= 64);
    }
    EXPECT_EQ(play.mismatches, 0) << "first at frame " << play.firstMismatch;
    EXPECT_GE(play.wraps, 4);
    EXPECT_EQ(s.getSeekRequest(), -1) << "everything played lay inside the window";
    EXPECT_EQ(s.getParameter(PLAYERPARAM_POSITION), m.getParameter(PLAYERPARAM_POSITION));
}

// Streaming players destroyed while the loading thread serves them, after a
// few milliseconds of play each: every destruction stops the thread for a
// moment, and the thread comes back for the player that stays.
TEST_F(StreamingTest, DestroyedWhileTheLoadingThreadServesThem) {
    const std::string wav = writeWav(dir.file("noise.wav"), 44100, 20LL * 44100, true);
    Player::sml_separateLoadingThread = true;
    std::vector<int16_t> keptRing(2 * 200000);
    FModPlayer kept;
    ASSERT_EQ(kept.init(keptRing.data(), 200000, 13, wav, 0, 0), 0);
    for (int round = 0; round < 20; ++round) {
        std::vector<int16_t> ring(2 * 100000);
        auto s = std::make_unique<FModPlayer>();
        ASSERT_EQ(s->init(ring.data(), 100000, 13, wav, 0, 0), 0);
        s->setParameter(PLAYERPARAM_PLAYING, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        s.reset();
    }
    for (int i = 0; i < 2000 && kept.getWindowEnd() < 100000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(kept.getWindowEnd(), 100000) << "the remaining player is still loaded";
    Player::sml_separateLoadingThread = false;
    kept.setParameter(PLAYERPARAM_SEPARATE_LOADING, 0.0);
}

// A jump far outside the window while playing: silence until the loading
// step has sought and refilled the ring, a fade-in, and then the same sound as
// the in-memory player that made the same jump.
TEST_F(StreamingTest, FarJumpSeeksRefillsAndFadesIn) {
    const long long frames = 60LL * 44100;
    const std::string wav = writeWav(dir.file("noise.wav"), 44100, frames, true);
    Player m;
    const double bytes = m.init(wav, 13, 0, 0);
    std::vector<int16_t> whole(static_cast<size_t>(bytes / 2));
    m.updateBuffer(whole.data(), static_cast<unsigned>(bytes));
    for (int i = 0; i < 1000000 && m.getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5; ++i)
        m.getParameter(PLAYERPARAM_LOAD_NOW);

    std::vector<int16_t> ring(2 * 500000);
    FModPlayer s;
    ASSERT_EQ(s.init(ring.data(), 500000, 13, wav, 0, 0), 0);
    while (s.calculateNeedMoreData() > 0.0)
        s.getSomeDataNow(0);
    m.setParameter(PLAYERPARAM_PLAYING, 1);
    s.setParameter(PLAYERPARAM_PLAYING, 1);
    float ml, mr, sl, sr;
    for (int i = 0; i < 1000; ++i) {
        m.process(&ml, &mr);
        s.process(&sl, &sr);
    }
    m.setParameter(PLAYERPARAM_POSITION, 2000000);
    s.setParameter(PLAYERPARAM_POSITION, 2000000);
    EXPECT_EQ(s.getSeekRequest(), 1998500);

    // After the jump's crossfade out of the old window, the new place plays
    // silence until loading has sought there and decoded up to the position;
    // then the sound fades in and equals the in-memory player's.
    int firstSound = -1, lastMismatch = -1;
    double firstRatio = 1.0;
    for (int i = 0; i < 20000; ++i) {
        s.process(&sl, &sr);
        m.process(&ml, &mr);
        if (i >= 128 && firstSound < 0 && (sl != 0.0f || sr != 0.0f)) {
            firstSound = i;
            firstRatio = std::fabs(sl / ml);
        }
        if (sl != ml || sr != mr)
            lastMismatch = i;
        // Loading runs inline in the frame tail every 256 frames; the test
        // adds a step of its own only now and then.
        if ((i & 1023) == 1023)
            s.getSomeDataNow(0);
    }
    EXPECT_GE(s.getWindowStart(), 1998500);
    EXPECT_LT(s.getWindowStart(), 2000000);
    ASSERT_GT(firstSound, 128) << "silent while the ring refills";
    EXPECT_LT(firstSound, 2000);
    EXPECT_LT(firstRatio, 0.1) << "the sound fades in when data arrives, at " << firstSound;
    EXPECT_LT(lastMismatch, firstSound + 50) << "after the fade-in both players give the same frames";
    EXPECT_GE(lastMismatch, firstSound + 45);
    EXPECT_NEAR(s.getParameter(PLAYERPARAM_POSITION), m.getParameter(PLAYERPARAM_POSITION), 1e-6);
}


// A streaming player whose reads below a song frame wait, inside the audio
// thread's pass, until the test lets them go: the moment between a read's
// check of the window and its reading of the ring, made as long as needed.
class HeldReadPlayer : public FModPlayer {
public:
    std::atomic<double> holdBelow{-1.0};   // the first read below this waits
    std::atomic<bool> held{false}, letGo{false};

protected:
    void readHeld(int reader, double songPos, double bufferPos, float* left, float* right) override {
        if (songPos < holdBelow.load()) {
            holdBelow = -1.0;
            held = true;
            while (!letGo.load())
                std::this_thread::yield();
        }
        FModPlayer::readHeld(reader, songPos, bufferPos, left, right);
    }
};

// The loading step lets the oldest frames go from the window to decode more
// into the ring. A pass of the audio thread that checked the window before
// may still be reading them: the step waits for that pass to end before it
// overwrites them, whichever entry read them (the deck's frame or block with
// the outgoing voice of a jump, the headphones' read head frame or block).
// The pass is held at its first read near the window's start while the
// loading steps run; before, they wrote the next ring's frames over the ones
// the pass was about to read.
TEST_F(StreamingTest, FramesLeavingTheWindowAreNotOverwrittenWhileAPassMayReadThem) {
    const int capacity = 20000;
    const std::string wav = writeWav(dir.file("pattern.wav"), 44100, 200000, false);
    struct Entry {
        const char* name;
        std::function<void(FModPlayer&)> pass;
        bool readHead;   // reads through the headphones' read head
    };
    const Entry entries[] = {
        {"process", [](FModPlayer& p) { float l, r; p.process(&l, &r); }, false},
        {"processBlock", [](FModPlayer& p) { float l[4], r[4]; p.processBlock(l, r, 4); }, false},
        {"processFromPlayPointer", [](FModPlayer& p) { float o[2]; p.processFromPlayPointer(&p.playPointer, o, 2); }, true},
        {"processFromPlayPointerBlock",
         [](FModPlayer& p) { float l[4], r[4]; p.processFromPlayPointerBlock(&p.playPointer, l, r, 4); }, true},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        std::vector<int16_t> ring(2 * capacity);
        HeldReadPlayer p;
        ASSERT_EQ(p.init(ring.data(), capacity, 13, wav, 0, 0), 0);
        // The play position just ahead of the window keeps the loading step
        // decoding; the ring wraps and its oldest frames leave the window.
        p.setPosition(29000);
        loadUntil(p, 30000);
        const long long start = p.getWindowStart(), read = start + 50;
        ASSERT_GT(start, 0);
        const long long offset = ((p.getWriteIndex() - p.getWindowEnd()) % capacity + capacity) % capacity;
        auto held = [&](long long f) { return ring[static_cast<size_t>((f + offset) % capacity) * 2]; };
        p.setPlaying(1);
        if (e.readHead) {
            p.playPointer.position = static_cast<double>(read);
            p.playPointer.speed = 1.0;
        } else {
            // The jump's outgoing voice reads from where the deck was.
            p.setPosition(static_cast<double>(read));
            p.setParameter(PLAYERPARAM_POSITION, 29000);
        }
        p.holdBelow = static_cast<double>(start + 1000);
        std::thread audio([&] { e.pass(p); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!p.held.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(p.held.load()) << "the pass never read below the hold";

        // Steps until the ring holds the frames one ring after the read.
        std::atomic<bool> loaded{false};
        std::thread loading([&] {
            for (int i = 0; i < 1000 && p.getWindowEnd() <= read + capacity + 16; ++i)
                p.getSomeDataNow(0);
            loaded = true;
        });
        while (p.getWindowStart() <= read + 16 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(p.getWindowStart(), read + 16) << "the step lets the frames around the read go";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int overwritten = 0;
        for (long long f = read - 16; f <= read + 16; ++f)
            overwritten += held(f) != patternLeft(f);
        EXPECT_EQ(overwritten, 0) << "frames the pass may read were overwritten during it";
        EXPECT_FALSE(loaded.load());

        p.letGo = true;
        audio.join();
        loading.join();
        EXPECT_EQ(held(read), patternLeft(read + capacity)) << "after the pass the steps decoded over the frames let go";
    }
}

} // namespace
