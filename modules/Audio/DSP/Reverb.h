// Reverb slot of the effect chain: made with a rate and a size, it leaves
// every frame unchanged.
#pragma once

class Reverb {
public:
    Reverb(double samplerate, int size) : rate(samplerate), roomSize(size) {}
    virtual ~Reverb() = default;
    void process(float* left, float* right) {}

private:
    double rate;
    int roomSize;
};
