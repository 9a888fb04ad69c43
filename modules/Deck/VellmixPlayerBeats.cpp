// A deck's tempo: which of the user's value, the tag, the beat detector and
// the user's beat marks gives the deck BPM; tap tempo; stepping, doubling and
// halving; the nearest beat and the beat number in the two-bar cycle; and the
// user beats that the beat marks place into the waveform's grid.
//
// Threads: getBPM is asked on the main thread (drawing too, without the
// controls lock) and on the MIDI thread. `bpm` and `bpmConfidence` change
// together under the deck's bpmLock, so no reader sees one without the
// other. The tag's BPM is written after bpmLock is let go, under the
// application's controls lock (lock order: controls lock, then bpmLock).
//
// Units: BPM; positions and taps in ms; waveform beats in source frames.
#include "VellmixPlayer.h"

#include "EffectGroup.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Vellmix.h"
#include "WaveForm.h"
#include "fft.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLowestBPM = 10.0;
constexpr int kUserConfidence = 200;       // the user or the tag set the BPM
constexpr double kTrustedDetector = 40.0;  // detector confidence above which it is used and written
constexpr int kLiveBeatsCounted = 12;      // the live analyser's tempo is kept after this many beats
constexpr double kTapSeriesGapMs = 6000.0; // a longer pause starts a new tap series
constexpr double kTapShortest = 200.0;     // tap intervals outside (200, 1500) ms do not set the mean
constexpr double kTapLongest = 1500.0;
constexpr int kTapsNeeded = 4;
constexpr float kUserBeatStrength = 999.0f;
constexpr int kBeatsInCycle = 8;           // two bars of four

double playerDetector(Player* player, int id) { return player->getBPMParameter(id); }

}  // namespace

double (*VellmixPlayer::detectorParameter)(Player*, int) = playerDetector;

void VellmixPlayer::setBPMLocked(double value, int confidence, bool writeTag) {
    {
        std::lock_guard<std::mutex> hold(bpmLock);
        bpm = value;
        if (confidence >= 0) bpmConfidence = confidence;
    }
    if (writeTag) writeTagBPM(value);
}

void VellmixPlayer::writeTagBPM(double value) {
    Vellmix::ControlsLock hold(app);
    if (tag) tag->setBPM(value);
}

double VellmixPlayer::getBPM(bool withPitch, bool useDetector, bool force, double pitchOverride) {
    if (!player && !liveInput) return kLowestBPM;
    double a = bpm;
    if (liveInput && useDetector) {
        fft* analyser = effects ? effects->getFFTObject() : nullptr;
        const double live = analyser ? analyser->getBPM() : 0.0;
        if (live > kLowestBPM) {
            if (analyser->getNrOfBeats() > kLiveBeatsCounted) {
                std::lock_guard<std::mutex> hold(bpmLock);
                if (bpmConfidence < kUserConfidence) bpm = live;
            }
            return live;
        }
        return std::max(kLowestBPM, a);
    }

    bool writeTag = false;
    double adopted = 0.0;
    if (beatMarks.empty() && player) {
        const double confidence = detectorParameter(player, 1);
        const double detected = detectorParameter(player, 0);
        std::lock_guard<std::mutex> hold(bpmLock);
        const bool userSet = bpmConfidence >= kUserConfidence;
        // The detector's value is adopted while nothing surer set the BPM.
        if (!userSet && detected > 0 && confidence >= bpmConfidence) {
            bpmConfidence = int(confidence);
            bpm = detected;
            writeTag = int(confidence) > kTrustedDetector;
            adopted = detected;
        }
        // A BPM that the user or the tag set stays the deck's BPM.
        const bool useDetected = useDetector && (confidence > kTrustedDetector || force) && !userSet;
        a = useDetected ? detected : bpm.get();
    } else if (beatMarks.size() >= 2) {
        // The interval of beat marks around the position, in whole bars of
        // four beats at the current BPM.
        const double position = getPosition();
        size_t i = 1;
        while (i < beatMarks.size() && !(beatMarks[i] > position)) ++i;
        if (i == beatMarks.size()) i = 1;
        const double d = beatMarks[i] - beatMarks[i - 1];
        const double current = bpm;
        const double k = std::max(1.0, std::floor(d / (60000.0 / current) * 0.25 + 0.5));
        a = d > 0 ? 60000.0 / (d / (4.0 * k)) : current;
    }
    if (writeTag) writeTagBPM(adopted);

    if (withPitch && !liveInput && player)
        a *= pitchOverride != 0.0 ? pitchOverride : player->getParameter(PLAYERPARAM_SPEED);
    return std::max(kLowestBPM, a);
}

