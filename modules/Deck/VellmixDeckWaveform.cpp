// The waveform drawings of a deck: the whole-track overview (bars, LED
// columns, platter circle), the scrolling waveform around the play position
// (cached per object and player, uncached, and on a platter circle) and the
// two-deck view with beat marks. See VellmixVisuals.h for threads and units.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Player.h"
#include "WaveForm.h"
#include "ColorFloat.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "SkinControl.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "VellmixPlayer.h"
#include "VellmixVisuals.h"
#include "Vellmix.h"
#include "modTools.h"

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// The cache of one object's scrolling waveform for one player slot, kept in
// the slot's state as its control (the object frees it).
struct WaveformCache : SkinControl {
    CPicture picture;          // 3W x 3H, transparent where no waveform
    double renderStart = 0;    // start coordinate of the last rendering
    float stamp = 0;           // loop, zoom, repeat and length stamp of the last rendering
    float renderedPos = 0;     // analysed position at the last rendering made while analysis lagged
};

// Parameters arrive as doubles, so a switch counts as on above 0.5.
bool flagOn(Player* p, int id) { return p->getParameter(id, 0) > 0.5; }

// The index counts detailed stripes or coarse ones, depending on the flag, and is not checked
// here. It is unsigned, so callers must rule out negative positions first; a negative value would
// wrap to a huge index.
uint32_t stripeFreqColor(WaveForm* w, unsigned i, bool detailed) {
    float lo = 0, mid = 0, hi = 0;
    if (detailed)
        w->getFrequencyStripe(i, &lo, &mid, &hi);
    else
        w->getCoarseFrequencyStripe(i, &lo, &mid, &hi);
    return vxFrequencyColor(lo, mid, hi);
}

// One column of the scrolling waveform: a fill across the cross axis at
// along-axis position i (horizontal: x = i; vertical: y = i).
void fillColumn(SkinInterface* ui, CPicture* target, CPicture* cache, bool vertical, int along, int c1, int c2,
                int ox, int oy, uint32_t col) {
    // The cache has its own coordinates starting at 0, so ox and oy apply only to the direct
    // branches. Those also rely on the caller having opened fillRectangleBegin on the target.
    if (cache) {
        if (vertical)
            cache->fillRectangle(c1, along, c2, along + 1, col);
        else
            cache->fillRectangle(along, c1, along + 1, c2, col);
    } else if (vertical) {
        ui->fillRectangle(target, ox + c1, oy + along, ox + c2, oy + along + 1, col);
    } else {
        ui->fillRectangle(target, ox + along, oy + c1, ox + along + 1, oy + c2, col);
    }
}

}  // namespace

// Dividing by the strongest band makes the hue show only the balance of the bands, not the
// loudness. Red sits in the low byte and comes from the high band, blue from the low band. Low 1,
// mid 0.5, high 0.25 gives blue 255, green 127, red 63, packed as 0xFF7F3F.
uint32_t vxFrequencyColor(float low, float mid, float high) {
    float m = std::max({low, mid, high});
    // Three zero bands would divide by zero; they become an even grey of 127 per channel instead.
    if (m == 0) {
        low = mid = high = 0.5f;
        m = 1;
    }
    const uint32_t red = uint32_t(int(high * 255 / m)) & 0xFF;
    const uint32_t green = uint32_t(int(mid * 255 / m)) & 0xFF;
    const uint32_t blue = uint32_t(int(low * 255 / m)) & 0xFF;
    return blue << 16 | green << 8 | red;
}

// The argument is stripes per pixel: the more stripes share a pixel, the higher the level. Both
// limits are exclusive, so exactly 2 still gives level 0 and exactly 4 gives level 1.
int vxSmoothingLevel(double r) { return r > 4 ? 2 : r > 2 ? 1 : 0; }

// ---------------------------------------------------------------- overview

