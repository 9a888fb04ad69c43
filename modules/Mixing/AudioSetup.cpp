// The audio set-up of the application (see AudioSetup.h).
#include "AudioSetup.h"

#include "PlatformIndependent.h"

namespace {

void setPair(int to[2], const int from[2]) {
    to[0] = from[0];
    to[1] = from[1];
}

}  // namespace

// No sound device is made here: the list stays empty, and both rates keep their 48000 start
// values, until initAudio runs.
AudioSetup::AudioSetup(AudioSetupHost* host, Vellmix* app) : host_(host), app_(app) {}

// Passing true leaves a recording alone, so this teardown makes no stopRecording call on the host.
AudioSetup::~AudioSetup() { destroyAudio(true); }

LinuxAudioDevice* AudioSetup::makeDevice(unsigned long id, bool input, int bufferSize) {
    return new LinuxAudioDevice(this, id, input, bufferSize, app_);
}

// Ids that are still 0 after resolving match another 0 but are not handed to sameOutputDevice.
// With defaultOutput_ 7, slots 0 and 7 resolve to 7 and 7 and match; with defaultOutput_ 0 they
// compare as 0 and 7 and do not.
bool AudioSetup::sameOutput(unsigned long a, unsigned long b) const {
    a = resolvedOutput(a);
    b = resolvedOutput(b);
    return uint32_t(a) == uint32_t(b) || (a != 0 && b != 0 && sameOutputDevice(AudioDeviceId(a), AudioDeviceId(b)));
}

// Matches on the id the device was set up with, the id it has now, or a shared sink, so a slot
// joins an existing device instead of opening a second one on the same output. Null tells
// initAudio to make a new device.
LinuxAudioDevice* AudioSetup::findOutputDevice(unsigned long id) const {
    LinuxAudioDevice* found = nullptr;
    for (LinuxAudioDevice* d : devices)
        if (d->configuredId == uint32_t(id) || d->deviceId == uint32_t(id) || sameOutput(d->configuredId, id))
            found = d;  // the last match wins
    return found;
}

void AudioSetup::destroyAudio(bool keepRecording) {
    if (!keepRecording) host_->stopRecording();
    // Two passes, because devices hold pointers to each other (cueOutDevice, inputTargets):
    // deleting one while another still runs could leave the running one using freed memory.
    for (LinuxAudioDevice* d : devices) d->disconnect();
    for (LinuxAudioDevice* d : devices) delete d;
    devices.clear();
}

