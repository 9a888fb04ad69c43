// A deck's construction and its mixer-facing controls: volumes, pan,
// crossfader sides, replay gain, output rate, parameter access, spectrum.
//
// Every mixer value change recomputes the deck's ramps from all values
// (setVolume); the mixing pass hears the change as a short ramp.
#include "VellmixPlayer.h"

#include "EffectGroup.h"
#include "FModPlayer.h"
#include "FinalScratch.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinInterface.h"
#include "Vellmix.h"
#include "VideoPlayerAVCodec.h"
#include "CDGPlayer.h"
#include "VolumeRamp.h"
#include "WaveForm.h"
#include "fft.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace vxfx;

// Player parameters.
constexpr int kParamLength = 2;
constexpr int kParamOutputRate = 3;
constexpr int kParamSourceRate = 4;
// Skin command layer value for the deck chain's amplifier ("amp_set").
constexpr int kValueEffectParam = 123;
constexpr double kLiveInputLengthMs = 3600000.0;
constexpr float kBandMaxCeiling = 999999.0f;
constexpr float kBandMaxFloor = 0.00001f;

}  // namespace

VellmixPlayer::VellmixPlayer(Vellmix* app, int index) : app(app), index(index) {
    const double rate = app->getSamplerate();
    for (VolumeRamp*& r : ramps) r = new VolumeRamp(rate);
    effects = new EffectGroup(rate);
    // The chain runs only while the deck holds a song: its echo's ring is
    // made resident when a song or an input is loaded (prepareBuffers).
    effects->deferBuffers();
    effects->setEffectState(kEqualiser, 1);
    effects->setEffectState(kEcho, 1);
    effects->setEffectState(kLimiter, 1);
    effects->setParameter(kLimiter, kLimiterOn, 1.0);
    effects->setParameter(kLimiter, kLimiterForceNoClip, 0.0);
    effects2 = new EffectGroup(rate);
    setVolume(1.0, 0);
    setVolumeCue(0.0);
    panLR = 0.5;
    for (VolumeRamp* r : ramps) r->setPan(0.5);
    panFR = 0.0;
    setVolume(volume[0], 0);
    createdTime = timeGetExactTime();
    lastUpdateTime = autoCueCheckTime = codeRateTime = createdTime;
}

VellmixPlayer::~VellmixPlayer() {
    songLoaded = false;
    if (tag) closeSong();
    // Every player the deck made; `player` is one of them (or a live-input player of the same set).
    delete videoPlayer;
    videoPlayer = nullptr;
    delete cdgPlayer;
    cdgPlayer = nullptr;
    delete streamPlayer;
    streamPlayer = nullptr;
    delete memoryPlayer;
    memoryPlayer = nullptr;
    player = nullptr;
    delete vinylControl;
    delete liveWaveform;
    delete[] sharedBuffer;
    delete effects2;
    delete effects;
    for (VolumeRamp*& r : ramps) {
        delete r;
        r = nullptr;
    }
}

void VellmixPlayer::setVolume(double value, int channel) {
    if (channel) volume[1] = value;
    else volume[0] = value;

    // Front and rear factors of the front-rear balance.
    const double p = panFR;
    const double front = p < 0.5 ? 1.0 : 1.0 - 2.0 * (p - 0.5);
    const double rear = p < 0.5 ? 2.0 * p : 1.0;
    const double x = app->getCrossfaderVolume(crossfaderSide, app->getCrossfader(false), -1);
    const double m = app->getVolumeMaster();

    const double main = volume[0] * m * front * x;
    ramps[RAMP_MAIN]->setVolume(main);
    // With no rear share the rear pair plays the second volume, without the crossfader.
    ramps[RAMP_REAR]->setVolume(p != 0.0 ? volume[0] * m * rear * x : volume[1] * m);

    double cue = volumeCue;
    if (app->CUEPREFX && index >= 0 && app->skin && app->skinInterface) {
        const std::string amp = "amp_set";
        cue *= app->skinInterface->getValueDbl(kValueEffectParam, &amp, index);
    }
    ramps[RAMP_CUE]->setVolume(std::max(app->getVolumeCueMaster() * ramps[RAMP_MAIN]->getVolume(), cue));
}

