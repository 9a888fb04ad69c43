// A deck's speed: the slider pitch and its slow glide towards a target, the
// pitch range, keylock (tempo control), decks that follow another deck's
// tempo, and the temporary pitch modes (bends, jog hold, platter, brake,
// start ramp, reverse, back-spin, search) that override the slider while
// they run.
//
// Threads: the setters run on the main thread and the MIDI thread, both
// holding the application's controls lock; `updatePitch` runs in the deck's
// frame tick under the same lock. What the audio thread needs reaches it
// through the player's parameters (speed 5 with its glide, keylock 44, play
// 0), which are atomics inside the player.
//
// Units: pitch is a speed factor (1.0 normal); the range is percent; times
// are ms of the program clock; positions are ms of song time.
#include "VellmixPlayer.h"

#include "PlatformIndependent.h"
#include "Player.h"
#include "Vellmix.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kDefaultGlideMs = 15.0;    // the player's glide for every pitch change
constexpr double kGlideStepPerMs = 0.000001;
constexpr double kJogHoldIdleMs = 300.0;    // mode 3 with b = 1 ends this long after the last movement
constexpr double kJogTargetMsPerPitch = 55.0;
constexpr double kSpinPitch = 0.05;         // spin detection keeps mode 3 beyond this speed
constexpr double kPlatterWindowMs = 1000.0;

// One step of the fixed pitch ranges: "above" (down) or "below" (up) the
// bound gives the value; the last row is the fallback.
struct tRangeStep {
    double bound;
    double value;
};
constexpr tRangeStep kRangeDown[] = {{150, 100}, {75, 50}, {45, 25}, {20, 16}, {14, 8}, {6, 4}, {-1e300, 100}};
constexpr tRangeStep kRangeUp[] = {{6, 8}, {14, 16}, {20, 25}, {45, 50}, {75, 100}, {1e300, 4}};

}  // namespace


double VellmixPlayer::getPitch(bool slider) {
    return slider && pitchMode != PITCHMODE_NORMAL ? storedPitch : pitch.get();
}

// Followers: every deck in mode 0 that follows this one is matched to it
// again; two decks that follow each other are matched one way only.
// A ring of three or more following decks re-matches around the ring;
// the depth bound ends such a round where a pair would stop.
static void rematchFollowers(Vellmix* app, VellmixPlayer* deck, bool keepPitch) {
    static thread_local int depth = 0;
    if (!app || depth >= Vellmix::kNbDecks) return;
    ++depth;
    for (VellmixPlayer* f : app->decks) {
        if (!f || f == deck || f->pitchMode != PITCHMODE_NORMAL || f->followDeck != deck) continue;
        if (f == deck->followDeck && f->index < deck->index) break;
        if (std::fabs(f->transportBPM(true, 0.0) - deck->transportBPM(true, 0.0)) > 0.01)
            f->matchBPM(deck, keepPitch, false, 4);
    }
    --depth;
}

void VellmixPlayer::setPitch(double value, bool setTarget) {
    if (setTarget) pitchTo = value;
    if (pitchMode != PITCHMODE_NORMAL) {
        storedPitch = value;
        return;
    }
    setPitchInternal(value, setTarget, kDefaultGlideMs);
    rematchFollowers(app, this, false);
}

void VellmixPlayer::setPitchTo(double value) {
    pitchTo = value;
    rematchFollowers(app, this, true);
}

void VellmixPlayer::setPitchInternal(double value, bool, double glideMs) {
    pitch = value;
    if (player) player->setParameter(PLAYERPARAM_SPEED, value, getSamplerate() * glideMs / 1000.0);
    updateTempoControl();
}

void VellmixPlayer::setTempoControl(bool on) {
    tempoControl = on;
    // The performer's choice stands over what a temporary mode would restore.
    keylockRestoreOn = false;
    keylockRestoreOff = false;
    updateTempoControl();
}

void VellmixPlayer::updateTempoControl() {
    const double p = pitch;
    double rate = 0.0;
    if (tempoControl && p > 0.0) {
        double b = (1.0 - tempoControlAmount) * p + tempoControlAmount * tempoControlBase;
        if (p < 0.05) b *= p * 20.0;
        rate = std::max(0.01, b);
    }
    if (player) player->setParameter(PLAYERPARAM_KEYLOCK, rate);
}

void VellmixPlayer::switchPitchRange(bool down, const std::string& list) {
    if (!list.empty() && list.find(',') != std::string::npos) {
        std::vector<int> values;
        size_t from = 0;
        while (from <= list.size()) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos) comma = list.size();
            values.push_back(std::atoi(list.substr(from, comma - from).c_str()));  // atoi skips leading blanks
            from = comma + 1;
        }
        for (size_t i = 0; i + 1 < values.size(); ++i)
            if ((values[i] + values[i + 1]) / 2 > pitchRange) {
                pitchRange = values[i + 1];
                return;
            }
        pitchRange = values[0];
        return;
    }
    if (down) {
        for (const tRangeStep& s : kRangeDown)
            if (pitchRange > s.bound) {
                pitchRange = s.value;
                return;
            }
    } else {
        for (const tRangeStep& s : kRangeUp)
            if (pitchRange < s.bound) {
                pitchRange = s.value;
                return;
            }
    }
}

