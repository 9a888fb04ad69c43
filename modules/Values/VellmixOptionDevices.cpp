// The settings keys of the sound devices and buffers (value 21): the device
// of each of the four output and input slots, their channel pairs, the mixer
// mode, the buffer size and the re-initialisation that applies them.
//
// Device rows list the sound layer's devices (device 0 is the system's
// default of the direction) named by their host API ("ALSA - system:...",
// "JACK - system"); ids are the layer's stable 32-bit ids, stored in the
// slots as the settings file keeps them (signed ints holding the low 32
// bits). Every choice only changes the application's members: the devices
// run on until "applyaudiosettings" calls Vellmix::initAudio.
//
// Threads: as VellmixOptionKeys.h.
#include <cstdlib>

#include "AudioLayer.h"
#include "AudioSetup.h"
#include "LinuxAudioDevice.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "Vellmix.h"
#include "VellmixOptionKeys.h"
#include "modTools.h"

namespace {
namespace optiondevices {

constexpr uint32_t kHeaderGrey = 0x808080, kInfoGrey = 0x404040;
constexpr double kApplyLightMs = 3000.0;
constexpr int kUnknownOutputChannels = 16, kUnknownInputChannels = 32;
constexpr const char* kBufferRows[] = {"64", "128", "256", "512", "1024", "2048", "4096", "8192"};

// The id text after a setting key: the layer's ids are unsigned 32-bit
// numbers; a text that does not start with a number selects id 0.
int idFromText(const std::string& text) {
    return int(uint32_t(strtoll(text.c_str(), nullptr, 10)));
}

uint32_t slotId(int stored) { return uint32_t(stored); }

// The short name of a host API for a device row.
std::string hostApiLabel(const std::string& hostApi) {
    if (hostApi.rfind("JACK", 0) == 0) return "JACK";
    return hostApi;
}

std::string hostApiOf(uint32_t id, bool input) {
    AudioDeviceInfo info;
    if (!findAudioDevice(id != 0 ? id : defaultAudioDevice(input), &info)) return std::string();
    return hostApiLabel(info.hostApi);
}

// What the device list tells of a device: which directions it serves and
// its channel counts as the device last reported them.
bool serves(VellmixAudioDevice* d, bool input) {
    if (auto* linux = dynamic_cast<LinuxAudioDevice*>(d)) return input ? linux->hasInput : linux->hasOutput;
    return !input;
}

int channelsOf(VellmixAudioDevice* d, bool input) {
    if (auto* linux = dynamic_cast<LinuxAudioDevice*>(d))
        return input ? linux->inputFormat.channels : linux->outputFormat.channels;
    return input ? 0 : d->channelCount;
}

int bitsOf(VellmixAudioDevice* d, bool input) {
    if (auto* linux = dynamic_cast<LinuxAudioDevice*>(d))
        return input ? linux->inputFormat.bitsPerChannel : linux->outputFormat.bitsPerChannel;
    return d->sampleBits;
}

bool answers(VellmixAudioDevice* d, int stored) { return d->isDevice(std::to_string(slotId(stored))); }

int& deviceOf(Vellmix& app, bool input, int slot) { return input ? app.INPUTDEVICE[slot] : app.OUTPUTDEVICE[slot]; }
int* pairOf(Vellmix& app, bool input, int slot) { return input ? app.INPUTCHANNELS[slot] : app.OUTPUTCHANNELS[slot]; }

// ---- devices ----

template <bool Input>
bool deviceName(const tOptionCall& c, std::string* out) {
    if (!optionSlot(c.player)) return false;
    *out = LinuxAudioDevice::getDeviceNameByID(slotId(deviceOf(c.app, Input, c.player)), Input);
    return true;
}

template <bool Input>
bool deviceInfo(const tOptionCall& c, std::string* out) {
    if (!optionSlot(c.player)) return false;
    out->clear();
    // An output set to play that cannot (the headphones on the master's
    // own pair, channels the device lacks) says so in place of its device.
    if (!Input && c.app.audioSetup && !c.app.audioSetup->slotNotRouted[c.player].empty()) {
        *out = c.app.audioSetup->slotNotRouted[c.player];
        return true;
    }
    const int stored = deviceOf(c.app, Input, c.player);
    for (VellmixAudioDevice* d : c.app.devices) {
        if (!answers(d, stored) || !serves(d, Input)) continue;
        if (d->isConnected())
            *out = std::to_string(channelsOf(d, Input)) + " chans, " + std::to_string(int64_t(d->samplerate.get())) +
                   "Hz, " + std::to_string(bitsOf(d, Input)) + " bits";
        else if (!d->errorText.empty())
            *out = "ERR:" + d->errorText;
        else
            *out = "Not connected";
        break;
    }
    return true;
}

bool inputDeviceFlag(const tOptionCall& c) { return optionSlot(c.player) && c.app.INPUTDEVICE[c.player] != 0; }

template <bool Input>
void deviceMenu(const tOptionCall& c) {
    if (!optionSlot(c.player)) return;
    const std::string key = Input ? "InputDevice:" : "OutputDevice:";
    std::vector<tOptionRow> rows;
    if (Input || c.player >= 2) rows.push_back({"None", key});
    const uint32_t current = slotId(deviceOf(c.app, Input, c.player));
    int bold = -1;
    char name[512];
    unsigned long id = 0;
    for (int n = 0; LinuxAudioDevice::getDeviceName(n, name, sizeof name, Input, &id); ++n) {
        const std::string api = hostApiOf(uint32_t(id), Input);
        if (uint32_t(id) == current) bold = int(rows.size());
        rows.push_back({(api.empty() ? std::string() : api + " - ") + name, key + std::to_string(uint32_t(id))});
    }
    showOptionMenu(c, rows, bold);
}

// "OutputDevice:" + id; "None" (nothing after the key) also clears the pair.
template <bool Input>
void chooseDevice(const tOptionCall& c) {
    if (!optionSlot(c.player)) return;
    const size_t keyLength = Input ? 12 : 13;
    const std::string rest = c.spec.substr(keyLength);
    deviceOf(c.app, Input, c.player) = idFromText(rest);
    if (rest.empty()) {
        int* pair = pairOf(c.app, Input, c.player);
        pair[0] = pair[1] = -1;
    }
}

// ---- channel pairs ----

template <bool Input>
bool channelsText(const tOptionCall& c, std::string* out) {
    if (!optionSlot(c.player)) return false;
    const int* pair = pairOf(c.app, Input, c.player);
    *out = pair[0] < 0 && pair[1] < 0 ? std::string()
                                      : std::to_string(pair[0] + 1) + "/" + std::to_string(pair[1] + 1);
    return true;
}

template <bool Input>
void channelsMenu(const tOptionCall& c) {
    if (!optionSlot(c.player)) return;
    const std::string key = Input ? "InputChannels:" : "OutputChannels:";
    int count = Input ? kUnknownInputChannels : kUnknownOutputChannels;
    const int stored = deviceOf(c.app, Input, c.player);
    for (VellmixAudioDevice* d : c.app.devices)
        if (answers(d, stored) && serves(d, Input)) count = channelsOf(d, Input);
    const int* pair = pairOf(c.app, Input, c.player);
    std::vector<tOptionRow> rows;
    int bold = -1;
    if (!Input) rows.push_back({"-- Stereo", "", kHeaderGrey, true});
    for (int i = 0; i < count; i += 2) {
        const std::string text = std::to_string(i + 1) + "/" + std::to_string(i + 2);
        if (pair[0] == i && pair[1] == i + 1) bold = int(rows.size());
        rows.push_back({text, key + text});
    }
    if (!Input) {
        rows.push_back({"-- Mono", "", kHeaderGrey, true});
        for (int i = 0; i < count; ++i) {
            const std::string text = std::to_string(i + 1) + "/" + std::to_string(i + 1);
            if (pair[0] == i && pair[1] == i) bold = int(rows.size());
            rows.push_back({text + (i == 0 ? " - Left" : i == 1 ? " - Right" : ""), key + text});
        }
    }
    showOptionMenu(c, rows, bold);
}

// "OutputChannels:" + "left/right", both counted from 1.
template <bool Input>
void chooseChannels(const tOptionCall& c) {
    if (!optionSlot(c.player)) return;
    const size_t keyLength = Input ? 14 : 15;
    const std::vector<std::string> parts = strsplit(c.spec.substr(keyLength), "/");
    if (parts.size() < 2) return;
    int* pair = pairOf(c.app, Input, c.player);
    pair[0] = strToInt(parts[0]) - 1;
    pair[1] = strToInt(parts[1]) - 1;
}

// ---- mixer mode, buffer, re-initialisation ----

bool mixerText(const tOptionCall& c, std::string* out) {
    *out = c.app.USEEXTERNALMIXER ? "External Mixer" : "Internal Mixer";
    return true;
}
bool mixerFlag(const tOptionCall& c) { return c.app.USEEXTERNALMIXER; }
void mixerPress(const tOptionCall& c) {
    c.app.USEEXTERNALMIXER = !c.app.USEEXTERNALMIXER;
    if (c.app.USEEXTERNALMIXER) c.app.setCrossfader(0.5, true);
}

bool bufferText(const tOptionCall& c, std::string* out) {
    *out = c.app.BUFFERSIZE <= 0 ? "Auto" : std::to_string(c.app.BUFFERSIZE);
    return true;
}
double bufferGet(const tOptionCall& c) { return c.app.BUFFERSIZE; }
void bufferSet(const tOptionCall& c, double number) {
    // Truncated toward zero; numbers beyond an int's range are held at its ends.
    c.app.BUFFERSIZE = number >= 2147483647.0 ? 2147483647 : number <= -2147483648.0 ? -2147483647 - 1 : int(number);
}
constexpr tOptionNumber kBufferNumber{bufferGet, 0.0, 8192.0, bufferSet};

void bufferMenu(const tOptionCall& c) {
    std::vector<tOptionRow> rows;
    int bold = c.app.BUFFERSIZE <= 0 ? 0 : -1;
    rows.push_back({"Auto", "buffersize:0"});
    for (const char* size : kBufferRows) {
        if (c.app.BUFFERSIZE == strToInt(size)) bold = int(rows.size());
        rows.push_back({size, std::string("buffersize:") + size});
    }
    rows.push_back({" -- Current --", "", kHeaderGrey, true});
    bool asio = false;
    for (VellmixAudioDevice* d : c.app.devices) {
        if (!d->isConnected()) continue;
        const int frames = d->getCurrentBufferSize();
        const double rate = d->samplerate.get();
        const int64_t ms = rate > 0 ? int64_t(frames * 1000.0 / rate) : 0;
        rows.push_back({std::to_string(frames) + " (" + std::to_string(ms) + " ms)", "", kInfoGrey, true});
        asio = asio || strtolower(d->getDeviceType()) == "asio";
    }
    if (asio) {
        rows.push_back({" -- ASIO Control Panel --", "", kHeaderGrey, true});
        for (VellmixAudioDevice* d : c.app.devices)
            if (d->isConnected() && strtolower(d->getDeviceType()) == "asio")
                rows.push_back({d->getDeviceName(), d->getDeviceName(), 0, false, "AudioControlPanel"});
    }
    showOptionMenu(c, rows, bold);
}

void chooseBuffer(const tOptionCall& c) { c.app.BUFFERSIZE = strToInt(c.spec.substr(11)); }

bool applyFlag(const tOptionCall& c) { return timeGetExactTime() - c.app.audioStartTime < kApplyLightMs; }
void applyPress(const tOptionCall& c) { c.app.initAudio(); }

void deviceChanged(const tOptionCall& c) {
    if (c.app.skin && c.app.skin->getWindow("_videooutput")) c.app.updateAfterSkinLoad_VideoOutput(false);
    bool connected = false;
    for (VellmixAudioDevice* d : c.app.devices) connected = connected || d->isConnected();
    if (!connected) c.app.initAudio();
}

// Only the display keys "OutputDeviceInfo" and "InputDeviceInfo" end in
// "Info"; setting specifiers are told apart by their colon, so pressing an
// information text never selects a device.
constexpr tOptionKey kDeviceKeys[] = {
    {"OutputDevice", deviceName<false>, nullptr, deviceMenu<false>},
    {"OutputDevice:", nullptr, nullptr, chooseDevice<false>},
    {"OutputDeviceInfo", deviceInfo<false>},
    {"InputDevice", deviceName<true>, inputDeviceFlag, deviceMenu<true>},
    {"InputDevice:", nullptr, nullptr, chooseDevice<true>},
    {"InputDeviceInfo", deviceInfo<true>},
    {"OutputChannels", channelsText<false>, nullptr, channelsMenu<false>},
    {"OutputChannels:", nullptr, nullptr, chooseChannels<false>},
    {"InputChannels", channelsText<true>, nullptr, channelsMenu<true>},
    {"InputChannels:", nullptr, nullptr, chooseChannels<true>},
    {"ExternalMixer", mixerText, mixerFlag, mixerPress},
    {"buffersize", bufferText, nullptr, bufferMenu, nullptr, &kBufferNumber},
    {"buffersize:", nullptr, nullptr, chooseBuffer},
    {"applyaudiosettings", nullptr, applyFlag, applyPress},
    {"DeviceChanged", nullptr, nullptr, deviceChanged},
};

} // namespace optiondevices
} // namespace

std::span<const tOptionKey> deviceOptionKeys() { return optiondevices::kDeviceKeys; }
