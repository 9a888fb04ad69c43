// Waveform stripes and beat grid (see WaveForm.h).
#include "WaveForm.h"

#include "PlayerSampleSource.h"
#include "filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

// These defaults hold until setNbStripes or setDetailedStripesPerSecond changes them. For a 300 s
// track at 48000 Hz they give 300 overview stripes of 48000 frames each and 12000 detailed stripes
// of 1200 frames each.
constexpr unsigned kDefaultOverviewStripes = 300;
constexpr double kDefaultStripesPerSecond = 40.0;
constexpr double kSlotsPerSecond = 8.0;
constexpr double kDefaultTempo = 50.0;
// processBlock multiplies the centre sum by 5, which is kSmoothSide / (2 * kSmoothCentre), so that
// 20 centre stripes compare with 100 side stripes. Change these two constants and that factor
// together.
constexpr int kSmoothSide = 100;        // stripes summed on each side of a smoothed stripe
constexpr int kSmoothCentre = 10;       // half width of the centre level
constexpr float kLiveSmoothedDecay = 0.99999f;
constexpr int kJumpStripes = 10;        // a live jump further than this clears the window sums
constexpr float kUserStrength = 999.0f;
constexpr float kStrongStrength = 10.0f;
constexpr int kRetimeBlocks = 1024;     // block levels held by the re-timing
constexpr double kRetimeRatio = 3.0;    // peak-to-mean ratio that moves a beat
constexpr int kBestDistance = 2147483646;

// Coefficients of the 6-point, 5th-order interpolator in z-form: row c0..c5,
// columns the even (c0, c2, c4) or odd (c1, c3, c5) pair of taps 1, 2, 3.
constexpr float kInterp[6][3] = {
    {0.42685983f, 0.072381236f, 0.00075893081f},
    {0.35831773f, 0.20451644f, 0.0056265881f},
    {-0.21700917f, 0.20051377f, 0.01649541f},
    {-0.25112715f, 0.04223026f, 0.024887275f},
    {0.041669466f, -0.062504202f, 0.020834735f},
    {0.083497994f, -0.041749127f, 0.0083498787f},
};

// int(x) for a count that must stay within [0, limit]; NaN gives 0.
unsigned boundedCount(double x, unsigned limit) {
    // The test is written in the negative so that NaN, which fails every comparison, also takes
    // this exit.
    if (!(x > 0.0))
        return 0;
    // Checked before the cast, because converting a double that does not fit an unsigned is
    // undefined behaviour.
    if (x >= static_cast<double>(limit))
        return limit;
    return static_cast<unsigned>(x);
}

// int(x) for an index that may be negative or huge.
long long toIndex(double x) {
    // NaN and hugely negative values become -1, which the index checks of the callers reject.
    // Other values truncate toward zero, so -0.4 gives 0 and not -1.
    if (!(x > -1e15))
        return -1;
    if (x > 1e15)
        return static_cast<long long>(1e15);
    return static_cast<long long>(x);
}

} // namespace

// An index past the usable entries reads as 0, so readers need no check of their own when a row
// could not grow or is shorter than they expect.
float WaveForm::rowGet(const FloatRow& r, unsigned i) {
    const std::atomic<float>* p = r.at(i);
    return p ? p->load(std::memory_order_relaxed) : 0.0f;
}

void WaveForm::rowSet(FloatRow& r, unsigned i, float v) {
    if (std::atomic<float>* p = r.at(i))
        p->store(v, std::memory_order_relaxed);
}

// Runs to the capacity, which is the largest size ever asked for, so what a longer earlier track
// left behind is cleared too.
void WaveForm::rowZero(FloatRow& r) {
    for (unsigned i = 0, n = r.capacity(); i < n; ++i)
        rowSet(r, i, 0.0f);
}

// NaN compares false here and leaves the maximum as it was. The maximum only rises through this
// function; lowering it takes a direct store, as in initStripes.
void WaveForm::raise(std::atomic<float>& m, float v) {
    if (v > m.load(std::memory_order_relaxed))
        m.store(v, std::memory_order_relaxed);
}

// The player is optional. Without one no filters are made, and addBeat leaves each beat at the
// frame it was given.
WaveForm::WaveForm(double samplerate, double len, PlayerSampleSource* owner) : player(owner) {
    nbStripes.store(kDefaultOverviewStripes, std::memory_order_relaxed);
    stripesPerSecond.store(kDefaultStripesPerSecond, std::memory_order_relaxed);
    if (player) {
        double rate = player->getParameter(4, 0);
        if (!(rate > 0.0) || !std::isfinite(rate))
            rate = 44100.0;   // a player before its first track
        // Remembered so that retime can notice when the player's rate has changed and retune both
        // filters.
        filterRate = rate;
        beatLowPass = std::make_unique<filter>(rate, FILTER_LOWPASS);
        beatLowPass->setParameter(0, 250.0);
        beatLowPass->setParameter(5, -1.0);
        beatHighPass = std::make_unique<filter>(rate, FILTER_HIGHPASS);
        beatHighPass->setParameter(0, 50.0);
        beatHighPass->setParameter(5, -1.0);
    }
    initStripes(samplerate, len);
}

WaveForm::~WaveForm() {
    // Waits for a thread that is still inside a locked method. The guard is released at the end of
    // this body, before the members are destroyed.
    std::lock_guard<std::recursive_mutex> guard(lock);
}

