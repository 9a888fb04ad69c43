// The audio set-up of the application: turns the audio settings into a list
// of sound devices (master, headphone cue, rear and fourth outputs, or one
// direct output per deck in external-mixer mode, and the devices of the four
// inputs), rebuilds it on request, keeps every deck and effect at the
// device's rate, and offers the lock that stops every mixing pass while the
// main thread changes what they read.
//
// The application object owns one `AudioSetup` and answers its questions
// through `AudioSetupHost` (settings, decks, recorder, message box).
//
// Threads: everything runs on the main thread, except `setSamplerate`, which
// a device also calls from the thread that learned a new rate, under the
// devices lock (`enterAudioDevicesCS`). Routing members of a device are
// written under that device's lock or before it is connected.
#pragma once

#include "AudioDeviceHost.h"
#include "LinuxAudioDevice.h"

#include <string>
#include <vector>

class DeviceRecorder;
class Vellmix;
class VellmixPlayer;

// The audio settings the set-up reads (keys of the settings file).
struct AudioSettings {
    bool useExternalMixer = false;                                // USEEXTERNALMIXER
    unsigned long outputDevice[4] = {0, 0, 0, 0};                 // OUTPUTDEVICE0-3; 0 the default device
    int outputChannels[4][2] = {{0, 1}, {2, 3}, {-1, -1}, {-1, -1}};  // OUTPUTCHANNELS0-3; −1 none
    unsigned long inputDevice[4] = {0, 0, 0, 0};                  // INPUTDEVICE0-3
    int inputChannels[4][2] = {{0, 1}, {-1, -1}, {-1, -1}, {-1, -1}};  // INPUTCHANNELS0-3
    int bufferSize = 0;                                           // BUFFERSIZE; 0 the device's own
};

// How a deck uses the inputs.
struct DeckInputUse {
    VellmixPlayer* deck = nullptr;
    bool liveInput = false;      // plays a live input
    bool liveRecording = false;  // records a live input
    bool timecodeOn = false;     // follows timecode vinyl
    int input = -1;              // its input number (vinylControlInput)
};

class AudioSetupHost {
public:
    virtual ~AudioSetupHost() = default;
    virtual AudioSettings audioSettings() = 0;
    // False when deck d does not exist.
    virtual bool deckInputUse(int d, DeckInputUse* use) = 0;
    // VellmixPlayer::setOutputSamplerate of deck d (when it exists).
    virtual void setDeckOutputSamplerate(int d, double rate) = 0;
    // The master effect chain and the sampler take `rate`.
    virtual void setMixSamplerate(double rate) = 0;
    // The timecode decoder of `deck`, when it has one, decodes at `rate`.
    virtual void setTimecodeSamplerate(VellmixPlayer* deck, double rate) = 0;
    // The application's recorder (null when none) and its rate.
    virtual DeviceRecorder* recorder() = 0;
    virtual double recorderSamplerate() = 0;
    virtual void stopRecording() = 0;
    virtual void messageBox(const std::string& title, const std::string& text) = 0;
    // A notice the performer must read (logged too), and a line for the log only.
    virtual void tellPerformer(const std::string& title, const std::string& text) { messageBox(title, text); }
    virtual void log(const std::string& line) {}
};

class AudioSetup : public AudioDeviceHost {
public:
    // `app` is handed to every device made here (its mixing pass reads the decks).
    explicit AudioSetup(AudioSetupHost* host, Vellmix* app = nullptr);
    ~AudioSetup() override;  // destroyAudio (true)

    void initAudio();
    void destroyAudio(bool keepRecording);
    void updateAudioInputs();
    double getSamplerate() const { return samplerate; }

    // AudioDeviceHost
    void setSamplerate(double rate, VellmixAudioDevice* device) override;
    void enterAudioDevicesCS() override;
    void leaveAudioDevicesCS() override;
    void setTimecodeSamplerate(VellmixPlayer* deck, double rate) override;

    std::vector<LinuxAudioDevice*> devices;  // owned, in creation order
    double samplerate = 48000.0;
    double deckSamplerate[4] = {48000.0, 48000.0, 48000.0, 48000.0};
    double audioStartTime = 0;
    int recordInput = -1;  // the input the recorder records in external-mixer mode; −1 the master
    // Why an output slot plays nothing although it is set (the options
    // window's line for the slot, short enough to stand still in it), as
    // the last initAudio found it; empty when it is routed as set: the
    // headphones on the master's own device and channels ("Not routed"), or
    // channels beyond those of the device ("3/4 not written").
    std::string slotNotRouted[4];

protected:
    // Makes one sound device (tests make devices that count their connects).
    virtual LinuxAudioDevice* makeDevice(unsigned long id, bool input, int bufferSize);

private:
    LinuxAudioDevice* findOutputDevice(unsigned long id) const;
    // An output slot's device id with the default (0) taken as the device it
    // is, when initAudio asked (some slots name a device, others the default).
    unsigned long resolvedOutput(unsigned long id) const { return id != 0 ? id : defaultOutput_; }
    // Two output slots' devices play on one device (sameOutputDevice).
    bool sameOutput(unsigned long a, unsigned long b) const;
    // Tells the performer of slots set to play that cannot: at every
    // initAudio (a start, APPLY) with the devices connected.
    void tellUnroutedSlots(bool cueOnMasterPair);

    AudioSetupHost* host_;
    Vellmix* app_;
    AudioSettings settings_;  // as read by the last initAudio
    unsigned long defaultOutput_ = 0;  // the default output device's id as initAudio found it (0: not asked)
};
