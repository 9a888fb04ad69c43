// Timecode decoder: peak detection, pitch, direction, symbols, the per-type
// code searches and the acceptance of decoded times.
#include "FinalScratch.h"

#include "PlatformIndependent.h"
#include "filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Per type: ms per null pass, samples per null pass at 44.1 kHz, record
// length in ms (side B or the only side; side A of two-sided types), time offset in ms.
struct tTypeConstants {
    double msPerNullPass;
    double samplesPerNullPass;
    int maxLengthMs;
    int maxLengthSideA;
    double offsetMs;
};
const tTypeConstants kTypeConstants[kTimecodeTypes] = {
    {0.4166666666666667, 18.375, 885000, 885000, 20000},
    {0.47619047619047616, 21.0, 710000, 710000, 0},
    {0.5, 22.05, 883000, 600000, 3900},
    {0.4166666666666667, 18.375, 999999, 999999, 0},
    {0.38461538461538464, 16.96153846153846, 999999, 999999, 0},
    {0.4231292517006803, 17.143875, 999999, 999999, 0},
    {0.25, 11.025, 948000, 703200, 3900},
    {0.5, 22.05, 883000, 600000, 3900},   // 7 decodes as 2
};

constexpr int kSync[4] = {2, -2, 2, -1};   // frame sync of types 0 and 4, in symbols
constexpr int kHistSerato = 82;            // history entries type 2 uses

// Parity of a count of one-bits: the count modulo 2.
int parity(int count) { return count & 1; }

} // namespace

void FinalScratch::Detector::clear() {
    std::memset(value, 0, sizeof value);
    std::memset(time, 0, sizeof time);
    write[0] = write[1] = 0;
    committed[0] = committed[1] = 0;
    before[0] = before[1] = 0;
    threshold = 500;
    thresholdValue = float(threshold);
    minimum = maximum = 0;
    count = 0;
    level = 0;
    newPeak = false;
}

FinalScratch::FinalScratch(double rate)
    : lowPass(std::make_unique<filter>(rate > 4000 ? rate : 44100.0, FILTER_LOWPASS)),
      highPass(std::make_unique<filter>(rate > 4000 ? rate : 44100.0, FILTER_HIGHPASS)),
      rawPeaks(std::make_unique<Detector>()), peaks(std::make_unique<Detector>()) {
    if (!(rate > 4000) || !std::isfinite(rate)) rate = 44100.0;
    sampleRate = rate;
    rateRatio = rate / 44100.0;
    msPerSample = 1000.0 / rate;
    lowPass->setFrequency(7500.0f);
    lowPass->setBandwidth(2.0f);
    lowPass->setGain(-1.0f);
    highPass->setFrequency(130.0f);
    highPass->setBandwidth(2.0f);
    highPass->setGain(-1.0f);
    rawPeaks->clear();
    peaks->clear();
}

FinalScratch::~FinalScratch() { setRecord(false); }

void FinalScratch::setSampleRate(double rate) {
    if (!(rate > 4000) || !std::isfinite(rate)) return;
    sampleRate = rate;
    rateRatio = rate / 44100.0;
    msPerSample = 1000.0 / rate;
}

double FinalScratch::nullPassSamples44() const { return kTypeConstants[type].samplesPerNullPass; }
double FinalScratch::getNullPassTimeSamples() { return nullPassSamples44() * rateRatio; }
double FinalScratch::getNullPassTime() const { return kTypeConstants[type].msPerNullPass; }

int FinalScratch::getMaxLengthMs() {
    const tTypeConstants& k = kTypeConstants[type];
    return sideCounter < 0 ? k.maxLengthSideA : k.maxLengthMs;
}

double FinalScratch::getTime() {
    const int t = type;
    double T = time;
    if ((t == VC_SERATO || t == VC_TRAKTOR) && T >= kSideB) T -= kSideB;
    const double p = peakCount;
    const double ms = t == VC_MV ? T / 44.1 + p * 0.4231292517006803 : T / 48.0 + p * getNullPassTime();
    return ms * speedMultiplier - timeOffset - kTypeConstants[t].offsetMs;
}

void FinalScratch::setParameter(int id, double value) {
    if (std::isnan(value)) return;
    switch (id) {
    case 11: spanMs = value; break;
    case 14: mode = value < 0.5 ? 0 : value < 1.5 ? 1 : 2; break;
    case 16: speedMultiplier = value; break;
    case 17: timeOffset = value; break;
    case 18: clearRequest = true; break;
    case 19: inputGain = float(value); break;
    case 20: {
        int t = value >= 0 && value < kTimecodeTypes ? int(value) : 0;
        tableType = t;
        type = t == VC_SERATO_CD ? VC_SERATO : t;
        break;
    }
    case 21: minThreshold = saturatingInt(value); break;
    case 22: maxThreshold = saturatingInt(value); break;
    case 23:
        captureCount = 0;
        capturing = true;
        break;
    case 24: filtering = value > 0.5; break;
    case 25: pauseAfterGood = value > 0.5; break;
    case 27: pitchMethod = saturatingInt(value); break;
    default: break;
    }
}