// Sizes every row and the beat grid for a track of len frames and clears them, so earlier analysis
// is lost. The lock is recursive because setNbStripes and setDetailedStripesPerSecond already hold
// it when they call this.
void WaveForm::initStripes(double samplerate, double len) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!std::isfinite(len) || len < 0.0)
        len = 0.0;
    sampleRate.store(samplerate, std::memory_order_relaxed);
    length.store(len, std::memory_order_relaxed);
    limReady.store(false, std::memory_order_release);
    largestPeak.store(0.0f, std::memory_order_relaxed);
    lastDetailed.store(0, std::memory_order_relaxed);
    detailedMax.store(0.0f, std::memory_order_relaxed);
    smoothedMax.store(0.0f, std::memory_order_relaxed);
    sumBefore = sumAfter = sumCentre = 0.0f;
    // processBlock takes this as its frame limit, so with a length of 0 it skips every frame.
    analysisLength.store(len, std::memory_order_relaxed);

    const unsigned stripes = nbStripes.load(std::memory_order_relaxed);
    // Without a length the detailed row and the beat slots keep their sizes and contents; only the
    // overview, the band rows and the maxima are cleared further down. The test also keeps the
    // divisions by len below away from zero.
    if (len > 0.0) {
        const double seconds = (samplerate > 0.0 && std::isfinite(samplerate)) ? len / samplerate : 0.0;
        unsigned nd = boundedCount(seconds * stripesPerSecond.load(std::memory_order_relaxed), kMaxDetailedStripes);
        // If memory runs out the detailed count becomes 0, and processBlock then goes on with the
        // overview alone.
        if (!detailed.grow(nd + 1) || !smoothed.grow(nd + 1))
            nd = 0;
        nbDetailed.store(nd, std::memory_order_relaxed);
        for (unsigned i = 0; i < nd; ++i) {
            rowSet(detailed, i, 0.0f);
            rowSet(smoothed, i, 0.0f);
        }
        // The extra slot gives even the shortest track one place for a beat, and the limit of
        // kMaxBeatSlots - 1 keeps the total within kMaxBeatSlots. A 300 s track gets 300 * 8 + 1 =
        // 2401 slots.
        unsigned ns = boundedCount(seconds * kSlotsPerSecond, kMaxBeatSlots - 1) + 1;
        if (!slots.grow(ns))
            ns = 0;
        nbSlots.store(ns, std::memory_order_relaxed);
        for (unsigned i = 0; i < ns; ++i) {
            Beat* b = slots.at(i);
            b->position.store(0, std::memory_order_relaxed);
            b->kind.store(kEmpty, std::memory_order_relaxed);
            b->strength.store(0, std::memory_order_relaxed);
            b->number.store(0, std::memory_order_relaxed);
        }
        strongCount.store(0, std::memory_order_relaxed);
        userCount.store(0, std::memory_order_relaxed);
        tempo.store(kDefaultTempo, std::memory_order_relaxed);
        // With a confidence of 0, the first beat of any positive confidence replaces the default
        // tempo, and so does setBPM with a confidence of 0 or more.
        tempoConfidence.store(0, std::memory_order_relaxed);
        firstBeat.store(0, std::memory_order_relaxed);
        changed.store(true, std::memory_order_relaxed);
        // Factors from frame to stripe index. 12000 stripes over 14400000 frames give 1/1200, so
        // frame 2400 falls in stripe 2.
        detailedPerFrame.store(nd / len, std::memory_order_relaxed);
        overviewPerFrame.store(stripes / len, std::memory_order_relaxed);
    }
    if (!overview.grow(stripes) || !overviewCached.grow(stripes))
        nbStripes.store(std::min(overview.capacity(), overviewCached.capacity()), std::memory_order_relaxed);
    rowZero(overview);
    rowZero(overviewCached);
    overviewPos.store(0, std::memory_order_relaxed);
    overviewMax.store(0.0f, std::memory_order_relaxed);

    const unsigned nd = nbDetailed.load(std::memory_order_relaxed);
    for (FloatRow* r : {&bandLow, &bandMid, &bandHigh}) {
        // The result may be ignored: a row that cannot grow keeps its old size, and the row
        // accessors check the index on every access.
        r->grow(nd);
        rowZero(*r);
    }
    for (auto& m : bandMax) m.store(0.0f, std::memory_order_relaxed);
    for (FloatRow* r : {&coarseLow, &coarseMid, &coarseHigh, &cachedLow, &cachedMid, &cachedHigh}) {
        r->grow(stripes);
        rowZero(*r);
    }
    for (auto& m : coarseMax) m.store(0.0f, std::memory_order_relaxed);
}

