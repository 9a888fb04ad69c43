// What a player needs of a timecode vinyl decoder to follow a record: the
// measured pitch, the needle time and a few figures of the timecode type.
// The vinyl-control decoder (FinalScratch, modules/Audio/VinylControl/)
// implements it; the following's own unit tests also use a scripted double.
//
// Called on the audio thread, once per input frame, right after the decoder
// processed that frame. The is-new queries clear their flag.
// Units: times in milliseconds, intervals in audio samples, pitch 1.0 = normal.
#pragma once

class TimecodeDecoder {
public:
    virtual ~TimecodeDecoder() = default;

    virtual bool isNewPitch() = 0;               // once after a new pitch measurement
    virtual bool isNewTime() = 0;                // once after a new absolute time
    virtual bool isNewCertainPitch() = 0;        // once after a pitch counted as certain
    virtual double getPitch() = 0;               // last pitch, negative backward
    virtual double getCertainPitch() = 0;        // last certain pitch
    virtual double getTime() = 0;                // needle position, ms
    virtual double getNullPassTimeSamples() = 0; // samples between two pitch measurements at normal speed
    virtual int getVCMode() = 0;                 // 0 absolute, 1 relative
    virtual double getParameter(int id, int index) = 0;  // (8, 0): signal figure
    virtual double getVinylTime() = 0;           // raw decoded time, ms
    virtual int getMaxLengthMs() = 0;            // last usable ms of the record
};
