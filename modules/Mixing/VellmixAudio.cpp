// The application's sound devices: the audio set-up (AudioSetup.h) builds
// and routes them from the audio settings; the application answers its
// questions (settings, the decks' use of the inputs, re-rating decks, the
// master chain, the sampler and timecode decoders, the recorder, messages)
// through `VellmixAudioHost`, and keeps `devices` equal to the set-up's list
// so that the frame tick, the devices lock and recording see every device.
//
// Threads: everything runs on the main thread, except the re-rating calls
// (`setSamplerate` and what it reaches), which a device also makes from the
// thread that learned a new rate, under the devices lock.
#include "Vellmix.h"

#include "AudioSetup.h"
#include "DesktopServices.h"
#include "EffectGroup.h"
#include "FinalScratch.h"
#include "LinuxAudioDevice.h"
#include "PlatformIndependent.h"
#include "Recorder.h"
#include "Sampler.h"
#include "VellmixPlayer.h"

#include <algorithm>

class VellmixAudioHost : public AudioSetupHost {
public:
    explicit VellmixAudioHost(Vellmix* app) : app(app) {}

    AudioSettings audioSettings() override {
        AudioSettings s;
        s.useExternalMixer = app->USEEXTERNALMIXER;
        s.bufferSize = app->BUFFERSIZE;
        for (int n = 0; n < 4; ++n) {
            // The settings keep ids as int: the low 32 bits are the id.
            s.outputDevice[n] = uint32_t(app->OUTPUTDEVICE[n]);
            s.inputDevice[n] = uint32_t(app->INPUTDEVICE[n]);
            for (int k = 0; k < 2; ++k) {
                s.outputChannels[n][k] = app->OUTPUTCHANNELS[n][k];
                s.inputChannels[n][k] = app->INPUTCHANNELS[n][k];
            }
        }
        return s;
    }

    bool deckInputUse(int d, DeckInputUse* use) override {
        VellmixPlayer* deck = d >= 0 && d < Vellmix::kNbDecks ? app->decks[d] : nullptr;
        if (!deck) return false;
        use->deck = deck;
        use->liveInput = deck->liveInput;
        use->liveRecording = deck->liveInputRecording;
        use->timecodeOn = deck->vinylControlOn;
        use->input = deck->vinylControlInput;
        return true;
    }

    void setDeckOutputSamplerate(int d, double rate) override {
        if (d < 0 || d >= Vellmix::kNbDecks) return;
        if (app->decks[d]) app->decks[d]->setOutputSamplerate(rate);
        app->deckSamplerate[d] = rate;
        if (d == 0) app->samplerate = rate;
    }

    void setMixSamplerate(double rate) override {
        app->samplerate = rate;
        if (app->effects) app->effects->setSamplerate(rate);
        if (app->sampler) app->sampler->setSamplerate(rate);
    }

    void setTimecodeSamplerate(VellmixPlayer* deck, double rate) override {
        if (deck && deck->vinylControl) deck->vinylControl->setSampleRate(rate);
    }

    DeviceRecorder* recorder() override { return app->recorder; }
    double recorderSamplerate() override { return app->recorder ? app->recorder->getParameter(2) : 0.0; }

    void stopRecording() override {
        // The set-up may be part-way through a rebuild: lock the devices it has now.
        app->takeAudioDevices();
        app->stopRecording();
    }

    void messageBox(const std::string& title, const std::string& text) override { ::messageBox(false, title, text); }
    void tellPerformer(const std::string& title, const std::string& text) override { app->tellPerformer(title, text); }
    void log(const std::string& line) override { app->log(line); }

private:
    Vellmix* app;
};

namespace {

// The device's pass timing for the log, with the passes it could not run.
std::string passTimingLine(VellmixAudioDevice* device) {
    long long missed = device->skippedPasses;
    if (auto* own = dynamic_cast<LinuxAudioDevice*>(device)) missed += own->lockMisses.load();
    return device->callbackTiming.describe("Mixing passes of the sound device \"" + device->getDeviceName() + "\"") +
           "; callbacks that found the device lock held: " + std::to_string(missed);
}

}  // namespace

