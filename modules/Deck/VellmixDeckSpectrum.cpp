// The master spectrum of the mix (Vellmix::getSpectrum), its 32 bars, a
// deck's 16 band bars, and the frequency response of a deck's equaliser or
// filter knob. Main thread only; the deck spectra are snapshots of the decks'
// analysers. See VellmixVisuals.h for units.
#include <algorithm>
#include <cmath>
#include <vector>

#include "EffectGroup.h"
#include "PlatformIndependent.h"
#include "SkinControl.h"
#include "SkinInterface.h"
#include "SkinLineCache.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixVisuals.h"

namespace {

constexpr int kValues = VellmixPlayer::kSpectrumValues;  // 32
// Layout of the shared float buffer: indexes 0 to 31 hold the values, 32 to 47 the bands, 48 to 63
// the band holds, 64 the band maximum and 65 the value maximum. A buffer passed in needs at least
// 66 floats.
constexpr int kBands = VellmixPlayer::kSpectrumBands;    // 16
constexpr int kBandsAt = 32, kHoldAt = 48, kBandMaxAt = 64, kSpecMaxAt = 65;
constexpr float kDecay = 0.99998f;
// Limits for the maxima that bars are divided by; the floor keeps silence from dividing by zero.
constexpr float kMaxFloor = 0.00001f, kMaxCeiling = 999999.0f;
constexpr double kResponseTopHz = 22050.0;

// The response of one equaliser-response object for one player slot.
struct ResponseCache : SkinControl {
    std::vector<float> response;  // EffectGroup::kResponseBins values, compressed
    double stamp = 0;             // parameter stamp it was computed from (never 0 once computed)
    SkinLineCache lines;          // the drawn curve, painted again only when it changes
};

float clampMax(float v) { return std::min(kMaxCeiling, std::max(kMaxFloor, v)); }

}  // namespace

// Sums the decks' spectra, each times its gain, into `buf` and updates the maxima kept there
// between calls, so the caller must keep `buf` and `lastTime` together.
float* vxComputeMasterSpectrum(float* buf, double* lastTime, VellmixPlayer* const decks[4], const double gains[4]) {
    const double now = timeGetExactTime();
    // Several objects drawn within 10 ms share one result, and the maxima decay one step instead
    // of once per object.
    if (now - *lastTime < 10) return buf;
    *lastTime = now;
    // Deck 0 overwrites the old sums and the others add to them. A missing deck counts as zeros,
    // so an empty slot 0 still clears the previous result.
    for (int d = 0; d < 4; ++d) {
        const float* s = decks[d] ? decks[d]->getSpectrum() : nullptr;
        const float* bands = decks[d] ? decks[d]->spectrumBands : nullptr;
        const double g = gains[d];
        for (int j = 0; j < kValues; ++j)
            buf[j] = (d == 0 ? 0.0f : buf[j]) + (s ? float(s[j] * g) : 0.0f);
        for (int j = 0; j < kBands; ++j)
            buf[kBandsAt + j] = (d == 0 ? 0.0f : buf[kBandsAt + j]) + (bands ? float(bands[j] * g) : 0.0f);
    }
    buf[kBandMaxAt] *= kDecay;
    buf[kSpecMaxAt] *= kDecay;
    for (int j = 0; j < kBands; ++j) {
        buf[kHoldAt + j] = std::max(buf[kHoldAt + j], buf[kBandsAt + j]);
        buf[kBandMaxAt] = std::max(buf[kBandMaxAt], buf[kHoldAt + j]);
    }
    // Runs after the decay, so the maximum is not below the current values, up to its ceiling, and
    // a loud moment rescales the bars at once.
    for (int j = 0; j < kValues; ++j) buf[kSpecMaxAt] = std::max(buf[kSpecMaxAt], buf[j]);
    buf[kBandMaxAt] = clampMax(buf[kBandMaxAt]);
    buf[kSpecMaxAt] = clampMax(buf[kSpecMaxAt]);
    return buf;
}

float* Vellmix::getSpectrum() {
    double gains[4] = {};
    VellmixPlayer* d4[4] = {};
    // Read once, so that every deck is weighted for the same crossfader position.
    const double x = getCrossfader(false);
    for (int d = 0; d < 4 && d < kNbDecks; ++d) {
        d4[d] = decks[d];
        if (decks[d]) gains[d] = decks[d]->getVolume(0) * getCrossfaderVolume(decks[d]->getCrossfaderSide(), x, -1);
    }
    return vxComputeMasterSpectrum(masterSpectrum, &masterSpectrumTime, d4, gains);
}

void skinDrawSpectrum(CPicture* target, SkinInterface* ui, SkinObject* object, Vellmix* app) {
    if (!ui || !object || !object->rect || !app) return;
    const SkinRect& r = *object->rect;
    const float* spectrum = app->getSpectrum();
    const int bottom = int(r.y1 + r.height);
    // One step is 1/32 of the width, at least one pixel: 320 pixels give 10, so the bars start at
    // x1 + 1, x1 + 11 and so on.
    const double w = std::max(1.0, r.width * 0.03125);
    ui->fillRectangleBegin(target, false);
    for (int i = 0; i < kValues; ++i) {
        const int left = int(i * w + r.x1) + 1;
        const int right = int(left + w - 1);
        // Height relative to the running maximum: a value of 0.5 with a maximum of 2 in a 100
        // pixel high object gives a 25 pixel bar.
        const int top = int(bottom - spectrum[i] / spectrum[kSpecMaxAt] * std::floor(r.height));
        ui->fillRectangle(target, left, top, right, bottom, object->colors[0]);
    }
    ui->fillRectangleEnd(target, false);
}