// Rebuilds the whole list: tear down, read the settings, create and route the outputs, connect
// them, then add the inputs. The order matters because connecting yields the rates and buffer
// sizes that the input step reads.
void AudioSetup::initAudio() {
    destroyAudio(true);
    // Must be refreshed before any connect, since setSamplerate is called from inside connect and
    // consults useExternalMixer in this copy.
    settings_ = host_->audioSettings();
    const AudioSettings& s = settings_;
    bool cueDiffers = true;
    // Outputs are compared by the device they play on: the default device
    // (id 0) as the device it is now, and two devices of a sound server that
    // play to one sink (ALSA's "default" and "pipewire") as one. Output 2 on
    // output 1's device that way plays through output 1's device (two clients
    // of one sink would mix the cue bus into the master) and is told as any
    // output on output 1's device is. A slot on the default still follows it
    // at every opening.
    defaultOutput_ = 0;
    // Without an external mixer, slots 2 and 3 are further channel pairs of the master device and
    // their device ids are not read, so just slots 0 and 1 count.
    const int used = s.useExternalMixer ? 4 : 2;
    bool named = false, onDefault = false;
    for (int n = 0; n < used; ++n) {
        if (s.outputChannels[n][0] < 0) continue;
        (s.outputDevice[n] != 0 ? named : onDefault) = true;
    }
    // The default needs resolving only when a set slot names a device and another uses 0. If all
    // are 0, or none is, the ids compare correctly as they stand.
    if (named && onDefault) defaultOutput_ = LinuxAudioDevice::getDeviceID(0, false);

    if (!s.useExternalMixer) {
        LinuxAudioDevice* master = nullptr;
        if (s.outputChannels[0][0] >= 0) {
            master = makeDevice(s.outputDevice[0], false, s.bufferSize);
            master->mixesInternally = true;
            // Slot 1 is the cue, so the three buses take slots 0, 2 and 3; kBusSlot in
            // tellUnroutedSlots must keep the same mapping.
            setPair(master->busChannels[0], s.outputChannels[0]);
            setPair(master->busChannels[1], s.outputChannels[2]);
            setPair(master->busChannels[2], s.outputChannels[3]);
            // Marks the master as the carrier of all four decks, which is how updateAudioInputs
            // finds it as the target for an input on another device.
            for (bool& on : master->deckOnDevice) on = true;
            devices.push_back(master);
        }
        // The cue bus; on the master device's own pair it is not routed at all.
        cueDiffers = s.outputChannels[1][0] != s.outputChannels[0][0] ||
                     !sameOutput(s.outputDevice[1], s.outputDevice[0]);
        if (s.outputChannels[1][0] >= 0 && cueDiffers) {
            // With slots 0 and 1 on one device but on pairs {0,1} and {2,3}, this returns the
            // master, which then plays the cue on its channels 3/4.
            LinuxAudioDevice* cue = findOutputDevice(s.outputDevice[1]);
            if (!cue) {
                cue = makeDevice(s.outputDevice[1], false, s.bufferSize);
                // A separate cue device is fed by the master. Without a master it mixes for
                // itself, which also makes setSamplerate accept its rate for the decks.
                if (master) master->cueOutDevice = cue;
                else cue->mixesInternally = true;
                devices.push_back(cue);
            }
            cue->hasOutput = true;
            setPair(cue->cueChannels, s.outputChannels[1]);
        }
    } else {
        // Slot n carries deck n here. Slots that name one device share one object, each deck
        // keeping its own channel pair on it.
        for (int n = 0; n < 4; ++n) {
            if (s.outputChannels[n][0] < 0) continue;
            LinuxAudioDevice* device = findOutputDevice(s.outputDevice[n]);
            if (!device) {
                device = makeDevice(s.outputDevice[n], false, s.bufferSize);
                devices.push_back(device);
            }
            device->hasOutput = true;
            device->deckOnDevice[n] = true;
            setPair(device->deckOutputChannels[n], s.outputChannels[n]);
        }
    }

    DeviceRecorder* recorder = host_->recorder();
    for (LinuxAudioDevice* d : devices) {
        // Routing is prepared before connect, since the mixing pass may start reading it once the
        // device runs.
        d->prepareRouting();
        d->connect();
        if (!recorder || !d->mixesInternally) continue;
        // Comparable only after connect, when the device knows its real rate. A running recording
        // survives the rebuild if the rates agree.
        if (d->samplerate.load() == host_->recorderSamplerate()) {
            d->recorder = recorder;
        } else {
            host_->stopRecording();
            // Cleared so that later devices skip this check and the message appears once.
            recorder = nullptr;
            host_->messageBox("Recording stopped", "The recording had to be stopped because the samplerate changed");
        }
    }
    updateAudioInputs();
    // Runs after the input step, which may have added devices and hand-over targets, so both ends
    // of each link exist.
    for (LinuxAudioDevice* d : devices) d->prepareCrossDevice();
    // cueDiffers is also false when both slots are unset, hence the tests that each slot has
    // channels.
    tellUnroutedSlots(!s.useExternalMixer && s.outputChannels[0][0] >= 0 && s.outputChannels[1][0] >= 0 && !cueDiffers);
    audioStartTime = timeGetExactTime();
}

void AudioSetup::tellUnroutedSlots(bool cueOnMasterPair) {
    for (std::string& line : slotNotRouted) line.clear();
    // Channels are stored from 0 and shown from 1: {2,3} becomes "3/4".
    auto pairText = [](const int pair[2]) { return std::to_string(pair[0] + 1) + "/" + std::to_string(pair[1] + 1); };
    if (cueOnMasterPair) {
        slotNotRouted[1] = "Not routed";
        host_->tellPerformer(
            "Headphones not routed",
            "Output 2 (the headphones) is set to the same device and channels as output 1 (the master), " +
                pairText(settings_.outputChannels[1]) +
                ": the cue bus is not routed, so the headphones play nothing. Choose other channels or another "
                "device for output 2 in the options and press APPLY.");
    }
    // A pair beyond the device's channels is not written. A device that is
    // not there yet (its channels unknown) is left out.
    auto check = [&](LinuxAudioDevice* d, const int pair[2], int slot) {
        const int channels = d->outputFormat.channels;
        // Pair {2,3} on a device with 2 channels fails 2 < 2 and is reported; on one with 4
        // channels it passes. One channel out of range is enough to report the pair.
        if (pair[0] < 0 || channels <= 0 || (pair[0] < channels && pair[1] < channels)) return;
        slotNotRouted[slot] = pairText(pair) + " not written";
        host_->log("Output " + std::to_string(slot + 1) + " is set to channels " + pairText(pair) +
                   " of the sound device \"" + d->getDeviceName() + "\", which has " + std::to_string(channels) +
                   " channels: they are not written, so output " + std::to_string(slot + 1) + " plays nothing.");
    };
    static const int kBusSlot[3] = {0, 2, 3};
    for (LinuxAudioDevice* d : devices) {
        if (!d->hasOutput || !d->isConnected()) continue;
        for (int b = 0; b < 3; ++b) check(d, d->busChannels[b], kBusSlot[b]);
        check(d, d->cueChannels, 1);
        for (int n = 0; n < 4; ++n) check(d, d->deckOutputChannels[n], n);
    }
}

