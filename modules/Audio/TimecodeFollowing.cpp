// Timecode following: per-input-frame pitch and time handling, two-stage pitch
// smoothing, position correction and the start/stop rules.
#include "TimecodeFollowing.h"

#include "TimecodeDecoder.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr int kStopWithoutPitch = 5500;      // input frames without a pitch measurement
constexpr int kStillStop = 151;              // frames of standstill before a stop
constexpr int kPitchOnlySpeedFrames = 100;   // pitch-only frames that still set the speed
constexpr int kTimeFreshFrames = 4800;       // a time younger than this may start play
constexpr double kMovingPitch = 0.002;       // below: the record stands still
constexpr double kJumpMs = 75.0;             // position errors above this jump
constexpr int kMaxRampSteps = 22000;
constexpr int kPitchCheckEvery = 50;         // smoothing mode 2: five-value check of P
constexpr int kUHistoryEvery = 60;           // smoothing mode 2: U history
constexpr int kStatPeriod = 500;

// Position correction K against the smoothed difference S (absolute mode):
// K = (keep * K + add) / div for the first row whose range holds S.
struct tCorrectionRow {
    double above;      // row applies when S > above ...
    double below;      // ... or S < below (the other bound is +-inf)
    double keep, add, div;
};
constexpr double kInf = 1e300;
// The first match wins, so large errors must stand before small ones. As keep is div - 1, K drifts
// toward add itself: with S = 12 the first row moves K from 0 by 0.005 / 9000 per call, and it
// settles at 0.005.
const tCorrectionRow kCorrection[] = {
    {10.0, -kInf, 8999, 0.005, 9000},
    {4.0, -kInf, 7999, 0.002, 8000},
    {1.0, -kInf, 2999, 0.0004, 3000},
    {0.4, -kInf, 1599, 0.0002, 1600},
    {kInf, -10.0, 9999, -0.005, 10000},
    {kInf, -4.0, 7999, -0.002, 8000},
    {kInf, -1.0, 2999, -0.0004, 3000},
    {kInf, -0.4, 1599, -0.0002, 1600},
};
constexpr double kCorrectionDecayKeep = 800, kCorrectionDecayDiv = 801;

// Slow pitch P: weight by d = |pitch - P|, first row with d > limit.
struct tWeightRow {
    double limit;
    double weight;     // new = ((weight - 1) * old + pitch) / weight
};
const tWeightRow kSlowPitch[] = {{0.051, 3000}, {0.011, 9000}, {0.002, 16000}, {-1.0, 60000}};
// Fast pitch Q: weight by d = |Q - pitch|, first row with d < limit.
const tWeightRow kFastPitchAbsolute[] = {{0.001, 2010}, {0.002, 910}, {0.005, 710}, {0.01, 310},
                                         {0.03, 160},   {0.06, 20},   {kInf, 2}};
// Smallest limit first, with kInf as the catch-all. Q follows faster here than in absolute mode:
// at d = 0.02 the weight is 10 against 160.
const tWeightRow kFastPitchRelative[] = {{0.01, 110}, {0.03, 10}, {kInf, 2}};

double blend(double old, double value, double weight) { return ((weight - 1.0) * old + value) / weight; }

double truncMod(double t, double m) { return t - std::trunc(t / m) * m; }

} // namespace

void TimecodeFollowing::resetForInit() {
    framesWithoutPitch = 0;
    framesWithoutTime = 0;
    stillCounter = 0;
    time = 0.0;
    correction = 0.0;
    slowPitch = 0.0;
    pitchHistoryIndex = 0;
    pitchHistoryCounter = 0;
    uHistoryIndex = 0;
    uHistoryCounter = 0;
    // Makes the next new time in absolute mode move the player to the needle, however small the
    // difference.
    resyncArmed = true;
}

void TimecodeFollowing::setStatistics(double value) {
    if (value == 1.0) {
        statPeak = 0.0;
        statSum = 0.0;
        statPeriods = 0;
        statCounter = 0;
        slowPitch = usedPitch.get();
        statisticsOn = true;
    } else {
        statisticsOn = false;
    }
}

