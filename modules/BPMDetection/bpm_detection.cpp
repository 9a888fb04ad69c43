// Tempo detector (see bpm_detection.h).
#include "bpm_detection.h"

#include "WaveForm.h"

#include <cmath>

namespace {

constexpr float kDefaultBlockMs = 12.0f;    // a block duration outside (0, 200] ms counts as this
constexpr float kMaxBlockMs = 200.0f;
constexpr double kChoiceEvery = 500.0;      // ms between tempo choices
constexpr double kPeakHold = 100.0;         // ms a band peak waits before it counts
constexpr double kListTimeout = 30000.0;    // ms: a list this old is emptied
constexpr double kPhaseJump = 4000.0;       // ms: a phase list this far ahead moves the beat alone
constexpr int kPhaseMinCount = 15;
constexpr float kAgreeTempo = 0.2f;         // BPM within which lists support each other
constexpr int kSupportMinCount = 4;
constexpr int kWeightAlways = 25;           // a supporter above this count always weighs in
constexpr float kConfidenceCap = 299.0f;
constexpr float kConfidenceShown = 99.0f;
constexpr float kWaveConfidence = 12.0f;
constexpr float kStripesConfidence = 16.0f;
constexpr float kStripesAccuracy = 2.7f;
constexpr float kWaveFeedBelow = 20.0f;
constexpr double kTickLead = 160.0;         // ms the tick runs ahead of the beat
constexpr int kFedWaveLists = 15;           // the sixteenth wave list is never fed

// Confidence decay per choice: above the bound, subtract the step.
struct Decay {
    float above;
    float step;
};
// decayConfidence takes the first row whose bound is exceeded, so the rows must stay in falling
// order. 250 loses 1 per choice, 36 loses 0.32, and a value of 0.12 or less stays as it is.
constexpr Decay kDecay[] = {{200.0f, 1.0f}, {100.0f, 0.5f}, {35.0f, 0.32f}, {0.12f, 0.12f}};

} // namespace

// The band count is held to 1..kMaxBands because the per-band arrays have that fixed size. Each
// band owns two lists: list j receives every block value through process, list nBands + j only the
// peaks that calculateBPM picks out.
bpm_detection::bpm_detection(double samplerate, int bands, int listSize, float minBPM, float maxBPM,
                             float threshold, bool adaptive, bool waveListsEnabled, bool stripesEstimator)
    : sampleRate(samplerate), nBands(bands < 1 ? 1 : (bands > kMaxBands ? kMaxBands : bands)),
      waveListsOn(waveListsEnabled), stripesOn(stripesEstimator) {
    for (int i = 0; i < 2 * nBands; ++i)
        lists.push_back(std::make_unique<bpm_beatlist>(minBPM, maxBPM, listSize, threshold, adaptive));
    for (int i = 0; i < kWaveLists; ++i)
        waveLists.push_back(std::make_unique<bpm_wavelist>(80.0, 190.0, 30.0, 12.0));
    const double upper = 2.0 * minBPM < maxBPM ? 2.0 * minBPM : maxBPM;
    stripes = std::make_unique<bpm_stripes>(samplerate, 80.0, upper, 0.1);
    listScore.assign(lists.size(), 0.0f);
    listTempo.assign(lists.size(), 0.0f);
    reset();
}

bpm_detection::~bpm_detection() = default;

void bpm_detection::reset() {
    for (auto& l : lists) l->reset();
    for (auto& w : waveLists) w->clearEntries();
    stripes->reset();
    for (int j = 0; j < kMaxBands; ++j) {
        fastMean[j] = slowMean[j] = peakHeight[j] = peakTime[j] = 0.0f;
    }
    beatTime = 0;
    lastReportedBeat = 0;
    nextTick = 0;
    lastBlockTime = 0;
    lastChoiceTime = 0;
    tempo.store(0.0f, std::memory_order_relaxed);
    confidence.store(0.0f, std::memory_order_relaxed);
    beatCounter.store(0, std::memory_order_relaxed);
    lastTickTime.store(0.0, std::memory_order_relaxed);
}

// Runs on the feeding thread. Each exchange takes a request and clears it in one step, so two
// values set in between collapse into the latest. Zero can mark an empty slot because setParameter
// refuses values that are not positive.
void bpm_detection::applyPending() {
    if (pendingReset.exchange(false, std::memory_order_acquire))
        reset();
    const double rate = pendingRate.exchange(0.0, std::memory_order_acquire);
    if (rate > 0.0) {
        sampleRate = rate;
        stripes->setSamplerate(rate);
    }
    const float lo = pendingMin.exchange(0.0f, std::memory_order_acquire);
    if (lo > 0.0f)
        for (auto& l : lists) l->setMinBPM(lo);
    const float hi = pendingMax.exchange(0.0f, std::memory_order_acquire);
    if (hi > 0.0f)
        for (auto& l : lists) l->setMaxBPM(hi);
    pendingAny.store(false, std::memory_order_relaxed);
}