// A changed count rebuilds everything through initStripes, so the track has to be analysed again
// to fill the stripes. The same count returns early and keeps the data.
void WaveForm::setNbStripes(unsigned count) {
    if (count > kMaxOverviewStripes)
        count = kMaxOverviewStripes;
    if (count == nbStripes.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    nbStripes.store(count, std::memory_order_relaxed);
    initStripes(sampleRate.load(std::memory_order_relaxed), length.load(std::memory_order_relaxed));
}

void WaveForm::setDetailedStripesPerSecond(double count) {
    // A rate of 0 or below would leave no detailed row and divide by zero
    // in the phrase-skip search; the player only passes 0 < count < 300.
    if (!(count > 0.0) || count > 1000.0)
        return;
    if (count == stripesPerSecond.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    stripesPerSecond.store(count, std::memory_order_relaxed);
    initStripes(sampleRate.load(std::memory_order_relaxed), length.load(std::memory_order_relaxed));
}

void WaveForm::setLength(double newLength) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    setLengthLocked(newLength);
}

// For callers that must not wait: false means that another thread holds the lock and nothing was
// changed.
bool WaveForm::trySetLength(double newLength) {
    std::unique_lock<std::recursive_mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    setLengthLocked(newLength);
    return true;
}

void WaveForm::setLengthLocked(double newLength) {
    const double old = length.load(std::memory_order_relaxed);
    if (!(old > 0.0) || !(newLength > 0.0) || !std::isfinite(newLength))
        return;
    const double r = newLength / old;
    const double stripes = nbStripes.load(std::memory_order_relaxed);
    // Ignores a change that moves the end by less than two stripes. With 300 stripes, r = 1.005
    // shifts it by 1.5, which truncates to 1 and is skipped, while r = 1.02 shifts it by 6 and is
    // applied.
    if (std::fabs(static_cast<double>(toIndex(stripes - r * stripes))) < 2.0)
        return;
    const unsigned n = nbStripes.load(std::memory_order_relaxed);
    // In place, without a copy (this may run on the audio thread): stripe i
    // takes stripe int(i * r), which lies at or beyond i when the song grows
    // (go up) and at or before i when it shrinks (go down), so every source
    // is read before it is overwritten.
    auto remap = [&](unsigned i) {
        // The value is multiplied by r as well as moved, because a stripe is a sum over its frames
        // and now stands for r times as many of them.
        const long long src = toIndex(i * r);
        if (src >= 0 && src < static_cast<long long>(n))
            rowSet(overview, i, static_cast<float>(rowGet(overview, static_cast<unsigned>(src)) * r));
    };
    if (r > 1.0)
        for (unsigned i = 0; i < n; ++i) remap(i);
    else
        for (unsigned i = n; i-- > 0;) remap(i);
    overviewMax.store(static_cast<float>(overviewMax.load(std::memory_order_relaxed) * r), std::memory_order_relaxed);
    if (newLength < old) {
        length.store(newLength, std::memory_order_relaxed);
        overviewPerFrame.store(n / newLength, std::memory_order_relaxed);
    }
}

// A block of one frame. False means that the lock was busy and the frame was not counted.
bool WaveForm::process(double frame, float left, float right, bool live) {
    return processBlock(frame, &left, &right, 1, live);
}

namespace {

// A row seen through its live block while the record's lock is held (no
// resize can happen): reads past the usable entries give 0, writes there
// are dropped, as rowGet and rowSet do.
struct LockedRow {
    std::atomic<float>* p;
    unsigned n;
    float get(unsigned i) const { return i < n ? p[i].load(std::memory_order_relaxed) : 0.0f; }
    void set(unsigned i, float v) const {
        if (i < n)
            p[i].store(v, std::memory_order_relaxed);
    }
};

} // namespace

// Adds |left| + |right| of each frame to its overview stripe and its detailed stripe, and derives
// a smoothed stripe whenever a detailed one is complete. It does not wait for the lock: on false
// the whole block has been dropped.
bool WaveForm::processBlock(double firstFrame, const float* left, const float* right, unsigned count, bool live) {
    std::unique_lock<std::recursive_mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    // Sizes, factors and rows change only under the lock: read them once.
    const double limit = analysisLength.load(std::memory_order_relaxed);
    const unsigned stripes = nbStripes.load(std::memory_order_relaxed);
    const double opf = overviewPerFrame.load(std::memory_order_relaxed);
    const double dpf = detailedPerFrame.load(std::memory_order_relaxed);
    const int nd = static_cast<int>(nbDetailed.load(std::memory_order_relaxed));
    LockedRow ov, det, smo;
    ov.p = overview.data(&ov.n);
    det.p = detailed.data(&det.n);
    smo.p = smoothed.data(&smo.n);
    // The maxima only rise here; they are kept locally and raised at the end.
    float ovMax = overviewMax.load(std::memory_order_relaxed);
    float peak = largestPeak.load(std::memory_order_relaxed);
    float detMax = detailedMax.load(std::memory_order_relaxed);

    for (unsigned k = 0; k < count; ++k) {
        const double frame = firstFrame + k;
        // Skips frames before the start or past the analysed length; the negated test also catches
        // a NaN frame.
        if (!(frame >= 0.0) || frame >= limit)
            continue;
        float l = left[k], r = right[k];
        if (!std::isfinite(l)) l = 0.0f;     // NaN would stick in every sum and maximum
        if (!std::isfinite(r)) r = 0.0f;

        const unsigned o = static_cast<unsigned>(toIndex(frame * opf));
        // In live use a passage may be played again, so a stripe is cleared on entry and measured
        // afresh instead of being added to twice. While restartMark is set, frames of the current
        // stripe are skipped and it keeps its value; the mark falls as soon as another stripe is
        // entered.
        if (live) {
            if (o != overviewPos.load(std::memory_order_relaxed)) {
                if (o < stripes)
                    ov.set(o, 0.0f);
                restartMark.store(false, std::memory_order_relaxed);
            } else if (restartMark.load(std::memory_order_relaxed)) {
                continue;
            }
        }
        const float a = std::fabs(l) + std::fabs(r);
        overviewPos.store(o, std::memory_order_relaxed);
        if (o < stripes) {
            const float v = ov.get(o) + a;
            ov.set(o, v);
            ovMax = std::max(ovMax, v);
        }
        peak = std::max(peak, std::max(l, r));

        const int d = static_cast<int>(toIndex(frame * dpf));
        const int last = lastDetailed.load(std::memory_order_relaxed);
        if (live && d != last) {
            if (d < nd)
                det.set(static_cast<unsigned>(d), 0.0f);
            // After a far jump the window sums describe stripes around the old position, so they
            // start again from zero. Steps of up to ten stripes keep them.
            if (std::abs(d - last) > kJumpStripes)
                sumBefore = sumAfter = sumCentre = 0.0f;
        }
        // Stored before the range check below because getDetailedStripe uses it as its upper bound
        // and hides the stripe that is still filling.
        lastDetailed.store(d, std::memory_order_relaxed);
        if (d >= nd)
            continue;
        const float dv = det.get(static_cast<unsigned>(d)) + a;
        det.set(static_cast<unsigned>(d), dv);
        detMax = std::max(detMax, dv);

        // p is the stripe of the previous frame, so p != d marks the frame on which stripe p has
        // just become complete. With 1200 frames per stripe, frame 1200 gives d = 1 and p = 0.
        const int p = static_cast<int>(toIndex((frame - 1.0) * dpf));
        if (p != d && p >= 0 && p < nd) {
            auto at = [&](int i) { return det.get(static_cast<unsigned>(i)); };
            // Each sum takes in one stripe and drops one, so the cost does not depend on the
            // window width. For p = 250 the target m is 150, sumBefore covers stripes 51 to 150,
            // sumAfter 151 to 250 and sumCentre 141 to 160. The smoothed row therefore trails the
            // detailed one by 100 stripes.
            const int m = p - kSmoothSide;
            if (p >= kSmoothSide) sumBefore += at(p - kSmoothSide);
            if (p >= 2 * kSmoothSide) sumBefore -= at(p - 2 * kSmoothSide);
            sumAfter += at(p);
            if (p >= kSmoothSide) sumAfter -= at(p - kSmoothSide);
            if (p >= kSmoothSide - kSmoothCentre) sumCentre += at(p - (kSmoothSide - kSmoothCentre));
            if (p >= kSmoothSide + kSmoothCentre) sumCentre -= at(p - (kSmoothSide + kSmoothCentre));
            if (p >= kSmoothSide) {
                const float c5 = 5.0f * sumCentre;
                // Takes the side whose level is nearer to that around the centre. Near a sudden
                // change this uses the side m belongs to, so the edge stays steep where a plain
                // average would blur it.
                const float s = std::fabs(sumAfter - c5) > std::fabs(sumBefore - c5) ? sumBefore : sumAfter;
                smo.set(static_cast<unsigned>(m), s);
                raise(smoothedMax, std::fabs(s));
                // Lets the maximum sink slowly, so that one loud passage does not scale down the
                // live display for good. At 40 stripes a second it takes about 69000 stripes, or
                // 29 minutes, to halve.
                if (live)
                    smoothedMax.store(smoothedMax.load(std::memory_order_relaxed) * kLiveSmoothedDecay,
                                      std::memory_order_relaxed);
            }
        }
    }
    // Raised and not stored, since setStripeCached may have lifted overviewMax without the lock
    // while the block was running.
    raise(overviewMax, ovMax);
    raise(largestPeak, peak);
    raise(detailedMax, detMax);
    return true;
}

// Files one low/mid/high reading under the nearest detailed and coarse stripe. False means only
// that the lock was busy; a frame outside the rows returns true, as there is nothing to retry.
bool WaveForm::processSpectrum(double frame, float low, float mid, float high) {
    std::unique_lock<std::recursive_mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    if (!(frame >= 0.0))
        return true;
    const float v[3] = {std::isfinite(low) ? low : 0.0f, std::isfinite(mid) ? mid : 0.0f,
                        std::isfinite(high) ? high : 0.0f};
    // The added 0.5 rounds to the nearest stripe: at 1200 frames per stripe, frame 500 goes to
    // stripe 0 and frame 700 to stripe 1. processBlock truncates instead.
    const long long d = toIndex(frame * detailedPerFrame.load(std::memory_order_relaxed) + 0.5);
    if (d >= static_cast<long long>(bandLow.capacity()))
        return true;
    FloatRow* band[3] = {&bandLow, &bandMid, &bandHigh};
    for (int b = 0; b < 3; ++b) {
        rowSet(*band[b], static_cast<unsigned>(d), v[b]);
        raise(bandMax[b], v[b]);
    }
    const long long k = toIndex(frame * overviewPerFrame.load(std::memory_order_relaxed) + 0.5);
    if (k >= static_cast<long long>(coarseLow.capacity()))
        return true;
    const unsigned ku = static_cast<unsigned>(k);
    FloatRow* coarse[3] = {&coarseLow, &coarseMid, &coarseHigh};
    // A coarse stripe sums its readings for as long as they keep falling in it, and starts over
    // when it is entered from another stripe, so a replayed passage replaces the old sum. The
    // detailed band rows simply keep the latest reading.
    const bool same = ku == lastCoarse.load(std::memory_order_relaxed);
    for (int b = 0; b < 3; ++b) {
        const float nv = same ? rowGet(*coarse[b], ku) + v[b] : v[b];
        rowSet(*coarse[b], ku, nv);
        raise(coarseMax[b], nv);
    }
    lastCoarse.store(ku, std::memory_order_relaxed);
    return true;
}

// Stores a stripe that getStripe shows until live analysis has put a non-zero value there. It
// raises the shared maximum too, so cached and live stripes are drawn to one scale.
void WaveForm::setStripeCached(unsigned index, float value) {
    if (index >= nbStripes.load(std::memory_order_relaxed))
        return;
    rowSet(overviewCached, index, value);
    raise(overviewMax, value);
}

// getCoarseFrequencyStripe hands these values back undivided, so they must already be relative to
// the band maximum, as the live ones are when read.
void WaveForm::setCoarseFrequencyStripe(unsigned index, float low, float mid, float high) {
    if (index >= coarseLow.capacity())
        return;
    rowSet(cachedLow, index, low);
    rowSet(cachedMid, index, mid);
    rowSet(cachedHigh, index, high);
}

float WaveForm::getStripe(unsigned i) const {
    if (i >= nbStripes.load(std::memory_order_relaxed))
        return 0.0f;
    const float v = rowGet(overview, i);
    return v == 0.0f ? rowGet(overviewCached, i) : v;
}

// A band that has no maximum yet, or an index past the row, leaves the outputs untouched, so
// callers must preset them. A live value of 0 gives way to the cached one.
void WaveForm::getCoarseFrequencyStripe(unsigned i, float* low, float* mid, float* high) const {
    if (i >= coarseLow.capacity())
        return;
    const FloatRow* rows[3] = {&coarseLow, &coarseMid, &coarseHigh};
    const FloatRow* cached[3] = {&cachedLow, &cachedMid, &cachedHigh};
    float* out[3] = {low, mid, high};
    for (int b = 0; b < 3; ++b) {
        const float m = coarseMax[b].load(std::memory_order_relaxed);
        if (!(m > 0.0f) || !out[b])
            continue;
        const float q = rowGet(*rows[b], i) / m;
        *out[b] = q == 0.0f ? rowGet(*cached[b], i) : q;
    }
}

// Stripes from the last written one onward read as 0, because the last is still being summed.
float WaveForm::getDetailedStripe(unsigned i) const {
    if (i < nbDetailed.load(std::memory_order_relaxed) &&
        static_cast<long long>(i) < lastDetailed.load(std::memory_order_relaxed))
        return rowGet(detailed, i);
    return 0.0f;
}

float WaveForm::getDetailedStripe2(unsigned i) const {
    return i < nbDetailed.load(std::memory_order_relaxed) ? rowGet(smoothed, i) : 0.0f;
}

// Gives 1 in place of 0, so that callers can divide by it before anything has been analysed.
float WaveForm::getDetailedStripe2Max() const {
    const float m = smoothedMax.load(std::memory_order_relaxed);
    return m > 0.0f ? m : 1.0f;
}

void WaveForm::getFrequencyStripe(unsigned i, float* low, float* mid, float* high) const {
    if (i >= bandLow.capacity())
        return;
    const FloatRow* rows[3] = {&bandLow, &bandMid, &bandHigh};
    float* out[3] = {low, mid, high};
    for (int b = 0; b < 3; ++b) {
        const float m = bandMax[b].load(std::memory_order_relaxed);
        if (m > 0.0f && out[b])
            *out[b] = rowGet(*rows[b], i) / m;
    }
}

// Reads the detailed row between stripes with a 6-tap polynomial. Level 0 uses single stripes as
// taps, level 1 averages of two and level 2 averages of four, for coarser zooms. The level must be
// 0, 1 or 2, and since the taps are kept in a member, one thread at a time may call this.
double WaveForm::getDetailedStripeInterp(double x, int level) {
    // The upper bound keeps the conversion of x to int below from overflowing.
    if (!(x >= 0.0) || x > 1e9)
        return 0.0;
    double t = x - std::floor(x);
    if (level == 1)
        t = t * 0.5;
    else if (level == 2)
        t = t * 0.25 + 0.5;
    const float z = static_cast<float>(t - 0.5);
    const int i = static_cast<int>(x);
    const int nd = static_cast<int>(nbDetailed.load(std::memory_order_relaxed));
    const int last = lastDetailed.load(std::memory_order_relaxed);
    // Level 2 reaches furthest, from i - 10 to i - 10 + 20 + 3 = i + 13, and its reach is required
    // for every level. Nearer to either end the plain stripe is returned without interpolation.
    if (i - 10 < 0 || i + 13 >= last || i + 13 >= nd)
        return (i < nd && i < last) ? rowGet(detailed, static_cast<unsigned>(i)) : 0.0;
    auto det = [&](int k) { return rowGet(detailed, static_cast<unsigned>(k)); };
    if (level == 0) {
        for (int k = 0; k < 6; ++k) taps[k] = det(i - 2 + k);
    } else if (level == 1) {
        for (int k = 0; k < 6; ++k) taps[k] = (det(i - 4 + 2 * k) + det(i - 3 + 2 * k)) * 0.5f;
    } else if (level == 2) {
        for (int k = 0; k < 6; ++k) {
            const int s = i - 10 + 4 * k;
            taps[k] = (det(s) + det(s + 1) + det(s + 2) + det(s + 3)) * 0.25f;
        }
    }
    // taps[0..5] are y-2 .. y3
    const float e[3] = {taps[3] + taps[2], taps[4] + taps[1], taps[5] + taps[0]};
    // The even coefficients need the sums of mirrored taps and the odd ones their differences,
    // which halves the multiplications. The c0 row adds up to 0.5 and each sum holds two taps, so
    // a constant row comes out unchanged.
    const float o[3] = {taps[3] - taps[2], taps[4] - taps[1], taps[5] - taps[0]};
    float c[6];
    for (int r = 0; r < 6; ++r) {
        const float* src = (r % 2 == 0) ? e : o;
        c[r] = kInterp[r][0] * src[0] + kInterp[r][1] * src[1] + kInterp[r][2] * src[2];
    }
    return ((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
}

// ---------------------------------------------------------------- beat grid

int WaveForm::slotOf(double frame) const {
    const double al = analysisLength.load(std::memory_order_relaxed);
    const unsigned n = nbSlots.load(std::memory_order_relaxed);
    if (!(al > 0.0) || n == 0)
        return 0;
    // Slots divide the track evenly: with 2401 slots over 14400000 frames, frame 7200000 falls in
    // slot 1200. The result may be -1 or lie past the last slot, so callers must bound it before
    // using it as an index.
    const long long s = toIndex(frame / al * n);
    return static_cast<int>(std::clamp<long long>(s, -1, static_cast<long long>(n) + 1));
}

// 120 BPM at 48000 Hz gives 24000 frames. A bpm of 0 gives infinity, which getClosestBeat tests
// for before it steps along the grid.
double WaveForm::framesPerBeat(double bpm) const {
    return sampleRate.load(std::memory_order_relaxed) * 60.0 / bpm;
}

// Puts a beat in the first free slot at or after the one its frame maps to, so crowded beats spill
// into later slots. The beat is dropped when no slot is free up to the end or when the lock is
// busy.
void WaveForm::addBeat(unsigned frame, float strength, double beatTempo, float confidence, bool predicted,
                       bool user) {
    std::unique_lock<std::recursive_mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    const unsigned n = nbSlots.load(std::memory_order_relaxed);
    if (n == 0 || !(analysisLength.load(std::memory_order_relaxed) > 0.0))
        return;
    Beat* b = nullptr;
    for (unsigned s = static_cast<unsigned>(std::max(0, slotOf(frame))); s < n; ++s) {
        Beat* c = slots.at(s);
        if (c->kind.load(std::memory_order_relaxed) == kEmpty) {
            b = c;
            break;
        }
    }
    if (!b)
        return;
    b->position.store(frame, std::memory_order_relaxed);
    // -1 stands until updateBeatInMeasures numbers the beat. A user beat gets 1 at once and keeps
    // it, since the numbering passes over user beats.
    b->number.store(-1, std::memory_order_relaxed);
    int kind;
    if (user) {
        kind = kUser;
        b->number.store(1, std::memory_order_relaxed);
        userCount.fetch_add(1, std::memory_order_relaxed);
    } else if (predicted) {
        kind = kPredicted;
    } else if (strength >= kStrongStrength) {
        kind = kStrong;
        strongCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        kind = kWeak;
    }
    b->strength.store(strength, std::memory_order_relaxed);
    b->tempo.store(beatTempo, std::memory_order_relaxed);
    b->score.store(0.0f, std::memory_order_relaxed);
    // The kind is written last, with release order: a reader that loads it with acquire and finds
    // the slot taken also sees the position, strength and tempo stored above.
    b->kind.store(kind, std::memory_order_release);
    changed.store(true, std::memory_order_relaxed);
    // A strictly higher confidence is needed here, while setBPM also accepts an equal one, so of
    // two equal claims the one from setBPM prevails.
    if (confidence > tempoConfidence.load(std::memory_order_relaxed)) {
        tempo.store(beatTempo, std::memory_order_relaxed);
        tempoConfidence.store(confidence, std::memory_order_relaxed);
    }
    // User beats stay where they were placed. A detected or predicted beat may change position
    // here but keeps its slot.
    if (player && beatTempo > 1.0 && !user)
        retime(*b);
}

// Moves a detected beat onto the clearest bass onset within 0.6 beat of it.
void WaveForm::retime(Beat& b) {
    const double rate = player->getParameter(4, 0);
    if (!(rate > 0.0) || !std::isfinite(rate) || !beatLowPass || !beatHighPass)
        return;
    if (rate != filterRate) {
        // The player loaded a track at another rate: keep the cut-offs at 250 and 50 Hz.
        beatLowPass->setSamplerate(rate);
        beatHighPass->setSamplerate(rate);
        filterRate = rate;
    }
    const double pos = b.position.load(std::memory_order_relaxed);
    // At 120 BPM and 48000 Hz, L is 24000, so the window reaches 14400 frames to each side. With
    // blocks of 3 ms, or 144 frames, that makes 200 levels.
    const double L = 60.0 / b.tempo.load(std::memory_order_relaxed) * rate;
    const long long start = toIndex(pos - 0.6 * L);
    const long long end = toIndex(pos + 0.6 * L);
    const int blockLen = std::max(1, static_cast<int>(rate * 3.0 / 1000.0));
    // The block buffer bounds the window: a tempo below about 24 BPM would
    // need more levels than it holds, and the window then ends early.
    float levels[kRetimeBlocks];
    int N = 0;
    float sum = 0.0f;
    int inBlock = 0;
    for (long long f = start; f < end && N < kRetimeBlocks; ++f) {
        // Frames before the start go through the filters as silence. The filters carry their state
        // from sample to sample, so every frame of the window must pass through them in order.
        float x = (f >= 0 && f <= 0xFFFFFFFFLL) ? static_cast<float>(player->getSample(static_cast<unsigned>(f), 0))
                                                : 0.0f;
        beatLowPass->processChannel(0, &x);
        beatHighPass->processChannel(0, &x);
        sum += std::fabs(x);
        if (++inBlock == blockLen) {
            levels[N++] = sum / blockLen;
            sum = 0.0f;
            inBlock = 0;
        }
    }
    // The search below reads four levels on each side of j and runs N - 9 times, so ten levels are
    // the least that give one candidate and a divisor above zero.
    if (N <= 9)
        return;
    const int half = N / 2;
    const double hf = N * 0.5;
    double best = 0.0, riseSum = 0.0;
    long long bestFrame = 0;
    for (int j = 4; j <= N - 6; ++j) {
        // Compares the mean of the four blocks after j with that of the four before it, 12 ms
        // each. Only a rise counts, since an onset is where the level goes up.
        const double after = (levels[j + 1] + levels[j + 2] + levels[j + 3] + levels[j + 4]) / 4.0;
        const double before = (levels[j - 4] + levels[j - 3] + levels[j - 2] + levels[j - 1]) / 4.0;
        const double rise = std::max(0.0, after - before);
        // Favours onsets near the reported beat. With N = 200 the weight is 1 at j = 100, 0.75 at
        // j = 50 and 0.52 at j = 4.
        const double weight = 0.5 + 0.5 * (half - std::abs(half - j)) / hf;
        const double cand = rise * weight;
        if (cand > best) {
            best = cand;
            bestFrame = start + static_cast<long long>(j) * blockLen;
        }
        riseSum += rise;
    }
    const double mean = riseSum / (N - 9);
    // The beat moves only if the best weighted rise stands out by more than three times the mean
    // rise; otherwise it keeps its position and a score of 0. The first test avoids dividing by
    // zero when the window is silent. The ratio becomes the score that getClosestBeat adds to the
    // strength.
    if (mean > 0.0 && best / mean > kRetimeRatio) {
        b.position.store(static_cast<double>(bestFrame), std::memory_order_relaxed);
        b.score.store(static_cast<float>(best / mean), std::memory_order_relaxed);
    }
}

void WaveForm::setBPM(double t, float confidence) {
    if (confidence >= tempoConfidence.load(std::memory_order_relaxed) && t > 5.0) {
        tempo.store(t, std::memory_order_relaxed);
        tempoConfidence.store(confidence, std::memory_order_relaxed);
        changed.store(true, std::memory_order_relaxed);
    }
}

// Every beat number counts from this frame, so setting the flag makes the next numbering pass run
// again.
void WaveForm::setFirstBeat(unsigned frame) {
    firstBeat.store(frame, std::memory_order_relaxed);
    changed.store(true, std::memory_order_relaxed);
}

// Detected beats are kept, and with a user count of 0 getClosestBeat goes back to them. Resetting
// the kind is enough, because scans test it before they use the rest of a slot.
void WaveForm::clearUserBeats() {
    const unsigned n = nbSlots.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < n; ++i) {
        Beat* b = slots.at(i);
        if (b && b->kind.load(std::memory_order_relaxed) == kUser)
            b->kind.store(kEmpty, std::memory_order_relaxed);
    }
    userCount.store(0, std::memory_order_relaxed);
}

// Numbers the beats 1 to 8. It picks a strong anchor near the first beat, numbers it by its
// distance from there, then walks forward and numbers each beat by its rounded distance in beats
// from the last reliable one.
void WaveForm::updateBeatInMeasures() {
    const double al = analysisLength.load(std::memory_order_relaxed);
    const int n = static_cast<int>(nbSlots.load(std::memory_order_relaxed));
    if (!changed.load(std::memory_order_relaxed) || !(al > 0.0) || n == 0)
        return;
    // Cleared before the work starts, so that a beat or tempo arriving during the pass sets it
    // again and the next query repeats the numbering.
    changed.store(false, std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto S = [&](int i) -> Beat& { return *slots.at(static_cast<unsigned>(i)); };
    const int wanted = strongCount.load(std::memory_order_relaxed) > 0 ? kStrong : kWeak;
    const double first = firstBeat.load(std::memory_order_relaxed);

    int anchor = -1;
    for (int k = std::max(slotOf(first) - 1, 0); k < n; ++k) {
        if (S(k).kind.load(std::memory_order_relaxed) != kEmpty &&
            S(k).position.load(std::memory_order_relaxed) >= first) {
            anchor = k;
            break;
        }
    }
    if (anchor < 0)
        return;
    // A weak or predicted first hit gives way to the next beat of the wanted kind. If none
    // follows, it stays the anchor.
    if (S(anchor).kind.load(std::memory_order_relaxed) != kStrong) {
        for (int k = anchor + 1; k < n; ++k)
            if (S(k).kind.load(std::memory_order_relaxed) == wanted) {
                anchor = k;
                break;
            }
    }
    double L = framesPerBeat(tempo.load(std::memory_order_relaxed));
    // W is 36 beats expressed in slots: 864000 of 14400000 frames at 120 BPM make 144 of 2401
    // slots. The bounds are fixed before the loop, so the window does not wander as the anchor
    // moves to a stronger beat.
    const long long W = toIndex(36.0 * L / al * n);
    const int lo = static_cast<int>(std::max<long long>(anchor - W, 0));
    const int hi = static_cast<int>(std::min<long long>(anchor + W, n));
    for (int k = lo; k < hi; ++k)
        if (S(k).kind.load(std::memory_order_relaxed) == wanted &&
            S(k).strength.load(std::memory_order_relaxed) > S(anchor).strength.load(std::memory_order_relaxed))
            anchor = k;

    // Truncating remainder: a beat before the first-beat frame may number 0 or below;
    // the nearest-beat query folds every number back into 1..8.
    const long long an = toIndex((S(anchor).position.load(std::memory_order_relaxed) - first) / L + 0.5);
    // An anchor ten beats after the first one gets 10 % 8 + 1 = 3.
    S(anchor).number.store(static_cast<int>(an % 8) + 1, std::memory_order_relaxed);

    int refNum = S(anchor).number.load(std::memory_order_relaxed);
    double refPos = S(anchor).position.load(std::memory_order_relaxed);
    float refStrength = S(anchor).strength.load(std::memory_order_relaxed);
    for (int k = anchor + 1; k < n; ++k) {
        Beat& b = S(k);
        const int kind = b.kind.load(std::memory_order_relaxed);
        if (kind == kEmpty)
            continue;
        const float st = b.strength.load(std::memory_order_relaxed);
        const double bt = b.tempo.load(std::memory_order_relaxed);
        // Lets the beat length follow tempo changes along the track, but only on the word of a
        // user beat or a clearly strong one.
        if ((st > 40.0f || kind == kUser) && bt > 0.0)
            L = framesPerBeat(bt);
        if (kind == kUser)
            continue;
        const double pos = b.position.load(std::memory_order_relaxed);
        const long long steps = toIndex((pos - refPos) / L + 0.5);
        // Counts on from the reference and wraps after 8: a beat 7 steps after number 3 gets (3 +
        // 7 - 1) % 8 + 1 = 2.
        b.number.store(static_cast<int>((refNum + steps - 1) % 8) + 1, std::memory_order_relaxed);
        // Moving the reference forward keeps the distances short, so a small tempo error does not
        // add up to a whole beat. Weaker beats do not take over, as their positions count for
        // less.
        if (st >= refStrength || st > 80.0f) {
            refNum = b.number.load(std::memory_order_relaxed);
            refPos = pos;
            refStrength = st;
        }
    }
}

// Returns the grid beat nearest to the frame, with its number 1 to 8 as the first decimal: beat 3
// at frame 48000 gives 48000.3. It returns -1 when there is no usable beat. Null output pointers
// are skipped.
double WaveForm::getClosestBeat(unsigned frame, bool nearest, double* outPosition, float* outStrength,
                                float* outScore, double* outTempo, int* outNumber) {
    const int n = static_cast<int>(nbSlots.load(std::memory_order_relaxed));
    if (n == 0 || !(analysisLength.load(std::memory_order_relaxed) > 0.0))
        return -1.0;
    // A slot count from a concurrent resize may run ahead of the array a
    // reader sees; such slots read as empty.
    static const Beat kNoBeat;
    auto S = [&](int i) -> const Beat& {
        const Beat* b = slots.at(static_cast<unsigned>(i));
        return b ? *b : kNoBeat;
    };
    auto kindOf = [&](int i) { return S(i).kind.load(std::memory_order_acquire); };
    auto posOf = [&](int i) { return S(i).position.load(std::memory_order_relaxed); };
    auto dist = [&](int i) { return std::llabs(toIndex(posOf(i) - static_cast<double>(frame))); };

    // This mode returns the first stored beat of any kind at or after the frame as a whole frame
    // number, and writes none of the outputs. The scan starts one slot early and relies on the
    // position test.
    if (!nearest) {
        for (int k = std::max(slotOf(frame) - 1, 0); k < n; ++k)
            if (kindOf(k) != kEmpty && posOf(k) >= frame)
                return static_cast<double>(toIndex(posOf(k)));
        return -1.0;
    }

    const double rate = sampleRate.load(std::memory_order_relaxed);
    int chosen = -1;
    long long best = kBestDistance;
    double t;
    if (userCount.load(std::memory_order_relaxed) > 0) {
        for (int k = 0; k < n; ++k) {
            if (kindOf(k) != kUser)
                continue;
            // Slots run in order of time, so once the distance stops falling the remaining user
            // beats are further away.
            if (dist(k) >= best)
                break;
            best = dist(k);
            chosen = k;
        }
        if (chosen < 0)
            return -1.0;
        t = S(chosen).tempo.load(std::memory_order_relaxed);
        if (t <= 5.0)
            t = tempo.load(std::memory_order_relaxed);
        // With two or more user beats, their spacing sets the tempo. At 48000 Hz and 120 BPM a gap
        // of 97000 frames rounds to 4 beats of 24250 frames, which gives 118.76 BPM.
        if (userCount.load(std::memory_order_relaxed) > 1) {
            const double cp = posOf(chosen);
            long long gap = -1;
            for (int k = chosen + 1; k < n; ++k)
                if (kindOf(k) == kUser) {
                    gap = std::llabs(toIndex(posOf(k) - cp));
                    break;
                }
            for (int k = chosen - 1; k >= 0; --k)
                if (kindOf(k) == kUser) {
                    const long long g = std::llabs(toIndex(posOf(k) - cp));
                    if (g < gap || gap < 0)
                        gap = g;
                    break;
                }
            if (gap > 0) {
                // Neighbours closer than half a beat still count as one beat apart.
                const long long beats = std::max<long long>(1, toIndex(gap / framesPerBeat(t) + 0.5));
                t = rate * 60.0 / (static_cast<double>(gap) / beats);
            }
        }
    } else {
        // Must come before the beat numbers are read below. The user branch does without it, since
        // those beats have a fixed number.
        updateBeatInMeasures();
        const int s = slotOf(frame);
        auto detected = [&](int k) {
            const int kd = kindOf(k);
            return kd == kStrong || kd == kWeak;
        };
        const int from = std::max(s - 1, 0);
        for (int k = from; k < n; ++k) {
            if (!detected(k))
                continue;
            if (dist(k) >= best)
                break;
            best = dist(k);
            chosen = k;
        }
        // Searches backwards with the same best distance, so an earlier beat replaces the one
        // found ahead only if it is nearer. The start is bounded because a frame near the end may
        // map past the last slot.
        for (int k = std::min(from, n - 1); k >= 0; --k) {
            if (!detected(k))
                continue;
            if (dist(k) >= best)
                break;
            best = dist(k);
            chosen = k;
        }
        if (chosen < 0)
            return -1.0;
        t = tempo.load(std::memory_order_relaxed);
        const double L = framesPerBeat(t);
        const long long W = toIndex(128.0 * L / analysisLength.load(std::memory_order_relaxed) * n);
        const int lo = static_cast<int>(std::max<long long>(s - W, 0));
        const int hi = static_cast<int>(std::min<long long>(s + W, n));
        for (int k = lo; k < hi; ++k) {
            if (!detected(k))
                continue;
            // Looks up to 128 beats either way for a more reliable beat to hang the grid on. Each
            // four slots of distance cost one point: a beat of strength 60 lying 40 slots away
            // counts as 50 plus its score, and replaces a chosen beat of strength 45.
            const float v = S(k).strength.load(std::memory_order_relaxed) - static_cast<int>(std::abs(s - k) / 4) +
                            S(k).score.load(std::memory_order_relaxed);
            if (v > S(chosen).strength.load(std::memory_order_relaxed))
                chosen = k;
        }
        if (S(chosen).strength.load(std::memory_order_relaxed) > 50.0f)
            t = S(chosen).tempo.load(std::memory_order_relaxed);
    }

    const double L = framesPerBeat(t);
    const Beat& c = S(chosen);
    // This is the stored position of the chosen beat, which may lie many beats away from the grid
    // position that is returned.
    if (outPosition) *outPosition = c.position.load(std::memory_order_relaxed);
    if (outStrength) *outStrength = c.strength.load(std::memory_order_relaxed);
    if (outScore) *outScore = c.score.load(std::memory_order_relaxed);
    if (outTempo) *outTempo = t;

    long long num = c.number.load(std::memory_order_relaxed) - 1;
    double f = c.position.load(std::memory_order_relaxed);
    if (std::isfinite(L) && L > 0.0) {
        // Whole beats between the chosen beat and the frame, so the grid beat
        // lies within half a beat of it (steps counted, not looped).
        const double fr = frame;
        // Example with L = 24000: from a beat at 100000 to frame 250000 takes k = ceil(138000 /
        // 24000) = 6 steps, so f becomes 244000, within half a beat, and the number advances by 6.
        if (f > fr + L / 2) {
            const double k = std::ceil((f - (fr + L / 2)) / L);
            f -= k * L;
            num -= static_cast<long long>(k);
        }
        if (f < fr - L / 2) {
            const double k = std::ceil(((fr - L / 2) - f) / L);
            f += k * L;
            num += static_cast<long long>(k);
        }
    }
    // The remainder of a negative number is negative in C++, so 8 is added and the remainder taken
    // again: num = -3 gives beat 6.
    const int beat = static_cast<int>(((num % 8) + 8) % 8) + 1;
    if (outNumber) *outNumber = beat;
    return static_cast<double>(toIndex(f)) + beat / 10.0;
}

// Finds places where a phrase of 16 beats can be skipped because the sound before and after the
// jump is most alike, enough of them to bring the track down to durationMs. Results are kept as
// sorted start and end times in milliseconds.
void WaveForm::calculateLimPoints(double durationMs) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    limStart.clear();
    limEnd.clear();
    const double sps = stripesPerSecond.load(std::memory_order_relaxed);
    // Phrase length in detailed stripes: 120 BPM at 40 stripes a second gives 0.5 * 40 * 16 = 320.
    // Q, a quarter of it, widens the compared window on both sides.
    const double P = 60000.0 / tempo.load(std::memory_order_relaxed) / 1000.0 * sps * 16.0;
    const double Q = 0.25 * P;
    const int nd = static_cast<int>(nbDetailed.load(std::memory_order_relaxed));
    // Nothing can be compared here, yet the result counts as ready, so the getters report an empty
    // list and not a pending one.
    if (!(P >= 1.0) || !std::isfinite(P) || nd <= 0) {
        limReady.store(true, std::memory_order_release);
        return;
    }
    const float g = std::max(1.0f, detailedMax.load(std::memory_order_relaxed));

    // D(j): the difference of stripe j with the stripe a phrase later, over
    // the amplitude and every band that has a maximum. A stripe's score sums
    // D over its window, taken here from prefix sums.
    const FloatRow* bands[3] = {&bandLow, &bandMid, &bandHigh};
    float bmax[3];
    for (int b = 0; b < 3; ++b) bmax[b] = bandMax[b].load(std::memory_order_relaxed);
    std::vector<double> prefix(static_cast<size_t>(nd) + 1, 0.0);
    for (int j = 0; j < nd; ++j) {
        const long long jp = toIndex(j + P);
        auto at = [&](const FloatRow& r, long long i) {
            return (i >= 0 && i < nd) ? rowGet(r, static_cast<unsigned>(i)) : 0.0f;
        };
        double dj = std::fabs(at(detailed, j) / g - at(detailed, jp) / g);
        for (int b = 0; b < 3; ++b)
            if (bmax[b] > 0.0f)
                dj += std::fabs(at(*bands[b], j) / bmax[b] - at(*bands[b], jp) / bmax[b]);
        // prefix[j] holds the sum of all differences before stripe j, so rangeSum gets any window
        // from one subtraction instead of adding up hundreds of stripes for each candidate.
        prefix[static_cast<size_t>(j) + 1] = prefix[static_cast<size_t>(j)] + dj;
    }
    auto rangeSum = [&](long long a, long long b) {
        a = std::clamp<long long>(a, 0, nd);
        b = std::clamp<long long>(b, 0, nd);
        return b > a ? prefix[static_cast<size_t>(b)] - prefix[static_cast<size_t>(a)] : 0.0;
    };
    const long long lo = toIndex(Q);
    // The window of stripe i runs to i + P + Q and is compared with stripes one P later, so i + 2P
    // + Q must stay inside the row. With 12000 stripes and P = 320, candidates run from 80 to
    // 11279.
    const long long hi = toIndex(nd - 2 * P - Q);
    std::vector<double> score(static_cast<size_t>(nd), 0.0);
    double worst = 0.0;
    bool any = false;
    for (long long i = lo; i < hi; ++i) {
        const double s = rangeSum(toIndex(i - Q), toIndex(i + P + Q));
        score[static_cast<size_t>(i)] = s;
        if (!any || s > worst) worst = s;
        any = true;
    }
    // One more than the highest score, so a stripe marked with it ranks behind every unused
    // candidate.
    worst = any ? worst + 1.0 : 1.0;

    double remaining = nd;
    const double target = durationMs / 1000.0 * sps;
    std::vector<std::pair<double, double>> pairs;
    // Takes the most alike place first, each skip saving P stripes. To go from 12000 to 8000
    // stripes with P = 320 takes 13 rounds, since 12 would still leave 8160.
    while (remaining > target) {
        long long h = lo;
        for (long long i = lo; i < hi; ++i)
            if (score[static_cast<size_t>(i)] < score[static_cast<size_t>(h)]) h = i;
        pairs.emplace_back(h * 1000.0 / sps, (h + P) * 1000.0 / sps);
        // Blocks every start from one phrase before h to two phrases after it, so a later pick
        // cannot overlap the skip from h to h + P.
        const long long a = std::max<long long>(0, toIndex(h - P));
        const long long b = std::min<long long>(nd, toIndex(h + 2 * P));
        for (long long i = a; i < b; ++i) score[static_cast<size_t>(i)] = worst;
        remaining -= P;
    }
    // The pairs were found in order of likeness; the getters index them in order of time.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& p : pairs) {
        limStart.push_back(p.first);
        limEnd.push_back(p.second);
    }
    limReady.store(true, std::memory_order_release);
}

// Returns -2 while no result exists for the current track and -1 past the last skip, so a caller
// can count up from 0 until -1. It waits for the lock, and therefore for a calculation that is
// under way.
double WaveForm::getLimPointStart(int index) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!limReady.load(std::memory_order_acquire))
        return -2.0;
    return (index >= 0 && static_cast<size_t>(index) < limStart.size()) ? limStart[static_cast<size_t>(index)] : -1.0;
}

// The same index as in getLimPointStart gives the other end of the same skip, one phrase later.
double WaveForm::getLimPointEnd(int index) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!limReady.load(std::memory_order_acquire))
        return -2.0;
    return (index >= 0 && static_cast<size_t>(index) < limEnd.size()) ? limEnd[static_cast<size_t>(index)] : -1.0;
}
