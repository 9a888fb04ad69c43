// The waveform objects of the skin: the whole track of a deck or sampler
// slot (which doubles as a seek bar), the deck's waveform scrolling around
// its play position, and two decks' scrolling waveforms in one object. The
// application's drawing functions (VellmixDeckWaveform.cpp) draw the
// stripes; this file picks the waveform and decks, works out the play
// fraction and scroll start, and draws the overlays on top: played part,
// position line with glow and shadow, look-ahead marker and cue marks on
// the whole track; centre line, motion trail and main cue marker on the
// scrolling view.
//
// Threads: main thread only, inside drawObject. Positions, cue points and
// the look-ahead time are read without a lock while the audio side plays.
// Units: positions in ms, rectangles in window pixels, zooms in pixels per
// second of track, colours 0x00BBGGRR (gradients 0xTTBBGGRR, TT the
// transparency).
#include <algorithm>
#include <cmath>

#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixVisuals.h"
#include "WaveForm.h"
#include "modTools.h"

namespace {

constexpr uint32_t kWaveOverlayWhite = 0xFFFFFF;
constexpr uint32_t kWaveOverlayAmber = 0x32C8F0;  // scrolling overlays when "color4" is unset
constexpr uint32_t kWaveLookAheadRed = 0x0000FF;
constexpr int kWavePlayedTransparency = 135;
constexpr double kWaveCuePointNear = 10;          // ms: a cue point this close to the main cue flashes
constexpr int kWaveCueFlashPeriod = 2048;            // ms; lit for the second half

// Limited to 0 ... 1; 0 for what is not a number.
double waveUnitFraction(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// The waveform a deck shows: its live input's while that is on, else its player's.
WaveForm* waveOfDeck(VellmixPlayer* deck) {
    if (deck->liveInput) return deck->liveWaveform;
    return deck->player ? deck->player->waveform : nullptr;
}

// The window scale of an object (1 without a window).
double waveObjectScale(const SkinObject* object) { return object->window ? object->window->objectScale : 1.0; }

} // namespace

void VellmixSkinInterface::drawWaveFormComplete(CPicture* target, SkinObject* object, Player* player, int index,
                                                int instance) {
    if (!player || instance < 0 || instance > 3) return;
    VellmixPlayer* deck = index >= 0 && index < Vellmix::kNbDecks ? app->decks[index] : nullptr;
    if (index >= 0 && !deck) return;
    WaveForm* waveform = deck ? waveOfDeck(deck) : player->waveform;
    if (!waveform) return;
    SkinObjectStateInfo* state = object->states[instance];
    const SkinRect& r = *object->rect;
    const bool vertical = r.direction == 1;
    const uint32_t* c = object->colors;
    if (object->drawType == 5)
        skinDrawWaveFormCompleteCircle(target, this, player, int(r.width), int(r.height), int(r.x1), int(r.y1),
                                       object->drawType, vertical, c[0], c[1], c[2], 0.0, 0.0,
                                       &state->waveformNumber, 45.0);
    else
        skinDrawWaveFormComplete(target, this, waveform, player, state->cachedPicture, int(r.x1), int(r.y1),
                                 int(r.width), int(r.height), object->drawType, vertical, c[0], c[1]);

    fillRectangleBegin(target, true);
    const double length = deck ? deck->getLength() : 0.0;
    const double f = waveUnitFraction(deck ? deck->getPosition() / length
                                       : player->getParameter(PLAYERPARAM_POSITION) /
                                             player->getParameter(PLAYERPARAM_LENGTH));
    const double s = waveObjectScale(object);
    if (!vertical) {
        const int X = int(f * std::floor(r.width) + r.x1);
        fillTransparent(target, r.x1, r.y1, float(X), std::floor(r.y2), c[1], kWavePlayedTransparency);
        const int glowFrom = X - 7 * s > r.x1 ? int(X - 7 * s) : int(r.x1);
        fillRectangleGradient(target, glowFrom, int(r.y1), X, int(r.y2), 0xFFFFFFFF, 0x4BFFFFFF, true);
        const int shadowTo = X + 10 * s < r.x2 ? int(X + 10 * s) : int(r.x2);
        fillRectangleGradient(target, X + 1, int(r.y1), shadowTo, int(r.y2), 0x37000000, 0xFF000000, true);
        fillRectangle(target, X, int(r.y1), X + 1, int(std::floor(r.y2)), kWaveOverlayWhite);
    } else {
        const int Y = int(r.y1 + (r.height + 1) * f);
        fillTransparent(target, r.x1, r.y1, std::floor(r.x2), float(Y), c[1], kWavePlayedTransparency);
        const int glowFrom = Y - 7 * s > r.y1 ? int(Y - 7 * s) : int(r.y1);
        fillRectangleGradient(target, int(r.x1), glowFrom, int(r.x2), Y, 0xFFFFFFFF, 0x4BFFFFFF, false);
        const int shadowTo = Y + 10 * s < r.y2 ? int(Y + 10 * s) : int(r.y2);
        fillRectangleGradient(target, int(r.x1), Y + 1, int(r.x2), shadowTo, 0x37000000, 0xFF000000, false);
        fillRectangle(target, int(r.x1), Y, int(std::floor(r.x2)), Y + 1, kWaveOverlayWhite);
    }

    // Where the headphones hear when they listen ahead.
    const double lookAhead = app->hyperdrive;
    if (deck && deck->player && lookAhead != 0) {
        const double g = waveUnitFraction((lookAhead * deck->getParam(PLAYERPARAM_SPEED) + deck->getPosition()) / length);
        if (!vertical) {
            const int GX = int(r.x1 + (r.width + 1) * g);
            fillRectangle(target, GX, int(r.y1), GX + 1, int(r.y2), kWaveLookAheadRed);
            fillRectangle(target, GX + 1, int(r.y1), GX + 2, int(r.y2), 0x000000);
        } else {
            const int GY = int(r.y1 + (r.height + 1) * g);
            fillRectangle(target, int(r.x1), GY, int(r.x2), GY + 1, kWaveLookAheadRed);
            fillRectangle(target, int(r.x1), GY + 1, int(r.x2), GY + 2, 0x000000);
        }
    }

    if (deck && !deck->cuePoints.empty()) {
        const bool lit = int64_t(std::floor(timeGetExactTime())) % kWaveCueFlashPeriod >= kWaveCueFlashPeriod / 2 + 1;
        for (const tCuePoint& cue : deck->cuePoints) {
            if (!cue.valid) continue;
            const double p = cue.position;
            const bool flashing = std::fabs(deck->cuePoint - p) < kWaveCuePointNear && lit;
            const int first = flashing ? 0 : 64;
            if (!vertical) {
                const int cx = int(r.width * p / length + r.x1);
                fillTransparent(target, float(cx), r.y1, float(cx + 1), r.y2 - 2, kWaveOverlayWhite, first);
                fillTransparent(target, float(cx + 1), r.y1, float(cx + 2), r.y2 - 2, kWaveOverlayWhite, 127);
            } else {
                const int cy = int(r.height * p / length + r.y1);
                fillTransparent(target, r.x1, float(cy), r.x2 - 2, float(cy + 1), kWaveOverlayWhite, first);
                fillTransparent(target, r.x1, float(cy + 1), r.x2 - 2, float(cy + 2), kWaveOverlayWhite, 64);
            }
        }
    }
    fillRectangleEnd(target, true);
}

void VellmixSkinInterface::drawWaveFormLocal(CPicture* target, SkinObject* object, int deckIndex) {
    VellmixPlayer* deck = deckIndex >= 0 && deckIndex < Vellmix::kNbDecks ? app->decks[deckIndex] : nullptr;
    if (!deck || !deck->player) return;
    SkinObjectStateInfo* state = object->states[deckIndex];
    SkinRect& r = *object->rect;
    r.y1 = std::floor(r.y1 + 0.5f);
    r.y2 = std::floor(r.y2);
    r.height = r.y2 - r.y1;
    const bool vertical = r.direction == 1;
    const double span = vertical ? r.height : r.width;
    WaveForm* waveform = waveOfDeck(deck);
    if (!waveform) return;
    Player* player = deck->player;
    const double zoom = app->waveformZoom;
    const double start = deck->getPosition() / 1000 * zoom - span * 0.5;
    const uint32_t* c = object->colors;
    if (object->drawType == 5) {
        skinDrawWaveFormLocalResampledCircle(target, this, player, int(r.width), int(r.height), int(r.x1), int(r.y1),
                                             object->drawType, vertical, c[0], c[1], c[2], start, zoom,
                                             &state->waveformNumber,
                                             object->specifier == "33" ? 33.333333333333336 : 45.0);
        return;
    }
    skinDrawWaveFormLocalResampled2(target, object, deckIndex, this, player, int(r.width), int(std::floor(r.height)),
                                    int(r.x1), int(r.y1), object->drawType, vertical, c[0], c[1], c[2], waveform,
                                    start, zoom, &state->waveformNumber);
    fillRectangleBegin(target, true);
    const uint32_t K = c[3] != 0 ? c[3] : kWaveOverlayAmber;
    const uint32_t KA = K | 0x37000000, KB = K | 0xFF000000;
    // The trail behind the centre line follows the deck's speed, smoothed.
    const double push = deck->getParam(PLAYERPARAM_PLAYING) > 0.5 ? deck->getPitch(false) * (vertical ? 6 : 8) * 0.2 : 0.0;
    state->waveformMotion = state->waveformMotion * 0.8 + push;
    const double motion = std::isfinite(state->waveformMotion) ? std::clamp(state->waveformMotion, -1e6, 1e6) : 0.0;
    state->waveformMotion = motion;
    const int m = int(motion);
    const double cueOffset = deck->cuePoint / 1000 * zoom - start;
    if (!vertical) {
        const int cx = int(r.x1 + r.width * 0.5);
        fillRectangle(target, cx, int(r.y1 + 1), cx + 1, int(std::floor(r.y2)), K);
        const int quarter = int(r.width * 0.25);
        if (m < 0)
            fillRectangleGradient(target, cx + 1, int(r.y1), cx + std::min(-m, quarter), int(r.y2), KA, KB, true);
        else if (m > 0)
            fillRectangleGradient(target, cx - std::min(m, quarter), int(r.y1), cx, int(r.y2), KB, KA, true);
        const double mx = std::trunc(r.x1 + cueOffset);
        if (r.x1 < mx && mx < r.x2)
            fillTransparent(target, float(mx), r.y1 + 1, float(mx + 1), std::floor(r.y2), K, 96);
    } else {
        const int cy = int(r.y1 + r.height * 0.5);
        fillRectangle(target, int(r.x1 + 1), cy, int(r.x2), cy + 1, K);
        const int quarter = int(r.height * 0.25);
        if (m < 0)
            fillRectangleGradient(target, int(r.x1), cy + 1, int(r.x2), cy + std::min(-m, quarter), KA, KB, false);
        else if (m > 0)
            fillRectangleGradient(target, int(r.x1), cy - std::min(m, quarter), int(r.x2), cy, KB, KA, false);
        const double my = std::trunc(r.y1 + cueOffset);
        if (r.y1 < my && my < r.y2)
            fillTransparent(target, r.x1 + 1, float(my), r.x2, float(my + 1), K, 96);
    }
    fillRectangleEnd(target, true);
}

void VellmixSkinInterface::bothWaveFormsDecks(const std::string& specifier, int player, int decks[2]) {
    decks[0] = 0;
    decks[1] = 1;
    const std::vector<std::string> fields = strsplit(specifier, "|");
    if (fields.size() < 2) return;
    for (int slot = 0; slot < 2; ++slot) {
        const std::string& field = fields[size_t(slot)];
        int chosen;
        if (field == "xfade") {
            chosen = slot;
            for (int i = 0; i < Vellmix::kNbDecks; ++i)
                if (app->decks[i] && app->decks[i]->getCrossfaderSide() == slot + 1) {
                    chosen = i;
                    break;
                }
        } else if (field == "auto") {
            chosen = player;
        } else {
            chosen = strToInt(field);
        }
        if (chosen >= 0 && chosen < Vellmix::kNbDecks) decks[slot] = chosen;
    }
}

void VellmixSkinInterface::drawBothWaveForms(CPicture* target, SkinObject* object, int player) {
    int numbers[2];
    bothWaveFormsDecks(object->specifier, player, numbers);
    VellmixPlayer* decks[2] = {app->decks[numbers[0]], app->decks[numbers[1]]};
    Player* players[2] = {decks[0] ? decks[0]->player : nullptr, decks[1] ? decks[1]->player : nullptr};
    const SkinRect& r = *object->rect;
    skinDrawBothWaveFormsLocal(target, this, players, decks, int(r.x1), int(r.y1), int(r.y2), int(r.x2),
                               int(r.width), int(r.height), r.direction == 1, app->bothWaveformsZoom,
                               object->colors[0], object->colors[1], object->drawType);
}