void skinDrawWaveFormComplete(CPicture* target, SkinInterface* ui, WaveForm* w, Player* p, CPicture* /*picture*/,
                              int x, int y, int W, int H, int drawType, bool vertical, uint32_t color,
                              uint32_t color2) {
    if (!ui || !p || !w || drawType < 0 || drawType > 4) return;
    const int L = vertical ? H : W;
    const int K = vertical ? W : H;
    if (drawType == 4) {
        // LED columns along x, five blocks stacked upward.
        const int s = K / 5;
        // The test on s also protects the loop below, which advances by s and would never end with
        // a block size of 0, as happens when K is under 5.
        if (L + 1 - s < 0 || s <= 0 || L <= 0) return;
        const double stripes = p->waveform ? p->waveform->getNbStripes() : w->getNbStripes();
        const double pos = p->getParameter(PLAYERPARAM_POSITION, 0);
        const double len = p->getParameter(PLAYERPARAM_LENGTH, 0);
        for (int i = 0; i <= L + 1 - s; i += s) {
            const double v = p->getParameter(PLAYERPARAM_STRIPE, int((stripes - 1) * i / double(L)));
            // A block k lights when level reaches k, so the lowest block is lit even at value 0. A
            // value of 0.5 gives 3.25 and three blocks; a value of 1 gives 5.5 and all five.
            const double level = v * 4.5 + 1;
            // Columns up to the play position take color2, the rest color. The column index is
            // scaled to the track length, so both sides of the comparison have the same unit.
            const uint32_t col = pos >= len * i / double(L) ? color2 : color;
            for (int k = 1; k <= 5; ++k) {
                if (level < k) break;
                // This is the lower edge of block k. The block covers s - 1 pixels each way, which
                // leaves a one-pixel gap to its neighbours.
                const int b = y + H - (k - 1) * s;
                ui->fillRectangleBegin(target, false);
                ui->fillRectangle(target, x + i, b, x + i + s - 1, b + 1 - s, col);
                ui->fillRectangleEnd(target, false);
            }
        }
        return;
    }
    const double len = p->getParameter(PLAYERPARAM_LENGTH, 0);
    // A streaming player counts as fully loaded. With an unknown length the fraction is 0, which
    // also avoids the division, and every column after the first is drawn as not loaded.
    const double loaded = p->isStreaming() ? 1.0 : (len > 0 ? p->getParameter(PLAYERPARAM_LOADED, 0) / len : 0.0);
    const bool loopOn = p->getParameter(PLAYERPARAM_LOOP_ON, 0) > 0.5;
    const double loopStart = p->getParameter(PLAYERPARAM_LOOP_START, 0);
    const double loopEnd = p->getParameter(PLAYERPARAM_LOOP_END, 0);
    const bool freq = flagOn(p, PLAYERPARAM_BANDS_OVERVIEW);
    const double stripes = w->getNbStripes();
    const double maxv = w->getStripeMax();
    ui->fillRectangleBegin(target, false);
    for (int i = 0; i < L; ++i) {
        const double f = double(i) / L;
        uint32_t col = color;
        // Since f stays below 1, the index never passes the last coarse stripe. The band colour
        // replaces the plain one before the darkening and loop steps, so both still act on it.
        if (freq && stripes > 0) col = stripeFreqColor(w, unsigned(int((stripes - 1) * f)), false);
        const bool notLoaded = f > loaded;
        if (notLoaded) col = getColorMix(col, kBlack, 0.5f);
        if (loopOn) {
            const double t = f * len;
            if (t > loopStart && t < loopEnd) col = getColorMix(col, kWhite, 0.5f);
        }
        double a = 0;
        // Half the bar thickness, scaled so the loudest stripe fills the cross size. With K = 100,
        // a maximum of 0.8 and a stripe of 0.4 this is 25, so the bar runs from 25 to 75.
        if (maxv > 0 && stripes > 0) a = w->getStripe(unsigned(int(f * (stripes - 1)))) * K / (2.0 * maxv);
        // A part that is neither loaded nor analysed gets a placeholder bar half as thick as the
        // drawing, rather than looking like silence.
        if (notLoaded && a == 0) a = K / 4.0;
        // The floor of 0.5 to each side of the centre keeps silence visible as a line one pixel
        // thick.
        a = std::max(0.5, a);
        if (vertical)
            ui->fillRectangle(target, x + int(W / 2.0 - a), y + i, x + int(W / 2.0 + a), y + i + 1, col);
        else
            ui->fillRectangle(target, x + i, y + int(H / 2.0 - a), x + i + 1, y + int(H / 2.0 + a), col);
    }
    ui->fillRectangleEnd(target, false);
}

