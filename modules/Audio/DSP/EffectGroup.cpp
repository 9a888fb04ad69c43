// Effect chain (see EffectGroup.h).
#include "EffectGroup.h"

#include "AdvancedEcho.h"
#include "BitCrusher.h"
#include "Flanger.h"
#include "Gapper.h"
#include "Reverb.h"
#include "AnalyserFeed.h"
#include "Statistical.h"
#include "ThreeBandEQ.h"
#include "agc_limiter.h"
#include "bpm_detection.h"
#include "fft.h"
#include "filter.h"

#include <algorithm>
#include <cmath>

namespace {

// Effects that have an on flag, and whether the flag starts on.
struct EffectInfo {
    // Also the index into the array of on flags, so a number added to the table must fit that
    // array.
    int number;
    bool defaultOn;
    bool stateReadable;   // getEffectState reports the flag
};
constexpr EffectInfo kEffects[] = {
    {0, true, true},    // level meter
    {1, false, true},   // spectrum feed
    {4, true, true},    // limiter
    {6, false, true},   // equaliser
    {8, false, true},   // echo
    {9, false, true},   // flanger
    {10, false, true},  // clip guard
    {12, false, true},  // gapper
    {13, false, false}, // reverb: its state always reads 0
    {14, true, true},   // DC blocker (runs only with the clip guard)
    {15, false, true},  // low-/high-pass knob
    {17, false, true},  // bit crusher
};

// Returns null for a number without an on flag. Effects 2 and 18 are such cases: they take
// parameters but cannot be switched. Callers rely on the null to keep foreign numbers from
// indexing the flag array.
const EffectInfo* findEffect(int effect)
{
    for (const EffectInfo& e : kEffects)
        if (e.number == effect) return &e;
    return nullptr;
}

// Effect 18's bands: its gain, frequency and kill parameter numbers and the
// equaliser parameters they drive.
struct KillBand {
    int gainParam, freqParam, killParam;
    int eqGain, eqFreq;
};
// Gain, frequency and kill of band b are parameters 3b, 3b + 1 and 3b + 2. The equaliser side is
// not as regular: the third band drives gain 3 and frequency 7, so those numbers cannot be
// computed from the band.
constexpr KillBand kKillBands[3] = {{0, 1, 2, 0, 4}, {3, 4, 5, 1, 5}, {6, 7, 8, 3, 7}};

// Publishes a lazily made block: the first maker wins, a loser deletes its copy.
template <typename T, typename Make>
T* obtain(std::atomic<T*>& slot, Make make)
{
    // The acquire pairs with the release of the exchange below, so a thread that sees the pointer
    // also sees the finished object behind it.
    T* p = slot.load(std::memory_order_acquire);
    if (p) return p;
    T* fresh = make();
    T* expected = nullptr;
    // On failure the exchange writes the winner's pointer into expected, which is why that is what
    // the loser returns. Make may therefore run more than once at the same time, and each product
    // must tolerate being deleted unused.
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        return fresh;
    delete fresh;
    return expected;
}

} // namespace

// Makes the blocks that process uses without a null check. Spectrum, feed, echo, reverb and
// crusher are left to the first call that needs them, so each use of those has to allow for null.
EffectGroup::EffectGroup(double samplerate)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also falls
    // back to 44100.
    if (!(samplerate > 0) || !std::isfinite(samplerate)) samplerate = 44100.0;
    rate = samplerate;
    for (auto& f : on) f.store(false, std::memory_order_relaxed);
    for (const EffectInfo& e : kEffects) on[e.number].store(e.defaultOn, std::memory_order_relaxed);
    meter = new Statistical();
    eq = new ThreeBandEQ(samplerate);
    knobLP = new filter(samplerate, FILTER_LOWPASS);
    knobHP = new filter(samplerate, FILTER_HIGHPASS);
    for (filter* f : {knobLP, knobHP}) {
        f->setFrequency(0.0f);
        f->setGain(0.0f);
        f->setBandwidth(1.0f);
    }
    knob = 0.5;
    limiter = new agc_limiter(samplerate);
    flanger = new Flanger(samplerate);
    gapper = new Gapper();
    for (int b = 0; b < 3; ++b) {
        killGain[b] = 0.0;
        kill[b] = false;
    }
    std::atomic_thread_fence(std::memory_order_release);
}

