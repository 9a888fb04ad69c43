// The values behind the skin's displays of the audio: the whole-track
// waveforms as seek bars (a deck's and a sampler slot's), the zooms of the
// scrolling and two-deck waveform views, the master spectrum's bands, a
// deck's beat counter, the automatic gain of a deck's live input, and the
// processing load of the sound devices. The pictures and their redraw rules
// belong to the special drawing.
//
// Threads: setters and clicks on the main thread; getters also on a
// controller's thread (the zooms are relaxed atomics; the spectrum and the
// load are read as they stand).
// Units: zooms in pixels per second of track (the values show their square
// roots); positions in ms; the load as a fraction of the buffer period.
#include <cmath>
#include <string>

#include "EffectGroup.h"
#include "Player.h"
#include "Sampler.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

// Named so that its helpers never meet another value group's in a unity batch.
namespace vx_meter_values {
namespace {

enum {
    kWaveformComplete = 149,
    kWaveformCompleteSampler = 150,
    kBothWaveformsZoom = 152,
    kWaveformZoom = 153,
    kSpectrum = 156,
    kBeatLeds = 157,
    kAutomaticGainControl = 158,
    kCpuUsage = 159,
};

constexpr double kZoomLow = 2.23;                 // a slider spans zooms of about 5 ...
constexpr double kZoomHigh = 20.0;                // ... to 400
constexpr double kZoomStart = 6.324555320336759;  // the square root of 40, the starting zoom
constexpr int kSpectrumBands = 32;
constexpr int kSpectrumPeakAt = 65;               // the running peak of the 32 bands
constexpr double kAutomaticGainStart = 10000.0;   // the gain factor the control starts from
constexpr double kHighLoad = 0.9;

// ---- seek bars ----

// Where a release fell along the object: 0 at the left (top) edge, 1 at the
// right (bottom) edge; false for an object without an extent.
bool seekFraction(const tValueClick& c, double* f) {
    const SkinRect* r = c.object->rect;
    if (!r) return false;
    const bool vertical = r->direction == 1;
    const double extent = vertical ? r->height : r->width;
    if (!(extent > 0)) return false;
    *f = vertical ? (c.y - r->y1) / extent : (c.x - r->x1) / extent;
    return true;
}

// The jump happens when the mouse button is let go; the deck aligns it to
// its beats.
void deckSeekClick(VellmixSkinInterface& ui, const tValueClick& c) {
    double f = 0;
    if (!c.up || c.action != SKINACTION_DEFAULT || !seekFraction(c, &f)) return;
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    ui.deckSetPosition(c.player, f * deck->getLength(), true);
}

void samplerSeekClick(VellmixSkinInterface& ui, const tValueClick& c) {
    double f = 0;
    if (!c.up || c.action != SKINACTION_DEFAULT || !ui.app || !ui.app->sampler || !seekFraction(c, &f)) return;
    Sampler* sampler = ui.app->sampler;
    sampler->setPosition(c.player, f * sampler->getLength(c.player), true);
}

// ---- zooms ----

template <Relaxed<double> Vellmix::*Zoom>
bool zoomNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = std::sqrt((ui.app->*Zoom).get());
    return true;
}

// The view scales with the square of the slider: finer steps at the low end.
template <Relaxed<double> Vellmix::*Zoom>
bool zoomSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    ui.app->*Zoom = v * v;
    return true;
}

template <int Code>
bool zoomReset(VellmixSkinInterface& ui, const tValueCall& c) {
    ui.setValueDbl(Code, c.specifier, c.player, kZoomStart);
    return true;
}

bool zoomMin(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = kZoomLow;
    return true;
}

bool zoomMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = kZoomHigh;
    return true;
}

template <int Code, Relaxed<double> Vellmix::*Zoom>
void registerZoom(tValueHandlers& h) {
    h.getDbl = zoomNumber<Zoom>;
    h.setDbl = zoomSet<Zoom>;
    h.reset = zoomReset<Code>;
    h.getMin = zoomMin;
    h.getMax = zoomMax;
}

// ---- the master spectrum ----

// Band n of the specifier relative to the bands' running peak; a specifier
// that is missing, does not begin with a number or names no band reads 0.
bool spectrumBand(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    *out = 0;
    const std::string& s = c.spec();
    if (!ui.app || s.empty() || s[0] < '0' || s[0] > '9') return true;
    const int n = strToInt(s);
    if (n < 0 || n >= kSpectrumBands) return true;
    const float* spectrum = ui.app->getSpectrum();
    const double peak = spectrum[kSpectrumPeakAt];
    if (peak > 0) *out = spectrum[n] / peak;
    return true;
}

// ---- beat lights ----

double beatCounter(VellmixPlayer* deck, const tValueCall&) { return deck->beatInBar; }

bool beatMin(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = 1;
    return true;
}

bool beatMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = 4;
    return true;
}

// ---- automatic gain of a live input ----

bool automaticGainOn(VellmixPlayer* deck, const tValueCall&) { return deck->liveGainControl; }

// On: the chain's gain stage starts high and the deck's update brings it
// down while a live input passes; off: the gain stays where it was left.
void automaticGainPress(VellmixPlayer* deck, const tValueClick&) {
    if (deck->liveGainControl) {
        deck->liveGainControl = false;
        return;
    }
    deck->liveGain = kAutomaticGainStart;
    if (deck->effects) deck->effects->setParameter(vxfx::kLimiter, 0, kAutomaticGainStart, 0);
    deck->liveGainControl = true;
}

// ---- processing load ----

bool loadNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = ui.app->getCPUUsage();
    return true;
}

// "07%", "45%", "112%".
bool loadText(VellmixSkinInterface& ui, const tValueCall&, std::string* out) {
    if (!ui.app) return false;
    *out = prePad(dblToStr(ui.app->getCPUUsage() * 100.0, 0), 2, "0") + "%";
    return true;
}

bool loadHigh(VellmixSkinInterface& ui, const tValueCall&, bool* out) {
    if (!ui.app) return false;
    *out = ui.app->getCPUUsage() > kHighLoad;
    return true;
}

} // namespace

void registerAll(VellmixValueRegistry& registry) {
    registry.at(kWaveformComplete).specialClick = deckSeekClick;
    registry.at(kWaveformCompleteSampler).specialClick = samplerSeekClick;

    registerZoom<kBothWaveformsZoom, &Vellmix::bothWaveformsZoom>(registry.at(kBothWaveformsZoom));
    registerZoom<kWaveformZoom, &Vellmix::waveformZoom>(registry.at(kWaveformZoom));

    registry.at(kSpectrum).getDbl = spectrumBand;

    tValueHandlers& leds = registry.at(kBeatLeds);
    leds.getDbl = deckGetter<beatCounter>;
    leds.getMin = beatMin;
    leds.getMax = beatMax;

    tValueHandlers& gain = registry.at(kAutomaticGainControl);
    gain.getBool = deckGetter<automaticGainOn>;
    gain.press = deckPress<automaticGainPress>;

    tValueHandlers& load = registry.at(kCpuUsage);
    load.getDbl = loadNumber;
    load.getStr = loadText;
    load.getBool = loadHigh;
}

} // namespace vx_meter_values

void registerMeterValues(VellmixValueRegistry& registry) { vx_meter_values::registerAll(registry); }
