// The sound device on Linux (see LinuxAudioDevice.h).
#include "LinuxAudioDevice.h"

#include "PlatformIndependent.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kToMixer = 32768.0f;        // hardware full scale 1.0 → mixer scale
constexpr float kToHardware = 1.0f / 32768.0f;
constexpr int kDirectChannels = 64;        // direct left channels are below 64
constexpr double kStandInRate = 48000.0;  // the clock's rate for a device never seen

const char* defaultName(bool input) { return input ? "Default Input Device" : "Default Output Device"; }

int channelsOf(const AudioDeviceInfo& info, bool input) { return input ? info.inputChannels : info.outputChannels; }

void printFormat(const char* title, uint32_t id, const DeviceStreamFormat& f) {
    printf("%s Device Audio ID: %i\n", title, int(id));
    printf("Device Format Flags %i\n", f.flags);
    printf("Device Format Bits Per Channel %i\n", f.bitsPerChannel);
    printf("Device Format Bytes Per Frame %i\n", f.bytesPerFrame);
    printf("Device Format Channels Per Frame %i\n", f.channels);
    printf("Device Format Samplerate %i\n", int(f.rate));
}

DeviceStreamFormat formatOf(double rate, int channels) {
    DeviceStreamFormat f;
    f.rate = rate;
    f.channels = channels;
    if (channels > 0) {
        f.bitsPerChannel = 32;
        f.bytesPerFrame = 4;
        f.flags = 1 | 32;
    }
    return f;
}

// Losses not back yet (main thread): two outputs on one server lose their
// devices together, with the same text, and the performer is told once; the
// others' news within kTogetherMs only go to the log. A loss that comes
// later is told again even while another output's loss is not back (that
// output may never have said so: a device opened anew plays without a
// "back").
constexpr double kTogetherMs = 3000.0;

struct OpenLoss {
    std::string text;
    const LinuxAudioDevice* device;
    double at;  // timeGetExactTime when it came
};
std::vector<OpenLoss>& openLosses() {
    static std::vector<OpenLoss> losses;
    return losses;
}

void forgetLosses(const LinuxAudioDevice* device) {
    auto& losses = openLosses();
    losses.erase(std::remove_if(losses.begin(), losses.end(), [&](const OpenLoss& l) { return l.device == device; }),
                 losses.end());
}

}  // namespace

LinuxAudioDevice::LinuxAudioDevice(AudioDeviceHost* host, unsigned long id, bool input, int preferredBufferSize,
                                   Vellmix* app)
    : VellmixAudioDevice(app), host(host), configuredId(uint32_t(id)), deviceId(uint32_t(id)), hasInput(input),
      hasOutput(!input) {
    this->preferredBufferSize = preferredBufferSize;
}

LinuxAudioDevice::~LinuxAudioDevice() {
    disconnect();
    forgetLosses(this);
}

// ---------------------------------------------------------------------------
// Device lists
// ---------------------------------------------------------------------------

unsigned long LinuxAudioDevice::getDeviceID(unsigned long id, bool input) {
    return id != 0 ? id : defaultAudioDevice(input);
}

int LinuxAudioDevice::getNbChannels(unsigned long id, bool input) {
    AudioDeviceInfo info;
    if (!findAudioDevice(AudioDeviceId(getDeviceID(id, input)), &info)) return 0;
    return channelsOf(info, input);
}

bool LinuxAudioDevice::getDeviceName(int n, char* name, unsigned long size, bool input, unsigned long* id) {
    auto copy = [&](const std::string& text) {
        if (size == 0) return;
        size_t length = std::min<size_t>(text.size(), size - 1);
        memcpy(name, text.data(), length);
        name[length] = '\0';
    };
    if (n == 0) {
        copy(defaultName(input));
        *id = 0;
        return true;
    }
    int counted = 0;
    for (const AudioDeviceInfo& d : audioDevices()) {
        if (channelsOf(d, input) <= 0) continue;
        if (++counted == n) {
            copy(d.name);
            *id = d.id;
            return true;
        }
    }
    return false;
}