// Draws the whole track as spokes around an ellipse that fits W by H, one spoke per step of track
// time. Stripe values come through the player's parameters, so it works without a waveform object;
// only the band colours need one.
void skinDrawWaveFormCompleteCircle(CPicture* target, SkinInterface* ui, Player* p, int W, int H, int x, int y,
                                    int /*drawType*/, bool /*vertical*/, uint32_t color, uint32_t /*color2*/,
                                    uint32_t color3, double /*start*/, double /*pps*/, double* /*peak*/,
                                    double /*rpm*/) {
    if (!ui || !p) return;
    // The outer rim is at most about 3.14 times the larger side in length, so five spokes per
    // pixel of that side leave no gaps between neighbours.
    const int n = 5 * std::max(W, H);
    const double cx = x + W / 2.0, cy = y + H / 2.0;
    const double stripes = p->getParameter(PLAYERPARAM_NB_STRIPES, 0);
    const double len = p->getParameter(PLAYERPARAM_LENGTH, 0);
    // A length of 0 switches the highlight off, which keeps the two divisions below valid. A
    // color3 of 0 means that no loop colour is wanted.
    const bool loopHL = int(p->getParameter(PLAYERPARAM_LOOP_ON, 0)) == 1 && color3 != 0 && len > 0;
    const double ls = loopHL ? p->getParameter(PLAYERPARAM_LOOP_START, 0) / len : 0;
    const double le = loopHL ? p->getParameter(PLAYERPARAM_LOOP_END, 0) / len : 0;
    const bool freq = flagOn(p, PLAYERPARAM_BANDS_OVERVIEW);
    ui->drawLineBegin(target, 1.0f);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / n;
        const int idx = int(stripes * i / n);
        const double v = p->getParameter(PLAYERPARAM_STRIPE, idx);
        uint32_t col = color;
        const bool inLoop = loopHL && t > ls && t < le;
        if (inLoop) col = color3;
        if (freq && p->waveform) {
            const uint32_t fc = stripeFreqColor(p->waveform, unsigned(idx), false);
            col = inLoop ? getColorMix(color3, fc, 0.1f) : fc;
        }
        // The quarter turn taken off puts the track start at the top. As y grows downward,
        // increasing angles run clockwise: a quarter of the track lies at the right.
        double angle = t * kTwoPi - kHalfPi;
        while (angle > kTwoPi) angle -= kTwoPi;
        const double c = std::cos(angle), s = std::sin(angle);
        // Fractions of the half size, spread evenly around 0.7. A value of 1 reaches from 0.4 to
        // the rim at 1.0, 0.5 from 0.55 to 0.85, and 0 shrinks to a point.
        const double in = 0.7 - 0.3 * v, out = 0.7 + 0.3 * v;
        ui->drawLine(target, int(cx + c * W / 2.0 * in), int(cy + s * H / 2.0 * in), int(cx + c * W / 2.0 * out),
                     int(cy + s * H / 2.0 * out), 1.0f, col, 0);
    }
    ui->drawLineEnd(target);
}

// ---------------------------------------------------------------- scrolling

