// The deck's frame work: once per frame (25 or 30 times a second) the
// application's frame update calls VellmixPlayer::update on the main thread.
// In a fixed order it advances the pitch, moves a running loop, repeats a
// held seek, counts the beat within the bar, finds where a new song's audio
// starts and ends, applies a replay gain measured while loading, returns a
// song stopped at its end to the cue point, notes the first play, regulates
// a live input's gain, serves timecode control (VellmixTimecode.cpp),
// drives a skin value from the deck's LFO and keeps the DJ's cue edits
// (VellmixSong.cpp).
//
// The player's figures (stripes, analysis results, position) come from the
// loading and audio threads and are read without a lock: each step acts on
// whatever values are current.
// Units: times in ms of the program clock; positions in ms of song time
// unless named frames; stripe energies on the detailed stripes' scale.
#include "EffectGroup.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinInterface.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "WaveForm.h"
#include "modTools.h"

#include <cmath>
#include <ctime>
#include <numbers>

namespace {
constexpr double kLongFrameMs = 500.0;      // a longer gap counts as one 33 ms frame
constexpr double kHeldSeekStepMs = 230.0;
constexpr double kAutoCueEveryMs = 500.0;
constexpr double kOnsetLow = 40000000.0;     // stripe energy of the first sound
constexpr double kOnsetHigh = 200000000.0;   // stripe energy of the first loud sound
constexpr double kOnsetSearchSeconds = 15.0;
constexpr double kGiveUpSeconds = 10.0;      // analysed seconds without an onset
constexpr double kEndSearchSeconds = 60.0;
constexpr int kLevelMeter = 0;               // effect 0: the level meter (parameter 3, 16-bit scale)
}  // namespace

void VellmixPlayer::update() {
    // 1. Pitch.
    double now = timeGetExactTime();
    double dt = now - lastUpdateTime;
    lastUpdateTime = now;
    if (dt > kLongFrameMs) dt = 33.0;
    updatePitch(dt);

    // 2. Dynamic loop move: the step grows the longer the move is held.
    if (loopMoveSpeed != 0.0) {
        const double m = loopMoveSpeed * (timeGetExactTime() - loopMoveStartTime) / 5.0;
        if (std::fabs(m) > 1.0) loopDoMove(m, false);
    }

    updateHeldSeek(timeGetExactTime());
    updateBeatInBar();
    updateAutoCue(timeGetExactTime());
    updateMeasuredGain();

    // 7. A stopped song at its end returns to the cue point (8 is skipped then).
    bool atEnd = false;
    if (player && !isPlaying()) {
        const double length = player->getParameter(PLAYERPARAM_LENGTH);
        atEnd = length > 1.0 && player->getParameter(PLAYERPARAM_POSITION) >= length;
        if (atEnd) setPosition(cuePoint, false);
    }
    // 8. First play.
    if (!atEnd && player && !firstPlayed && player->getParameter(PLAYERPARAM_PLAYING) > 0.5) {
        firstPlayed = true;
        firstPlayedTime = time(nullptr);
    }

    updateLiveGain();
    if (vinylControlOn) updateTimecode(timeGetExactTime());
    if (lfoOn) updateLfo(timeGetExactTime());
    keepCueEdits(timeGetExactTime());
}

// 3. Held seek: seekMode 1 steps in seconds, otherwise in beats.
void VellmixPlayer::updateHeldSeek(double now) {
    if (seekSpeed == 0.0 || now <= seekNextTime) return;
    if (seekMode == 1) {
        setPosition(getPosition() + seekSpeed * 1000.0, false);
    } else {
        const double b = 60000.0 / getBPM(false, true, false, 0.0);
        const double a = std::fabs(seekSpeed);
        const double sign = seekSpeed < 0 ? -1.0 : 1.0;
        double move;
        if (a > 0.75) move = std::trunc(seekSpeed) * b;
        else move = sign * b * (a > 0.33 ? 0.5 : 0.25);
        setPosition(getPosition() + move, false);
    }
    seekNextTime = now + kHeldSeekStepMs;
    seekSpeed *= 1.05;
}

// 4. Beat in bar, 1 to 4, from the beat grid's closest beat.
void VellmixPlayer::updateBeatInBar() {
    if (!player || !player->waveform) return;
    int number = 0;
    const double position = getPosition();
    const double beat = getClosestBeat(position, &number);
    double b = number;
    while (b > 4) b -= 4;
    if (beat > position) b -= 1;
    while (b < 1) b += 4;
    beatInBar = b;
}