double FinalScratch::getParameter(int id, int index) {
    switch (id) {
    case 0: return pitch;
    case 1: return getTime();
    case 2: return direction > 0 ? 1.0 : -1.0;
    case 3: return codeA;
    case 4: return codeB;
    case 5: return codeSample;
    case 6: return sampleCounter;
    case 7: return peakCount;
    case 8: return averageLevel >= minThreshold ? rawPeaks->level : 0.0;
    case 9: return isNewPitch() ? 1.0 : 0.0;
    case 10: return isNewTime() ? 1.0 : 0.0;
    case 11: return spanMs;
    case 12: return goodTimes;
    case 13: return averageLevel;
    case 14: return mode;
    case 15: return decodes;
    case 16: return speedMultiplier;
    case 17: return 0.0;   // write-only: getTime subtracts the stored offset
    case 19: return inputGain;
    case 20: return type;
    case 21: return minThreshold;
    case 22: return maxThreshold;
    case 23: return index >= 0 && index < kCapture ? capture[index] : 0.0;
    case 25: return pauseAfterGood ? 1.0 : 0.0;
    case 28:
        return getVinylTime() > getMaxLengthMs() &&
                       sampleCounter - lastPeakSample < 10.0 * getNullPassTimeSamples()
                   ? 1.0
                   : 0.0;
    default: return 0.0;
    }
}

float FinalScratch::peaksGetValue(int detector, int channel, int offset) const {
    const Detector& d = detector == 0 ? *rawPeaks : *peaks;
    return val(d, channel & 1, -offset);
}
FinalScratch::tSampleTime FinalScratch::peaksGetTime(int detector, int channel, int offset) const {
    const Detector& d = detector == 0 ? *rawPeaks : *peaks;
    return tim(d, channel & 1, -offset);
}

std::string FinalScratch::recordPath() { return getUserSupportFolder() + "vinylcontrol/ts_code"; }

bool FinalScratch::setRecord(bool on) {
    recording = false;
    if (record) {
        std::fclose(record);
        record = nullptr;
    }
    if (!on) return true;
    const std::string folder = getUserSupportFolder();
    makeDirectory(folder);
    makeDirectory(folder + "vinylcontrol");
    record = fileOpen(recordPath(), "wb");
    if (!record) return false;
    std::setvbuf(record, recordBuffer, _IOFBF, sizeof recordBuffer);   // no allocation on the audio thread
    recordColumn = 0;
    recording = true;
    return true;
}

// ---------------------------------------------------------------------------
// Per sample
// ---------------------------------------------------------------------------

void FinalScratch::calculate(float left, float right) { calculate(&left, &right, 1, nullptr, nullptr); }

void FinalScratch::calculate(const float* left, const float* right, int n) {
    calculate(left, right, n, nullptr, nullptr);
}

// The parameters come from the main thread; a block reads them once, so a
// change takes effect at the next block.
void FinalScratch::calculate(const float* left, const float* right, int n, void (*afterEach)(void*), void* context) {
    if (clearRequest && clearRequest.exchange(false)) {
        rawPeaks->clear();
        peaks->clear();
        std::memset(sym, 0, sizeof sym);
        peakCount = 0;
        time = 0.0;
    }
    BlockSettings s;
    s.gain = inputGain;
    s.filtering = filtering;
    s.type = type;
    s.pause = pauseAfterGood && s.type != VC_SERATO;
    s.pitchMethod = pitchMethod;
    // The right channel's high-pass may run together with the left's when
    // nothing between them can flip the polarity (only type 2 counts it on
    // the left, and a new type may find the counter past its limit) or skip
    // the right channel (the pause after a good time).
    s.stereoHighPass = s.filtering && s.type != VC_SERATO && s.type == blockType && !s.pause;
    blockType = s.type;
    if (afterEach) {
        for (int i = 0; i < n; ++i) {
            pair(left[i], right[i], s);
            afterEach(context);
        }
    } else {
        for (int i = 0; i < n; ++i) pair(left[i], right[i], s);
    }
}

[[gnu::cold]] void FinalScratch::captureSample(float left, float right) {
    const int n = captureCount;
    if (n + 2 > kCapture - 1) {
        capturing = false;
    } else {
        capture[n] = int16_t(std::clamp(int(left), -32768, 32767));
        capture[n + 1] = int16_t(std::clamp(int(right), -32768, 32767));
        captureCount = n + 2;
    }
}