void VellmixPlayer::setVolumeCue(double value) {
    if (value < 0) {
        if (volumeCue > 0) {
            volumeCue = 0.0;
        } else if (lastVolumeCue > 0) {
            volumeCue = lastVolumeCue.get();
        } else {
            volumeCue = 1.0;
            lastVolumeCue = 1.0;
        }
    } else {
        volumeCue = value;
        if (value > 0) lastVolumeCue = value;
    }
    setVolume(volume[0], 0);
}

void VellmixPlayer::setPanLR(double pan) {
    panLR = pan;
    for (VolumeRamp* r : ramps) r->setPan(pan);
}

void VellmixPlayer::setPanFR(double balance) {
    panFR = balance;
    setVolume(volume[0], 0);
}

void VellmixPlayer::setCrossfaderSide(int side) {
    crossfaderSide = side;
    if (app->crossfadersLinked) videoCrossfaderSide = side;
    setVolume(volume[0], 0);
}

void VellmixPlayer::setVideoCrossfaderSide(int side) {
    videoCrossfaderSide = side;
    setVolume(volume[0], 0);
}

double VellmixPlayer::getFinalVolume() {
    return volume[0] * app->getVolumeMaster() * app->getCrossfaderVolume(crossfaderSide, app->getCrossfader(false), -1);
}

void VellmixPlayer::setReplayGain(float gainDb, float peak) {
    if (!(peak <= 1.0f && peak >= 0.001f)) peak = 1.0f;  // also NaN
    double factor = std::pow(10.0, (gainDb + app->REPLAYGAIN_PREAMP) / 20.0);
    if (factor * peak > 1.5) factor = 1.5 / peak;
    effects->setParameter(kLimiter, kLimiterGain, factor);
    replayGain = factor;
    replayGainSet = true;
}

void VellmixPlayer::setOutputSamplerate(double rate) {
    if (player) player->setParameter(kParamOutputRate, rate);
    effects->setSamplerate(rate);
    // The mixing pass runs the second chain at the device's rate as well.
    if (effects2) effects2->setSamplerate(rate);
    for (VolumeRamp* r : ramps) r->setSamplerate(rate);
}

double VellmixPlayer::getSamplerate() {
    const double rate = player ? player->getParameter(kParamSourceRate) : 0.0;
    return rate < 5000.0 ? 44100.0 : rate;
}

double VellmixPlayer::getLength() {
    if (liveInput) return kLiveInputLengthMs;
    const double frames = player ? player->getParameter(kParamLength) : 0.0;
    if (frames <= 0) return 1.0;
    return frames / (getSamplerate() / 1000.0);
}

double VellmixPlayer::getParam(int id, int index) { return player ? player->getParameter(id, index) : 0.0; }

void VellmixPlayer::setParam(int id, double value, double value2) {
    if (player) player->setParameter(id, value, value2);
}

float* VellmixPlayer::getSpectrum() {
    if (!effects) return spectrum;
    if (!effects->getEffectState(kSpectrum)) effects->setEffectState(kSpectrum, 1);
    fft* analyser = effects->getFFTObject();
    if (!analyser || analyser->getFFT_Data(spectrumBands, spectrum, 6, 48) < 0) return spectrum;
    spectrumBandMax = std::min(kBandMaxCeiling, spectrumBandMax * 0.9998f);
    for (float band : spectrumBands)
        if (band > spectrumBandMax && band < kBandMaxCeiling) spectrumBandMax = band;
    if (spectrumBandMax < kBandMaxFloor) spectrumBandMax = kBandMaxFloor;
    spectrumTime = timeGetExactTime();
    return spectrum;
}