std::string LinuxAudioDevice::getDeviceNameByID(unsigned long id, bool input) {
    if (id == 0) return defaultName(input);
    AudioDeviceInfo info;
    if (!findAudioDevice(AudioDeviceId(id), &info)) return std::string();
    return info.name.substr(0, 511);
}

bool LinuxAudioDevice::isDevice(const std::string& text) {
    // Settings keep ids as signed integers; the low 32 bits are the id.
    uint32_t id = uint32_t(strtoll(text.c_str(), nullptr, 10));
    return id == deviceId || id == configuredId;
}

bool LinuxAudioDevice::isDevice(unsigned long id, bool input) {
    if (uint32_t(id) == deviceId) return true;
    if (id != 0 || configuredId != 0) return false;
    return defaultAudioDevice(input) == deviceId;
}

// ---------------------------------------------------------------------------
// Connecting
// ---------------------------------------------------------------------------

bool LinuxAudioDevice::connect() {
    if (connected) disconnect();
    VellmixAudioDevice::connect();
    printf("Connect!\n");
    errorText.clear();
    if (configuredId == 0) deviceId = uint32_t(getDeviceID(0, hasInput));

    AudioDeviceInfo info;
    bool found = findAudioDevice(deviceId, &info);
    if (!found) {
        rescanAudioDevices();  // a sound server may have started since the list was read
        found = findAudioDevice(deviceId, &info);
    }
    if (!found && deviceId == 0) {
        errorText = "Could not find device";
        return false;
    }
    deviceName = found ? info.name : std::string();
    hostApi_ = found ? info.hostApi : std::string();
    onNullDevice_ = found && info.hostApi == "Null";

    // A fixed buffer size when one is preferred, clamped into the host's limits.
    int frames = 0;
    if (preferredBufferSize != 0) {
        frames = preferredBufferSize;
        if (info.minFrames > 0 && frames < info.minFrames) frames = info.minFrames;
        if (info.maxFrames > 0 && frames > info.maxFrames) frames = info.maxFrames;
    }

    // A device that is not there opens all its channels once it comes.
    int outChannels = !hasOutput ? 0 : found ? info.outputChannels : -1;
    int inChannels = !hasInput ? 0 : found ? info.inputChannels : -1;
    if (found) {
        outputFormat = formatOf(info.defaultRate, outChannels);
        inputFormat = formatOf(info.defaultRate, inChannels);
        if (hasOutput && info.defaultRate <= 0) {
            errorText = "Could not initialize device (samplerate=0)";
            return false;
        }
        // A direction without channels has no frames; the device stays closed.
        if ((hasOutput && outputFormat.bytesPerFrame == 0) || (!hasOutput && inputFormat.bytesPerFrame == 0)) {
            errorText = "Buffers not initialized because mBytesPerFrame was 0!";
            return false;
        }
    }

    std::string error;
    if (onNullDevice_) {
        stream_ = openAudioStream(deviceId, inChannels, outChannels, frames, this, &error);
        if (!stream_) {
            errorText = "Could not open device: " + error;
            return false;
        }
    } else {
        // A device of a sound server is kept: lost, missing or silent, the
        // stream goes on on a clock of its own (the decks keep playing,
        // unheard) and opens the device again as soon as it is there.
        // A direction wanted that the device's entry lacks is asked for as
        // "all its channels": an entry read while the server was starting
        // may lack a direction the device has ("pipewire" listed without
        // inputs), and the stream then asks the device itself.
        const double standInRate = found && info.defaultRate > 0 ? info.defaultRate : kStandInRate;
        stream_ = openKeptAudioStream(deviceId, hasInput && inChannels == 0 ? -1 : inChannels,
                                      hasOutput && outChannels == 0 ? -1 : outChannels, frames, standInRate, this,
                                      &error);
        if (!error.empty()) errorText = "Could not open device: " + error;
    }
    // The layer opens at most 64 channels per direction.
    double rate = stream_->rate();
    outChannels = std::max(stream_->outputChannels(), 0);
    inChannels = std::max(stream_->inputChannels(), 0);
    outputFormat = formatOf(rate, hasOutput ? std::max(outChannels, 1) : 0);
    inputFormat = formatOf(rate, hasInput ? std::max(inChannels, 1) : 0);
    outputFormat.channels = outChannels;
    inputFormat.channels = inChannels;
    unsigned bytes = unsigned(stream_->framesPerBuffer()) * 4u;
    outputBufferBytes = hasOutput ? bytes : 0;
    inputBufferBytes = hasInput ? bytes : 0;

    if (hasInput) {
        printFormat("Input", deviceId, inputFormat);
        samplerate = rate;
        sampleBits = inputFormat.bitsPerChannel;
    }
    if (hasOutput) {
        printFormat("Output", deviceId, outputFormat);
        samplerate = rate;
        sampleBits = outputFormat.bitsPerChannel;
        channelCount = outChannels;
    }
    sampleFloat = true;
    fflush(stdout);

    if (hasOutput) host->setSamplerate(rate, this);
    initBuffers(stream_->framesPerBuffer());

    connected = true;
    if (!stream_->start()) {
        connected = false;
        stream_.reset();
        errorText = "Could not start device";
    }
    return connected;
}

