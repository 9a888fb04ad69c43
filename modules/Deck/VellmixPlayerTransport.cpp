// A deck's transport: the play position, beat-snapped seeking, play and
// pause with the start and brake ramps, the cue button in its four cue
// modes and the numbered hot cues.
//
// Threads: main thread and MIDI thread, under the application's controls
// lock. Units: deck positions and cue points are ms of song time; player
// positions are source frames (`getSamplerate` per second).
#include "VellmixPlayer.h"

#include "PlatformIndependent.h"
#include "Player.h"
#include "Vellmix.h"
#include "WaveForm.h"

#include <cmath>
#include <ctime>

namespace {

constexpr double kCueAtZeroMs = 1.0;         // mode 0: a cue press this close to the cue goes to 0
constexpr double kCuePreviewMs = 10.0;       // modes 1-3: this close to the cue a press previews
constexpr double kWideSeekMs = 30000.0;      // snapped jumps beyond this move in doubled groups
constexpr double kFourBeatGroupBPM = 150.0;  // from this tempo snapped jumps move 4 beats at a time
constexpr double kSnapSearchBeats = 6.0;     // the stopped snap looks this many beats either side
constexpr double kSnapWindowBeats = 4.0;     // energy windows of the coarse search

}  // namespace

bool VellmixPlayer::isPlaying() { return player && player->getParameter(PLAYERPARAM_PLAYING) >= 0.5; }

double VellmixPlayer::getPosition() {
    if (liveInput) {
        if (liveWaveform && liveWaveform->getSamplerate() > 0)
            return double(liveRecordedFrames) / (liveWaveform->getSamplerate() / 1000.0);
        return std::fmod(timeGetExactTime(), getLength());
    }
    if (!player) return 0.0;
    return player->getParameter(PLAYERPARAM_POSITION) / (getSamplerate() / 1000.0);
}

void VellmixPlayer::setPosition(double ms, bool snap) {
    if (liveInput || !player) return;
    if (snap) ms = snapPosition(ms);
    player->setParameter(PLAYERPARAM_POSITION, ms * getSamplerate() / 1000.0);
    lastSeekTime = timeGetExactTime();
}

double VellmixPlayer::snapPosition(double x) {
    const double beat = 60000.0 / getBPM(false, true, false, 0.0);
    const double position = getPosition();
    if (isPlaying()) {
        // Whole groups of beats keep the phase of the playing deck.
        double group = getBPM(false, true, false, 0.0) < kFourBeatGroupBPM ? 2.0 : 4.0;
        if (std::fabs(x - position) > kWideSeekMs) group *= 2.0;
        const double step = beat * group;
        return position + std::trunc((x - position) / step) * step;
    }
    // Stopped: the strongest rise of energy in the detailed waveform near x.
    const double s = player->getParameter(PLAYERPARAM_DETAILED_PER_SECOND);
    if (!(s > 0)) return x;
    auto stripe = [&](int i) { return i < 0 ? 0.0 : player->getParameter(PLAYERPARAM_DETAILED_STRIPE, i); };
    const int lo = int((x - kSnapSearchBeats * beat) * s / 1000.0);
    const int hi = int((x + kSnapSearchBeats * beat) * s / 1000.0);
    const double o = beat * s / 1000.0;  // stripes per beat
    const int r = int(kSnapWindowBeats * o);
    double best = x * s / 1000.0;
    double bestScore = 0.0;
    for (int i = lo; i < hi; ++i) {
        double before = 0.0, after = 0.0;
        for (int k = 0; k < r; ++k) {
            const double w = 1.0 - k / (kSnapWindowBeats * o);
            before += w * stripe(i - r + k);
            after += w * stripe(i + k);
        }
        if (after - before > bestScore) {
            best = i;
            bestScore = after - before;
        }
    }
    // Refinement inside one beat around the coarse winner.
    const int u = int(o);
    double winner = best;
    double winnerScore = 0.0;
    for (int j = int(best - o); j < int(best + o); ++j) {
        double before = 0.0, after = 0.0;
        for (int k = 0; k < u; ++k) {
            const double w = 1.0 - k / o;
            before += w * stripe(j - u + k);
            after += w * stripe(j + k);
        }
        if (after - before > winnerScore) {
            winner = j;
            winnerScore = after - before;
        }
    }
    return winner * 1000.0 / s;
}

