// Three-band equaliser on eight gliding filters (see ThreeBandEQ.h).
#include "ThreeBandEQ.h"

#include "filter.h"

#include <algorithm>
#include <cmath>

ThreeBandEQ::ThreeBandEQ(double samplerate)
{
    // The filters must exist before anything below runs, because applyType and setParameter work
    // directly on them.
    for (int i = 0; i < 4; ++i) {
        F[i] = new filter(samplerate);
        G[i] = new filter(samplerate);
        gain[i] = 0.0;
    }
    // The type is written directly because setParameter(8, 0) would find it unchanged and skip
    // applyType. It also has to be set before the calls below, which read it to choose what a
    // frequency or gain means.
    type = 0;
    applyType(0);
    static constexpr double kDefaultFrequencies[4] = {200.0, 2000.0, 3000.0, 7000.0};
    for (int i = 0; i < 4; ++i) setParameter(4 + i, kDefaultFrequencies[i]);
    for (int i = 0; i < 4; ++i) setParameter(i, 0.0);
}

ThreeBandEQ::~ThreeBandEQ()
{
    for (int i = 0; i < 4; ++i) {
        delete F[i];
        delete G[i];
    }
}

// Sets the attributes of one type's column, in the column's order.
void ThreeBandEQ::applyType(int t)
{
    switch (t) {
    case 0:
        F[0]->setType(FILTER_LOWSHELF);
        G[0]->setType(FILTER_LOWSHELF);
        F[1]->setType(FILTER_PEAKING); F[1]->setBandwidth(5); F[1]->setGain(0);
        G[1]->setType(FILTER_PEAKING); G[1]->setBandwidth(4.5f);
        F[2]->setGain(0);
        F[3]->setType(FILTER_HIGHSHELF);
        G[3]->setType(FILTER_HIGHSHELF);
        break;
    case 1:
        F[0]->setType(FILTER_HIGHPASS); F[0]->setBandwidth(2);
        G[0]->setType(FILTER_LOWSHELF);
        F[1]->setType(FILTER_PEAKING); F[1]->setBandwidth(5); F[1]->setGain(0);
        G[1]->setType(FILTER_PEAKING); G[1]->setBandwidth(4.5f);
        F[2]->setGain(0);
        F[3]->setType(FILTER_LOWPASS); F[3]->setBandwidth(2);
        G[3]->setType(FILTER_HIGHSHELF);
        break;
    case 2:
        F[0]->setType(FILTER_HIGHPASS); F[0]->setBandwidth(1.5f);
        G[0]->setType(FILTER_LOWSHELF);
        F[1]->setType(FILTER_LOWPASS); F[1]->setBandwidth(1.5f); F[1]->setGain(-1);
        // In this type F[1] and F[2] are the two sides of the mid kill, not bands of their own,
        // and their frequencies derive from the low and high bands. With the defaults, F[1] passes
        // what lies below 200 / 2 = 100 Hz and F[2] what lies above 7000 * 1.6 = 11200 Hz.
        F[1]->setFrequency(G[0]->getFrequency() / 2.0f);
        F[2]->setType(FILTER_HIGHPASS); F[2]->setBandwidth(1.5f); F[2]->setGain(-1);
        F[2]->setFrequency(G[3]->getFrequency() * 1.6f);
        G[1]->setType(FILTER_PEAKING); G[1]->setBandwidth(4.5f);
        F[3]->setType(FILTER_LOWPASS); F[3]->setBandwidth(1.5f);
        G[3]->setType(FILTER_HIGHSHELF);
        break;
    default:
        break;
    }
}

void ThreeBandEQ::applyBandGain(int band, double x)
{
    const int t = type;
    const float fx = clampToFloat(x);
    switch (band) {
    case 0:
        // A boost goes to G and a cut to F, and the unused one is set to 0, so the two never act
        // on the low band together. x = 0.5 boosts by 6 dB. In type 0 a cut follows -32 * x * x,
        // so x = -0.5 gives -8 dB and x = -1 gives -32 dB; the other types hand x itself to the
        // filter as the wet amount.
        if (x >= 0) { F[0]->setGain(0); G[0]->setGain(12 * fx); }
        else { F[0]->setGain(t == 0 ? -32 * fx * fx : fx); G[0]->setGain(0); }
        break;
    case 1:
    case 2:
        if (t == 2) {
            // G[1] keeps its last boost when x falls to 0 or below. That has no effect, since type
            // 2 processing runs G[1] only while the mid gain is above 0. Band 2 sets no filter
            // here.
            if (band == 1 && x > 0) G[1]->setGain(12 * fx);
            break;   // the type-2 mid kill happens in processing
        }
        if (x >= 0) { F[band]->setGain(0); G[band]->setGain(12 * fx); }
        else { F[band]->setGain(fx); G[band]->setGain(0); }
        break;
    case 3:
        if (x >= 0) { F[3]->setGain(12 * fx); G[3]->setGain(0); }
        else { F[3]->setGain(t == 0 ? -32 * fx * fx : fx); G[3]->setGain(fx); }
        break;
    default:
        break;
    }
}