double TimecodeFollowing::getStatistics() const {
    // One read serves both the test and the division, so a restart on another thread cannot turn
    // the divisor into 0 in between.
    const int periods = statPeriods;
    if (periods <= 0)
        return 0.0035;
    return statSum / periods;
}

// The floor keeps the bands built from the tolerance open: at 0 even equal history values would
// fail the comparison in step 7 and no mean could form.
void TimecodeFollowing::setTolerance(double value) { tolerance = value < 0.0001 ? 0.0001 : value; }

void TimecodeFollowing::stop(Target& player) { player.tcSetPlaying(0); }

// Settles on a pitch, measured or estimated, maps the needle time onto the song, then follows the
// pitch alone or hands over to updateFromTimeCode. The start and the standstill stop are decided
// last. While leadOut is set, the player is left alone.
void TimecodeFollowing::updateFromFinalScratch(TimecodeDecoder& fs, Target& player) {
    const double nullPass = fs.getNullPassTimeSamples();
    double p;
    if (fs.isNewPitch()) {
        framesWithoutPitch = 0;
        p = fs.getPitch();
    } else {
        ++framesWithoutPitch;
        ++framesWithoutTime;
        if (framesWithoutPitch > kStopWithoutPitch && !leadOut)
            stop(player);
        // Wait for the next measurement while it may still come; after that
        // the record is taken to be slowing down. A last pitch of 0 never
        // reaches the slow-down estimate (the wait is unbounded).
        const double lastPitch = std::fabs(fs.getPitch());
        if (!(lastPitch > 0.0) || framesWithoutPitch < 3.0 * nullPass / lastPitch)
            return;
        // With nullPass 40 and a last pitch of 0.5 the wait lasts 240 frames; the estimate then
        // starts at 40 / 240, a third of the last pitch, and shrinks with each further frame.
        p = nullPass / framesWithoutPitch;
    }

    double t = fs.getTime();
    const bool newTime = fs.isNewTime();
    if (newTime)
        framesWithoutTime = 0;
    else if (framesWithoutPitch == 0)
        ++framesWithoutTime;

    const double fileRate = player.tcFileRate();
    const double lengthMs = fileRate > 0.0 ? player.tcLength() / (fileRate / 1000.0) : 0.0;
    // A 50 s song takes the 60 s period: needle time 130 s becomes 10 s. A result still past the
    // end, such as 55 s, counts as outside the song below. Songs over five minutes do not repeat.
    if (t > lengthMs) {
        // Short songs repeat along the record.
        if (lengthMs <= 1810.0)
            t = truncMod(t, 1800.0);
        else if (lengthMs <= 60000.0)
            t = truncMod(t, 60000.0);
        else if (lengthMs <= 300000.0)
            t = truncMod(t, 300000.0);
    }
    time = t;

    const int mode = fs.getVCMode();
    bool pitchOnly;
    if ((t >= -2000.0 && t <= lengthMs) || mode == MODE_RELATIVE) {
        pitchOnly = std::trunc(fs.getParameter(8, 0)) == 0.0;
    } else {
        pitchOnly = true;
        if (newTime && !leadOut)
            stop(player);
    }
    if (newTime)
        leadOut = fs.getVinylTime() > fs.getMaxLengthMs();

    const double absP = std::fabs(p);
    // The ramp lasts about until the next measurement is due: nullPass 40 at pitch 0.5 gives 80
    // steps. At pitch 0.1 and below it is held at ten times nullPass. The negated comparison
    // further down sends NaN to the cap too, before the cast to int.
    double stepsD = nullPass * (absP > 0.1 ? 1.0 / absP : 10.0);
    int steps;
    if (!(stepsD < static_cast<double>(kMaxRampSteps)))
        steps = kMaxRampSteps;
    else
        steps = static_cast<int>(stepsD);
    if (steps < 2)
        steps = 0;

    if (pitchOnly) {
        // Shares its counter with the standstill: the first 99 such frames still set the speed,
        // later ones leave it, and at 151 the player is stopped.
        ++stillCounter;
        if (stillCounter < kPitchOnlySpeedFrames && !leadOut)
            player.tcSetSpeed(p, steps);
    } else {
        updateFromTimeCode(player, t, p, mode, newTime, steps);
        // The query stands first so that its flag is cleared even while statistics run. A certain
        // pitch overrides only from a whole 1.0 away, as after a reversal: 1.0 replaces -0.2 but
        // not 0.3. Coming after updateFromTimeCode, its speed is the one that lasts.
        if (fs.isNewCertainPitch() && !statisticsOn) {
            const double q = fs.getCertainPitch();
            if (std::fabs(std::trunc(q - slowPitch)) >= 1.0)
                slowPitch = q;
            if (std::fabs(std::trunc(q - player.tcSpeed())) >= 1.0 && !leadOut)
                player.tcSetSpeed(q, steps);
        }
        if (absP >= kMovingPitch) {
            if (!leadOut && (framesWithoutTime < kTimeFreshFrames || mode == MODE_RELATIVE || p < -0.1) &&
                player.tcPlaying() < 0.5) {
                player.tcSetPlaying(1);
                resyncArmed = true;
            }
            stillCounter = 0;
            return;
        }
        ++stillCounter;
    }
    if (stillCounter >= kStillStop) {
        if (!leadOut)
            stop(player);
        stillCounter = 0;
    }
}