// Nothing may still be inside process or a setter here, as the blocks are deleted without a lock.
// Blocks that were not made are null, which delete ignores.
EffectGroup::~EffectGroup()
{
    delete meter;
    delete feed.load();   // first: its worker may be feeding the analyser
    delete spectrum.load();
    delete limiter;
    delete eq;
    delete echo.load();
    delete flanger;
    delete gapper;
    delete reverb.load();
    delete crusher.load();
    delete knobLP;
    delete knobHP;
    delete impulseAnalyser;
}

// The analyser comes first because the feed keeps a pointer to it. If two threads race, both build
// their feed on the analyser that won, and the losing feed takes itself off the worker's list when
// deleted. This allocates and may start a thread, so it must stay out of process.
fft* EffectGroup::obtainSpectrum()
{
    fft* analyser = obtain(spectrum, [&] { return new fft(rate); });
    obtain(feed, [&] { return new AnalyserFeed(analyser); });
    return analyser;
}

void EffectGroup::drainAnalyserFeed()
{
    if (AnalyserFeed* f = feed.load(std::memory_order_acquire)) f->drain();
}

AdvancedEcho* EffectGroup::obtainEcho()
{
    AdvancedEcho* made = obtain(echo, [&] { return new AdvancedEcho(rate); });
    if (buffersWanted) made->prepare();
    return made;
}

// The wish is noted before the echo is looked up: an echo that exists is prepared now, one made
// later is prepared by obtainEcho. Calling this does not create the echo.
void EffectGroup::prepareBuffers()
{
    buffersWanted = true;
    if (AdvancedEcho* e = echo.load()) e->prepare();
}

bool EffectGroup::echoRingResident() const
{
    const AdvancedEcho* e = echo.load();
    return e && e->ringResident();
}

Reverb* EffectGroup::obtainReverb()
{
    return obtain(reverb, [] { return new Reverb(44100, 200); });
}

BitCrusher* EffectGroup::obtainCrusher()
{
    return obtain(crusher, [] { return new BitCrusher(); });
}

// Only looks and makes nothing, unlike getParameter. Effect 2 shares the answer of effect 1
// because the tempo detector is reached through the analyser; 10 and 14 have no block of their own
// and report false.
bool EffectGroup::isMade(int effect) const
{
    switch (effect) {
    case 1: case 2: return spectrum.load(std::memory_order_acquire) != nullptr;
    case 8: return echo.load(std::memory_order_acquire) != nullptr;
    case 13: return reverb.load(std::memory_order_acquire) != nullptr;
    case 17: return crusher.load(std::memory_order_acquire) != nullptr;
    case 0: case 4: case 6: case 9: case 12: case 15: return true;
    default: return false;
    }
}

void EffectGroup::setEffectState(int effect, int state)
{
    if (!findEffect(effect)) return;
    // Only exactly 1 switches on; any other value, 2 for example, switches off. Switching off
    // keeps the block and its settings for the next time.
    const bool enable = state == 1;
    if (enable) {
        // the block is stored before its flag goes up
        switch (effect) {
        case 1: obtainSpectrum(); break;
        case 8: obtainEcho(); break;
        case 13: obtainReverb(); break;
        case 17: obtainCrusher(); break;
        default: break;
        }
    }
    on[effect].store(enable, std::memory_order_release);
}

int EffectGroup::getEffectState(int effect) const
{
    const EffectInfo* e = findEffect(effect);
    if (!e || !e->stateReadable) return 0;
    return flag(effect) ? 1 : 0;
}