void bpm_detection::process(double sample) {
    if (pendingAny.load(std::memory_order_acquire))
        applyPending();
    if (stripesOn.load(std::memory_order_relaxed))
        stripes->process(sample);
}

void bpm_detection::processBlock(const double* samples, int count) {
    if (pendingAny.load(std::memory_order_acquire))
        applyPending();
    if (stripesOn.load(std::memory_order_relaxed))
        stripes->processBlock(samples, count);
}

// One block passes through in a fixed order: band values, peak picking, onset lists, tempo choice
// when due, then beat report, tick and wave lists. The last steps read the tempo and confidence
// that the choice may just have stored.
void bpm_detection::calculateBPM(float* P, double t, const float* B, int n) {
    if (pendingAny.load(std::memory_order_acquire))
        applyPending();
    if (!P || !B || !std::isfinite(t))
        return;
    if (!(t > lastBlockTime))
        reset();   // the source jumped back or restarted
    // After a reset lastBlockTime is 0, so a first block at 5000 ms yields a dt of 5000 and falls
    // back to 12 ms. A gap in the feed longer than 200 ms is treated likewise.
    float dt = static_cast<float>(t - lastBlockTime);
    if (!(dt > 0.0f) || dt > kMaxBlockMs)
        dt = kDefaultBlockMs;
    lastBlockTime = t;

    float v[kMaxBands];
    float bass = 0.0f;
    for (int j = 0; j < 4 && j < n; ++j) bass += B[j];
    v[0] = bass > 0.0f ? bass : 0.0f;
    P[0] = v[0];
    // A NaN or infinity let in here would stay in the running means of its band until the next
    // reset.
    for (int j = 1; j < nBands; ++j) v[j] = std::isfinite(P[j]) ? P[j] : 0.0f;
    if (!std::isfinite(v[0])) v[0] = 0.0f;

    // The factors hold for 12 ms blocks; raising them to dt / 12 gives the same smoothing per unit
    // of time at other block lengths. A 24 ms block has x = 2 and k1 = 0.995 squared, about 0.990.
    const float x = dt / 12.0f;
    if (x != factorsFor) {
        factorsFor = x;
        k1 = std::pow(0.995f, x);
        k2 = std::pow(0.999f, x);
        kMean = std::pow(0.996f, x);
        kEnv = std::pow(0.9f, x);
        kDecayF = std::pow(0.999f, x);
    }
    for (int j = 0; j < nBands; ++j) {
        fastMean[j] = v[j] * (1.0f - k1) + fastMean[j] * k1;
        slowMean[j] = fastMean[j] * (1.0f - k2) + slowMean[j] * k2;
        // Each higher value replaces the pending peak and restarts the wait, so only a value not
        // exceeded for more than 100 ms is judged.
        if (v[j] > peakHeight[j]) {
            peakHeight[j] = v[j];
            peakTime[j] = static_cast<float>(t);
        } else if (t - peakTime[j] > kPeakHold) {
            // With a fast mean of 2 and a slow mean of 1 a peak must exceed 1.1. An accepted peak
            // of 2 then lifts the slow mean to 1.2, which raises the bar for the next one.
            if (peakHeight[j] > 0.1f * fastMean[j] + 0.9f * slowMean[j]) {
                slowMean[j] = 0.8f * slowMean[j] + 0.2f * peakHeight[j];
                lists[static_cast<size_t>(nBands + j)]->addBeat(peakTime[j], false, peakHeight[j]);
            }
            peakHeight[j] = 0.0f;
        }
    }
    for (int j = 0; j < nBands; ++j)
        lists[static_cast<size_t>(j)]->process(v[j], t, dt, kMean, kEnv, kDecayF);

    if (t - lastChoiceTime > kChoiceEvery) {
        calculateList(t);
        lastChoiceTime = t;
        if (waveListsOn.load(std::memory_order_relaxed)) {
            // The lowest positive score wins, since a wave list's score grows with the mismatch it
            // found. Zero or less counts as no result.
            int best = -1;
            for (int i = 0; i < kWaveLists; ++i) {
                const int s = waveLists[static_cast<size_t>(i)]->getScore();
                if (s > 0 && (best < 0 || s < waveLists[static_cast<size_t>(best)]->getScore()))
                    best = i;
            }
            // The 12 stored here drops to 11.88 at the next choice, so a beat list score of 12 is
            // then enough to take over.
            if (best >= 0 && confidence.load(std::memory_order_relaxed) <= kWaveConfidence &&
                waveLists[static_cast<size_t>(best)]->getBPM() > 0.0f) {
                tempo.store(waveLists[static_cast<size_t>(best)]->getBPM(), std::memory_order_relaxed);
                confidence.store(kWaveConfidence, std::memory_order_relaxed);
            }
        }
        // Comes after the wave lists, so an accurate stripes result replaces theirs within the
        // same choice. The 16 it stores then keeps them out until decay brings the confidence to
        // 12 or less, 34 choices if nothing renews it.
        if (stripesOn.load(std::memory_order_relaxed) && confidence.load(std::memory_order_relaxed) <= kStripesConfidence &&
            stripes->getAccuracy() >= kStripesAccuracy) {
            const float st = stripes->getBPM();
            tempo.store(st, std::memory_order_relaxed);
            confidence.store(kStripesConfidence, std::memory_order_relaxed);
            if (WaveForm* wf = getWaveForm())
                wf->setBPM(st, kStripesConfidence);
        }
    }

    const float tp = tempo.load(std::memory_order_relaxed);
    if (tp > 0.0f) {
        if (beatTime != lastReportedBeat) {
            if (WaveForm* wf = getWaveForm()) {
                const double frame = beatTime * sampleRate / 1000.0;
                if (frame >= 0.0 && frame < 4294967295.0)
                    wf->addBeat(static_cast<unsigned>(frame), beatStrength, tp,
                                confidence.load(std::memory_order_relaxed), false, false);
            }
            lastReportedBeat = beatTime;
        }
        // Predicts the next tick from the phase beat. At 120 BPM with beatTime 1000 and t 2300,
        // next starts at 1840 and is stepped by 500 to 2840, 160 ms before the beat at 3000. The
        // loop leaves at least half a period until the next tick, so a moved phase can't cause two
        // in quick succession.
        if (t > nextTick) {
            const double period = 60000.0 / tp;
            double next = std::trunc((t - beatTime) / period) * period + beatTime - kTickLead;
            while (t + period / 2 > next) next += period;
            nextTick = next;
            beatCounter.store(beatCounter.load(std::memory_order_relaxed) % 4 + 1, std::memory_order_relaxed);
            lastTickTime.store(t, std::memory_order_relaxed);
        }
    }

    if (waveListsOn.load(std::memory_order_relaxed) && confidence.load(std::memory_order_relaxed) < kWaveFeedBelow &&
        n >= 16)
        for (int j = 0; j < kFedWaveLists; ++j) waveLists[static_cast<size_t>(j)]->AddSample(t, B[j]);
}