namespace {

// The scrolling waveform's columns from start into the cache (cache set) or
// straight to the target at (ox, oy). Returns false when nothing is analysed.
struct ScrollArgs {
    // L is the visible length along the time axis and K the size across it. The number of columns
    // is separate because the cached drawing renders three times L.
    int L, K, columns, drawType;
    bool vertical;
    uint32_t color, color2, color3;
    // The start is counted in pixels from the track start, pps is pixels per second and sps is
    // detailed stripes per second. Dividing a column position by pps therefore gives seconds.
    double start, pps, sps;
    bool rawAtOne;       // the raw stripe where one stripe maps to one pixel
    bool envelope;       // draw type 3 draws the colour2 envelope
    bool decayPerColumn; // the running peak decays per column (else per call)
    bool widenZero;      // a column of zero thickness gets one pixel
};

// Shared by the cached and the direct drawings; the flags in the arguments carry their
// differences. The peak belongs to the caller and survives between calls, which lets the envelope
// follow the recent loudness.
bool drawScrollColumns(const ScrollArgs& a, SkinInterface* ui, CPicture* target, CPicture* cache, int ox, int oy,
                       Player* p, WaveForm* w, double M, double* peak) {
    // A maximum near zero would blow up the scale and a pps of 0 would divide by zero, so both end
    // the call before anything is drawn or the peak is touched.
    if (M <= 0.0001 || a.pps <= 0) return false;
    // Stripes per pixel. At 150 stripes and 75 pixels per second this is 2, so column position 300
    // reads stripe 600.
    const double r = a.sps / a.pps;
    const int level = vxSmoothingLevel(r);
    const double half = a.K * 0.5;
    const double scale = half / M;
    const bool loopHL = a.color3 != 0 && int(p->getParameter(PLAYERPARAM_LOOP_ON, 0)) == 1;
    const double rate = p->getParameter(PLAYERPARAM_SAMPLERATE, 0);
    // Loop bounds are sample frames and become seconds here. Without a sample rate both stay 0,
    // and no column can lie strictly between them.
    const double ls = rate > 0 ? p->getParameter(PLAYERPARAM_LOOP_START, 0) / rate : 0;
    const double le = rate > 0 ? p->getParameter(PLAYERPARAM_LOOP_END, 0) / rate : 0;
    const bool freq = flagOn(p, PLAYERPARAM_BANDS_DETAILED);
    for (int i = 0; i < a.columns; ++i) {
        const double pos = a.start + i;
        const double s = pos * r;
        double v;
        // Positions before the track start are negative here and must not reach the unsigned
        // index, so they read as 0. The interpolating call takes the signed position as it is.
        if (a.rawAtOne && r == 1)
            v = s >= 0 ? w->getDetailedStripe(unsigned(int(s))) : 0;
        else
            v = w->getDetailedStripeInterp(s, level);
        const double am = std::max(0.5, v * scale);
        uint32_t col = a.color;
        const bool inLoop = loopHL && pos / a.pps > ls && pos / a.pps < le;
        if (inLoop) col = a.color3;
        if (a.envelope && a.drawType == 3 && peak) {
            double P = *peak;
            // The peak is held in pixels and rises at once to any taller column, so am / P never
            // exceeds 1 and the envelope stays within half.
            if (am > P) {
                P = am;
                *peak = am;
            }
            // Stretches the column relative to the recent peak. With half = 50, am = 20 and a peak
            // of 25 this is 40, so the envelope covers 10 to 90 behind a waveform from 30 to 70.
            const double e = P > 0 ? am / P * half : 0;
            // Drawn before the waveform column, which then covers its middle, and only where it
            // would stick out by at least a pixel. In vertical drawings it is also left out before
            // the track start.
            if (int(half - e) < int(half - am) && (!a.vertical || s >= 0))
                fillColumn(ui, target, cache, a.vertical, i, int(half - e), int(e + half), ox, oy, a.color2);
        }
        if (freq && s >= 0) {
            const uint32_t fc = stripeFreqColor(w, unsigned(int(s)), true);
            col = inLoop ? getColorMix(a.color3, fc, 0.1f) : fc;
        }
        int c1 = int(half - am), c2 = int(half + am);
        if (a.widenZero && c1 == c2) ++c2;
        fillColumn(ui, target, cache, a.vertical, i, c1, c2, ox, oy, col);
        // Decaying here makes the peak fall along the drawn track: after 69 columns without a new
        // high it is at half. The other variant, after the loop, lets it fall once per call.
        if (a.decayPerColumn && a.drawType == 3 && peak) *peak *= 0.99;
    }
    if (!a.decayPerColumn && a.drawType == 3 && peak) *peak *= 0.99;
    return true;
}

}  // namespace

