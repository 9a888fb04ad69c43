// The timecode decoder reports exactly what it reported before its speed
// work: scripted sessions of every type (forward, backward and scratching,
// with noise, inverted input, the band filters off, the other pitch methods,
// the pause after a good time, an input gain and a clear) are decoded and
// every reading after every sample pair (pitch, certain pitch, time, the
// new-value flags, direction, null passes, code words, polarity, levels) is
// folded into a fingerprint recorded from the earlier code. The block entry
// gives the same readings as pair-by-pair calls at every block's end.
#include "FinalScratch.h"
#include "TimecodeSignal.h"
#include "TimecodeTables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// FNV-1a over the bits of the readings.
struct Fingerprint {
    uint64_t h = 1469598103934665603ull;
    void add(uint64_t bits) {
        for (int i = 0; i < 8; ++i) {
            h ^= (bits >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    void add(double x) { add(std::bit_cast<uint64_t>(x)); }
    void add(int x) { add(uint64_t(uint32_t(x))); }
    void add(bool x) { add(uint64_t(x)); }
};

struct Session {
    const char* name;
    int type;
    double rate;
    double seconds;
    double snrDb;
    bool invert;
    int paramId;         // a parameter set before the start (-1: none)
    double paramValue;
    uint64_t expected;   // recorded from the earlier code
};

// Speed over the session: play, a back-and-forth scratch, backward play, play.
double speedAt(double t, double seconds) {
    const double f = t / seconds;
    if (f < 0.4) return 1.0;
    if (f < 0.6) return 1.4 * std::sin(2 * M_PI * 3.0 * t);
    if (f < 0.8) return -0.9;
    return 1.2;
}

// Our own code tables for the table types, around the session's start.
void tablesFor(const tcsignal::Generator& g) {
    TimecodeTables::resetForTests();
    const int np = int(g.needleMs() / g.msPerNullPass());
    switch (g.type) {
    case VC_FINALSCRATCH: TimecodeTables::setTable(0, tcsignal::buildTable(g, np / 16 - 300, np / 16 + 300, 0, 20000)); break;
    case VC_VIRTUALDJ: TimecodeTables::setTable(1, tcsignal::buildTable(g, np - 4000, np + 4000, 0, 0)); break;
    case VC_SERATO: TimecodeTables::setTable(2, tcsignal::buildTable(g, np / 2 - 2000, np / 2 + 2000, 44, 3900)); break;
    case VC_TRAKTOR: TimecodeTables::setTable(6, tcsignal::buildTable(g, np - 4000, np + 4000, 8, 3900)); break;
    default: break;
    }
}

tcsignal::Generator generatorFor(const Session& s) {
    tcsignal::Generator g;
    g.type = s.type;
    g.rate = s.rate;
    g.snrDb = s.snrDb;
    g.invert = s.invert;
    g.setNeedleMs(60000);
    return g;
}

// The session's whole signal, made beforehand (with its tables); returns
// its length in pairs.
long recordedSignal(const Session& s, std::vector<float>& left, std::vector<float>& right) {
    tcsignal::Generator g = generatorFor(s);
    tablesFor(g);
    const long n = std::lround(s.seconds * s.rate);
    left.resize(size_t(n));
    right.resize(size_t(n));
    for (long i = 0; i < n; ++i) g.next(speedAt(double(i) / s.rate, s.seconds), left[size_t(i)], right[size_t(i)]);
    return n;
}

void setUp(FinalScratch& fs, const Session& s) {
    fs.setParameter(20, s.type);
    if (s.paramId >= 0) fs.setParameter(s.paramId, s.paramValue);
}

void addReadings(Fingerprint& fp, FinalScratch& fs) {
    fp.add(fs.getPitch());
    fp.add(fs.getCertainPitch());
    fp.add(fs.getTime());
    fp.add(fs.isNewPitch());
    fp.add(fs.isNewTime());
    fp.add(fs.isNewCertainPitch());
    fp.add(fs.getDirection());
    fp.add(fs.getNrOfPeaks());
    fp.add(fs.getCodeA());
    fp.add(fs.getCodeB());
    fp.add(fs.getPolarityCounter());
    fp.add(fs.isInverted());
    fp.add(fs.getSideCounter());
    fp.add(fs.getParameter(8, 0));
    fp.add(fs.getParameter(13, 0));
    fp.add(fs.getParameter(12, 0));
    fp.add(fs.getParameter(15, 0));
}

const Session kSessions[] = {
    {"type 4, 44.1 kHz, noise", VC_VELLMIX, 44100, 1.2, 20, false, -1, 0, 0xf3e5d07fced97dedull},
    {"type 4, 96 kHz, clean", VC_VELLMIX, 96000, 0.8, 0, false, -1, 0, 0xa7cdcb13f732da84ull},
    {"type 4, 48 kHz, inverted", VC_VELLMIX, 48000, 1.2, 30, true, -1, 0, 0x16a8b2eec61bec79ull},
    {"type 4, filters off", VC_VELLMIX, 44100, 0.6, 30, false, 24, 0, 0x9f7452a37a25e365ull},
    {"type 4, pitch method 0", VC_VELLMIX, 44100, 0.6, 30, false, 27, 0, 0x2caa5f0f152108e8ull},
    {"type 4, pitch method 1", VC_VELLMIX, 44100, 0.6, 30, false, 27, 1, 0x65832c90a96a242dull},
    {"type 4, pause after a good time", VC_VELLMIX, 44100, 0.6, 30, false, 25, 1, 0x43d7f3042e1ba27eull},
    {"type 4, input gain", VC_VELLMIX, 44100, 0.6, 30, false, 19, 0.7, 0xdd0e7ea6550b0878ull},
    {"type 0", VC_FINALSCRATCH, 44100, 0.8, 30, false, -1, 0, 0x962ba01fbbd988f1ull},
    {"type 1", VC_VIRTUALDJ, 44100, 0.8, 30, false, -1, 0, 0x11f412a94fc6eef9ull},
    {"type 2", VC_SERATO, 44100, 0.8, 30, false, -1, 0, 0xd77aef65bad9d952ull},
    {"type 2, 96 kHz, inverted", VC_SERATO, 96000, 1.0, 30, true, -1, 0, 0x506aafe0d5cc602eull},
    {"type 3", VC_MSPINKY, 44100, 0.5, 30, false, -1, 0, 0xd47553a2ea70dc05ull},
    {"type 5", VC_MV, 44100, 0.5, 30, false, -1, 0, 0x2cb535c4d8659daeull},
    {"type 6", VC_TRAKTOR, 44100, 0.8, 30, false, -1, 0, 0xb946fe093a831963ull},
};

TEST(TimecodeBits, EveryReadingAsBefore) {
    for (const Session& s : kSessions) {
        SCOPED_TRACE(s.name);
        tcsignal::Generator g = generatorFor(s);
        tablesFor(g);
        FinalScratch fs(s.rate);
        setUp(fs, s);
        Fingerprint fp;
        const long n = std::lround(s.seconds * s.rate);
        for (long i = 0; i < n; ++i) {
            float l, r;
            g.next(speedAt(double(i) / s.rate, s.seconds), l, r);
            fs.calculate(l, r);
            addReadings(fp, fs);
            if (i == n / 2) fs.setParameter(18, 1);   // clear, halfway through the scratch
        }
        std::printf("%s: 0x%016llxull\n", s.name, (unsigned long long)fp.h);
        EXPECT_EQ(fp.h, s.expected);
    }
    TimecodeTables::resetForTests();
}

// The block entry that calls back after every pair (as the timecode
// following reads the decoder) gives the same readings after every pair.
TEST(TimecodeBits, BlocksWithAReadingAfterEveryPairAsBefore) {
    for (const Session& s : kSessions) {
        SCOPED_TRACE(s.name);
        std::vector<float> left, right;
        const long n = recordedSignal(s, left, right);
        FinalScratch fs(s.rate);
        setUp(fs, s);
        struct Reader {
            Fingerprint fp;
            FinalScratch* fs;
            static void read(void* self) {
                Reader& r = *static_cast<Reader*>(self);
                addReadings(r.fp, *r.fs);
            }
        } reader{{}, &fs};
        // Blocks of 256 pairs up to the clear halfway, then the rest.
        const long clearAfter = n / 2 + 1;
        for (long at = 0; at < n;) {
            const long end = at < clearAfter ? std::min(clearAfter, at + 256) : std::min(n, at + 256);
            fs.calculate(left.data() + at, right.data() + at, int(end - at), &Reader::read, &reader);
            at = end;
            if (at == clearAfter) fs.setParameter(18, 1);
        }
        EXPECT_EQ(reader.fp.h, s.expected);
    }
    TimecodeTables::resetForTests();
}

// The block entry against pair-by-pair calls, both read only at the ends of
// blocks of changing sizes.
TEST(TimecodeBits, BlocksReadAsPairByPair) {
    for (const Session& s : kSessions) {
        SCOPED_TRACE(s.name);
        std::vector<float> left, right;
        const long n = recordedSignal(s, left, right);
        FinalScratch pairs(s.rate), blocks(s.rate);
        setUp(pairs, s);
        setUp(blocks, s);
        const int sizes[] = {1, 64, 256, 1000, 7};
        long at = 0;
        for (int k = 0; at < n; ++k) {
            const int m = int(std::min<long>(sizes[k % 5], n - at));
            for (int i = 0; i < m; ++i) pairs.calculate(left[size_t(at + i)], right[size_t(at + i)]);
            blocks.calculate(left.data() + at, right.data() + at, m);
            at += m;
            Fingerprint a, b;
            addReadings(a, pairs);
            addReadings(b, blocks);
            ASSERT_EQ(a.h, b.h) << "after " << at << " pairs";
        }
    }
    TimecodeTables::resetForTests();
}

} // namespace