// Maps one control to two filters: the lower part drives the low-pass, the upper part the
// high-pass, and between 0.45 and 0.55 both gains are 0. The cube gives fine steps at low
// frequencies: 0.225 gives r = 0.5 and a low-pass at 0.125 * 17500 = 2187.5 Hz, and 0.775 gives
// the same frequency on the high-pass.
void EffectGroup::setKnob(double v)
{
    knob = v;
    if (v <= 0.45) {
        const double r = v / 0.45;
        knobLP->setGain(-1.0f);
        knobLP->setFrequency(clampToFloat(r * r * r * 17500.0));
        knobHP->setGain(0.0f);
    } else if (v >= 0.55) {
        const double r = (v - 0.55) / 0.45;
        knobHP->setGain(-1.0f);
        knobHP->setFrequency(clampToFloat(r * r * r * 17500.0));
        knobLP->setGain(0.0f);
    } else {
        knobLP->setGain(0.0f);
        knobHP->setGain(0.0f);
    }
}

// Kill overrides the equaliser's gain but not the stored one. With gain 0.25, kill sends -1, a
// gain change meanwhile is only remembered, and releasing kill sends the latest stored gain. Both
// setters must therefore go through here.
void EffectGroup::applyKillGain(int band)
{
    const KillBand& k = kKillBands[band];
    eq->setParameter(k.eqGain, kill[band] ? -1.0 : killGain[band].load());
}

// Effects 1, 8 and 17 are made by their first parameter, so they can be set up before they are
// switched on. Effect 2 is ignored until the analyser exists, and 10, 13 and 14 take no
// parameters.
void EffectGroup::setParameter(int effect, int param, double value, int)
{
    if (!std::isfinite(value)) return;   // a NaN or infinity would poison filter and echo state
    switch (effect) {
    case 0: meter->setParameter(param, value); break;
    case 1: obtainSpectrum()->setParameter(param, value); break;
    case 2:
        if (fft* s = spectrum.load(std::memory_order_acquire))
            if (bpm_detection* d = s->getBPMDetection()) d->setParameter(param, value);
        break;
    case 4: limiter->setParameter(param, value); break;
    case 6: eq->setParameter(param, value); break;
    case 8: obtainEcho()->setParameter(param, value); break;
    case 9: flanger->setParameter(param, value); break;
    case 12: gapper->setParameter(param, value); break;
    case 15:
        // Parameter 100 is the combined knob; other numbers go to both filters. Setting gain or
        // frequency that way lasts only until the knob next writes it.
        if (param == 100) {
            setKnob(value);
        } else {
            knobLP->setParameter(param, value);
            knobHP->setParameter(param, value);
        }
        break;
    case 17: obtainCrusher()->setParameter(param, value); break;
    case 18:
        // The parameter numbers of the bands do not overlap, so at most one band reacts. Parameter
        // 3 with value 0.5, for instance, is stored as the gain of band 1 and sent to equaliser
        // parameter 1.
        for (int b = 0; b < 3; ++b) {
            const KillBand& k = kKillBands[b];
            if (param == k.gainParam) {
                killGain[b] = value < -1.0 ? -1.0 : (value > 1.0 ? 1.0 : value);
                applyKillGain(b);
            } else if (param == k.killParam) {
                kill[b] = value > 0.5;
                applyKillGain(b);
            } else if (param == k.freqParam) {
                eq->setParameter(k.eqFreq, value);
            }
        }
        break;
    default: break;
    }
}

// Reading is not free of effects: asking for effect 1 or 8 makes the block if it is absent, and
// reading echo parameter 0 restarts its count of frames played backwards.
double EffectGroup::getParameter(int effect, int param, int)
{
    switch (effect) {
    case 0: return meter->getParameter(param);
    case 1: return obtainSpectrum()->getParameter(param);
    case 2:
        if (fft* s = spectrum.load(std::memory_order_acquire))
            if (bpm_detection* d = s->getBPMDetection()) return d->getParameter(param, 0);
        return 0.0;
    case 4: return limiter->getParameter(param);
    case 6: return eq->getParameter(param);
    case 8: return obtainEcho()->getParameter(param);
    case 9: return flanger->getParameter(param);
    case 12: return gapper->getParameter(param);
    case 15:
        if (param == 100) return knob;
        // Answers from the filter the knob is using; in the neutral middle that is the high-pass.
        return (knob <= 0.45 ? knobLP : knobHP)->getParameter(param);
    case 17:
        if (BitCrusher* c = crusher.load(std::memory_order_acquire)) return c->getParameter(param);
        return 0.0;
    case 18:
        for (int b = 0; b < 3; ++b) {
            const KillBand& k = kKillBands[b];
            if (param == k.gainParam) return killGain[b];
            if (param == k.killParam) return kill[b] ? 1.0 : 0.0;
            // The frequency is not stored here, so it is read back from the equaliser and also
            // shows changes made through effect 6.
            if (param == k.freqParam) return eq->getParameter(k.eqFreq);
        }
        return 0.0;
    default: return 0.0;
    }
}

