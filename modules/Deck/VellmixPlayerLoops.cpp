// A deck's loops: loop in and out, beat loops, reloop, stored loops, and
// moving and resizing the running loop.
//
// A loop normally runs inside the player (parameters 13 loop start and 15
// loop end in source frames, 16 loop on). While the deck plays a live input,
// or timecode in absolute mode drives it with loop behaviour 0, the player
// cannot loop: the deck chain's echo then repeats its last n frames (echo
// length n, echo amount 1, source amount 0).
//
// Threads: main thread and MIDI thread, under the application's controls
// lock. Units: ms of song time for loopIn and stored loops, source frames
// for the player's loop, beats for loopLength.
#include "VellmixPlayer.h"

#include "EffectGroup.h"
#include "FinalScratch.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Vellmix.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace vxfx;

constexpr int kEchoLength = 1;             // frames
constexpr int kEchoAmount = 2;
constexpr int kEchoSourceAmount = 3;
constexpr int kDecoderMode = 14;           // timecode decoder: 0 absolute, 1 relative
constexpr double kShortestLoopFrames = 40; // a resize below this is refused
constexpr double kShortLoopBeats = 2.0;    // beat loops up to this long roll 2 beats

// Snapped loop lengths: up to `limit` beats becomes `beats`; longer loops
// round to whole beats.
struct SnapStep {
    double limit;
    double beats;
};
constexpr SnapStep kLoopSnap[] = {{0.2, 0.125}, {0.37, 0.25}, {0.75, 0.5}};

// Limits are tested in ascending order, so the first match is the shortest fitting step. 0.6 beats
// becomes 0.5, 0.8 passes all three steps and rounds to 1, and 2.5 rounds up to 3.
double snapBeats(double b) {
    for (const SnapStep& step : kLoopSnap)
        if (b <= step.limit) return step.beats;
    return double(int(b + 0.5));
}

}  // namespace

// Live input decides first, before any timecode state is looked at. A deck under timecode control
// without a decoder object counts as absolute.
bool VellmixPlayer::loopByEcho() {
    if (liveInput) return true;
    if (!vinylControlOn || app->VC_LOOPBEHAVIOR != 0) return false;
    return !vinylControl || vinylControl->getParameter(kDecoderMode, 0) == 0.0;
}

// Call this before starting a loop: besides choosing the method it may change the deck. With
// behaviour 2 it takes the deck off timecode, with behaviour 1 it puts an absolute decoder into
// relative mode; both then use the player's own loop. True means the caller must set up the echo.
bool VellmixPlayer::prepareLoopMethod() {
    if (loopByEcho()) return true;
    if (vinylControlOn) {
        if (app->VC_LOOPBEHAVIOR == 2) {
            switchVinylControlOff();
        } else if (app->VC_LOOPBEHAVIOR == 1 && vinylControl &&
                   vinylControl->getParameter(kDecoderMode, 0) == 0.0) {
            vinylControl->setParameter(kDecoderMode, 1.0);
        }
    }
    return false;
}

// Asks only the method that applies at this moment. The echo counts as looping when the source is
// silent and the echo is full, with a small tolerance because the parameters are doubles.
bool VellmixPlayer::loopIsStarted() {
    if (!player) return false;
    if (loopByEcho())
        return effects->getParameter(kEcho, kEchoSourceAmount) <= 0.001 &&
               effects->getParameter(kEcho, kEchoAmount) >= 0.999;
    return player->getParameter(PLAYERPARAM_LOOP_ON) > 0.5;
}

// The player's loop is switched off in either case; the echo is put back to source 1, echo 0 only
// while the deck loops by echo.
void VellmixPlayer::loopStop() {
    if (!player) return;
    player->setParameter(PLAYERPARAM_LOOP_ON, 0.0);
    if (loopByEcho()) {
        effects->setParameter(kEcho, kEchoSourceAmount, 1.0);
        effects->setParameter(kEcho, kEchoAmount, 0.0);
    }
}

// loopIn is -1.0 when no point is set. With force, a set point is replaced instead of cleared;
// keepWhileLooping blocks only the setting, so a plain second press still clears during a loop.
void VellmixPlayer::loopSetIn(bool force, bool keepWhileLooping) {
    if (!player) return;
    if (loopIn == -1.0 || force) {
        if (keepWhileLooping && loopIsStarted()) return;
        loopIn = getPosition();
    } else {
        loopIn = -1.0;  // a second press clears the point
    }
}

