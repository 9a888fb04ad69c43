// What the beat grid's re-timing needs of the player that owns a WaveForm:
// its decoded 16-bit samples and its source sample rate (player parameter
// 4). Player implements it with its own getSample and getParameter; tests
// serve it from a plain sample array.
#pragma once

class PlayerSampleSource {
public:
    virtual ~PlayerSampleSource() = default;
    // The 16-bit sample of a channel at a frame; 0 past the decoded part.
    virtual int getSample(unsigned int frame, int channel) = 0;
    // Player parameters; the re-timing reads id 4, the source sample rate.
    virtual double getParameter(int id, int index) = 0;
};