// Runs one frame through the chain in place. The order shapes the sound: the echo records what the
// knob and crusher have done, while equaliser, flanger, gapper and reverb work on its repeats
// afterwards. processBlock repeats this order, so a change to one belongs in the other too.
void EffectGroup::process(float* left, float* right)
{
    if (flag(0)) meter->processBeforeFX(*left, *right);
    // Taken before the effects, so the spectrum and the tempo detector follow the input of the
    // chain, not its output.
    if (flag(1))
        if (AnalyserFeed* f = feed.load(std::memory_order_acquire)) f->push(left, right, 1);
    if (flag(15)) {
        knobLP->process(left, right);
        knobHP->process(left, right);
    }
    if (flag(17))
        if (BitCrusher* c = crusher.load(std::memory_order_acquire)) c->process(left, right);
    if (flag(8))
        if (AdvancedEcho* e = echo.load(std::memory_order_acquire)) e->process(left, right);
    if (flag(6)) eq->process(left, right);
    if (flag(9)) flanger->process(left, right);
    if (flag(12)) gapper->process(left, right);
    if (flag(13))
        if (Reverb* r = reverb.load(std::memory_order_acquire)) r->process(left, right);
    const bool clipGuard = flag(10);
    // The state follows the mean of the input by a thousandth of the difference per frame and is
    // subtracted. A constant 1000 comes out as 1000, then 999, then about 998, fading over some
    // thousand frames.
    if (clipGuard && flag(14)) {
        float* io[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            float& s = dcState[c];
            if (exponentIsZero(s)) s = 0.0f;
            const float in = *io[c];
            *io[c] = in - s;
            s = s + 0.001f * (in - s);
        }
    }
    if (flag(4)) limiter->process(left, right);
    // Comes after the limiter, so it cuts whatever still exceeds the 16-bit range, and before the
    // closing meter, which thus sees the clipped values.
    if (clipGuard) {
        for (float* x : {left, right}) {
            if (*x < -32768.0f) *x = -32768.0f;
            else if (*x > 32767.0f) *x = 32767.0f;
        }
    }
    if (flag(0)) meter->process(*left, *right);
}