void Vellmix::takeAudioDevices() {
    if (audioSetup) devices.assign(audioSetup->devices.begin(), audioSetup->devices.end());
}

void Vellmix::initAudio() {
    destroyAudio(true);
    if (!audioHost) audioHost = new VellmixAudioHost(this);
    if (!audioSetup) audioSetup = new AudioSetup(audioHost, this);
    audioSetup->recordInput = recordInput;
    audioSetup->initAudio();
    takeAudioDevices();
    // A recording at the devices' rate goes on in the new master device.
    audioStartTime = audioSetup->audioStartTime;
    // A chosen device that is not there is logged (and its notice queued)
    // now, not at the first frame, which a start on a busy machine may
    // hold up for many seconds.
    checkAudioDevices();
}

void Vellmix::updateAudioInputs() {
    if (!audioSetup) return;
    audioSetup->recordInput = recordInput;
    audioSetup->updateAudioInputs();
    takeAudioDevices();
}

void Vellmix::setSamplerate(double rate, VellmixAudioDevice* device) {
    if (audioSetup) audioSetup->setSamplerate(rate, device);
}

void Vellmix::setMasterRecorder(Recorder* r) {
    enterAudioDevicesCS();
    for (VellmixAudioDevice* d : devices)
        if (d->mixesInternally) d->recorder = r;
    leaveAudioDevicesCS();
}

void Vellmix::destroyAudio(bool keepRecording) {
    if (!keepRecording) stopRecording();
    for (VellmixAudioDevice* d : devices)
        if (d->callbackTiming.figures().passes > 0) log(passTimingLine(d));
    for (VellmixAudioDevice* d : devices) d->disconnect();
    for (VellmixAudioDevice* d : devices) delete d;
    devices.clear();
    if (audioSetup) audioSetup->devices.clear();
    if (!keepRecording) {
        delete audioSetup;
        audioSetup = nullptr;
        delete audioHost;
        audioHost = nullptr;
    }
}

namespace {

// MIDI controllers on JACK lose their ports with the server. When a JACK
// server's device plays again, the controllers are connected anew; while
// some assigned controller is not there (a controller's bridge program may
// come back a moment after the server), again once a second for 10 s.
// Main thread.
constexpr double kControllersLookFor = 10000.0;  // ms
double controllersLookedForUntil = -1.0;
double controllersNextLook = 0.0;
bool controllersConnectedAgain = false;

// The notice of a lost sound device tells the return: once every device
// plays again it says so instead (on screen or still waiting; one the DJ
// has answered is left answered). The devices back since the loss was told
// are named. Main thread.
constexpr const char* kLossTitle = "Sound device lost";
constexpr const char* kBackTitle = "Sound device back";
bool lossNoticeOpen = false;
std::vector<std::string> backSinceLoss;

void tellReturn(Vellmix* app) {
    std::string names;
    for (size_t i = 0; i < backSinceLoss.size(); ++i)
        names += (i == 0 ? "" : i + 1 == backSinceLoss.size() ? " and " : ", ") + ("\"" + backSinceLoss[i] + "\"");
    const std::string text = "Every output plays again" +
                             (names.empty() ? std::string(".") : ": " + names + (backSinceLoss.size() > 1 ? " are" : " is") + " back.");
    app->log(std::string(kBackTitle) + ": " + text);
    bool waiting = false;
    {
        // A loss not handed to the front end yet is replaced where it waits.
        std::lock_guard<std::mutex> guard(app->noticeLock);
        auto& pending = app->pendingNotices;
        const std::pair<std::string, std::string> back{kBackTitle, text};
        waiting = std::find(pending.begin(), pending.end(), back) != pending.end();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->first != kLossTitle) {
                ++it;
            } else if (waiting) {
                it = pending.erase(it);
            } else {
                *it = {kBackTitle, text};
                waiting = true;
                ++it;
            }
        }
    }
    replaceMessageBox(kLossTitle, kBackTitle, text);
}