// Renders three view lengths into the slot's picture, then serves later calls by copying a sliding
// window out of it. New columns are computed only when the window leaves the picture, the settings
// change or the analysis has progressed.
void skinDrawWaveFormLocalResampled2(CPicture* target, SkinObject* object, int slot, SkinInterface* ui, Player* p,
                                     int W, int H, int x, int y, int drawType, bool vertical, uint32_t color,
                                     uint32_t color2, uint32_t color3, WaveForm* w, double start, double pps,
                                     double* peak) {
    if (!ui || !p || !w || !object || slot < 0 || slot > 3 || W <= 0 || H <= 0) return;
    if (drawType == 5) {
        skinDrawWaveFormLocalResampledCircle(target, ui, p, W, H, x, y, drawType, vertical, color, color2, color3,
                                             start, pps, peak, 100.0 / 3.0);
        return;
    }
    SkinObjectStateInfo* st = object->states[slot];
    if (!st) return;
    if (!st->control) st->control = new WaveformCache();
    // The state's control could be of another type than this cache; then nothing is drawn and the
    // control is left alone.
    auto* cache = dynamic_cast<WaveformCache*>(st->control);
    if (!cache) return;
    bool redraw = false;
    if (cache->picture.isEmpty() || cache->picture.width != 3 * W || cache->picture.height != 3 * H) {
        if (!cache->picture.create(3 * W, 3 * H)) return;
        redraw = true;
    }
    const double len = p->getParameter(PLAYERPARAM_LENGTH, 0);
    // Folds the settings that outdate a rendering into one number, compared for exact equality
    // below. A new setting that changes the drawn columns has to be added here as well, or the old
    // picture stays on screen.
    const float stamp = float((p->getParameter(PLAYERPARAM_LOOP_START, 0) + p->getParameter(PLAYERPARAM_LOOP_END, 0)) /
                                  1000 +
                              pps + p->getParameter(PLAYERPARAM_REPEAT, 0) + p->getParameter(PLAYERPARAM_LOOP_ON, 0) +
                              (int64_t(len) % 2439));
    if (stamp != cache->stamp) {
        cache->stamp = stamp;
        // Forgetting the analysed position makes the lag test below start over for the new
        // settings or track.
        cache->renderedPos = 0;
        redraw = true;
    }
    const int L = vertical ? H : W;
    const int K = vertical ? W : H;
    // The sample frame at 2.5 view lengths past the start, close to the end of the picture. With
    // start 1000, L = 400, 100 pixels per second and 44100 Hz that is 20 seconds, or 882000
    // frames.
    const double R = pps > 0 ? (start + 2.5 * L) * w->getSamplerate() / pps : 0;
    const double analysed = p->getWaveFormPos();
    // While analysis is short of that frame, each call renders again and shows what has been
    // added. Once a rendering has been made with the position at the track length, the second half
    // of the test stops the repeats, even near the track end.
    if ((R > analysed || R > cache->renderedPos) && len > cache->renderedPos) {
        cache->renderedPos = float(analysed);
        redraw = true;
    }
    if (!redraw) {
        const double d = start - cache->renderStart;
        // The window of L columns must fit in the 3 L rendered ones. For L = 400, offsets 0 to 799
        // are copied; 800 or any step backwards renders anew from the current start.
        if (d >= 0 && d < 2 * L) {
            if (vertical)
                ui->bitblt(target, x, y, W, H, &cache->picture, 0, int(d));
            else
                ui->bitblt(target, x, y, W, H, &cache->picture, int(d), 0);
            return;
        }
    }
    CPicture& pic = cache->picture;
    pic.mode = TRANSPARENCY_OPAQUE;
    // Columns cover only the waveform itself, so leftovers of the previous rendering would stay
    // visible around it. Zero in all four bytes of a pixel makes the background transparent.
    std::memset(pic.pixels, 0, size_t(pic.width) * size_t(pic.height) * 4);
    pic.mode = TRANSPARENCY_ALPHA;
    ScrollArgs a{L, K, 3 * L, drawType, vertical, color, color2, color3, start, pps,
                 double(w->getDetailedStripesPerSecond()), true, true, true, false};
    if (!drawScrollColumns(a, ui, target, &pic, 0, 0, p, w, w->getDetailedStripeMax(), peak)) return;
    // Later calls measure their offset from this value, so it must match the first column of the
    // picture.
    cache->renderStart = start;
    pic.uploadPending = true;
    ui->bitblt(target, x, y, W, H, &pic, 0, 0);
}