// 5. Where the audio starts (auto-cue and first beat) and ends.
void VellmixPlayer::updateAutoCue(double now) {
    if (!app->autoCueOption || !player || now - autoCueCheckTime <= kAutoCueEveryMs) return;
    autoCueCheckTime = now;
    const double sps = player->getParameter(PLAYERPARAM_DETAILED_PER_SECOND);
    if (sps <= 0) return;
    const double scale = sps * player->getParameter(PLAYERPARAM_DETAILED_MAX);
    auto energy = [&](int i) { return player->getParameter(PLAYERPARAM_DETAILED_STRIPE, i) * scale; };
    const double rate = getSamplerate();
    const double overviewStripes = player->waveform ? player->waveform->getNbStripes() : 0.0;

    if (!autoCueDone) {
        int lo = -1, hi = -1;
        for (int i = 0; i < kOnsetSearchSeconds * sps && (lo < 0 || hi < 0); ++i) {
            const double e = energy(i);
            if (lo < 0 && e > kOnsetLow) lo = i;
            if (hi < 0 && e > kOnsetHigh) hi = i;
        }
        const int k = lo - 1;
        if (lo >= 0 && k > 0) {
            if (hi < 0) hi = k;
            autoCue = k * 1000.0 / sps;
            if (!firstPlayed) {
                cuePoint = autoCue;
                if (player->getParameter(PLAYERPARAM_PLAYING) < 0.5)
                    player->setParameter(PLAYERPARAM_POSITION, autoCue * rate / 1000.0);
            }
            player->setParameter(PLAYERPARAM_FIRST_BEAT, hi * 1000.0 / sps * rate / 1000.0);
            autoCueDone = true;
        } else if (overviewStripes > 0) {
            const double analysed = player->getParameter(PLAYERPARAM_STRIPE_POS) *
                                    player->getParameter(PLAYERPARAM_LENGTH) / rate / overviewStripes;
            if (analysed > kGiveUpSeconds) autoCueDone = true;
        }
    }

    if (!autoEndDone && overviewStripes > 0 &&
        player->getParameter(PLAYERPARAM_STRIPE_POS) >= overviewStripes - 1) {
        const int n = static_cast<int>(player->waveform->getNbDetailedStripes());
        for (int i = n - 1; i > n - kEndSearchSeconds * sps && i >= 0; --i) {
            if (energy(i) > kOnsetLow) {
                if (i > 0) songEnd = (i + 1) * 1000.0 / sps;
                break;
            }
        }
        autoEndDone = true;
    }
}

// 6. A replay gain the analysis measured, for a tag that had none.
void VellmixPlayer::updateMeasuredGain() {
    if (replayGainSet || !player || isPlaying() || player->getParameter(PLAYERPARAM_REPLAYGAIN_DONE) <= 0.5) return;
    const float gain = float(player->getParameter(PLAYERPARAM_REPLAYGAIN));
    const float peak = float(player->getParameter(PLAYERPARAM_MAX_PEAK) / 32767.0);
    if (tag) tag->setReplayGainTag(peak, gain, 0.0f);
    if (!firstPlayed) setReplayGain(gain, peak);
    replayGainSet = true;
}

// 9. Automatic gain of a live input through the deck's limiter.
void VellmixPlayer::updateLiveGain() {
    if (!liveGainControl || !liveInput || !songLoaded || !effects) return;
    const double limiting = effects->getParameter(vxfx::kLimiter, 10, 0);
    if (limiting < 0.4) {
        liveGain *= 0.999;
        effects->setParameter(vxfx::kLimiter, 0, liveGain);
    } else if (limiting > 0.99) {
        const double level = effects->getParameter(kLevelMeter, 3, 0);
        if (level > 0 && level < 0.3 * 32767) liveGain *= 1.00001;
    }
}

// 11. The LFO sets a skin value along its wave, one wave per lfoSpeed beats.
void VellmixPlayer::updateLfo(double now) {
    const double period = std::max(1.0, lfoSpeed * 60000.0 / getBPM(true, true, false, 0.0));
    if (std::fabs(now - lfoTime) > 1000.0) lfoTime = now;  // no jump after a pause
    lfoPhase = modpos(lfoPhase + (now - lfoTime) / period, 1.0);
    lfoTime = now;
    double s = 0.0;
    switch (lfoShape) {
    case 0: s = (std::sin(2.0 * std::numbers::pi * lfoPhase) + 1.0) / 2.0; break;
    case 1: s = lfoPhase < 0.5 ? 2.0 * lfoPhase : 1.0 - 2.0 * (lfoPhase - 0.5); break;
    case 2: s = lfoPhase < 0.5 ? 1.0 : 0.0; break;
    default: break;
    }
    if (app->skinInterface)
        app->skinInterface->setValueDblRelative(lfoValue, &lfoSpecifier, index, lfoMin + (lfoMax - lfoMin) * s);
}