// Takes the whole block through one effect before the next. Each effect still gets the frames in
// order, so its state develops as it does in process. Flags and block pointers are read once per
// stage, so a switch made meanwhile does not split a stage.
void EffectGroup::processBlock(float* left, float* right, int frames)
{
    if (frames <= 0) return;
    auto each = [&](auto&& step) {
        for (int s = 0; s < frames; ++s) step(&left[s], &right[s]);
    };
    // Read once for both meter passes, so that a flag changed during the block cannot leave frames
    // measured before the effects but not after them.
    const bool meterOn = flag(0);
    if (meterOn) each([&](float* l, float* r) { meter->processBeforeFX(*l, *r); });
    if (flag(1))
        if (AnalyserFeed* f = feed.load(std::memory_order_acquire)) f->push(left, right, frames);
    if (flag(15))
        each([&](float* l, float* r) {
            knobLP->process(l, r);
            knobHP->process(l, r);
        });
    if (flag(17))
        if (BitCrusher* c = crusher.load(std::memory_order_acquire)) each([&](float* l, float* r) { c->process(l, r); });
    if (flag(8))
        if (AdvancedEcho* e = echo.load(std::memory_order_acquire)) each([&](float* l, float* r) { e->process(l, r); });
    if (flag(6)) each([&](float* l, float* r) { eq->process(l, r); });
    if (flag(9)) each([&](float* l, float* r) { flanger->process(l, r); });
    if (flag(12)) each([&](float* l, float* r) { gapper->process(l, r); });
    if (flag(13))
        if (Reverb* rv = reverb.load(std::memory_order_acquire)) each([&](float* l, float* r) { rv->process(l, r); });
    const bool clipGuard = flag(10);
    // Uses the same per-channel state as process, so the two entry points can alternate without a
    // jump in the offset.
    if (clipGuard && flag(14))
        for (int c = 0; c < 2; ++c) {
            float* x = c == 0 ? left : right;
            float& st = dcState[c];
            for (int s = 0; s < frames; ++s) {
                if (exponentIsZero(st)) st = 0.0f;
                const float in = x[s];
                x[s] = in - st;
                st = st + 0.001f * (in - st);
            }
        }
    if (flag(4)) each([&](float* l, float* r) { limiter->process(l, r); });
    if (clipGuard)
        for (float* x : {left, right})
            for (int s = 0; s < frames; ++s) {
                if (x[s] < -32768.0f) x[s] = -32768.0f;
                else if (x[s] > 32767.0f) x[s] = 32767.0f;
            }
    if (meterOn) each([&](float* l, float* r) { meter->process(*l, *r); });
}

// The new rate is stored first, so that an analyser or echo made later starts with it; those that
// already exist are told one by one. An invalid rate leaves everything as it was.
void EffectGroup::setSamplerate(double r)
{
    if (!(r > 0) || !std::isfinite(r)) return;
    rate = r;
    eq->setSamplerate(r);
    if (fft* s = spectrum.load(std::memory_order_acquire)) s->setParameter(3, r);
    {
        // getImpulseResponse makes and feeds this analyser under the same lock, so the rate cannot
        // change in the middle of a measurement.
        std::lock_guard<std::mutex> g(impulseLock);
        if (impulseAnalyser) impulseAnalyser->setParameter(3, r);
    }
    limiter->setSamplerate(r);
    flanger->setSamplerate(r);
    if (AdvancedEcho* e = echo.load(std::memory_order_acquire)) e->setSamplerate(r);
    knobLP->setSamplerate(r);
    knobHP->setSamplerate(r);
}

// Makes the analyser and its feed if needed. The chain keeps ownership: the pointer is valid until
// the chain is destroyed and must not be deleted by the caller.
fft* EffectGroup::getFFTObject()
{
    return obtainSpectrum();
}

// Sends a single pulse through the equaliser and the knob filters and returns the analyser's data
// for it. A negative which takes both, 6 or 15 just that one, and an effect that is switched off
// is left out; with neither, the bare pulse is analysed. The lock also keeps two callers from
// running channel 2 of the filters at once.
void EffectGroup::getImpulseResponse(float* out, int which)
{
    if (!out) return;
    std::lock_guard<std::mutex> g(impulseLock);
    if (!impulseAnalyser) impulseAnalyser = new fft(rate);
    const bool throughEq = flag(6) && (which == 6 || which < 0);
    const bool throughKnob = flag(15) && (which == 15 || which < 0);
    float x[kImpulseLength];
    for (int i = 0; i < kImpulseLength; ++i) {
        x[i] = i == kImpulseLength / 2 ? 32767.0f : 0.0f;
        if (throughEq) eq->processChannel(2, &x[i]);
        if (throughKnob) {
            knobHP->processChannel(2, &x[i]);
            knobLP->processChannel(2, &x[i]);
        }
    }
    // Nobody else feeds this analyser (its lock is free): one block.
    for (int i = 0; i < kImpulseLength;) {
        // Advances by at least one sample even when none was taken, so the loop ends in any case.
        int taken = 0;
        impulseAnalyser->addSamples(x + i, kImpulseLength - i, 1, -1, &taken);
        i += taken > 0 ? taken : 1;
    }
    impulseAnalyser->getMostRecentData(out);
}
