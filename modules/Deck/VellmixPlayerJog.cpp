// A deck's jog wheel: its mode mirrored onto every connected controller's
// "jog_..." tabs, the touch state, and a ring of the last 400 jog movements
// from which the deck measures the jog speed (hand-turned wheels) and the
// platter speed (motorised platters, read by pitch mode 4).
//
// Threads: the main thread and the MIDI thread, holding the controls lock.
// Units: movements are controller ticks; event and clock times are ms
// (event times come from the caller, or the program clock when negative);
// the jog speed is ticks per ms, the platter speed a speed factor.
#include "VellmixPlayer.h"

#include "HIDDevice.h"
#include "PlatformIndependent.h"
#include "Vellmix.h"

#include <cmath>

namespace {

// Controller tab of each jog mode, by enDiscMode.
const char* const kJogTabs[] = {"jog_bend", "jog_scratch", "jog_browse", "jog_search"};

constexpr double kJogPauseMs = 500.0;        // an older previous movement restarts the smoothing
constexpr double kJogWindowMs = 100.0;       // movements summed for the speed
constexpr int kJogWindowMinEntries = 4;      // ... or this many within the pause time
constexpr double kPlatterSpanMs = 20.0;      // movements summed for the platter speed
constexpr double kPlatterMaxSpanMs = 2000.0;
constexpr double kPlatterReanchorMs = 1000.0;  // after a seek the platter re-anchors the jog offset

// Weight of a new raw speed by the size of the summed movement.
double smoothingWeight(double sum) {
    const double size = std::fabs(sum);
    if (size < 50.0) return 0.005;
    if (size > 120.0) return 0.2;
    return 0.1;
}

int previousIndex(int i) { return (i + VellmixPlayer::kJogRingSize - 1) % VellmixPlayer::kJogRingSize; }

}  // namespace

void VellmixPlayer::setDiscMode(int mode) {
    discMode = mode;
    if (mode < 0 || mode >= static_cast<int>(std::size(kJogTabs)) || !app) return;
    for (HIDDevice* device : app->controllers)
        if (device && device->isConnected()) device->selectTab(kJogTabs[mode], index);
}

void VellmixPlayer::touchJogWheel(bool released) {
    if (released) {
        jogTouched = false;
        return;
    }
    jogTouched = true;
    setPitchMode(PITCHMODE_JOG_HOLD, 0.0, 0.0, 0.0);
}

void VellmixPlayer::updateJogWheelSpeed_AddMeasurement(double movement, double ticksPerSecond, double eventTime) {
    const double now = timeGetExactTime();
    double t = eventTime < 0.0 ? now : eventTime;
    if (jogEventTimeBase > 0.0) t = jogEventTimeBase + jogEventTimeOffset;
    jogRingIndex = (jogRingIndex + 1) % kJogRingSize;
    jogRing[jogRingIndex] = {t, now, movement};
    jogNewMeasurement = true;
    jogNewMeasurementPlatter = true;
    jogTicksPerSecond = ticksPerSecond;
    jogOffset += movement;
}

double VellmixPlayer::updateJogWheelSpeed(double movement) {
    const double n = timeGetExactTime();
    const int previous = previousIndex(jogRingIndex);
    if (n - jogRing[previous].eventTime > kJogPauseMs) jogSpeedSmoothed = 0.0;
    jogRing[jogRingIndex].eventTime = n;
    jogRing[jogRingIndex].movement = movement;

    // The previous movement always counts: after a pause it is what the
    // new movement is measured against.
    int oldest = previous;
    int taken = 1;
    for (int i = previousIndex(previous); taken < kJogRingSize && i != jogRingIndex; i = previousIndex(i)) {
        const double age = n - jogRing[i].eventTime;
        if (!(age < kJogWindowMs || (age < kJogPauseMs && taken <= kJogWindowMinEntries))) break;
        oldest = i;
        ++taken;
    }
    double sum = 0.0;
    for (int i = oldest;; i = (i + 1) % kJogRingSize) {
        sum += jogRing[i].movement;
        if (i == jogRingIndex) break;
    }
    const double span = n - jogRing[oldest].eventTime;
    double weight = 0.1;
    double raw = 0.0;
    if (span > 0.0) {
        raw = sum / span;
        weight = smoothingWeight(sum);
    } else {
        jogSpeedSmoothed = 0.0;
    }
    jogSpeedMeasured = raw;
    jogSpeedSmoothed = (1.0 - weight) * jogSpeedSmoothed + weight * raw;
    jogRingIndex = (jogRingIndex + 1) % kJogRingSize;
    return jogSpeedSmoothed;
}

double VellmixPlayer::updateJogWheelSpeed_Motorized() {
    if (!jogNewMeasurement) return jogSpeedSmoothed;
    jogNewMeasurement = false;
    const tJogMeasurement& newest = jogRing[jogRingIndex];
    int oldest = jogRingIndex;
    for (int i = previousIndex(jogRingIndex); i != jogRingIndex; i = previousIndex(i)) {
        if (!(newest.eventTime - jogRing[i].eventTime < kPlatterSpanMs && jogRing[i].clockTime > lastSeekTime)) break;
        oldest = i;
    }
    const double span = newest.eventTime - jogRing[oldest].eventTime;
    if (oldest == jogRingIndex || !(span > 0.0) || span >= kPlatterMaxSpanMs ||
        jogTicksPerSecond <= 0.0)
        return jogSpeedSmoothed;
    double sum = 0.0;
    int summed = 0;
    for (int i = oldest; i != jogRingIndex; i = (i + 1) % kJogRingSize) {
        sum += jogRing[i].movement;
        ++summed;
    }
    if (summed <= 1) return jogSpeedSmoothed;
    const double raw = sum / span * 1000.0 / jogTicksPerSecond;
    const double slider = getPitch(true);
    if (timeGetExactTime() - lastSeekTime < kPlatterReanchorMs) {
        jogSpeedSmoothed = raw;
        jogOffset = jogTicksPerSecond * transportPosition() / 1000.0;
        return slider;
    }
    jogSpeedSmoothed = std::fabs(jogSpeedSmoothed - raw) < platterThreshold ? 0.01 * raw + 0.99 * jogSpeedSmoothed : raw;
    return platterReferencePitch > 0.0 ? slider / platterReferencePitch * jogSpeedSmoothed : slider;
}