// The steps build on each other: the time error drives K, the pitch feeds P and Q, Q becomes U,
// and the steering picks from them. In the lead-out the figures are still updated and only the
// steering is skipped.
void TimecodeFollowing::updateFromTimeCode(Target& player, double t, double pitch, int mode, bool newTime,
                                           int steps) {
    const double fileRate = player.tcFileRate();
    // Positive when the player lags behind the needle, which is why a positive K speeds it up.
    timeDiff = t - (fileRate > 0.0 ? player.tcPosition() * 1000.0 / fileRate : 0.0);
    smoothedDiff = (18.0 * smoothedDiff + timeDiff) / 19.0;

    // 2. position correction
    if (mode == MODE_ABSOLUTE) {
        bool matched = false;
        for (const tCorrectionRow& row : kCorrection) {
            if (smoothedDiff > row.above || smoothedDiff < row.below) {
                correction = (row.keep * correction + row.add) / row.div;
                matched = true;
                break;
            }
        }
        if (!matched)
            correction = kCorrectionDecayKeep * correction / kCorrectionDecayDiv;
    } else {
        correction = 0.0;
    }

    // 3. slow pitch
    if (smoothingMode == 0) {
        slowPitch = pitch;
    } else {
        const double d = std::fabs(pitch - slowPitch);
        for (const tWeightRow& row : kSlowPitch) {
            if (d > row.limit) {
                slowPitch = blend(slowPitch, pitch, row.weight);
                break;
            }
        }
    }

    // 4. five-value check of the slow pitch
    if (smoothingMode == 2 && ++pitchHistoryCounter >= kPitchCheckEvery) {
        pitchHistoryCounter = 0;
        // One read of the index: a track load may reset it meanwhile.
        int slot = pitchHistoryIndex;
        if (slot < 0 || slot >= kPitchHistory)
            slot = 0;
        pitchHistory[slot] = pitch;
        pitchHistoryIndex = slot + 1;
        if (slot + 1 >= kPitchHistory) {
            pitchHistoryIndex = 0;
            double m = 0.0;
            for (double v : pitchHistory)
                m += v;
            m /= kPitchHistory;
            bool steady = true;
            for (double v : pitchHistory)
                if (std::fabs(v - m) > 0.01)
                    steady = false;
            // Samples lie 50 calls apart, so this is reached every 250. Weights up to 60000 would
            // bring P to a new steady pitch only slowly; at tolerance 0.0035 a gap above 0.007 is
            // closed at once.
            if (steady && std::fabs(slowPitch - m) > 2.0 * tolerance)
                slowPitch = m;
        }
    }

    // 5. fast pitch
    if (smoothingMode == 0) {
        usedPitch = pitch;
    } else {
        const double d = std::fabs(fastPitch - pitch);
        const tWeightRow* rows = mode == MODE_ABSOLUTE ? kFastPitchAbsolute : kFastPitchRelative;
        const size_t count = mode == MODE_ABSOLUTE ? std::size(kFastPitchAbsolute) : std::size(kFastPitchRelative);
        for (size_t i = 0; i < count; ++i) {
            if (d < rows[i].limit) {
                fastPitch = blend(fastPitch, pitch, rows[i].weight);
                break;
            }
        }
        usedPitch = fastPitch.get();
    }

    // 6. statistics
    if (statisticsOn) {
        statPeak = std::max(statPeak.get(), std::fabs(slowPitch - usedPitch));
        if (++statCounter > kStatPeriod && statPeak > 0.0) {
            statCounter = 0;
            statSum += statPeak;
            ++statPeriods;
            statPeak = 0.0;
        }
    }

    // 7. history of U: its recent steady mean pulls U toward it
    if (smoothingMode == 2) {
        if (++uHistoryCounter >= kUHistoryEvery) {
            uHistoryCounter = 0;
            int h = uHistoryIndex;
            if (h < 0 || h >= kUHistory)
                h = 0;
            const double current = usedPitch;
            // Stored before the pull below, so the mean does not feed on itself. Slots not yet
            // written hold 0 and end the backward walk unless U is itself near 0.
            uHistory[h] = current;
            double sum = current;
            int n = 1;
            int j = h;
            for (int step = 0; step < kUHistory - 2; ++step) {
                j = (j - 1 + kUHistory) % kUHistory;
                // The 99 newest entries may differ by less than 1.9 T, older ones by less than 1.3
                // T: 0.00665 and 0.00455 at T = 0.0035. The first outlier ends the walk, so the
                // mean covers one unbroken steady stretch.
                const double limit = (step < 99 ? 1.9 : 1.3) * tolerance;
                if (std::fabs(uHistory[j] - current) >= limit)
                    break;
                sum += uHistory[j];
                ++n;
            }
            uMean = sum / n;
            uHistoryIndex = (h + 1) % kUHistory;
        }
        const double e = std::fabs(usedPitch - uMean);
        if (e <= tolerance) {
            usedPitch = uMean.get();
        } else if (e <= 3.0 * tolerance) {
            // w runs from 0 at T to 1 at 3 T, so U passes from the mean to the measured value
            // without a step: T = 0.0035 and e = 0.007 give half of each. Larger deviations stay
            // untouched.
            const double w = (e - tolerance) / (2.0 * tolerance);
            usedPitch = usedPitch * w + uMean * (1.0 - w);
        }
    }

    // 9. steering
    if (leadOut)
        return;
    const bool closeToSlow = std::fabs(slowPitch - usedPitch) < 1.5 * tolerance;
    if (mode == MODE_RELATIVE) {
        const double speed = (smoothingMode == 1 && closeToSlow) ? slowPitch : usedPitch;
        player.tcSetSpeed(speed, steps);
        if (t < 0.0 && std::fabs(timeDiff) > kJumpMs)
            player.tcChangePosition(t * fileRate / 1000.0);
    } else {
        // Near its target, mode 1 takes the calmer P with a third of K; once S reaches 5 ms or U
        // leaves P, the quicker U with the full K takes over.
        const double speed = (smoothingMode == 1 && closeToSlow && std::fabs(smoothedDiff) < 5.0)
                                 ? slowPitch + correction / 3.0
                                 : usedPitch + correction;
        player.tcSetSpeed(speed, steps);
        // An error of 80 ms jumps, while 60 ms is left to K unless a resync is armed. K is cleared
        // with the jump because it was learned for the offset that the jump removes.
        if (newTime && (resyncArmed || std::fabs(timeDiff) > kJumpMs)) {
            player.tcChangePosition(t * fileRate / 1000.0);
            correction = 0.0;
            resyncArmed = false;
        }
    }
}