void skinDrawPlayerSpectrum(CPicture* target, SkinInterface* ui, SkinObject* object, int /*player*/,
                            VellmixPlayer* deck) {
    if (!ui || !object || !object->rect || !deck) return;
    const SkinRect& r = *object->rect;
    // Called for its effect on the deck before the band fields are read; the returned values are
    // not needed here.
    deck->getSpectrum();
    // Whole-pixel steps keep the bars equally wide; a width of 160 gives 9, so the 16 bars take
    // 144 pixels.
    const int w = std::max(1, int(r.width * 0.0625 - 0.5));
    int e = int(r.x1);
    const int bottom = int(r.y2);
    const float bandMax = std::max(kMaxFloor, deck->spectrumBandMax);
    ui->fillRectangleBegin(target, false);
    for (int i = 0; i < kBands; ++i) {
        const int top = int(bottom - deck->spectrumBands[i] / bandMax * std::floor(r.height));
        ui->fillRectangle(target, e + 1, top, e + w, bottom, object->colors[0]);
        e += w;
    }
    ui->fillRectangleEnd(target, false);
}

// Squeezes gains above 1 to an eighth of their slope, so 9 becomes 2, the top of the drawn curve.
// Below 1 it stays almost linear and lifts 0 to 0.0475, just off the bottom.
float vxCompressResponse(float v) {
    if (v > 1) return (v - 1) * 0.125f + 1;
    if (v < 1) return (v + 0.05f) * 0.95f;
    return v;
}

// Condenses the knob positions into one number that tells the drawing when to recompute. Other
// types give a constant 5, so their response is computed at the first draw only.
double skinGetEqualizerResponseParamOverview(EffectGroup* fx, int type) {
    if (!fx) return 5;
    if (type == 15) return fx->getParameter(15, 100, 0) + fx->getParameter(15, 101, 0) + 5;
    if (type == 6) {
        static constexpr int kParams[] = {0, 3, 6, 4, 1, 7, 8, 2, 5};
        double sum = 0;
        for (int k : kParams) sum += fx->getParameter(18, k, 0);
        return sum + 5;
    }
    return 5;
}

void skinDrawSpecialEqualizerResponse(CPicture* target, SkinInterface* ui, EffectGroup* fx, int type,
                                      SkinObject* object, int player, double minHz, double maxHz, uint32_t color,
                                      int filled) {
    if (!ui || !fx || !object || !object->rect || player < 0 || player > 3 || !object->states[player]) return;
    SkinObjectStateInfo* st = object->states[player];
    if (!st->control) st->control = new ResponseCache();
    // `control` is a base class pointer; if it holds another kind of control, nothing is drawn.
    auto* cache = dynamic_cast<ResponseCache*>(st->control);
    if (!cache) return;
    constexpr int N = EffectGroup::kResponseBins;
    const double stamp = skinGetEqualizerResponseParamOverview(fx, type);
    // The size test catches a new cache, whose response is still empty.
    if (cache->response.size() != size_t(N) || stamp != cache->stamp) {
        cache->response.assign(N, 0.0f);
        fx->getImpulseResponse(cache->response.data(), type);
        // Done only on freshly fetched values; repeating it on cached ones would compress them
        // again.
        for (float& v : cache->response) v = vxCompressResponse(v);
        cache->stamp = stamp;
    }
    const SkinRect& r = *object->rect;
    // The curve only changes with the knobs, so a GL frame gets it from a
    // texture painted once per change; the smoothed lines cost much more.
    auto paint = [&] {
        const double x = r.x1, y = r.y1, y2 = r.y2, W = r.width, H = r.height;
        ui->drawLineBegin(target, 1.4f);
        if (W > 1) {
            // Converts the frequency limits to bins: 11025 Hz is bin N / 2.
            const double b0 = minHz * N / kResponseTopHz, b1 = maxHz * N / kResponseTopHz;
            // Gain 1 lies at half height and 2 at the top edge; anything higher is cut off there.
            auto yv = [&](int idx) { return std::max(y, y + H - H * cache->response[size_t(idx)] / 2); };
            double prev = yv(1);
            for (int j = 1; j + 1 < W; ++j) {
                const double f = j / W;
                // Cubing f gives low frequencies more room: with limits of 0 and 22050 Hz, the
                // middle column shows about 2756 Hz. The clamp skips bin 0 and keeps the index
                // inside the response for any limits.
                const double idx = std::min(double(N - 1), std::max(1.0, f * f * f * (b1 - b0) + b0));
                const double cur = yv(int(idx));
                // An outline joins neighbouring points; otherwise each column gets a line from the
                // curve down to y2.
                if (filled == 0)
                    ui->drawLine(target, int(x + j - 1), int(prev), int(x + j), int(cur), 1.4f, color, 0);
                else
                    ui->drawLine(target, int(x + j), int(cur), int(x + j + 1), int(y2), 1.4f, color, 0);
                prev = cur;
            }
        }
        ui->drawLineEnd(target);
    };
    // Values the painting depends on, with the stamp standing for the response. A new input to
    // `paint` must be added here, or a stale curve stays on screen.
    const std::vector<double> key = {stamp, double(color), double(filled), minHz, maxHz,
                                     r.x1,  r.y1,          r.width,        r.height, r.y2};
    // Filled lines end at y2 while the curve spans the height, so the cached area reaches the
    // lower of both.
    const double bottom = std::max(double(r.y2), double(r.y1 + r.height));
    // When the cache does not draw the curve, it is painted straight to the target.
    if (!cache->lines.draw(target, r.x1, r.y1, r.width, bottom - r.y1, 4, key, paint)) paint();
}