// A loss told while the notice of the last return is still up (on screen,
// or waiting to be shown) takes its place: the DJ is not left reading that
// every output plays, and the loss does not wait behind that notice until
// it is answered.
void tellLoss(Vellmix* app, const std::string& text) {
    bool replaced = replaceMessageBox(kBackTitle, kLossTitle, text);
    {
        std::lock_guard<std::mutex> guard(app->noticeLock);
        auto& pending = app->pendingNotices;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->first != kBackTitle) {
                ++it;
            } else if (replaced) {
                it = pending.erase(it);
            } else {
                *it = {kLossTitle, text};
                replaced = true;
                ++it;
            }
        }
    }
    if (replaced)
        app->log(std::string(kLossTitle) + ": " + text);
    else
        app->tellPerformer(kLossTitle, text);
}

// Devices opened as the default while that was only a null device follow
// the default once a sound server's device is back: its server (JACK's
// first device becomes the default) was not there when they opened.
bool followDefault(std::vector<VellmixAudioDevice*>& devices) {
    bool moved = false;
    for (VellmixAudioDevice* d : devices) {
        auto* device = dynamic_cast<LinuxAudioDevice*>(d);
        if (!device || !device->onNullDefault()) continue;
        AudioDeviceInfo info;
        const AudioDeviceId now = defaultAudioDevice(!device->hasOutput);
        if (now == 0 || now == device->deviceId || !findAudioDevice(now, &info) || info.hostApi == "Null") continue;
        device->disconnect();
        device->connect();
        moved = true;
    }
    // Hand-overs between devices are sized anew for the rates and blocks now.
    if (moved)
        for (VellmixAudioDevice* d : devices) d->prepareCrossDevice();
    return moved;
}

}  // namespace

void Vellmix::checkAudioDevices() {
    const double now = timeGetExactTime();
    bool someBack = false;
    for (VellmixAudioDevice* d : devices) {
        d->checkConnection();
        if (d->callbackTiming.dueForLog(now)) log(passTimingLine(d));
        auto* device = dynamic_cast<LinuxAudioDevice*>(d);
        if (!device) continue;
        for (const LinuxAudioDevice::ConnectionNews& news : device->takeConnectionNews()) {
            if (news.tell) {
                tellLoss(this, news.text);
                if (!lossNoticeOpen) backSinceLoss.clear();
                lossNoticeOpen = true;
            } else {
                log(news.text);
            }
            if (!news.backName.empty()) {
                someBack = true;
                if (std::find(backSinceLoss.begin(), backSinceLoss.end(), news.backName) == backSinceLoss.end())
                    backSinceLoss.push_back(news.backName);
            }
            // Every return starts the look anew: a server that came back,
            // ended and came back again (a restart that first clears the
            // ended server's name) would otherwise leave only what remained
            // of the first look, or a controller connected to the server
            // that ended, for the controllers of the last server.
            if (news.jackBack) {
                controllersLookedForUntil = now + kControllersLookFor;
                controllersNextLook = now;
                controllersConnectedAgain = false;
            }
        }
    }
    if (someBack) followDefault(devices);
    if (lossNoticeOpen) {
        bool allPlay = true;
        for (VellmixAudioDevice* d : devices)
            if (auto* device = dynamic_cast<LinuxAudioDevice*>(d); device && (device->lost() || device->standingIn()))
                allPlay = false;
        // A device opened anew while the server was away (the outputs made
        // again when the DJ took an input) comes without a return of its
        // own: the outputs that opened on the null default then follow the
        // server's default now, before every output is said to play.
        if (allPlay && followDefault(devices)) allPlay = false;
        if (allPlay) {
            lossNoticeOpen = false;
            tellReturn(this);
            backSinceLoss.clear();
        }
    }
    if (controllersLookedForUntil >= 0 && now >= controllersNextLook) {
        controllersNextLook = now + 1000.0;
        if (now >= controllersLookedForUntil || controllerAssignments.empty() ||
            (controllersConnectedAgain && controllers.size() >= controllerAssignments.size())) {
            controllersLookedForUntil = -1.0;
        } else {
            if (!controllersConnectedAgain) log("The controllers are connected again after the sound server's return.");
            controllersConnectedAgain = true;
            connectHIDs();
        }
    }
}

void Vellmix::enterAudioDevicesCS() {
    for (VellmixAudioDevice* d : devices) d->enterCS();
}

void Vellmix::leaveAudioDevicesCS() {
    for (VellmixAudioDevice* d : devices) d->leaveCS();
}