// One sample pair; false when the pause after a good time stopped it.
[[gnu::always_inline]] inline bool FinalScratch::pair(float left, float right, const BlockSettings& s) {
    if (s.gain != 1.0f) {
        left *= s.gain;
        right *= s.gain;
    }
    if (capturing) captureSample(left, right);
    ++sampleCounter;
    if (s.filtering) lowPass->process(&left, &right);
    float l = inverted ? -left : left;
    float hl = l, hr = 0.0f;
    if (s.stereoHighPass) {
        hr = inverted ? -right : right;
        highPass->processChannels(&hl, &hr);
    } else if (s.filtering) {
        highPass->processChannel(0, &hl);
    }
    if (!channel<0>(l, hl, s)) return false;
    // Type 2 may have flipped the polarity after the left channel.
    const float r = inverted ? -right : right;
    if (!s.stereoHighPass) {
        hr = r;
        if (s.filtering) highPass->processChannel(1, &hr);
    }
    return channel<1>(r, hr, s);
}

// One channel's value v (and its high-passed value) through the detectors,
// the direction, pitch, symbols and search.
template <int c>
[[gnu::always_inline]] inline bool FinalScratch::channel(float v, float filtered, const BlockSettings& s) {
    Detector& raw = *rawPeaks;
    Detector& pk = *peaks;
    feed<true>(raw, c, v);
    if (s.filtering) {
        feed<false>(pk, c, filtered);
    } else if (raw.newPeak) {
        std::memcpy(pk.value[c], raw.value[c], sizeof pk.value[c]);
        std::memcpy(pk.time[c], raw.time[c], sizeof pk.time[c]);
        pk.write[c] = raw.write[c];
        pk.committed[c] = raw.committed[c];
        pk.before[c] = raw.before[c];
        pk.newPeak = true;
    }
    if (pk.newPeak) {
        pk.newPeak = false;
        lastPeakSample = sampleCounter;
        if (s.pause) ++sinceGood;
        if (c == 1) directionAndCount();
        if (s.pitchMethod == 2) pitchMethod2(c);
        else if (c == 0) pitchMethod01(s.pitchMethod == 1);
    }
    if (raw.newPeak) {
        raw.newPeak = false;
        if (s.pause && sinceGood < 128) return false;
        levelsAndSymbols(c);
        if (c == 1) searchAndAccept();
    }
    polarityCheck(s.type);
    return true;
}

template <bool raw>
[[gnu::always_inline]] inline void FinalScratch::feed(Detector& d, int c, float x) {
    ++d.count;
    if (x > d.maximum) d.maximum = x;
    else if (x < d.minimum) d.minimum = x;
    if (d.count > 2880) [[unlikely]] {
        const float gain = inputGain != 0.0f ? float(inputGain) : 1.0f;
        d.level = (d.maximum - d.minimum) / gain;
        if (raw) averageLevel = int((averageLevel + d.level) * 0.5);
        d.minimum = d.maximum = 0;
        d.count = 0;
        d.threshold = std::clamp(int(d.level * gain * 0.12f), int(minThreshold), std::max(int(minThreshold), int(maxThreshold)));
        d.thresholdValue = float(d.threshold);
    }
    const int w = d.write[c];
    float& forming = d.value[c][w];
    const float before = d.before[c];   // the peak at w - 1
    if ((x > before && x > forming) || (x < before && x < forming)) {
        forming = x;
        d.time[c][w] = sampleCounter;
    }
    const float threshold = d.thresholdValue;
    const bool commit = forming > before ? x < forming - threshold : forming < before && x > forming + threshold;
    if (commit) {
        const int next = w + 1 >= kRingLength ? 0 : w + 1;
        d.write[c] = next;
        d.before[c] = forming;
        d.value[c][next] = x;
        d.time[c][next] = sampleCounter;
        if (d.committed[c] < kRing) ++d.committed[c];
        d.newPeak = true;
    }
}

// ---------------------------------------------------------------------------
// Direction, null passes and pitch
// ---------------------------------------------------------------------------

void FinalScratch::directionAndCount() {
    const Detector& d = *peaks;
    if (d.committed[0] >= 18 && d.committed[1] >= 18) {
        // For every right maximum 16 to 2 back, the oldest left peak of the
        // last 15 (offsets 15 to 2) that comes after it. Peak times grow
        // with newness on both rings, so that left peak only moves newer as
        // the right peaks do: one sweep finds them all.
        int s = 0;
        int lb = 15;
        for (int rb = 16; rb >= 2; --rb) {
            if (!isMax(d, 1, rb)) continue;
            const tSampleTime tr = tim(d, 1, rb);
            while (lb >= 2 && !(tim(d, 0, lb) > tr)) --lb;
            if (lb < 2) break;   // none after this right peak, nor after newer ones
            s += isMax(d, 0, lb) ? 1 : -1;
        }
        if (s > 3) direction = 1;
        else if (s < -3) direction = -1;
    }
    // Step sign from the newest two peaks of each channel.
    const float r1 = val(d, 1, 1), r2 = val(d, 1, 2), l1 = val(d, 0, 1), l2 = val(d, 0, 2);
    const int sign = r1 > r2 ? (l1 >= l2 ? -1 : 1) : (l1 <= l2 ? -1 : 1);
    if (sign < 0 && lastSign[0] < 0) peakCount = peakCount - 1;
    else if (sign > 0 && lastSign[0] > 0 && lastSign[1] > 0) peakCount = peakCount + 1;
    else peakCount = peakCount + direction;
    lastSign[1] = lastSign[0];
    lastSign[0] = sign;
}