void VellmixPlayer::setBPM(double value, bool writeTag) { setBPMLocked(value, -1, writeTag); }

void VellmixPlayer::bpmTap() {
    if (!player) return;
    const double now = timeGetExactTime();
    double value = 0.0;
    {
        std::lock_guard<std::mutex> hold(bpmLock);
        if (now - lastTapTime > kTapSeriesGapMs) taps.clear();
        taps.push_back(isPlaying() ? getPosition() : now);
        lastTapTime = now;
        const size_t n = taps.size();
        if (n < size_t(kTapsNeeded)) return;
        double sum = 0.0;
        int counted = 0;
        for (size_t i = 0; i + 1 < n; ++i) {
            const double d = taps[i + 1] - taps[i];
            if (d > kTapShortest && d < kTapLongest) {
                sum += d;
                ++counted;
            }
        }
        const double m = counted ? sum / counted : 0.0;
        // Beats between the first and last tap: two short taps count as one
        // beat, a long gap as two.
        int beats = 0;
        for (size_t j = 0; j + 1 < n; ++j) {
            const double d = taps[j + 1] - taps[j];
            if (counted && d < m && j < n - 2) {
                if (std::fabs(m - d) > std::fabs(m - (taps[j + 2] - taps[j]))) ++j;
            } else if (counted && std::fabs(m - d) > std::fabs(m - d / 2)) {
                ++beats;
            }
            ++beats;
        }
        const double span = taps[n - 1] - taps[0];
        if (!(span > 0) || beats < 1) return;  // taps on a position that went back
        value = 60000.0 / (span / beats);
        bpm = value;
        bpmConfidence = kUserConfidence;
    }
    writeTagBPM(value);
}

void VellmixPlayer::bpmIncrease(double step, bool doubleOrHalf) {
    if (!player) return;
    double value;
    {
        std::lock_guard<std::mutex> hold(bpmLock);
        value = bpm;
        if (!doubleOrHalf) value += step;
        else value = value > 100.0 ? value / 2.0 : value * 2.0;
        bpm = value;
        bpmConfidence = kUserConfidence;
    }
    writeTagBPM(value);
    updateUserBeats();
}

double VellmixPlayer::getClosestBeat(double ms, int* beatNumber) {
    if (!player || !player->waveform) return 0.0;
    if (ms < 0) ms = getPosition();
    const double perMs = getSamplerate() / 1000.0;
    int number = 0;
    const double found = player->waveform->getClosestBeat(unsigned(std::max(0.0, ms * perMs)), true, nullptr, nullptr,
                                                          nullptr, nullptr, &number);
    if (beatNumber) *beatNumber = number;
    if (found < 0) return 0.0;
    return (found - number / 10.0) / perMs;
}

double VellmixPlayer::getBeatLoop() {
    if (!player || !player->waveform) return 0.0;
    const double p = player->getParameter(PLAYERPARAM_POSITION);
    int n = 0;
    const double found =
        player->waveform->getClosestBeat(unsigned(std::max(0.0, p)), true, nullptr, nullptr, nullptr, nullptr, &n);
    if (found < 0) return 0.0;
    const double beatFrame = found - n / 10.0;
    double d = (p - beatFrame) / (player->getParameter(PLAYERPARAM_SAMPLERATE) / 1000.0);
    const double beat = 60000.0 / getBPM(false, true, false, 0.0);
    if (d < 0) {
        // The beat before counts; before beat 1 comes beat 8 of the cycle.
        n = (n == 1 || n - 1 < 0) ? n + kBeatsInCycle - 1 : n - 1;
        d += beat;
    }
    return n + d / beat;
}

void VellmixPlayer::updateUserBeats() {
    if (!player || !player->waveform) return;
    WaveForm* waveform = player->waveform;
    waveform->clearUserBeats();
    const double perMs = getSamplerate() / 1000.0;
    const double tempo = getBPM(false, false, false, 0.0);
    for (double mark : beatMarks)
        if (mark > 0) waveform->addBeat(unsigned(mark * perMs), kUserBeatStrength, tempo, 0, false, true);
}