void VellmixPlayer::loopSetOut(bool snap, bool toggle, bool needLoopIn) {
    if (!player) return;
    if (toggle && loopIsStarted()) {
        loopStop();
        return;
    }
    const bool echo = prepareLoopMethod();
    const double position = getPosition();
    const bool loopInUsable = loopIn != -1.0 && loopIn < position;
    if (needLoopIn) {
        if (!loopInUsable) return;
    } else if (!loopInUsable) {
        // The player's stored loop start serves as the loop-in point.
        const double start = player->getParameter(PLAYERPARAM_LOOP_START);
        // A start of 0 counts as no stored loop, and a playhead before the start could not give a
        // positive length.
        if (player->getParameter(PLAYERPARAM_POSITION) < start || !(start > 0)) return;
        loopIn = start / (player->getParameter(PLAYERPARAM_SAMPLERATE) / 1000.0);
    }
    double length = position - loopIn;  // ms
    if (snap) {
        // Beat length in ms. At 120 BPM it is 500, so 1120 ms are 2.24 beats, snap to 2 and give a
        // loop of 1000 ms.
        const double beat = 60000.0 / getBPM(false, true, false, 0.0);
        length = snapBeats(length / beat) * beat;
    }
    const double rate = getSamplerate();
    if (echo) {
        effects->setParameter(kEcho, kEchoLength, length * rate / 1000.0);
        effects->setParameter(kEcho, kEchoAmount, 1.0);
        effects->setParameter(kEcho, kEchoSourceAmount, 0.0);
    } else {
        const double start = loopIn * rate / 1000.0;
        // The loop is off while its bounds change, so the player never loops between the new start
        // and the old end.
        player->setParameter(PLAYERPARAM_LOOP_ON, 0.0);
        player->setParameter(PLAYERPARAM_LOOP_START, start);
        player->setParameter(PLAYERPARAM_LOOP_END, start + length * rate / 1000.0);
        player->setParameter(PLAYERPARAM_LOOP_ON, 1.0);
    }
    // The point is used up: the next loop out needs a new one or falls back to the player's stored
    // loop start.
    loopIn = -1.0;
}

void VellmixPlayer::loopStart() {
    if (!player) return;
    const double bpmNow = getBPM(false, true, false, 0.0);
    const double beatFrames = getSamplerate() * 60.0 / bpmNow;
    if (prepareLoopMethod()) {
        effects->setParameter(kEcho, kEchoLength, app->getSamplerate() * 60.0 / bpmNow * loopLength);
        effects->setParameter(kEcho, kEchoAmount, 1.0);
        effects->setParameter(kEcho, kEchoSourceAmount, 0.0);
    } else {
        const double position = player->getParameter(PLAYERPARAM_POSITION);
        const double frames = loopLength * beatFrames;
        double start, end;
        // A stopped deck, or the LOOPSETSTART option, loops forward from the playhead. Otherwise
        // the beats just played are repeated. Near the song's start that loop is shorter: at 120
        // BPM and 44100 Hz four beats are 88200 frames, but from position 10000 the loop is 0 to
        // 10000.
        if (!isPlaying() || app->LOOPSETSTART) {
            start = position;
            end = start + frames;
        } else {
            // The loop ends here; near the song's start it begins at 0.
            start = std::max(0.0, position - frames);
            end = position;
        }
        player->setParameter(PLAYERPARAM_LOOP_START, start);
        player->setParameter(PLAYERPARAM_LOOP_END, end);
        // Written on every start, 0 included, so the value of an earlier short loop does not
        // linger. With shortLoops on, a half-beat loop gets 2 beats and a 4-beat loop gets 4.
        double roll = 0.0;
        if (app->shortLoops) roll = loopLength <= kShortLoopBeats ? 2.0 * beatFrames : loopLength * beatFrames;
        player->setParameter(PLAYERPARAM_ROLL_LENGTH, roll);
        player->setParameter(PLAYERPARAM_LOOP_ON, 1.0);
    }
    loopIn = -1.0;
}

// A running loop is stopped or restarted from its beginning, which also starts a paused deck.
// Without a running loop, valid stored bounds are entered again; if they are not valid, the deck
// just jumps to the start, and only when stopIfRunning is false.
void VellmixPlayer::loopReloop(bool stopIfRunning) {
    if (!player) return;
    const double start = player->getParameter(PLAYERPARAM_LOOP_START);
    const double end = player->getParameter(PLAYERPARAM_LOOP_END);
    if (loopIsStarted()) {
        if (stopIfRunning) {
            loopStop();
            return;
        }
        player->setParameter(PLAYERPARAM_POSITION, start);
        if (!isPlaying()) playPause();
    } else if (end > 0 && end > start) {
        player->setParameter(PLAYERPARAM_POSITION, start);
        player->setParameter(PLAYERPARAM_LOOP_ON, 1.0);
        loopIn = -1.0;
    } else if (!stopIfRunning && start >= 0) {
        player->setParameter(PLAYERPARAM_POSITION, start);
    }
}

// Slots count from 1. The list grows to hold slot n even when no loop is running, but the slot is
// filled only from a running loop. Storing ms keeps the entry independent of the sample rate.
void VellmixPlayer::storeLoop(int n) {
    if (n < 1 || !player) return;
    if (loops.size() < size_t(n)) loops.resize(size_t(n));
    if (!loopIsStarted()) return;
    const double perMs = getSamplerate() / 1000.0;
    tCuePoint& entry = loops[size_t(n - 1)];
    entry.position = player->getParameter(PLAYERPARAM_LOOP_START) / perMs;
    entry.end = player->getParameter(PLAYERPARAM_LOOP_END) / perMs;
    entry.kind = 1;
    entry.valid = true;
}