// Computes every visible column on each call and keeps no picture. The place comes from the
// object's rectangle, not from the x and y arguments. No envelope is drawn, though draw type 3
// still lowers the peak once per call.
void skinDrawWaveFormLocalResampledRT(CPicture* target, SkinObject* object, int /*slot*/, SkinInterface* ui,
                                      Player* p, int W, int H, int /*x*/, int /*y*/, int drawType, bool vertical,
                                      uint32_t color, uint32_t color2, uint32_t color3, WaveForm* w, double start,
                                      double pps, double* peak) {
    if (!ui || !p || !w || !object || !object->rect) return;
    const double t0 = timeGetExactTime();
    const int L = vertical ? H : W;
    const int K = vertical ? W : H;
    ScrollArgs a{L, K, L, drawType, vertical, color, color2, color3, start, pps,
                 double(w->getDetailedStripesPerSecond()), true, false, false, false};
    ui->fillRectangleBegin(target, false);
    drawScrollColumns(a, ui, target, nullptr, int(object->rect->x1), int(object->rect->y1), p, w,
                      w->getDetailedStripeMax(), peak);
    ui->fillRectangleEnd(target, false);
    // The timing line is for diagnosis only: written with full logging on,
    // not every frame (about 30 lines a second otherwise).
    if (ui->logsEverything()) ui->log(dblToStr(timeGetExactTime() - t0, 2) + " ms for full");
}

// Takes the waveform and its stripe rate from the player itself and draws only the visible
// columns. The peak decays once per call, so the envelope settles over successive frames instead
// of along the track.
void skinDrawWaveFormLocalResampled(CPicture* target, SkinInterface* ui, Player* p, int W, int H, int x, int y,
                                    int drawType, bool vertical, uint32_t color, uint32_t color2, uint32_t color3,
                                    double start, double pps, double* peak) {
    if (!ui || !p || !p->waveform) return;
    if (drawType == 5) {
        skinDrawWaveFormLocalResampledCircle(target, ui, p, W, H, x, y, drawType, vertical, color, color2, color3,
                                             start, pps, peak, 100.0 / 3.0);
        return;
    }
    const int L = vertical ? H : W;
    const int K = vertical ? W : H;
    ScrollArgs a{L, K, L, drawType, vertical, color, color2, color3, start, pps,
                 p->getParameter(PLAYERPARAM_DETAILED_PER_SECOND, 0), false, true, false, true};
    ui->fillRectangleBegin(target, false);
    drawScrollColumns(a, ui, target, nullptr, x, y, p, p->waveform, p->waveform->getDetailedStripeMax(), peak);
    ui->fillRectangleEnd(target, false);
}

