// Sampler: the application's sample slots. Each slot plays a sound file
// (streamed through an FModPlayer) or a sample held in memory (a Player over
// the slot's buffer), with its own three-band equaliser, a main and a cue
// volume, an output channel and optionally a deck whose volume it follows.
// Slot 8 (index 7) also serves as the browser's pre-listen player.
//
// Threads: processAndMixMaster / processAndMixOutput run on the audio thread
// and never allocate or wait (a slot's mix buffers are allocated with its
// first sample, before its player is published; a pass longer than
// kMaxPassFrames is rendered in pieces). Every
// other operation runs on the main thread. Values the audio thread reads
// (current player, equaliser, ramp targets) are atomics; the ramps themselves
// belong to the audio thread, which takes new targets at the start of a pass.
//
// Units: positions and lengths at this interface are milliseconds; player
// positions are source frames; samples are floats at 16-bit scale.
#pragma once

#include "SamplerHost.h"

#include <atomic>
#include <cstdint>
#include <string>

class FModPlayer;
class Player;
class ThreeBandEQ;
class VolumeRamp;

// Where a slot's sample came from.
struct tSampleData {
    int kind = 0;                  // 1: made in memory and not yet written to a file
    std::string sourceName;        // file played, empty for a sample made from a loop
    double sourceLoopStart = 0.0;  // frames of the deck track, -1 for a file sample
    double sourceLoopEnd = 0.0;
};

class Sampler {
public:
    static constexpr int kRamps = 4;
    static constexpr unsigned kFileRingFrames = 1048576;   // 4 MiB ring of a file slot
    static constexpr int kFilterLength = 13;
    static constexpr int kMaxPassFrames = 8192;            // frames rendered per piece
    // The longest external-mixer pass a slot keeps for the four outputs
    // (about 1.4 s at 48 kHz, far beyond any sound device's buffer).
    static constexpr int kMaxExternalPassFrames = 65536;

    // `recorders` opens the recorder that writes a slot's sample to a file
    // (the application passes the Recorder's factory); without one no
    // sample can be written to disk.
    Sampler(double sampleRate, int nbSlots, SampleRecorderFactory recorders = nullptr);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    void setSamplerate(double rate);
    double getSamplerate() const { return sampleRate; }
    int getNbSlots() const { return nbSlots; }

    // Loading and making samples.
    void loadSample(int slot, const std::string& path);
    void createSample(int slot, int frames, double sourceRate);
    int createFromLoop(int slot, Player* deck);
    void closeSample(int slot);
    // Writes the slot's in-memory sample as a WAV file and plays that file;
    // false (the slot keeps its sample and its state) when nothing or not
    // all was written.
    bool storeSampleToDisk(int slot, const std::string& path);

    // Volumes and routing.
    void setMainVolume(int slot, int channel, double volume);
    void setMainVolume(int slot, double volume);
    void setCueVolume(int slot, double volume);
    void setOutputChannel(int slot, int channel);
    void setOutputToPlayer(int slot, int deck);
    int getOutputToPlayer(int slot) const;
    int getOutputChannel(int slot) const;
    double getMainVolume(int slot) const;
    double getCueVolume(int slot) const;
    // Target volume of ramp r (0..3) of a slot.
    double getRampVolume(int slot, int ramp) const;
    void update(SamplerHost* host);

    // Transport and parameters.
    void setPosition(int slot, double ms, bool snap);
    double getLength(int slot);
    double getPosition(int slot);
    Player* getPlayer(int slot) const;
    double getSampleParam(int slot, int id, int index = 0);
    void setSampleParam(int slot, int id, double value, double value2 = 0.0);
    double getEQParam(int slot, int id) const;
    void setEQParam(int slot, int id, double value);
    double getBPMParam(int slot, int id);
    const tSampleData& getSampleData(int slot) const;

    // The snapped jump target in ms (beat-long units, see the .cpp).
    static double snapJump(double currentMs, double targetMs, double bpm, double confidence, double lengthMs);

    // True while a slot plays (any thread; what the mixing pass would render).
    bool anySlotPlaying() const;
    // Mixing (audio thread). Pairs are {left, right}.
    void processAndMixMaster(float** master, float** cue, int frames);
    void processAndMixOutput(float** output, int outputNumber, int frames);

    // Sample-set slot files.
    // Writes the slot file (and the sound file of an in-memory sample);
    // false when either could not be written.
    bool storeToXML(int slot, const std::string& path);
    void loadFromXML(int slot, const std::string& path);

private:
    struct tSlot;
    bool validSlot(int slot) const { return slot >= 0 && slot < nbSlots; }
    // Before a new sample: stops what the slot plays and gives it its
    // equaliser (made once).
    void prepareSlot(tSlot& s);
    void applyRamps(tSlot& s);
    void takeRampTargets(tSlot& s);
    // Renders frames of the slot into its mix buffers from index first on.
    void renderSlot(tSlot& s, int first, int frames);

    double sampleRate;
    int nbSlots;
    SampleRecorderFactory recorderFactory;
    tSlot* slots = nullptr;
};
