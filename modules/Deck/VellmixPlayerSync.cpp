// Tempo match and beat sync of one deck against another: the pitch that
// brings this deck's BPM to the other's (at double or half tempo when that
// is nearer to normal speed), and the seek that puts this deck's beats on
// the other's.
//
// Threads: the main thread and the MIDI thread, holding the controls lock.
// Units: BPM; positions in ms of song time; beat numbers 1 to 8 over two bars.
#include "VellmixPlayer.h"

#include <cmath>

namespace {
constexpr double kLowestMatchBPM = 20.0;  // a target below this is no tempo to match
constexpr double kLowestSyncBPM = 55.0;   // a beat grid below this is not trusted for sync
constexpr int kBeatCycle = 8;             // beat numbers run 1..8
}  // namespace

double VellmixPlayer::matchRatio(double target, double bpmAtPitch1) {
    const double d = target / bpmAtPitch1;
    const double twice = 2.0 * target / bpmAtPitch1;
    const double half = target / (2.0 * bpmAtPitch1);
    if (std::fabs(twice - 1.0) < std::fabs(d - 1.0)) return twice;
    if (std::fabs(half - 1.0) < std::fabs(d - 1.0)) return half;
    return d;
}

void VellmixPlayer::matchBPM(VellmixPlayer* other, bool keepPitch, bool sync, int beats) {
    if (!other || other == this) return;
    // The other deck's tempo at the speed it is set to: right after its
    // setPitch the player is still gliding (15 ms) from the old speed, and a
    // follower matched to that speed would stay off tempo. While a pitch
    // mode runs (bend, brake, ...) its player's speed is the tempo heard.
    const double target = other->transportBPM(true, other->pitchMode == 0 ? other->pitch.get() : 0.0);
    const double own = transportBPM(false, 0.0);
    if (target < kLowestMatchBPM) return;
    if (!keepPitch) setPitch(matchRatio(target, own), true);
    const double targetAtGlideEnd = other->transportBPM(true, other->pitchTo);
    setPitchTo(matchRatio(targetAtGlideEnd, own));
    if (sync) syncBeats(other, beats);
}

void VellmixPlayer::syncBeats(VellmixPlayer* other, int n) {
    if (!other || other == this || other->transportBPM(false, 0.0) < kLowestSyncBPM) return;
    if (n < 1) n = 1;  // no beat grouping: keep the nearest beat
    int p = 1, q = 1;
    double P = transportClosestBeat(&p);
    const double Q = other->transportClosestBeat(&q);
    const int s = (p >= q && p - q < 4) || (p < q && q - p >= 4) ? -1 : 1;
    while (q < 1) q += kBeatCycle;
    const double beatMs = 60000.0 / transportBPM(false, 0.0);
    // Eight steps visit every beat number of the cycle.
    for (int step = 0; step < kBeatCycle && q % n != p % n; ++step) {
        p += s;
        if (p > kBeatCycle) p = 1;
        if (p < 1) p = kBeatCycle;
        P += s * beatMs;
    }
    // The other deck's distance from its beat, in its song time, is that
    // distance in real time times its pitch; this deck covers the same real
    // time at its own pitch.
    const double otherPitch = other->pitch;
    const double ratio = otherPitch != 0.0 ? pitch.get() / otherPitch : 1.0;
    transportSetPosition(P - (Q - other->transportPosition()) * ratio);
}