// First collects what the four decks and the recorder need from each input, then applies it input
// by input. It can run again on live devices: existing ones are reused and rerouted under their
// lock.
void AudioSetup::updateAudioInputs() {
    bool needed[4] = {};
    VellmixPlayer* timecodeDeck[4] = {};
    VellmixPlayer* liveFeedDeck[4] = {};
    for (int d = 0; d < 4; ++d) {
        DeckInputUse use;
        if (!host_->deckInputUse(d, &use)) return;  // a deck is missing: the routing stays as it is
        int c = use.input;
        if ((use.liveInput || use.liveRecording || use.timecodeOn) && c >= 0 && c < 4) {
            needed[c] = true;
            // If several decks follow timecode on one input, the highest-numbered deck is kept;
            // the same goes for live feeds.
            if (use.timecodeOn) timecodeDeck[c] = use.deck;
            if (use.liveRecording) liveFeedDeck[c] = use.deck;
        }
        // The loop index doubles as an input number here. A recordInput of -1 matches none.
        if (d == recordInput) needed[d] = true;
    }

    const AudioSettings& s = settings_;
    for (int i = 0; i < 4; ++i) {
        LinuxAudioDevice* inputDevice = nullptr;
        for (LinuxAudioDevice* d : devices)
            if (d->isDevice(s.inputDevice[i], true)) inputDevice = d;
        // The device playing deck i, unless that is the input device itself. Null therefore means
        // that no hand-over between devices is needed.
        LinuxAudioDevice* deckDevice = nullptr;
        for (LinuxAudioDevice* d : devices)
            if (d != inputDevice && d->deckOnDevice[i]) deckDevice = d;

        if (needed[i]) {
            if (!inputDevice) {
                inputDevice = makeDevice(s.inputDevice[i], true, 0);
                devices.push_back(inputDevice);
            }
            LinuxAudioDevice* dev = inputDevice;
            // The pointers and channels below may be read by a running pass, so they change
            // together under the device's lock.
            dev->enterCS();
            // The previous value decides below whether an output device that already runs must
            // reconnect to gain its input.
            bool hadInput = dev->hasInput.exchange(true);
            setPair(dev->inputChannels[i], s.inputChannels[i]);
            dev->timecodeDecks[i] = timecodeDeck[i];
            dev->liveFeedDecks[i] = liveFeedDeck[i];
            dev->setPreferedSamplerate(int(samplerate));
            if (i == recordInput) {
                dev->recorder = host_->recorder();
                dev->recordInput = i;
                dev->inputTargets[i] = nullptr;
            } else {
                dev->recordInput = -1;
                if (deckDevice && deckDevice != dev) {
                    // Input and deck play on different devices, so samples are handed across, and
                    // the input asks for the buffer size of the deck's device.
                    dev->inputTargets[i] = deckDevice;
                    dev->setPreferedBufferSize(deckDevice->getCurrentBufferSize());
                } else {
                    dev->inputTargets[i] = nullptr;
                }
            }
            dev->prepareRouting();
            dev->leaveCS();
            // A running output device restarts with its input direction.
            if (dev->hasOutput && !hadInput) dev->connect();
            else if (!dev->isConnected()) dev->connect();
            // Read after connect, because the device may run at another rate than the preferred
            // one.
            if (timecodeDeck[i]) host_->setTimecodeSamplerate(timecodeDeck[i], dev->samplerate.load());
            if (dev->inputTargets[i]) dev->prepareCrossDevice();
        } else if (inputDevice) {
            // An input no longer needed is unrouted, but its device stays in the list and is not
            // disconnected here; destroyAudio removes it.
            static const int none[2] = {-1, -1};
            inputDevice->enterCS();
            inputDevice->timecodeDecks[i] = nullptr;
            inputDevice->liveFeedDecks[i] = nullptr;
            inputDevice->inputTargets[i] = nullptr;
            setPair(inputDevice->inputChannels[i], none);
            inputDevice->leaveCS();
        }
    }
}

// In internal mode, a device that does not mix, such as a separate cue, changes no rates. In
// external mode a device sets the rates of its own decks, and deck 0's rate becomes the mix rate.
// If a device with decks 2 and 3 reports 44100 while deck 0 runs at 48000, those two change and
// the mix is told 48000 again.
void AudioSetup::setSamplerate(double rate, VellmixAudioDevice* device) {
    bool external = settings_.useExternalMixer;
    if (!external && !device->mixesInternally) return;
    for (int d = 0; d < 4; ++d) {
        if (external && !device->deckOnDevice[d]) continue;
        host_->setDeckOutputSamplerate(d, rate);
        deckSamplerate[d] = rate;
        if (d == 0) samplerate = rate;
    }
    host_->setMixSamplerate(samplerate);
}

// The device list must not change until leaveAudioDevicesCS, or locks and releases would no longer
// pair up.
void AudioSetup::enterAudioDevicesCS() {
    for (LinuxAudioDevice* d : devices) d->enterCS();
}

void AudioSetup::leaveAudioDevicesCS() {
    for (LinuxAudioDevice* d : devices) d->leaveCS();
}

void AudioSetup::setTimecodeSamplerate(VellmixPlayer* deck, double rate) { host_->setTimecodeSamplerate(deck, rate); }