void FinalScratch::pitchMethod2(int c) {
    const Detector& d = *peaks;
    const int oldest = std::min(d.committed[c], kRingLength - 1);
    const double N = getNullPassTimeSamples();
    const int dir = direction;
    const double limit = spanMs / msPerSample;
    for (int pol = 0; pol < 2; ++pol) {
        const int k = pol == 0 ? -1 : 1;
        const float h = k * (k < 0 ? lowerMid : upperMid) * 0.5f;
        int nb = 1;
        for (int b = 1; b <= 7 && b <= oldest; ++b)
            if (val(d, c, b) * k > h) {
                nb = b;
                break;
            }
        const tSampleTime tn = tim(d, c, nb);
        int mb = -1;
        for (int b = nb + 2, i = idx(d, c, nb + 2); b <= oldest; b += 2) {
            if (tn - d.time[c][i] > limit) {
                mb = b;
                break;
            }
            i -= 2;
            if (i < 0) i += kRingLength;
        }
        if (mb < 0) continue;
        const double e0 = (mb - nb) * N / (double(tn - tim(d, c, mb)) * dir) - 1.0;
        // Extensions: |est - e0| < tol compared as |p N - (e0 + 1) y| < tol |y|
        // with y = span * direction, so the loop divides nothing. As the
        // direction is +1 or -1, (e0 + 1) y is exactly ((e0 + 1) direction)
        // span and |y| is span.
        const double target = (e0 + 1.0) * dir;
        const float kf = float(k);
        const float* value = d.value[c];
        const tSampleTime* when = d.time[c];
        int kept = -1;
        tSampleTime keptSpan = 0;
        int b = mb + 2;
        int i = idx(d, c, b);   // ring index of b; runs down by 2 and wraps once at most
        double p = double(b - nb);   // whole numbers, exact as doubles
        // One entry: false when the extension stops there.
        auto extend = [&](int at, double pb, int bb) {
            if (!(value[at] * kf > h)) return true;
            const tSampleTime span = tn - when[at];
            if (span <= 0) return false;
            const double y = double(span);
            const double diff = std::fabs(pb * N - target * y);
            if (diff < 0.005 * y) {
                kept = bb;
                keptSpan = span;
            }
            return diff < 0.004 * y;
        };
        typedef double D2 __attribute__((vector_size(16)));
        typedef int64_t M2 __attribute__((vector_size(16)));
        const D2 n2 = {N, N}, target2 = {target, target}, narrow = {0.004, 0.004};
        const M2 noSign = {INT64_MAX, INT64_MAX};
        while (b <= oldest) {
            // The entries down to the ring's start, then the wrap.
            const int last = std::min(oldest, b + 2 * (i >> 1));
            // Two entries at a time (b at ring index i, b + 2 at i - 2): the
            // same operations on both lanes, then the usual steps when an
            // entry is not simply kept.
            for (; b + 2 <= last; b += 4, i -= 4, p += 4.0) {
                const tSampleTime span0 = tn - when[i], span1 = tn - when[i - 2];
                const D2 y = {double(span0), double(span1)};
                const D2 pb = {p, p + 2.0};
                const D2 diff = D2(M2(pb * n2 - target2 * y) & noSign);
                const M2 inNarrow = diff < narrow * y;
                if (value[i] * kf > h && value[i - 2] * kf > h && span0 > 0 && span1 > 0 && inNarrow[0] &&
                    inNarrow[1]) {
                    kept = b + 2;   // within 0.004, so within 0.005 too
                    keptSpan = span1;
                    continue;
                }
                if (!extend(i, p, b) || !extend(i - 2, p + 2.0, b + 2)) goto done;
            }
            if (b <= last) {
                if (!extend(i, p, b)) goto done;
                b += 2;
                i -= 2;
                p += 2.0;
            }
            i += kRingLength;
        }
    done:
        candidate[c][pol] = kept < 0 ? e0 : (kept - nb) * N / (double(keptSpan) * dir) - 1.0;
    }
    // The closest pair of the four candidates, or all four.
    const double* cand = &candidate[0][0];
    double best = 1e300, a = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (std::fabs(cand[i] - cand[j]) < best) {
                best = std::fabs(cand[i] - cand[j]);
                a = (cand[i] + cand[j]) / 2 + 1;
            }
    const double b = (cand[0] + cand[1] + cand[2] + cand[3]) / 4 + 1;
    const double prev = pitch;
    pitch = (std::fabs(a - prev) <= std::fabs(b - prev) ? a : b) * speedMultiplier;
    newPitch = true;
}

