// What a deck equaliser's kill is designed to cut, worked out from the
// filter design alone (second-order sections of the audio EQ cookbook with
// the equaliser's filter kinds, corners and bandwidths for each of its three
// types), sharing no code with the equaliser it checks. Used by the tests
// that measure the kills, in the chain and in the running program.
//
// Band corners are the deck equaliser's defaults (200 Hz, 2000 Hz, the
// second mid band at 3000 Hz and 7000 Hz); a killed band's gain is -1.
// Each band is measured at its centre: the low band (20 Hz to the low corner)
// and the high band (the high corner to 20 kHz) at their geometric middles,
// the mid band at its own peak frequency.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace eqkill {

enum Band { kLow = 0, kMid = 1, kHigh = 2 };

constexpr double kLowCorner = 200.0, kMidCentre = 2000.0, kHighCorner = 7000.0;

// The tone that measures a band.
inline double bandCentre(Band band) {
    switch (band) {
    case kLow: return std::sqrt(20.0 * kLowCorner);     // 63 Hz
    case kMid: return kMidCentre;                       // 2000 Hz
    default: return std::sqrt(kHighCorner * 20000.0);   // 11.8 kHz
    }
}
inline const char* bandName(Band band) { return band == kLow ? "low" : band == kMid ? "mid" : "high"; }

// One section: normalised coefficients and a wet amount w (output w*y +
// (1 - w)*x), or a scale s (output s*y).
struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0; // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
    double wet = 1.0, scale = 1.0;
    std::complex<double> response(double hz, double rate) const {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
        const std::complex<double> h = (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
        return scale * (wet * h + (1.0 - wet));
    }
};

enum Kind { kLowShelf, kHighShelf, kNotch, kLowPass, kHighPass };

// A section of one kind at f0 with a gain (dB for shelves, the wet amount
// for notch and passes) and a bandwidth in octaves. Negative shelf gains
// use the opposite shelf boosted by |gain| and scaled by 2^(gain / 6).
inline Section section(Kind kind, double f0, double gain, double octaves, double rate) {
    Section s;
    const double w = 2.0 * M_PI * f0 / rate, c = std::cos(w), sn = std::sin(w);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    if (kind == kLowShelf || kind == kHighShelf) {
        const double A = std::pow(10.0, std::fabs(gain) / 40.0), beta = std::sqrt(2.0 * A);
        const bool low = (kind == kLowShelf) == (gain >= 0);
        if (low) {
            b0 = A * ((A + 1) - (A - 1) * c + beta * sn);
            b1 = 2 * A * ((A - 1) - (A + 1) * c);
            b2 = A * ((A + 1) - (A - 1) * c - beta * sn);
            a0 = (A + 1) + (A - 1) * c + beta * sn;
            a1 = -2 * ((A - 1) + (A + 1) * c);
            a2 = (A + 1) + (A - 1) * c - beta * sn;
        } else {
            b0 = A * ((A + 1) + (A - 1) * c + beta * sn);
            b1 = -2 * A * ((A - 1) + (A + 1) * c);
            b2 = A * ((A + 1) + (A - 1) * c - beta * sn);
            a0 = (A + 1) - (A - 1) * c + beta * sn;
            a1 = 2 * ((A - 1) - (A + 1) * c);
            a2 = (A + 1) - (A - 1) * c - beta * sn;
        }
        if (gain < 0) s.scale = std::pow(2.0, gain / 6.0);
    } else {
        const double alpha = sn * std::sinh(std::log(2.0) / 2.0 * octaves * w / sn);
        if (kind == kNotch) b0 = 1, b1 = -2 * c, b2 = 1;
        if (kind == kLowPass) b0 = b2 = (1 - c) / 2, b1 = 1 - c;
        if (kind == kHighPass) b0 = b2 = (1 + c) / 2, b1 = -(1 + c);
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        s.wet = std::fabs(gain);
    }
    s.b0 = b0 / a0, s.b1 = b1 / a0, s.b2 = b2 / a0, s.a1 = a1 / a0, s.a2 = a2 / a0;
    return s;
}

// The design's level change (dB) of a tone at hz with one band killed, for
// equaliser type 0 (shelving), 1 (passing) or 2 (full spectrum).
inline double designCutDb(int type, Band band, double hz, double rate) {
    std::vector<Section> series;
    std::complex<double> h = 1.0;
    switch (band) {
    case kLow:
        series.push_back(type == 0 ? section(kLowShelf, kLowCorner, -32.0, 0, rate)
                                   : section(kHighPass, kLowCorner, -1.0, type == 1 ? 2.0 : 1.5, rate));
        break;
    case kHigh:
        // The high band's shelf drops by its gain (-1 dB), its pass or shelf kills.
        series.push_back(section(kHighShelf, kHighCorner, -1.0, 0, rate));
        series.push_back(type == 0 ? section(kHighShelf, kHighCorner, -32.0, 0, rate)
                                   : section(kLowPass, kHighCorner, -1.0, type == 1 ? 2.0 : 1.5, rate));
        break;
    case kMid:
        if (type == 2) {
            // Only the part below half the low corner and above 1.6 times
            // the high corner remain, summed.
            h = section(kLowPass, kLowCorner / 2, -1.0, 1.5, rate).response(hz, rate) +
                section(kHighPass, kHighCorner * 1.6, -1.0, 1.5, rate).response(hz, rate);
        } else {
            series.push_back(section(kNotch, kMidCentre, -1.0, 5.0, rate));
        }
        break;
    }
    for (const Section& s : series) h *= s.response(hz, rate);
    return 20.0 * std::log10(std::max(std::abs(h), 1e-12));
}

}  // namespace eqkill
