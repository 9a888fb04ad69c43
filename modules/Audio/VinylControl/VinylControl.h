// The interface of a timecode vinyl decoder as the deck sees it: the record
// length of the type, the raw decoded time, numbered parameters and the
// input rate. FinalScratch is the one implementation.
// Threads: see FinalScratch.h. Units: milliseconds, samples per second.
#pragma once

class VinylControl {
public:
    virtual ~VinylControl() = default;
    virtual int getMaxLengthMs() { return 0; }          // last usable ms of the record
    virtual double getVinylTime() { return 0.0; }       // raw decoded time, ms
    virtual void setParameter(int id, double value) {}
    virtual double getParameter(int id, int index) { return 0.0; }
    virtual void setSampleRate(double rate) {}
};
