// The frame tick and the mixer controls: crossfader and video crossfader
// with their glides, the crossfader curves, master, cue-master and cue
// volumes, and the equaliser type.
//
// Threads: `update` runs once per drawn frame on the main thread; the
// controls run on the main thread and on the MIDI thread. All of them hold
// the controls lock (recursive), so a control never runs during a tick. The
// values they store are atomics; the decks' ramps carry the volumes to the
// audio thread.
#include "Vellmix.h"

#include "AudioDecoder.h"
#include "EffectGroup.h"
#include "Player.h"
#include "PlatformIndependent.h"
#include "Sampler.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLateFrameMs = 500.0;      // a frame later than this ...
constexpr double kLateFrameStepMs = 33.0;   // ... moves the glides as if this much had passed
constexpr double kKeylockBoundNear = 450.0;     // drift cap while two decks play near normal speed
constexpr double kKeylockBoundDefault = 22000.0;
constexpr float kFrameRateLow = 25.0f;
constexpr float kFrameRateHigh = 30.0f;
constexpr int kPlayState = 0;               // player parameter: play

bool isPlaying(VellmixPlayer* d) { return d->getParam(kPlayState) > 0.5; }

// One glide step toward the target: the whole range in CROSSFADERSPEED
// seconds (0.1 s at least).
double glideStep(double position, double target, double dt, double speed) {
    const double step = dt / (speed < 0.1 ? 100.0 : speed * 1000.0);
    if (std::fabs(target - position) < step) return target;
    return position < target ? position + step : position - step;
}

}  // namespace

void Vellmix::update() {
    ControlsLock controls(this);
    // 1. Frame time.
    const double now = timeGetExactTime();
    double dt = now - lastUpdateTime;
    lastUpdateTime = now;
    if (dt > kLateFrameMs) dt = kLateFrameStepMs;

    // 2. Crossfader glide, then the auto-stop of decks faded out at a far end.
    bool videoMoved = false;
    if (crossfaderTarget.get() != crossfader.get()) {
        videoMoved = crossfadersLinked;  // the linked video crossfader took this step along
        setCrossfader(glideStep(crossfader, crossfaderTarget, dt, CROSSFADERSPEED), false);
        if (crossfader.get() == crossfaderTarget.get() && autoStopPending) {
            autoStopPending = false;
            const double x = crossfader;
            for (VellmixPlayer* d : decks) {
                const int side = d->getCrossfaderSide();
                if (((x > 0.95 && side == CROSSFADER_SIDE1) || (x < 0.05 && side == CROSSFADER_SIDE2)) && isPlaying(d))
                    d->setParam(kPlayState, 0, 0);
            }
        }
    }
    // 3. Video crossfader glide (one step per frame, also while linked).
    if (!videoMoved && videoCrossfaderTarget.get() != videoCrossfader.get())
        setCrossfaderVideo(glideStep(videoCrossfader, videoCrossfaderTarget, dt, CROSSFADERSPEED), false);

    // Song-list refills other threads asked for.
    runRequestedListRefills();
    // A song's open state kept after its load's check is closed once it is
    // too old to be taken over.
    AudioDecoder::dropStaleKeptOpens();

    // 4. Decks.
    int audible = 0;
    bool tempoControlled = false;
    for (VellmixPlayer* d : decks) {
        d->update();
        if (d->getFinalVolume() > 0 && isPlaying(d)) ++audible;
        if (d->tempoControl && !d->keylockRestoreOff) tempoControlled = true;
    }
    // 5. Short time-stretch splices while two decks play near normal speed.
    if (tempoControlled && audible > 0) {
        for (VellmixPlayer* d : decks) {
            if (!d->player) continue;
            const bool near = audible > 1 && std::fabs(d->getPitch(false) - 1.0) < 0.12;
            d->player->setParameter(PLAYERPARAM_KEYLOCK_BOUND, near ? kKeylockBoundNear : kKeylockBoundDefault);
        }
    }
    // 6. Skin triggers.
    if (skin) skin->handleTriggers();
    // 7. Controllers.
    updateControllers();
    // 8. Controller learn: only while the learn view is on screen.
    if (learnDevice && learnListBox && controllerLearnViewShown()) {
        setControllerLearnMode(learnDevice, true);
        learnActive = true;
    } else if (learnActive) {
        for (HIDDevice* c : controllers) setControllerLearnMode(c, false);
        learnActive = false;
    }
    // 9-12.
    if (sampler) sampler->update(this);
    if (autoMix) updateAutoMix();
    if (lightingLink) updateLumatrixServer();
    if (stressTest) runStressTestActions();   // the stability test's actions of this frame
    watchRecording();
    updateMSN();
    // 13. Frame rate by processor load, with a gap between the two thresholds.
    if (skinInterface) {
        const double u = getCPUUsage();
        if (u > 0.6 && skinInterface->targetFrameRate > kFrameRateLow) skinInterface->targetFrameRate = kFrameRateLow;
        else if (u < 0.3 && skinInterface->targetFrameRate < kFrameRateHigh)
            skinInterface->targetFrameRate = kFrameRateHigh;
    }
    // 14. Devices (a lost device is told to the performer).
    checkAudioDevices();
}

