// What a sound device's mixing pass hands to a recorder: the recorder's
// channel count and its frames. The file and stream recorder implements it;
// tests record into memory through it.
//
// Threads: every call comes from the audio thread inside a mixing pass and
// must neither wait nor allocate. Samples are floats at 16-bit scale.
#pragma once

class DeviceRecorder {
public:
    static constexpr int kParamChannels = 6;   // getParameter id: channels per recorded frame

    virtual ~DeviceRecorder() = default;
    virtual double getParameter(int id) const = 0;
    // One stereo frame.
    virtual void process(float left, float right) = 0;
    // count stereo frames from two channel buffers: the same as process for
    // each frame in turn.
    virtual void processBlock(const float* left, const float* right, int count) {
        for (int i = 0; i < count; ++i) process(left[i], right[i]);
    }
    // count frames of getParameter(kParamChannels) interleaved values each.
    virtual void processInterleaved(const float* frames, int count) = 0;
};