void FinalScratch::pitchMethod01(bool extend) {
    const Detector& d = *peaks;
    if (d.committed[0] < kRingLength || d.committed[1] < kRingLength) return;
    const double N = getNullPassTimeSamples();
    const int dir = direction;
    const double limit = spanMs / msPerSample;
    const tSampleTime T = tim(d, 0, 1);
    auto estimate = [&](int c, int n) {
        const tSampleTime span = tim(d, c, 1) - tim(d, c, n + 1);
        return span > 0 ? n * N / (double(span) * dir) - 1.0 : 0.0;
    };
    int dd = 5;
    for (int n = kRingLength - 3; n >= 4; --n) {
        if (T - tim(d, 0, n + 1) > limit) dd = n;
        else break;
    }
    if (extend)
        while (dd < kRingLength - 2 && std::fabs(estimate(0, dd + 1) - estimate(0, dd)) < 0.004) ++dd;
    const double eL = estimate(0, dd), eR = estimate(1, dd);
    if (std::fabs(eL - eR) < 1) {
        pitch = ((eL + eR) / 2 + 1) * speedMultiplier;
        newPitch = true;
    }
}

// ---------------------------------------------------------------------------
// Levels and symbols
// ---------------------------------------------------------------------------

void FinalScratch::levelsAndSymbols(int c) {
    const Detector& d = *rawPeaks;
    if (d.committed[c] < 22) return;
    const int t = type;
    const bool rowType = t == VC_FINALSCRATCH || t == VC_VIRTUALDJ || t == VC_VELLMIX;
    // The ring from kRow + 1 back to 1 back, oldest first, unwrapped (the
    // types without symbol rows need only the 21 newest).
    float v[kRow + 1];
    const int length = rowType ? kRow + 1 : 21;
    const int first = idx(d, c, length);
    const int head = std::min(length, kRingLength - first);
    std::memcpy(v, d.value[c] + first, sizeof(float) * size_t(head));
    std::memcpy(v + head, d.value[c], sizeof(float) * size_t(length - head));
    const float* newest = v + length - 1;   // newest[-k] is the peak k + 1 back
    float mxHi = -80000, mxLo = 80000, mnHi = -80000, mnLo = 80000;
    for (int b = 1; b <= 20; ++b) {
        const float x = newest[1 - b];
        if (x > newest[-b]) {
            mxHi = std::max(mxHi, x);
            mxLo = std::min(mxLo, x);
        } else {
            mnHi = std::max(mnHi, x);
            mnLo = std::min(mnLo, x);
        }
    }
    maxHigh = mxHi, maxLow = mxLo, minHigh = mnHi, minLow = mnLo;
    upperMid = (mxLo + mxHi) / 2;
    lowerMid = (mnLo + mnHi) / 2;
    auto classify = [&](int b) {
        const float x = newest[1 - b];
        if (x > newest[-b]) return x > upperMid ? 2 : 1;
        return x < lowerMid ? -2 : -1;
    };
    if (rowType) {
        float up = upperMid, low = lowerMid;
        if (t == VC_VELLMIX) {
            // When every maximum (or minimum) of the window carries the same
            // bit, their spread is only noise and their mid would split one
            // level at random. The carrier is symmetric: the other
            // polarity's mid, mirrored, tells high from low instead.
            const float spreadMax = mxHi - mxLo, spreadMin = mnHi - mnLo;
            if (spreadMax < 0.5f * spreadMin) up = -low;
            else if (spreadMin < 0.5f * spreadMax) low = -up;
        }
        // Four symbols at a time: a maximum (above the peak before it) is
        // 2 above up, else 1; a minimum -2 below low, else -1.
        typedef float F4 __attribute__((vector_size(16)));
        typedef int32_t I4 __attribute__((vector_size(16)));
        static_assert(kRow % 4 == 0 && sizeof(int) == sizeof(int32_t));
        const F4 upper = {up, up, up, up}, lower = {low, low, low, low};
        for (int i = 0; i < kRow; i += 4) {
            F4 before, x;
            std::memcpy(&before, v + i, sizeof before);
            std::memcpy(&x, v + i + 1, sizeof x);
            const I4 isMax = x > before;   // lanes -1 (true) or 0
            const I4 symbol = (isMax & (1 - (x > upper))) | (~isMax & (-1 + (x < lower)));
            std::memcpy(sym[c] + i, &symbol, sizeof symbol);
        }
        // No symbols before the first committed peak.
        const int n = std::min(kRow, d.committed[c] - 1);
        for (int i = 0; i < kRow - n; ++i) sym[c][i] = 0;
        return;
    }
    if (t != VC_SERATO && t != VC_MV && t != VC_TRAKTOR) return;
    int bit;
    if (t == VC_SERATO) {
        const float spreadMax = mxHi - mxLo, spreadMin = mnHi - mnLo;
        if (spreadMax > 1.5f * spreadMin) ++polarityCounter;
        else if (spreadMin > 1.5f * spreadMax) --polarityCounter;
        if (isMax(d, c, 10)) return;
        bit = classify(10) == -2 ? 1 : 0;
    } else {
        bit = std::abs(classify(10)) == 2 ? 1 : 0;
    }
    const int used = t == VC_SERATO ? kHistSerato : kHistory;
    std::memmove(hist, hist + 1, sizeof(int) * size_t(used - 1));
    const bool same = hist[used - 2] == bit;
    hist[used - 1] = bit;
    if (recording && record && c == 0 && same) {
        const int perLine = t == VC_SERATO ? 29 : 46;
        if (recordColumn == 0 && t == VC_SERATO) std::fprintf(record, " %lld \n", static_cast<long long>(sampleCounter));
        std::fprintf(record, "%i", bit);
        if (++recordColumn >= perLine) {
            std::fputc('\n', record);
            recordColumn = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

// Row index of the right (c = 1) or left peak that comes first after time t
// (after) or last before it; -1 when the row holds none.
int FinalScratch::rowOfTime(int c, tSampleTime t, bool after) const {
    const Detector& d = *rawPeaks;
    const int n = std::min(kRow, d.committed[c] - 1);
    if (after) {
        for (int b = n; b >= 1; --b)
            if (tim(d, c, b) > t) return kRow - b;
    } else {
        for (int b = 1; b <= n; ++b)
            if (tim(d, c, b) < t) return kRow - b;
    }
    return -1;
}

// True when the row holds the frame sync (2, -2, 2, -1), its signs times
// `sign`, at at, at + step, at + 2 step, at + 3 step (all inside the row).
static bool syncAt(const int* row, int at, int step, int sign) {
    for (int i = 0; i < 4; ++i) {
        const int p = at + i * step;
        if (p < 0 || p >= FinalScratch::kRow || row[p] != sign * kSync[i]) return false;
    }
    return true;
}

int FinalScratch::searchTimeCodeFS() {
    // Syncs on the right row; the left word starts half a null pass before
    // the right frame on the record.
    const int* S = sym[1];
    const int* O = sym[0];
    for (int xb = 20; xb <= kRow - 1; ++xb) {
        const int x = kRow - xb;
        if (x < 0) break;
        for (int backward = 0; backward < 2; ++backward) {
            // Forward frames run up the row from x, backward frames down from x + 19.
            const int start = backward ? x + 19 : x;
            const int step = backward ? -1 : 1;
            if (syncAt(S, start, step, -1) && syncAt(S, start + 16 * step, step, -1)) {
                ++polarityCounter;
                continue;
            }
            if (!syncAt(S, start, step, 1) || !syncAt(S, start + 16 * step, step, 1)) continue;
            --polarityCounter;
            const int refBackHere = kRow - start;
            const tSampleTime tRef = tim(*rawPeaks, 1, refBackHere);
            const int o = rowOfTime(0, tRef, backward);
            if (o < 0 || o + 15 * step < 0 || o + 15 * step >= kRow) continue;
            int a = 0, b = 0;
            for (int i = 0; i < 16; ++i) {
                a |= (std::abs(O[o + i * step]) == 2) << (15 - i);   // the left word
                b |= (std::abs(S[start + i * step]) == 2) << (15 - i);   // the right word, with its syncs
            }
            codeA = a;
            codeB = b;
            codeSample = tRef;
            refChannel = 1;
            refBack = refBackHere;
            return kRingLength - refBackHere;
        }
    }
    return 0;
}

// Type 4: frames of 16 null passes. The left row carries e(0..15) with the
// sync in e(0..3), the right row d(0..15) with the sync in d(9..12); the
// 19-bit code word is the frame number, guarded by four parity bits.
int FinalScratch::searchTimeCodeVLX() {
    const int* L = sym[0];
    const int* R = sym[1];
    int e[16], d[16];
    // Forward frames run up both rows from x. A frame sync seen with all
    // signs flipped means the input is inverted.
    for (int xb = 20; xb <= 54; ++xb) {
        const int x = kRow - xb;
        if (x < 0) break;
        int sign = 0;
        for (int s : {1, -1})
            if (syncAt(L, x, 1, s) && syncAt(L, x + 16, 1, s) && syncAt(R, x + 9, 1, s)) sign = s;
        if (sign < 0) ++polarityCounter;
        if (sign <= 0) continue;
        --polarityCounter;
        const tSampleTime tRef = tim(*rawPeaks, 0, xb);
        if (tRef == codeSample) return 0;   // this frame was read already
        for (int i = 0; i < 16; ++i) {
            e[i] = std::abs(L[x + i]) == 2;
            d[i] = std::abs(R[x + i]) == 2;
        }
        if (acceptVellmixFrame(e, d, tRef, xb)) return kRingLength - xb;
    }
    // Backward frames run down the rows: the left frame from x + 19, the
    // right one from the right peak just before the left start in time (the
    // same right peak that the forward reading pairs with that left peak).
    for (int xb = 20; xb <= 54; ++xb) {
        const int x = kRow - xb;
        if (x < 0) break;
        if (!syncAt(L, x + 19, -1, 1) || !syncAt(L, x + 3, -1, 1)) continue;
        const int startBack = xb - 19;
        const tSampleTime tRef = tim(*rawPeaks, 0, startBack);
        const int r = rowOfTime(1, tRef, false);
        if (r - 15 < 0 || !syncAt(R, r - 9, -1, 1)) continue;
        for (int i = 0; i < 16; ++i) {
            e[i] = std::abs(L[x + 19 - i]) == 2;
            d[i] = std::abs(R[r - i]) == 2;
        }
        if (acceptVellmixFrame(e, d, tRef, startBack)) return kRingLength - startBack;
    }
    return 0;
}

// Checks a type-4 frame's parity bits; on success stores its code word and
// reference peak (the left peak `back` back, at time tRef).
bool FinalScratch::acceptVellmixFrame(const int* e, const int* d, tSampleTime tRef, int back) {
    int sumAll = 0, e415 = 0, e414 = 0, d06 = 0;
    for (int i = 0; i < 16; ++i) sumAll += e[i];
    for (int i = 0; i < 15; ++i) sumAll += d[i];
    for (int i = 4; i < 16; ++i) e415 += e[i];
    for (int i = 4; i < 15; ++i) e414 += e[i];
    for (int i = 0; i < 7; ++i) d06 += d[i];
    if (d[15] != parity(sumAll) || parity(e415 + d06) != d[7] || parity(e414) != d[8] || parity(e[15] + d06) != d[13])
        return false;
    int a = e[4] << 18;
    for (int i = 5; i <= 15; ++i) a |= e[i] << (22 - i);
    for (int i = 0; i <= 6; ++i) a |= d[i] << (6 - i);
    codeA = a;
    codeB = 0;
    codeSample = tRef;
    refChannel = 0;
    refBack = back;
    return true;
}

int FinalScratch::searchTimeCodeVDJ() {
    const int* bits = sym[0];
    auto bitBack = [&](int b) { return std::abs(bits[kRow - b]) == 2 ? 1 : 0; };
    if (rawPeaks->committed[0] < 40 || rawPeaks->committed[1] < 40) return 0;
    int a = 0, b = 0;
    for (int i = 0; i < 18; ++i) {
        a |= bitBack(37 - i) << i;
        b |= bitBack(19 - i) << i;
    }
    return foundCode(a, b, 0, 0, 1, 37);
}

int FinalScratch::searchTimeCodeSSL() {
    if (sinceGood <= 7) {
        ++sinceGood;
        return 0;
    }
    // Forward: pairs (17 + 2j, 18 + 2j); A = j 2..30, B = 1..29, C = 0..28.
    int words[3] = {0, 0, 0};
    bool ok = true;
    for (int j = 0; j <= 30 && ok; ++j) {
        const int bit = pairBit(17 + 2 * j);
        if (bit < 0) ok = false;
        else
            for (int w = 0; w < 3; ++w) {
                const int i = j - (2 - w);   // A starts at pair 2, B at 1, C at 0
                if (i >= 0 && i < 29) words[w] |= bit << i;
            }
    }
    if (ok) return foundCode(words[0], words[1], words[2], 0, 0, 25);
    // Backward: A from (74 - 2i, 75 - 2i), B from (76 - 2i, ..), C from (78 - 2i, ..).
    int a, b, c;
    if (readPairs(74, -2, 29, a) && readPairs(76, -2, 29, b) && readPairs(78, -2, 29, c))
        return foundCode(a, b, c, 0, 0, 2);
    return 0;
}

// Bits first, first + stride, ... of the history pairs into a word (bit i
// from pair i); false when a pair's entries differ.
bool FinalScratch::readPairs(int first, int stride, int count, int& word) const {
    word = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = pairBit(first + stride * i);
        if (bit < 0) return false;
        word |= bit << i;
    }
    return true;
}

int FinalScratch::foundCode(int a, int b, int c, int d, int channel, int back) {
    codeA = a;
    codeB = b;
    codeC = c;
    codeD = d;
    refChannel = channel;
    refBack = back;
    codeSample = tim(*rawPeaks, channel, back);
    return kRingLength - back;
}

int FinalScratch::searchTimeCodeMV() {
    int a;
    if (readPairs(17, 2, 31, a)) return foundCode(a, 0, 0, 0, 0, 25);
    if (readPairs(74, -2, 22, a)) return foundCode(a, 0, 0, 0, 0, 2);
    return 0;
}

int FinalScratch::searchTimeCodeTS() {
    if (sinceGood <= 15) ++sinceGood;
    // 62 pairs: bits 0..30 to the first word, 31..61 to the second.
    auto read = [&](int first, int stride, int& a, int& b) {
        return readPairs(first, stride, 31, a) && readPairs(first + 31 * stride, stride, 31, b);
    };
    int a, b, c, d;
    if (sinceGood > 15 && read(25, 2, a, b) && read(23, 2, c, d)) return foundCode(a, b, c, d, 0, 63);
    if (sinceGood > 7 && read(144, -2, a, b) && read(146, -2, c, d)) return foundCode(a, b, c, d, 0, 2);
    return 0;
}

double FinalScratch::sideChecked(double t, double tPrev) {
    if (!(tPrev < t && t < tPrev + 150)) return 0;
    if (t > kSideB) {
        sideCounter = std::min(10, sideCounter + 1);
        return sideCounter >= 0 ? t : 0;
    }
    if (t >= 1) {
        sideCounter = std::max(-10, sideCounter - 1);
        return sideCounter <= 0 ? t : 0;
    }
    return 0;
}

void FinalScratch::searchAndAccept() {
    const int t = type;
    int found = 0;
    switch (t) {
    case VC_FINALSCRATCH: found = searchTimeCodeFS(); break;
    case VC_VIRTUALDJ: found = searchTimeCodeVDJ(); break;
    case VC_SERATO: found = searchTimeCodeSSL(); break;
    case VC_VELLMIX: found = searchTimeCodeVLX(); break;
    case VC_MV: found = searchTimeCodeMV(); break;
    case VC_TRAKTOR: found = searchTimeCodeTS(); break;
    default: return;   // type 3: speed and direction only
    }
    if (!found) return;
    if (codeA == prevA && codeB == prevB) return;
    prevA = codeA;
    prevB = codeB;
    double w = 0;
    switch (t) {
    case VC_FINALSCRATCH: w = TimecodeTables::getTimeFromCode(uint32_t(codeA) + uint32_t(codeB) * 65536u); break;
    case VC_VIRTUALDJ: w = TimecodeTables::getTimeFromVDJCode(codeA, codeB); break;
    case VC_SERATO: {
        const bool cd = tableType == VC_SERATO_CD;
        const double tA = TimecodeTables::getTimeFromSSLCode(codeA, cd);
        const double tB = TimecodeTables::getTimeFromSSLCode(codeB, cd);
        const double tC = TimecodeTables::getTimeFromSSLCode(codeC, cd);
        if (tB < tA && tA < tB + 150 && tC < tB && tB - tC <= 149) w = sideChecked(tA, tB);
        break;
    }
    case VC_VELLMIX: w = vellmixFrameTime(codeA); break;
    case VC_MV: w = TimecodeTables::getTimeFromMVCode(codeA); break;   // no loader: only a built table
    case VC_TRAKTOR: {
        const double t1 = TimecodeTables::getTimeFromTSCode(codeA, codeB);
        const double t0 = TimecodeTables::getTimeFromTSCode(codeC, codeD);
        w = sideChecked(t1, t0);
        break;
    }
    default: break;
    }
    decodes = decodes >= 1000000 ? 0 : decodes + 1;
    if (w == 0) return;
    const int dir = direction;
    const bool take = (dir > 0 && lastTime < w && w < lastTime + 4000) ||
                      (dir < 0 && lastTime - 4000 < w && w < lastTime) || (t == VC_SERATO && w != lastTime);
    if (take) {
        const int k = kRingLength - found;
        sinceGood = 0;
        goodTimes = goodTimes >= 1000000 ? 0 : goodTimes + 1;
        time = w;
        newTime = true;
        newPitch = true;
        peakCount = k + 1;
        // Certain pitch over the 16 raw peaks after the reference (or the
        // 16 newest when the reference is younger than that).
        const int c = t == VC_VELLMIX ? 0 : 1;
        const int from = std::max(k, 17);
        const tSampleTime span = tim(*rawPeaks, c, from - 16) - tim(*rawPeaks, c, from);
        if (span > 0) {
            certainPitch = 16 * getNullPassTimeSamples() / (dir * double(span)) * speedMultiplier;
            newCertainPitch = true;
        }
    }
    lastTime = w;
}

inline void FinalScratch::polarityCheck(int t) {
    // Type 2 counts every raw peak's level spread, the others every sync.
    struct tLimits {
        int flipAbove, floorBelow, floorTo;
    };
    static constexpr tLimits kSerato{1500, -5000, -5000}, kOthers{150, -1000, -500};
    const tLimits& l = t == VC_SERATO ? kSerato : kOthers;
    if (polarityCounter > l.flipAbove) {
        inverted = !inverted;
        polarityCounter = 0;
    } else if (polarityCounter < l.floorBelow) {
        polarityCounter = l.floorTo;
    }
}