void VellmixPlayer::playPause() {
    if (!player) return;
    playPressed = true;
    if (cueHeld) return;  // the later release keeps playing
    const bool playing = isPlaying();
    if (startTime > 0 && !playing && pitchMode != PITCHMODE_JOG_HOLD && pitchMode != PITCHMODE_BRAKE)
        enterPitchMode(PITCHMODE_START_RAMP, startTime);
    if (brakeTime > 0 && playing && pitchMode != PITCHMODE_JOG_HOLD && pitchMode != PITCHMODE_START_RAMP) {
        enterPitchMode(PITCHMODE_BRAKE, brakeTime);  // the brake stops the player when it ends
        return;
    }
    if (pitchMode == PITCHMODE_JOG_HOLD) {
        pitchModeStartedByJog = false;
        return;
    }
    if (app->CUEMODE == 0 && playing) cuePoint = getPosition();
    if (!firstPlayed && !playing) {
        firstPlayed = true;
        firstPlayedTime = time(nullptr);
    }
    player->setParameter(PLAYERPARAM_PLAYING, 1.0 - player->getParameter(PLAYERPARAM_PLAYING));
}

void VellmixPlayer::cueSong() {
    cueHeld = true;
    const int mode = app->CUEMODE;
    if (mode < 0 || mode > 3 || !player) return;
    const bool playing = isPlaying();
    const double position = getPosition();
    if (mode == 0) {
        if (playing) {
            player->setParameter(PLAYERPARAM_PLAYING, 0.0);
            setPosition(cuePoint, false);
        } else {
            setPosition(std::fabs(position - cuePoint) <= kCueAtZeroMs ? 0.0 : cuePoint, false);
        }
        return;
    }
    if (!playing && position < getLength()) {
        if (std::fabs(position - cuePoint) <= kCuePreviewMs) {
            player->setParameter(PLAYERPARAM_PLAYING, 1.0);  // preview while held
            playPressed = false;
        } else {
            player->setParameter(PLAYERPARAM_PLAYING, 0.0);
            cuePoint = position;
        }
        return;
    }
    player->setParameter(PLAYERPARAM_PLAYING, 0.0);
    setPosition(cuePoint, false);
}

void VellmixPlayer::cueSong_Up() {
    cueHeld = false;
    const int mode = app->CUEMODE;
    if (mode < 1 || mode > 3 || !player) return;
    if (player->getParameter(PLAYERPARAM_PLAYING) == 1.0 && !playPressed) {
        player->setParameter(PLAYERPARAM_PLAYING, 0.0);
        setPosition(cuePoint, false);
    }
}

void VellmixPlayer::retrieveCuePoint(int n, bool keepPhase) {
    if (n < 1 || !player) return;
    cuePoint = size_t(n) <= cuePoints.size() ? cuePoints[size_t(n - 1)].position : 0.0;
    const double rate = getSamplerate();
    if (player->getParameter(PLAYERPARAM_LOOP_ON) > 0.5 &&
        cuePoint * rate / 1000.0 > player->getParameter(PLAYERPARAM_LOOP_END))
        loopStop();
    double target = cuePoint;
    if (keepPhase) {
        // Whole beats towards the cue: the deck keeps its phase.
        const double beat = 60000.0 / getBPM(false, true, false, 0.0);
        const double position = getPosition();
        target = position + beat * std::trunc((cuePoint - position) / beat);
    }
    setPosition(target, false);
}

// ---- the transport as the deck's speed operations see it ----
// Virtual so that the speed tests can stand in a transport of their own;
// same threads as the speed operations (main or MIDI thread, controls lock).
double VellmixPlayer::transportPosition() { return getPosition(); }

// Sets lastSeekTime too, which the platter mode reads.
void VellmixPlayer::transportSetPosition(double ms) { setPosition(ms, false); }

double VellmixPlayer::transportBPM(bool withPitch, double pitchOverride) {
    return getBPM(withPitch, true, false, pitchOverride);
}

double VellmixPlayer::transportClosestBeat(int* beatNumber) { return getClosestBeat(-1, beatNumber); }

// A running loop with its start and end (player parameters 13, 15).
bool VellmixPlayer::transportLoop(double* startMs, double* endMs) {
    if (!player || !loopIsStarted()) return false;
    const double perMs = getSamplerate() / 1000.0;
    *startMs = player->getParameter(PLAYERPARAM_LOOP_START) / perMs;
    *endMs = player->getParameter(PLAYERPARAM_LOOP_END) / perMs;
    return *endMs > *startMs;
}