// Draws one platter revolution of audio centred on the play position. Because the phase is added
// to the angle, a given sample frame keeps its place on the circle while the play position travels
// round it.
void skinDrawWaveFormLocalResampledCircle(CPicture* target, SkinInterface* ui, Player* p, int W, int H, int x,
                                          int y, int drawType, bool /*vertical*/, uint32_t color,
                                          uint32_t /*color2*/, uint32_t color3, double /*start*/, double /*pps*/,
                                          double* peak, double rpm) {
    if (!ui || !p || !p->waveform || rpm <= 0) return;
    WaveForm* w = p->waveform;
    const double rate = p->getParameter(PLAYERPARAM_SAMPLERATE, 0);
    const double pos = p->getParameter(PLAYERPARAM_POSITION, 0);
    const double M = w->getDetailedStripeMax();
    if (M <= 0.0001 || rate <= 0) return;
    // Sample frames per revolution: at 33 1/3 rpm a turn lasts 1.8 seconds, which is 79380 frames
    // at 44100 Hz.
    const double rev = 60.0 / rpm * rate;
    const int n = 5 * std::max(W, H);
    if (n <= 0) return;
    const double step = rev / n;
    const double F0 = pos - rev / 2;
    const double q = pos / rev;
    // The part of the current turn already played, from 0 up to but not including 1. Position
    // 99225 with 79380 frames per turn is 1.25 turns, so 0.25.
    const double phase = q - std::floor(q);
    // Detailed stripes per sample frame; multiplying a frame by it gives the stripe position.
    const double k = p->getParameter(PLAYERPARAM_DETAILED_PER_SECOND, 0) / rate;
    const bool loopHL = color3 != 0 && int(p->getParameter(PLAYERPARAM_LOOP_ON, 0)) == 1;
    const double ls = p->getParameter(PLAYERPARAM_LOOP_START, 0);
    const double le = p->getParameter(PLAYERPARAM_LOOP_END, 0);
    const bool freq = flagOn(p, PLAYERPARAM_BANDS_DETAILED);
    const double cx = x + W / 2.0, cy = y + H / 2.0;
    ui->drawLineBegin(target, 1.0f);
    for (int i = 0; i < n; ++i) {
        const double F = F0 + i * step;
        const double v = w->getDetailedStripeInterp(k * F, 0);
        const double a = std::min(1.0, v / M);
        uint32_t col = color;
        const bool inLoop = loopHL && ls < F + step && F + step < le;
        if (inLoop) col = color3;
        // Early in the track the first half of the turn lies before frame 0. Those spokes keep the
        // plain colour, since the colour index cannot be negative.
        if (freq && k * F >= 0) {
            const uint32_t fc = stripeFreqColor(w, unsigned(int(k * F)), true);
            col = inLoop ? getColorMix(color3, fc, 0.1f) : fc;
        }
        const double f = double(i) / n;
        double angle = (f + phase) * kTwoPi;
        while (angle > kTwoPi) angle -= kTwoPi;
        // The first and last spokes are a full turn apart in time but meet at the same angle.
        // Blending with black over a tenth of the turn on either side marks that seam.
        if (f < 0.1) col = getColorMix(kBlack, col, float(f / 0.1));
        if (f > 0.9) col = getColorMix(col, kBlack, float((f - 0.9) / 0.1));
        const double c = std::cos(angle), s = std::sin(angle);
        const double in = 0.7 - 0.3 * a, out = 0.7 + 0.3 * a;
        ui->drawLine(target, int(cx + c * W / 2.0 * in), int(cy + s * H / 2.0 * in), int(cx + c * W / 2.0 * out),
                     int(cy + s * H / 2.0 * out), 1.0f, col, 0);
    }
    ui->drawLineEnd(target);
    if (drawType == 3 && peak) *peak *= 0.99;
}

// ---------------------------------------------------------------- two decks