void Vellmix::setCrossfader(double position, bool target) {
    ControlsLock controls(this);
    if (DISABLECROSSFADER && !autoMix) {
        crossfader = 0.5;
        crossfaderTarget = 0.5;
        for (VellmixPlayer* d : decks) d->setVolume(d->getVolume(0), 0);
    } else if (target) {
        crossfaderTarget = position;
    } else {
        crossfader = position;
        for (VellmixPlayer* d : decks) d->setVolume(d->getVolume(0), 0);
    }
    if (crossfadersLinked) setCrossfaderVideo(position, target);
}

void Vellmix::setCrossfaderVideo(double position, bool target) {
    ControlsLock controls(this);
    if (target) {
        videoCrossfaderTarget = position;
        return;
    }
    const double old = videoCrossfader;
    // Arriving at a far end marks which renderers are showing.
    const int side = (old != 0.0 && position == 0.0) ? CROSSFADER_SIDE1
                   : (old != 1.0 && position == 1.0) ? CROSSFADER_SIDE2 : 0;
    if (side)
        for (VellmixPlayer* d : decks)
            if (d->videoRenderer) d->videoRendererShowing = d->getCrossfaderSide() == side;
    videoCrossfader = position;
}

double Vellmix::getCrossfaderVolume(int side, double x, int type) {
    if (type < 0) type = CROSSFADERTYPE;
    if (side <= 0) return 1.0;
    const double k = 1.0 + 10.0 * CROSSFADERCURVE;
    const bool first = side == CROSSFADER_SIDE1;
    double g;
    switch (type) {
        case 0: g = first ? 2.0 - 2.0 * x : 2.0 * x; break;
        case 1: g = first ? 1.0 - x : x; break;
        case 2: g = first ? 1.5 - 1.5 * x : 1.5 * x; break;
        case 3: g = first ? std::sqrt(std::max(0.0, 1.0 - x)) : std::sqrt(std::max(0.0, x)); break;
        default: g = 0.0; break;
    }
    return std::clamp(g * k, 0.0, 1.0);
}

void Vellmix::setVolumeMaster(double v) {
    ControlsLock controls(this);
    volumeMaster = v;
    for (VellmixPlayer* d : decks) d->setVolume(d->getVolume(0), 0);
}

void Vellmix::setVolumeCueMaster(double v) {
    ControlsLock controls(this);
    volumeCueMaster = v;
    for (VellmixPlayer* d : decks) d->setVolume(d->getVolume(0), 0);
}

// The shared cue level: changes only the decks whose cue is on; a deck
// switched on later starts at it.
void Vellmix::setVolumeCue(double v) {
    ControlsLock controls(this);
    v = std::max(v, 0.05);
    for (VellmixPlayer* d : decks) {
        d->lastVolumeCue = v;
        if (d->getVolumeCue() > 0) d->setVolumeCue(v);
    }
}

void Vellmix::setEQType(int type) {
    ControlsLock controls(this);
    EQTYPE = type;
    const double x = type == 2 ? 2.0 : type == 1 ? 1.0 : 0.0;
    for (VellmixPlayer* d : decks)
        if (d && d->effects) d->effects->setParameter(vxfx::kEqualiser, vxfx::kEqualiserType, x);
    if (sampler)
        for (int slot = 0; slot < 8; ++slot) sampler->setEQParam(slot, vxfx::kEqualiserType, x);
}