// Each list with a tempo inside its limits is a candidate. Lists within 0.2 BPM add half their
// onset count to its score, and strong ones also pull its tempo: 10 onsets at 120.0 supported by
// 12 at 120.1 score 16 and average about 120.05. The best score sets the tempo, while the beat
// phase may come from another list.
void bpm_detection::calculateList(double t) {
    const int count = static_cast<int>(lists.size());
    int bestScore = 0, bestList = 0;
    int phaseScore = 0, phaseList = 0;
    float phaseLevel = 0.5f * lists[0]->getLevel();
    for (int i = 0; i < count; ++i) {
        bpm_beatlist& li = *lists[static_cast<size_t>(i)];
        li.calculate();
        listScore[static_cast<size_t>(i)] = 0.0f;
        listTempo[static_cast<size_t>(i)] = 0.0f;
        const float ti = li.getBPM();
        if (!(ti > li.getMinBPM() && ti < li.getMaxBPM()))
            continue;
        const int ci = li.getNrOfBeats();
        float score = static_cast<float>(ci);
        double wsum = static_cast<double>(ci) * ti;
        double weight = ci;
        for (int j = 0; j < count; ++j) {
            if (j == i)
                continue;
            const bpm_beatlist& lj = *lists[static_cast<size_t>(j)];
            const int cj = lj.getNrOfBeats();
            if (std::fabs(lj.getBPM() - ti) < kAgreeTempo && cj >= kSupportMinCount) {
                score += 0.5f * cj;
                // A shorter list that merely agrees raises the score but not the tempo: 6 onsets
                // beside 10 add 3 points and leave the average alone.
                if (cj > kWeightAlways || cj >= ci) {
                    wsum += static_cast<double>(cj) * lj.getBPM();
                    weight += cj;
                }
            }
        }
        // A list whose onsets were just cleared keeps its tempo with a count of 0.
        listTempo[static_cast<size_t>(i)] = weight > 0.0 ? static_cast<float>(wsum / weight) : ti;
        listScore[static_cast<size_t>(i)] = score;
        if (score > bestScore) {
            bestScore = static_cast<int>(score);
            bestList = i;
        }
        // Up to 24 points the higher score wins the phase; once a list with 25 or more holds it,
        // only a list that also has 25 and a higher mean onset level can take it over.
        if ((phaseScore <= 24 && score > phaseScore) || (score >= 25 && li.getLevel() > phaseLevel)) {
            phaseScore = static_cast<int>(score);
            phaseLevel = li.getLevel();
            phaseList = i;
        }
    }
    // Done after the scoring, so a stale list still counts in this choice and loses its onset
    // count only afterwards. An unfilled list has a newest time of 0 and is skipped.
    for (auto& l : lists) {
        const double newest = l->getNewestOnset();
        if (newest > 0.0 && newest < t - kListTimeout)
            l->clearOnsets();
    }
    // Decay comes before the comparison, so a steady list renews its own result: a score of 30
    // faces 29.88, wins, and refreshes the beat time too.
    float c = decayConfidence(confidence.load(std::memory_order_relaxed));
    const bpm_beatlist& phase = *lists[static_cast<size_t>(phaseList)];
    if (bestScore > c) {
        tempo.store(listTempo[static_cast<size_t>(bestList)], std::memory_order_relaxed);
        beatTime = phase.getBeatTime();
        beatStrength = static_cast<float>(phase.getNrOfBeats());
        c = static_cast<float>(bestScore);
    } else if (phase.getBeatTime() > beatTime + kPhaseJump && phase.getNrOfBeats() >= kPhaseMinCount) {
        // The tempo stays; only the beat follows a phase list of 15 or more onsets that has run
        // over 4 s ahead, although the score was too low to win.
        beatTime = phase.getBeatTime();
        beatStrength = static_cast<float>(phase.getNrOfBeats());
    }
    if (c > kConfidenceCap)
        c = kConfidenceCap;
    confidence.store(c, std::memory_order_relaxed);
}