void skinDrawBothWaveFormsLocal(CPicture* target, SkinInterface* ui, Player* const players[2],
                                VellmixPlayer* const decks[2], int x, int y, int y2, int x2, int W, int H,
                                bool vertical, double zoom, uint32_t color, uint32_t color2, int drawType) {
    if (!ui) return;
    ui->fillRectangleBegin(target, false);
    const int t0 = vertical ? y : x;
    const int L = vertical ? H : W;
    const int c0 = vertical ? x : y;
    const int K = vertical ? W : H;
    // The play position sits a quarter of the way along, leaving three quarters of the view for
    // what comes next.
    const int half = K / 2, q = L / 4;
    const int centre = c0 + half;
    // One stripe rate serves both decks, taken from the first player present; 40 stands in when
    // there is none or it reports 0.
    double sps = 40;
    if (players[0])
        sps = players[0]->getParameter(PLAYERPARAM_DETAILED_PER_SECOND, 0);
    else if (players[1])
        sps = players[1]->getParameter(PLAYERPARAM_DETAILED_PER_SECOND, 0);
    if (sps == 0) sps = 40;
    if (vertical)
        ui->fillRectangle(target, x, y + H / 4, x2, y + H / 4 + 1, 0xC0C0C0);
    else
        ui->fillRectangle(target, x + W / 4, y, x + W / 4 + 1, y2, 0xC0C0C0);
    const uint32_t deckCol[2] = {color, color2};
    const uint32_t loopCol[2] = {getColorMix(color, kWhite, 0.4f), getColorMix(color2, kWhite, 0.4f)};
    for (int d = 0; d < 2; ++d) {
        Player* p = players[d];
        // A deck that cannot be drawn is skipped with continue, so the other one still appears and
        // the closing fillRectangleEnd is always reached.
        if (!p || !p->waveform || zoom <= 0) continue;
        WaveForm* w = p->waveform;
        const double pitch = decks[d] ? decks[d]->getPitch(true) : 1.0;
        const double pos = p->getParameter(PLAYERPARAM_POSITION, 0);
        const double rate = p->getParameter(PLAYERPARAM_SAMPLERATE, 0);
        if (rate <= 0) continue;
        double stored = 0, tempo = 0;
        float strength = 0;
        int number = 0;
        // The search starts at the play position, clamped to 0 before the unsigned conversion.
        // Marks therefore begin with the beat nearest to it and go forward; earlier beats in the
        // left or upper quarter are not marked. B is in sample frames.
        double B = w->getClosestBeat(unsigned(std::max(0, int(pos))), true, &stored, &strength, nullptr, &tempo,
                                     &number);
        // The sign mirrors the decks: the first grows from the centre towards lower coordinates,
        // the second towards higher ones.
        const int dir = d == 0 ? 1 : -1;
        // Stripes per pixel. Including the pitch makes equal distances on both decks mean equal
        // playing time: with zoom 30, pitch 1 gives 1 stripe per pixel and pitch 1.1 gives 1.1.
        const double step = pitch * 0.75 * 40 / zoom;
        // Steps back q pixels so that the play position lands on the marker line. At stripe 400
        // with q = 100 and a step of 1 the drawing starts at stripe 300.
        double s = pos / rate * sps - q * step;
        double b = sps * B / rate;
        double ls = -1, le = -1;
        if (p->getParameter(PLAYERPARAM_LOOP_ON, 0) > 0.5) {
            ls = int(p->getParameter(PLAYERPARAM_LOOP_START, 0) * sps / rate);
            le = int(p->getParameter(PLAYERPARAM_LOOP_END, 0) * sps / rate);
        }
        const double M = w->getDetailedStripeMax();
        // A silent waveform gets scale 0, so its columns have no thickness, but the beat marks are
        // still drawn.
        const double scale = M > 0.0001 ? dir * half / M : 0;
        const int edge = centre - dir * half;
        const int level = vxSmoothingLevel(step);
        for (int n = t0; n < t0 + L; ++n) {
            const double v = w->getDetailedStripeInterp(s, level);
            const uint32_t col = ls <= s && s <= le ? loopCol[d] : deckCol[d];
            const double u = v * scale;
            int c1, c2;
            if (drawType == 1) {
                c1 = edge;
                c2 = int(edge + u);
            } else {
                // For the second deck u is negative, which puts c1 beyond c2; the pair is passed
                // on unsorted.
                c1 = int(centre - u);
                c2 = centre;
            }
            if (vertical)
                ui->fillRectangle(target, c1, n, c2, n + 1, col);
            else
                ui->fillRectangle(target, n, c1, n + 1, c2, col);
            // The range is half open, so a beat on the border of two pixels is marked in just one
            // of them.
            if (s <= b && b < s + step && step > 0) {
                uint32_t mark;
                if (strength > 500 && std::fabs(stored - B) <= 1)
                    mark = 0xFF8080;
                else
                    mark = number == 1 ? 0x8080FF : number == 5 ? 0xC0C0FF : 0xFFFFFF;
                if (vertical)
                    ui->fillRectangle(target, centre, n, edge, n + 1, mark);
                else
                    ui->fillRectangle(target, n, centre, n + 1, edge, mark);
                if (tempo > 0) {
                    // Jumps one beat length ahead, 22050 frames at 120 beats per minute and 44100
                    // Hz, then snaps to the closest beat. The snapping keeps rounding errors from
                    // adding up and refreshes the tempo for the next jump.
                    B = w->getClosestBeat(unsigned(std::max(0, int(B + 60 / tempo * rate))), true, &stored,
                                          &strength, nullptr, &tempo, &number);
                    b = sps * B / rate;
                } else {
                    b = -1e300;  // no tempo: no further beat can be found
                }
            }
            s += step;
        }
    }
    ui->fillRectangleEnd(target, false);
}