void VellmixPlayer::setPitchMode(int mode, double a, double b, double c) {
    if (mode < PITCHMODE_NORMAL || mode > PITCHMODE_SEARCH) return;  // no such mode: nothing changes
    const double now = timeGetExactTime();
    pitchModeStartTime = now;
    pitchModeA = a;
    pitchModeB = b;
    pitchModeC = c;
    if (mode == pitchMode) {
        if (mode == PITCHMODE_JOG_HOLD) pitchModeOffset += a;
        updatePitch(kDefaultGlideMs);
        return;
    }
    const int previous = pitchMode;
    if (mode == PITCHMODE_NORMAL) {
        setPitchInternal(storedPitch, true, kDefaultGlideMs);
        if (keylockRestoreOn) tempoControl = true;
        if (keylockRestoreOff) tempoControl = false;
        keylockRestoreOn = keylockRestoreOff = false;
        updateTempoControl();
    }
    if (previous == PITCHMODE_NORMAL) storedPitch = pitch;

    bool searchStartedPlayer = false;
    if (previous == PITCHMODE_SEARCH && pitchModeOffset != 0.0) setParam(PLAYERPARAM_PLAYING, 0.0);
    if (mode == PITCHMODE_SEARCH && player && !isPlaying()) {
        setParam(PLAYERPARAM_PLAYING, 1.0);
        searchStartedPlayer = true;
    }

    if (mode == PITCHMODE_BEND || mode == PITCHMODE_BEND_GROWING) {
        if (!tempoControl) {
            tempoControl = true;
            tempoControlBase = storedPitch;
            keylockRestoreOff = true;
            updateTempoControl();
        }
        if (player && !isPlaying() && firstPlayed) {
            if (app->CUEMODE == 2) setParam(PLAYERPARAM_PLAYING, 2.0);
            if (app->CUEMODE == 3) setParam(PLAYERPARAM_PLAYING, 3.0);
        }
    }
    if (mode == PITCHMODE_JOG_HOLD || mode == PITCHMODE_BRAKE || mode == PITCHMODE_START_RAMP ||
        mode == PITCHMODE_BACKSPIN) {
        if (tempoControl) {
            tempoControl = false;
            keylockRestoreOn = true;
            updateTempoControl();
        }
        if (mode == PITCHMODE_JOG_HOLD) {
            if (player && (c == 1.0 || (!isPlaying() && b == 0.0))) {
                setParam(PLAYERPARAM_PLAYING, 1.0);
                pitchModeStartedByJog = true;
            } else {
                pitchModeStartedByJog = false;
            }
        }
        if (mode == PITCHMODE_BACKSPIN) setParam(PLAYERPARAM_PLAYING, 1.0);
    }
    if (previous == PITCHMODE_JOG_HOLD && pitchModeStartedByJog) {
        setParam(PLAYERPARAM_PLAYING, 0.0);
        cuePoint = transportPosition();
        pitchModeStartedByJog = false;
    }
    if (mode == PITCHMODE_PLATTER) lastSeekTime = now;
    pitchModeOffset = mode == PITCHMODE_SEARCH && searchStartedPlayer ? 1.0 : 0.0;
    pitchModeStartPosition = transportPosition();
    pitchMode = mode;
    updatePitch(kDefaultGlideMs);
}

// Moves a target into a running loop by whole loop lengths (together with
// the offset it came from) and returns the smallest error to the position.
static double wrappedError(double& target, double& offset, double offsetPerMs, double pos, bool loop, double start,
                           double end) {
    if (!loop) return target - pos;
    const double length = end - start;
    while (target >= end) {
        target -= length;
        offset -= length * offsetPerMs;
    }
    while (target < start) {
        target += length;
        offset += length * offsetPerMs;
    }
    double u = target - pos;
    if (std::fabs(target + length - pos) < std::fabs(u)) u = target + length - pos;
    if (std::fabs(target - length - pos) < std::fabs(u)) u = target - length - pos;
    return u;
}