float bpm_detection::decayConfidence(float c) {
    for (const Decay& d : kDecay)
        if (c > d.above)
            return c - d.step;
    return c;
}

double bpm_detection::getParameter(int id, int index) {
    switch (id) {
    case 0:
        if (index < 1) return tempo.load(std::memory_order_relaxed);
        if (index <= static_cast<int>(lists.size())) return lists[static_cast<size_t>(index - 1)]->getBPM();
        return 0.0;
    case 1:
        if (index < 1) {
            const float c = confidence.load(std::memory_order_relaxed);
            return c > kConfidenceShown ? kConfidenceShown : c;
        }
        if (index <= static_cast<int>(lists.size())) return lists[static_cast<size_t>(index - 1)]->getNrOfBeats();
        return 0.0;
    case 2: return beatCounter.load(std::memory_order_relaxed);
    case 3: return lastTickTime.load(std::memory_order_relaxed);
    case 5: return stripesOn.load(std::memory_order_relaxed) ? 1.0 : 0.0;
    case 6: return waveListsOn.load(std::memory_order_relaxed) ? 1.0 : 0.0;
    default: return 0.0;
    }
}

// Parameters may come from the deck's thread while the analyser feeds the
// detector: changes of the lists, the rate and the reset are handed over
// through atomics and applied by the feeding thread before its next sample.
void bpm_detection::setParameter(int id, double value) {
    switch (id) {
    case 4:
        // Zeroed at once so that readers see the reset even before a further sample or block
        // arrives to apply it.
        tempo.store(0.0f, std::memory_order_relaxed);
        confidence.store(0.0f, std::memory_order_relaxed);
        pendingReset.store(true, std::memory_order_release);
        break;
    case 5: stripesOn.store(value > 0.5, std::memory_order_relaxed); return;
    case 6: waveListsOn.store(value > 0.5, std::memory_order_relaxed); return;
    case 7:
        if (!(value > 0.0) || !std::isfinite(value)) return;
        pendingMin.store(static_cast<float>(value), std::memory_order_release);
        break;
    case 8:
        if (!(value > 0.0) || !std::isfinite(value)) return;
        pendingMax.store(static_cast<float>(value), std::memory_order_release);
        break;
    case 9:
        if (!(value > 0.0) || !std::isfinite(value)) return;
        pendingRate.store(value, std::memory_order_release);
        break;
    default: return;
    }
    // Stored last: the release pairs with the acquire on the feeding thread, so whoever sees this
    // flag also sees the value written before it.
    pendingAny.store(true, std::memory_order_release);
}