void VellmixPlayer::retrieveLoop(int n, bool) {
    if (n < 1 || size_t(n) > loops.size() || !player) return;
    const tCuePoint& entry = loops[size_t(n - 1)];
    if (!entry.valid || !(entry.position < entry.end)) return;
    const double perMs = getSamplerate() / 1000.0;
    // The playhead is moved to the new start before the loop is switched on, so looping begins
    // inside the new bounds.
    player->setParameter(PLAYERPARAM_LOOP_ON, 0.0);
    player->setParameter(PLAYERPARAM_LOOP_START, entry.position * perMs);
    player->setParameter(PLAYERPARAM_LOOP_END, entry.end * perMs);
    player->setParameter(PLAYERPARAM_POSITION, entry.position * perMs);
    player->setParameter(PLAYERPARAM_LOOP_ON, 1.0);
}

namespace {

// A loop shift in source frames: beats at the deck BPM, else ms.
double loopStep(double amount, bool inBeats, double rate, double bpm) {
    // At 120 BPM and 44100 Hz one beat is 22050 frames, and 10 ms are 441. A negative amount gives
    // a step backwards.
    return inBeats ? amount * 60.0 * rate / bpm : amount * rate / 1000.0;
}

}  // namespace

// Both ends take the same step, so the length stays; the playhead is not moved.
void VellmixPlayer::loopDoMove(double amount, bool inBeats) {
    if (!player) return;
    const double step = loopStep(amount, inBeats, getSamplerate(), getBPM(false, true, false, 0.0));
    const double start = player->getParameter(PLAYERPARAM_LOOP_START);
    const double end = player->getParameter(PLAYERPARAM_LOOP_END);
    player->setParameter(PLAYERPARAM_LOOP_START, start + step);
    player->setParameter(PLAYERPARAM_LOOP_END, end + step);
}

// The start stays fixed and only the end moves. A result that is too short leaves the loop as it
// was instead of being clamped: 100 frames times 0.25 is 25 and is refused, times 0.5 is 50 and is
// taken.
void VellmixPlayer::loopDoMoveLength(double amount, bool inBeats, bool asFactor) {
    if (!player) return;
    const double start = player->getParameter(PLAYERPARAM_LOOP_START);
    const double end = player->getParameter(PLAYERPARAM_LOOP_END);
    const double e = asFactor ? (end - start) * amount
                              : end - start + loopStep(amount, inBeats, getSamplerate(), getBPM(false, true, false, 0.0));
    if (e >= kShortestLoopFrames) player->setParameter(PLAYERPARAM_LOOP_END, start + e);
}

// The length is remembered for the next loopStart even when nothing is looping; a running loop
// also gets its new end at once.
void VellmixPlayer::loopSetLength(double beats) {
    if (!player) return;
    loopLength = beats;
    if (loopIsStarted())
        player->setParameter(PLAYERPARAM_LOOP_END, player->getParameter(PLAYERPARAM_LOOP_START) +
                                                       beats * getSamplerate() * 60.0 / getBPM(false, true, false, 0.0));
}

// A running loop is measured from its bounds, because loopDoMoveLength changes them without
// touching loopLength. At 120 BPM and 44100 Hz, 88200 frames are 4 beats.
double VellmixPlayer::loopGetLength() {
    if (!player) return 0.0;
    if (!loopIsStarted()) return loopLength;
    const double frames = player->getParameter(PLAYERPARAM_LOOP_END) - player->getParameter(PLAYERPARAM_LOOP_START);
    return frames / (getSamplerate() * 60.0 / getBPM(false, true, false, 0.0));
}

double VellmixPlayer::loopGetLengthMs() {
    if (!player) return 0.0;
    if (!loopIsStarted()) return loopLength * 60000.0 / getBPM(false, true, false, 0.0);
    const double frames = player->getParameter(PLAYERPARAM_LOOP_END) - player->getParameter(PLAYERPARAM_LOOP_START);
    return frames / (getSamplerate() / 1000.0);
}

// Works from the measured length while a loop runs, so halving a loop that was resized to 3 beats
// gives 1.5, whatever loopLength held before.
void VellmixPlayer::loopLengthMultiply(double f) {
    if (!player) return;
    loopSetLength(loopGetLength() * f);
}

double VellmixPlayer::loopGetStartMs() {
    if (!player) return 0.0;
    return player->getParameter(PLAYERPARAM_LOOP_START) / (getSamplerate() / 1000.0);
}

// Only notes the speed and the time it began; no loop bound changes here. Switching off zeroes the
// speed and leaves the start time standing.
void VellmixPlayer::loopMoveDynamic(bool on, double speed) {
    if (!player) return;
    if (on) {
        loopMoveSpeed = speed;
        loopMoveStartTime = timeGetExactTime();
    } else {
        loopMoveSpeed = 0.0;
    }
}