void ThreeBandEQ::applyBandFrequency(int band, double hz)
{
    const int t = type;
    const float f = clampToFloat(hz);
    switch (band) {
    case 0:
        G[0]->setFrequency(f);
        F[0]->setFrequency(f);
        // The low side of the mid kill has to follow the low band, by the same half ratio that
        // applyType uses.
        if (t == 2) F[1]->setFrequency(f / 2.0f);
        break;
    case 1:
        G[1]->setFrequency(f);
        // In type 2 the frequency of F[1] belongs to the low band's split, so the mid band may
        // move only G[1].
        if (t != 2) F[1]->setFrequency(f);
        break;
    case 2:
        G[2]->setFrequency(f);
        // F[2] is likewise tied to the high band in type 2 and must not be moved from here.
        if (t != 2) F[2]->setFrequency(f);
        break;
    case 3:
        G[3]->setFrequency(f);
        F[3]->setFrequency(f);
        // Keeps the high side of the mid kill at the ratio applyType set: 5000 Hz puts it at 8000
        // Hz.
        if (t == 2) F[2]->setFrequency(f * 1.6f);
        break;
    default:
        break;
    }
}

void ThreeBandEQ::setParameter(int id, double value)
{
    // Rejecting NaN and infinities before anything is stored keeps them out of the gains, which
    // type 2 processing uses directly in its arithmetic.
    if (!std::isfinite(value)) return;
    if (id >= 0 && id <= 3) {
        gain[id] = value;
        applyBandGain(id, value);
    } else if (id >= 4 && id <= 7) {
        applyBandFrequency(id - 4, value);
    } else if (id == 8) {
        const int t = saturatingInt(value);
        if (t != type.load()) {
            // The new type must be stored before the gains are applied again, because
            // applyBandGain reads it to pick the formula.
            type = t;
            applyType(t);
            // The filters' gains mean different things in each type (dB for
            // a shelf, wet amount for a pass filter); give every band its
            // stored gain again in the new type's terms.
            for (int b = 0; b < 4; ++b) applyBandGain(b, gain[b]);
        }
    }
}

double ThreeBandEQ::getParameter(int id) const
{
    if (id >= 0 && id <= 3) return gain[id];
    // Row G is the one to ask, since its filters hold the band's own frequency in every type,
    // while F[1] and F[2] hold split frequencies in type 2.
    if (id >= 4 && id <= 7) return G[id - 4]->getFrequency();
    if (id == 8) return type;
    return 0.0;
}

void ThreeBandEQ::setSamplerate(double rate)
{
    for (int i = 0; i < 4; ++i) {
        F[i]->setSamplerate(rate);
        G[i]->setSamplerate(rate);
    }
}

void ThreeBandEQ::processChannel(int channel, float* sample)
{
    // Outside type 2 all eight filters run in series, each working on the output of the one
    // before.
    if (type.load() != 2) {
        for (int i = 0; i < 4; ++i) {
            G[i]->processChannel(channel, sample);
            F[i]->processChannel(channel, sample);
        }
        return;
    }
    G[0]->processChannel(channel, sample);
    F[0]->processChannel(channel, sample);
    G[3]->processChannel(channel, sample);
    F[3]->processChannel(channel, sample);
    // The gains are read once per call, so the mid blend and the fade below work from the same
    // values even if another thread changes them meanwhile. gain[2] plays no part in type 2.
    const double low = gain[0], mid = gain[1], high = gain[3];
    const float m = static_cast<float>(mid);
    if (m < 0) {
        // Both splits need the same input, so each filters its own copy. The result blends the
        // signal with the sum of the splits: m = -0.25 gives 0.75 * x + 0.25 * (a + b), and m = -1
        // leaves only a + b, which drops the middle.
        float x = *sample, a = x, b = x;
        F[1]->processChannel(channel, &a);
        F[2]->processChannel(channel, &b);
        *sample = (1 + m) * x + (-m) * (a + b);
    } else if (m > 0) {
        G[1]->processChannel(channel, sample);
    }
    const double v = std::max(low, std::max(mid, high));
    // The splits still let some sound through, so when even the highest of the three gains is
    // below -0.6 the whole signal fades as well. The factor is 1 at -0.6, which avoids a jump, 0.5
    // at -0.8 and 0 at -1.
    if (v < -0.6) *sample *= static_cast<float>((v + 1.0) / 0.4);
}

// The same as processChannel(0, left) then processChannel(1, right): every
// filter's state is its own, so running both channels through one filter
// before the next (two glide steps each) gives the same samples with half
// the per-filter checks.
void ThreeBandEQ::process(float* left, float* right)
{
    if (type.load() != 2) {
        for (int i = 0; i < 4; ++i) {
            G[i]->processChannels(left, right);
            F[i]->processChannels(left, right);
        }
        return;
    }
    G[0]->processChannels(left, right);
    F[0]->processChannels(left, right);
    G[3]->processChannels(left, right);
    F[3]->processChannels(left, right);
    const double low = gain[0], mid = gain[1], high = gain[3];
    const float m = static_cast<float>(mid);
    if (m < 0) {
        // The copies are taken after the low and high filters have run, so the mid kill works on
        // their output.
        float xl = *left, xr = *right, al = xl, ar = xr, bl = xl, br = xr;
        F[1]->processChannels(&al, &ar);
        F[2]->processChannels(&bl, &br);
        *left = (1 + m) * xl + (-m) * (al + bl);
        *right = (1 + m) * xr + (-m) * (ar + br);
    } else if (m > 0) {
        G[1]->processChannels(left, right);
    }
    const double v = std::max(low, std::max(mid, high));
    if (v < -0.6) {
        // One factor serves both channels, so the fade leaves the stereo balance as it was.
        const float k = static_cast<float>((v + 1.0) / 0.4);
        *left *= k;
        *right *= k;
    }
}