void LinuxAudioDevice::disconnect() {
    forgetLosses(this);  // its stream's news end with it
    if (!stream_) {
        connected = false;
        return;
    }
    stream_->stop();
    stream_.reset();
    connected = false;
}

void LinuxAudioDevice::tellLoss(const std::string& why) {
    const std::string text = lossText(why);
    auto& losses = openLosses();
    const double now = timeGetExactTime();
    const bool told = std::any_of(losses.begin(), losses.end(),
                                  [&](const OpenLoss& l) { return l.text == text && now - l.at < kTogetherMs; });
    losses.push_back({text, this, now});
    if (told) news_.push_back({false, "Sound device lost: " + text});
    else news_.push_back({true, text});
}

int LinuxAudioDevice::checkConnection() {
    // What the kept stream saw: the device lost (or not there) and back.
    if (stream_) {
        for (const AudioStream::Event& event : stream_->takeEvents()) {
            if (!event.name.empty()) {  // a device first seen now
                deviceName = event.name;
                hostApi_ = event.hostApi;
            }
            if (event.lost) {
                tellLoss(event.why);
            } else {
                forgetLosses(this);
                news_.push_back({false, "The sound device \"" + shownName() + "\" is back: the mix plays there again.",
                                 hostApi_ == "JACK Audio Connection Kit", shownName()});
            }
        }
    }
    int result = VellmixAudioDevice::checkConnection();
    // The watchdog reopened a device that stopped calling back.
    if (result == -3) tellLoss("no sound came for 5 seconds");
    return result;
}

bool LinuxAudioDevice::standingIn() const { return stream_ && stream_->standingIn(); }

bool LinuxAudioDevice::lost() const {
    const auto& losses = openLosses();
    return std::any_of(losses.begin(), losses.end(), [&](const OpenLoss& l) { return l.device == this; });
}

std::string LinuxAudioDevice::lossText(const std::string& why) const {
    const std::string name = deviceName.empty() ? "The sound device chosen in the options"
                                                : "The sound device \"" + shownName() + "\"";
    std::string text = name + (why == "it is not there" ? " is not there" : " stopped (" + why + ")") + ". ";
    text += hasOutput ? "The decks go on playing, unheard," : "Its inputs are silent";
    return text + " until it returns; it is taken back as soon as it is there again.";
}

std::string LinuxAudioDevice::shownName() const {
    return hostApi_.empty() ? deviceName : deviceName + " (" + hostApi_ + ")";
}

std::vector<LinuxAudioDevice::ConnectionNews> LinuxAudioDevice::takeConnectionNews() {
    std::vector<ConnectionNews> taken;
    taken.swap(news_);
    return taken;
}

// ---------------------------------------------------------------------------
// The callback
// ---------------------------------------------------------------------------

void LinuxAudioDevice::process(const float* const* in, int inChannels, float* const* out, int outChannels,
                               int frames) {
    processBuffer(in, inChannels, out, outChannels, frames);
}

