// The second-order filter of the audio engine: a biquad (Audio EQ Cookbook
// formulas, single precision) whose frequency, gain, bandwidth, kind and
// wet mix glide sample by sample toward their targets, so every change is
// click-free. A kind change fades the old design out (gain and mix to 0),
// switches, and fades the new design in through the gain glide.
//
// Gain is in dB for the shelves and peaking and a wet amount (-1..0 fully
// wet) for the notch, low-pass and high-pass designs; see enFilterType.
// Frequencies in Hz, bandwidth in octaves, samples at 16-bit scale.
//
// Channels 0 and 1 carry left and right audio; channel 2 is reserved for
// response measurements. Threads: the processing thread runs the glide;
// setters and getters may come from any thread. Every value that crosses
// threads is a relaxed atomic; a change of a target bumps a generation
// counter that the processing side compares with the generation it last
// found settled, so no change is ever lost. Nothing locks or allocates.
#pragma once

#include "SignalMath.h"

#include <atomic>
#include <cstdint>

enum enFilterType {
    FILTER_LOWSHELF = 0,
    FILTER_HIGHSHELF = 1,
    FILTER_NOTCH = 2,
    FILTER_PEAKING = 3,
    FILTER_LOWPASS = 4,
    FILTER_HIGHPASS = 5,
    FILTER_BANDPASS = 6,
};

class filter {
public:
    explicit filter(double samplerate, int kind = FILTER_LOWSHELF);
    virtual ~filter();
    filter(const filter&) = delete;
    filter& operator=(const filter&) = delete;

    void setFrequency(float f);     // held to 5 .. rate / 2 - 100 Hz
    void setBandwidth(float bw);    // held to 0.2 .. 20 octaves
    void setType(int kind);
    void setGain(float g);
    void setSlope(float s);
    void setSamplerate(double rate);
    float getFrequency() const { return tFreq; }

    // 0 frequency, 1 sample rate, 2 slope, 3 bandwidth, 4 kind, 5 gain.
    void setParameter(int id, double value);
    // 0 target frequency, 3 target bandwidth, 5 target gain, 6 current gain.
    double getParameter(int id) const;

    // One sample of channel 0, 1 or 2 (one glide step while unsettled).
    void processChannel(int channel, float* sample)
    {
        if (bypassed()) return;
        processChannelActive(channel, sample);
    }
    // One stereo frame, one glide step.
    void process(float* left, float* right);
    // The same as processChannel(0, left) then processChannel(1, right):
    // two glide steps while unsettled; one check when bypassed.
    void processChannels(float* left, float* right)
    {
        if (bypassed()) return;
        processChannelsActive(left, right);
    }

    // For tests and measurements: true once every current value equals its target.
    bool isSettled() const { return settledGen.load() == generation.load(std::memory_order_acquire); }
    int currentDesign() const { return design; }
    int currentKind() const { return curKind; }
    float currentFrequency() const { return curFreq; }
    float currentGain() const { return curGain; }
    float currentMix() const { return curMix; }

private:
    // Settled with zero gain: the filter leaves samples and state alone.
    bool bypassed() const
    {
        return settledGen.load() == generation.load(std::memory_order_relaxed) && curGain.load() == 0.0f;
    }
    void processChannelActive(int channel, float* sample);
    void processChannelsActive(float* left, float* right);
    void filterFrame(float* left, float* right);
    void changed() { generation.fetch_add(1, std::memory_order_release); }
    void updateState();
    void computeCoefficients(float g);
    float filterSample(int channel, float x);

    // targets
    Relaxed<float> tGain;
    Relaxed<float> tFreq;
    Relaxed<float> tSlope;
    Relaxed<float> tBandwidth;
    Relaxed<int> tKind;
    Relaxed<float> rate;
    Relaxed<float> glideStep;   // (44100 / rate) * 0.02

    // gliding current values (written by whichever thread filters)
    Relaxed<float> curGain;
    Relaxed<float> curFreq;
    Relaxed<float> curSlope;
    Relaxed<float> curBandwidth;
    Relaxed<int> curKind;       // -1 none
    Relaxed<float> curMix;
    Relaxed<float> mixTarget;
    Relaxed<int> design;        // -1 none

    // normalised coefficients and the wet factor for negative shelf gains
    Relaxed<float> nb0, nb1, nb2, na1, na2;
    Relaxed<float> wet;

    std::atomic<uint32_t> generation{1};
    Relaxed<uint32_t> settledGen;

    struct History {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // Left and right share one register per history value (lanes 0 and 1;
    // lanes 2 and 3 stay unused), so a stereo frame runs both channels with
    // the same operations in the same order as one channel at a time.
    typedef float Lanes __attribute__((vector_size(16)));
    struct StereoHistory {
        Lanes x1 = {}, x2 = {}, y1 = {}, y2 = {};
    };
    StereoHistory stereo;   // channels 0 and 1
    History measure;        // channel 2, the measuring thread's

    // The design values one filtered sample needs, read once.
    struct Step {
        float b0, b1, b2, a1, a2;
        float gain, wet, mix;
        bool gainAsWet;
    };
    Step currentStep() const;
    // One biquad step on a channel's history, then the design's dry/wet mix.
    static float runStep(History& h, float x, const Step& s);
    // The same step on both lanes of the stereo history.
    static Lanes runStereoStep(StereoHistory& h, Lanes x, const Step& s);
};
