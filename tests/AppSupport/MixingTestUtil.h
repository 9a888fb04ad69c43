// Shared by the mixing-pass tests: a player that renders a known tone, a
// recorder that keeps what it is given, a device whose connect and
// disconnect are counted, and the harness that runs calculateBuffers without
// any sound device and writes each bus as a 32-bit float WAV for sox.
#pragma once

#include "DeviceRecorder.h"
#include "Player.h"
#include "VellmixAudioDevice.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mixtest {

// A tone of `frequency` Hz; the right channel is the left shifted by one
// radian, so a swapped pair shows. Positions are frames at `rate`.
class TonePlayer : public Player {
public:
    TonePlayer(double frequency, double amplitude, double rate = 48000.0)
        : frequency(frequency), amplitude(amplitude), rate(rate) {}
    float left(double frame) const { return static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * frame / rate)); }
    float right(double frame) const {
        return static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * frame / rate + 1.0));
    }
    void process(float* l, float* r) override {
        *l = left(pos);
        *r = right(pos);
        pos += 1.0;
    }
    void processBlock(float* l, float* r, int frames) override {
        for (int i = 0; i < frames; ++i) process(&l[i], &r[i]);
    }
    void processFromPlayPointer(tPlayPointer* pointer, float* output, int channels) override {
        output[0] = left(pointer->position);
        output[1] = right(pointer->position);
        pointer->position += 1.0;
    }
    void processFromPlayPointerBlock(tPlayPointer* pointer, float* l, float* r, int frames) override {
        for (int i = 0; i < frames; ++i) {
            float frame[2];
            processFromPlayPointer(pointer, frame, 2);
            l[i] = frame[0];
            r[i] = frame[1];
        }
    }
    double getParameter(int id, int index = 0) override {
        switch (id) {
            case PLAYERPARAM_PLAYING: return playing ? 1.0 : 0.0;
            case PLAYERPARAM_POSITION: return pos;
            case PLAYERPARAM_SAMPLERATE: return rate;
            case PLAYERPARAM_SPEED: return 1.0;
            default: return 0.0;
        }
    }
    void setParameter(int id, double value, double value2 = 0.0) override {
        if (id == PLAYERPARAM_PLAYING) playing = value > 0.5;
    }
    double frequency, amplitude, rate;
    double pos = 0.0;
    bool playing = true;
};

// Keeps every value it is given, interleaved.
class TestRecorder : public DeviceRecorder {
public:
    explicit TestRecorder(int channels) : channels(channels) {}
    double getParameter(int id) const override { return id == kParamChannels ? channels : 0.0; }
    void process(float l, float r) override {
        values.push_back(l);
        values.push_back(r);
        ++stereoFrames;
    }
    void processInterleaved(const float* frames, int count) override {
        values.insert(values.end(), frames, frames + count * channels);
        interleavedFrames += count;
    }
    int channels;
    std::vector<float> values;
    int stereoFrames = 0;
    int interleavedFrames = 0;
};

// A device without hardware: connect and disconnect only count.
class TestDevice : public VellmixAudioDevice {
public:
    TestDevice(Vellmix* app, double rate, int frames) : VellmixAudioDevice(app) {
        samplerate = rate;
        initBuffers(frames);
    }
    bool connect() override {
        VellmixAudioDevice::connect();
        ++connects;
        connected = true;
        return true;
    }
    void disconnect() override {
        ++disconnects;
        connected = false;
    }
    int connects = 0;
    int disconnects = 0;
};

// One stereo signal collected over several passes.
struct Track {
    std::vector<float> l, r;
    void add(float** pair, int n) {
        l.insert(l.end(), pair[0], pair[0] + n);
        r.insert(r.end(), pair[1], pair[1] + n);
    }
};

// A 32-bit float stereo WAV (full scale 1.0 = 32768 in the mixer).
inline bool writeFloatWav(const std::string& path, const Track& t, int rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t frames = static_cast<uint32_t>(t.l.size());
    const uint32_t data = frames * 8;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);
    u16(2);
    u32(rate);
    u32(rate * 8);
    u16(8);
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(data);
    for (uint32_t k = 0; k < frames; ++k) {
        const float v[2] = {t.l[k] / 32768.0f, t.r[k] / 32768.0f};
        std::fwrite(v, 4, 2, f);
    }
    return std::fclose(f) == 0;
}

}  // namespace mixtest