void LinuxAudioDevice::silence(float* const* out, int outChannels, int frames) {
    for (int c = 0; c < outChannels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
}

void LinuxAudioDevice::processBuffer(const float* const* in, int inChannels, float* const* out, int outChannels,
                                     int frames) {
    double t0 = timeGetExactTime();
    noteCallback(frames);
    silence(out, outChannels, frames);
    if (!tryEnterCS()) {
        // The main thread is changing what the pass reads: this buffer stays
        // silent, and so does the headphones' one that it feeds.
        lockMisses.fetch_add(1, std::memory_order_relaxed);
        passesLost.fetch_add(1, std::memory_order_relaxed);
        handSilentCue();
        return;
    }
    if (!connected) {
        leaveCS();
        return;
    }
    if (!hasOutput && outChannels > 0) hasOutput = true;
    if (!hasInput && inChannels > 0) hasInput = true;
    int n = frames;
    if (n <= 0 || n > allocatedSize) {  // buffers never made, or a block larger than they are
        leaveCS();
        return;
    }
    bufferSize = n;

    for (int i = 0; i < 4; ++i)
        if (inputChannels[i][0] >= 0)
            fillBufferFromInput(in, inChannels, n, inputPair(i), inputChannels[i][0], inputChannels[i][1], i);

    calculateBuffers();

    for (int b = 0; b < 3; ++b)
        fillOutputFromBuffer(out, outChannels, n, busPair(b), busChannels[b][0], busChannels[b][1]);
    fillOutputFromBuffer(out, outChannels, n, cuePair(), cueChannels[0], cueChannels[1]);
    bool written[kDirectChannels] = {};
    for (int d = 0; d < 4; ++d) {
        int left = deckOutputChannels[d][0];
        if (left < 0 || left >= kDirectChannels || written[left]) continue;
        written[left] = true;
        fillOutputFromBuffer(out, outChannels, n, deckPair(d), left, deckOutputChannels[d][1]);
    }

    double t1 = timeGetExactTime();
    double period = n * 1000.0 / samplerate.load();
    load = load.load() * 0.99 + ((t1 - t0) / period) * 0.01;
    leaveCS();
}

void LinuxAudioDevice::fillBufferFromInput(const float* const* in, int inChannels, int count, float** pair, int left,
                                           int right, int input) {
    if (left < 0 || right < 0 || left >= inChannels || right >= inChannels || inputFormat.bytesPerFrame == 0) {
        std::fill(pair[0], pair[0] + count, 0.0f);
        std::fill(pair[1], pair[1] + count, 0.0f);
        return;
    }
    for (int k = 0; k < count; ++k) {
        pair[0][k] = in[left][k] * kToMixer;
        pair[1][k] = in[right][k] * kToMixer;
    }
    inputRead[input].store(0, std::memory_order_relaxed);
    inputWrite[input].store(count, std::memory_order_release);
}

void LinuxAudioDevice::fillOutputFromBuffer(float* const* out, int outChannels, int count, float* const* pair,
                                            int left, int right) {
    if (left < 0 || right < 0 || left >= outChannels || right >= outChannels || count <= 0 || !pair[0]) return;
    for (int k = 0; k < count; ++k) {
        out[left][k] = pair[0][k] * kToHardware;
        out[right][k] = pair[1][k] * kToHardware;
    }
}

void LinuxAudioDevice::fillOutputFromBufferAccumulate(float* const* out, int outChannels, int count,
                                                      float* const* pair, int left, int right) {
    if (left < 0 || right < 0 || left >= outChannels || right >= outChannels || count <= 0 || !pair[0]) return;
    for (int k = 0; k < count; ++k) {
        out[left][k] += pair[0][k] * kToHardware;
        out[right][k] += pair[1][k] * kToHardware;
    }
}

// ---------------------------------------------------------------------------
// Rate changes
// ---------------------------------------------------------------------------

void LinuxAudioDevice::rateChanged(double rate) { propertyChanged(rate); }

void LinuxAudioDevice::propertyChanged(double rate) {
    host->enterAudioDevicesCS();
    if (hasOutput) {
        outputFormat.rate = rate;
        samplerate = rate;
        host->setSamplerate(rate, this);
    }
    if (hasInput) {
        inputFormat.rate = rate;
        samplerate = rate;
        for (VellmixPlayer* deck : timecodeDecks)
            if (deck) host->setTimecodeSamplerate(deck, rate);
    }
    host->leaveAudioDevicesCS();
}