void VellmixPlayer::updatePitch(double ms) {
    const double now = timeGetExactTime();
    const double s = storedPitch;
    const double elapsed = now - pitchModeStartTime;
    const double a = pitchModeA, b = pitchModeB;
    auto set = [&](double p) { setPitchInternal(p, true, kDefaultGlideMs); };
    auto nudge = [&](double deltaMs) { transportSetPosition(transportPosition() + deltaMs); };

    switch (pitchMode) {
        case PITCHMODE_NORMAL: {
            const double p = pitch;
            if (p != pitchTo) {
                const double step = kGlideStepPerMs * ms;
                if (std::fabs(pitchTo - p) < step) setPitch(pitchTo, true);
                else setPitch(p + (pitchTo > p ? step : -step), false);
            }
            if (vinylControlOn && player) pitch = player->getParameter(PLAYERPARAM_SPEED);
            break;
        }
        case PITCHMODE_BEND:
            if (isPlaying()) {
                if (b > 0.0) {
                    if (elapsed >= b) setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
                    else set(s + (a / 100.0) * (b - elapsed) / b);
                } else {
                    set(s + a / 100.0);
                }
            } else {
                nudge((a / 100.0) * ms * 10.0);
                if (b > 0.0 && elapsed >= b) setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
            }
            break;
        case PITCHMODE_BEND_GROWING: {
            const double o = elapsed * a / 300.0;
            if (isPlaying()) {
                const double limit = std::fabs(5.0 * a);
                set(s + std::max(-limit, std::min(limit, o)) / 100.0);
            } else {
                // o is in percent, as in the fixed bend: a stopped deck moves
                // by the same share of the frame time.
                nudge(o / 100.0 * ms * 10.0);
                if (b > 0.0 && elapsed >= b) setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
            }
            break;
        }
        case PITCHMODE_JOG_HOLD: {
            if (b != 0.0 || jogTouched) {
                if (b == 1.0 && elapsed > kJogHoldIdleMs) {
                    setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
                    break;
                }
            } else {
                const double p = pitch;
                const bool spinHeld = (app->HIDJOGBACKSPINDETECTION && p < -kSpinPitch) ||
                                      (app->HIDJOGFORWARDSPINDETECTION && p > kSpinPitch);
                if (liveInput || !spinHeld) {
                    setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
                    break;
                }
            }
            double loopStart = 0, loopEnd = 0;
            const bool loop = transportLoop(&loopStart, &loopEnd);
            double target = pitchModeStartPosition + pitchModeOffset;
            double offset = pitchModeOffset;
            const double u = wrappedError(target, offset, 1.0, transportPosition(), loop, loopStart, loopEnd);
            pitchModeOffset = offset;
            const double v = std::min(0.8, ms / 10.0 * 0.02);
            set(u / kJogTargetMsPerPitch * (1.0 - v) + pitch * v);
            break;
        }
        case PITCHMODE_PLATTER: {
            const double newest = jogRing[jogRingIndex].clockTime;
            if (!jogNewMeasurementPlatter && now - newest <= kPlatterWindowMs) break;
            jogNewMeasurementPlatter = false;
            const double speed = updateJogWheelSpeed_Motorized();
            pitchModeA = speed;
            const double ticks = jogTicksPerSecond;
            if (!(ticks > 0.0)) break;  // no platter measured yet
            double loopStart = 0, loopEnd = 0;
            const bool loop = transportLoop(&loopStart, &loopEnd);
            double target = jogOffset * 1000.0 / ticks;
            double offset = jogOffset;
            const double f = wrappedError(target, offset, ticks / 1000.0, transportPosition(), loop, loopStart, loopEnd);
            jogOffset = offset;
            double correction;
            double p;
            if (std::fabs(f) < 50.0 && std::fabs(s - speed) < platterThreshold + 0.01) {
                correction = 0.000001 * f * std::fabs(f);  // keeps the sign of the error
                p = s + correction;
            } else {
                correction = std::max(-0.7, std::min(0.7, f * 0.0005));
                if ((speed > 0.0 && speed + correction < 0.0) || (speed < 0.0 && speed + correction > 0.0))
                    correction = -speed;
                p = speed + correction;
            }
            pitchModeOffset = correction;
            set(p);
            break;
        }
        case PITCHMODE_BRAKE: {
            const double t = a > 0.0 ? elapsed / a : 1.0;
            if (t >= 1.0) {
                setParam(PLAYERPARAM_PLAYING, 0.0);
                brakeTime = brakeTimeDefault;
                setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
            } else {
                set(s * (1.0 - t));
            }
            break;
        }
        case PITCHMODE_START_RAMP: {
            const double t = a > 0.0 ? elapsed / a : 1.0;
            if (t >= 1.0) {
                startTime = startTimeDefault;
                setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
            } else {
                set(s * t);
            }
            break;
        }
        case PITCHMODE_REVERSE:
            set(a - s);
            break;
        case PITCHMODE_BACKSPIN: {
            const double t = a > 0.0 ? elapsed / a : 1.0;
            if (t >= 1.0) {
                setParam(PLAYERPARAM_PLAYING, 0.0);
                setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
            } else if (t < 0.05) {
                const double u = t / 0.05;
                set(-5.0 * u + (1.0 - u) * s);
            } else if (t < 0.5) {
                const double u = (t - 0.05) / 0.45;
                set(-3.0 * u - 5.0 * (1.0 - u));
            } else {
                const double u = 2.0 * (t - 0.5);
                set(-3.0 * (1.0 - u));
            }
            break;
        }
        case PITCHMODE_SEARCH:
            if (a > 0.0) set(s + a / 100.0);
            else if (a < 0.0) set(a / 100.0 - s);
            break;
        default:
            break;
    }
}

// The brake and start ramps as the transport and loops start them.
// Modes 5 (brake, stops the player when it ends) and 6 (start ramp).
void VellmixPlayer::enterPitchMode(int mode, double lengthMs) { setPitchMode(mode, lengthMs, 0, 0); }
