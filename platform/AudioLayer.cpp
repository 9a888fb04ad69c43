// The sound hardware layer (see AudioLayer.h): the PortAudio backend (its
// ALSA host API only) and the lists that join it with JACK and the null devices.
//
// PortAudio reads its device list once, in Pa_Initialize; a device that
// appears later is only seen after Pa_Terminate + Pa_Initialize, which is safe
// only while none of its streams is open. The layer counts open PortAudio
// streams and reads the list again when none is open and a device is asked
// for that the old list does not hold, or when an open fails.
#include "AudioLayer.h"

#include "NullAudio.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

AudioBackend& jackAudioBackend();  // JackAudio.cpp
const char* jackAudioBackendName();

// JACK devices are ours (JackAudio.cpp); PortAudio's JACK host API is kept
// from opening a client of its own. Its client cannot survive the server: once
// the server dies, PortAudio waits forever closing a stream, and asserts or
// crashes in Pa_Terminate, which reading the device list again needs.
extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...) {
    if (name && strcmp(name, "PortAudio") == 0) {
        if (status) *status = jack_status_t(JackFailure | JackServerFailed);
        return nullptr;
    }
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "jack_client_open"));
    if (!real) return nullptr;
    if (options & JackServerName) {
        va_list args;
        va_start(args, status);
        const char* server = va_arg(args, const char*);
        va_end(args);
        return real(name, options, status, server);
    }
    return real(name, options, status);
}

namespace {

// ALSA prints a line for every card it cannot find; the device lists are
// read often, so the lines go nowhere.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Channels opened per direction at most (routing addresses channels below 64).
constexpr int kMaxChannels = 64;

struct PaState {
    std::recursive_mutex lock;
    bool initialised = false;
    int openStreams = 0;
    bool listed = false;                  // `list` holds the current device list
    std::vector<AudioDeviceInfo> list;    // PortAudio's devices, read once per initialisation
    std::vector<int> indexes;             // their PortAudio indexes
    AudioDeviceId defaultOverride[2] = {0, 0};  // [input]
};

PaState& pa() {
    static PaState s;
    return s;
}

// JACK devices come from our own JACK backend (JackAudio.cpp).
bool wantedHostApi(const PaHostApiInfo* api) { return api && api->type == paALSA; }

// Caller holds pa().lock.
void ensureInitialised() {
    PaState& s = pa();
    if (s.initialised) return;
    snd_lib_error_set_handler(quietAlsa);
    s.initialised = Pa_Initialize() == paNoError;
}

std::vector<AudioDeviceInfo> paDevicesLocked(std::vector<int>* indexesOut) {
    ensureInitialised();
    PaState& s = pa();
    if (!s.initialised) return {};
    if (s.listed) {
        if (indexesOut) *indexesOut = s.indexes;
        return s.list;
    }
    std::vector<AudioDeviceInfo> list;
    std::vector<int> indexes;
    int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
        if (!d) continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(d->hostApi);
        if (!wantedHostApi(api)) continue;
        AudioDeviceInfo info;
        info.hostApi = api->name;
        info.name = d->name ? d->name : "";
        // Two devices of one host API with the same name keep apart by their order.
        std::string key = info.name;
        for (int n = 2; ; ++n) {
            bool clash = false;
            for (const AudioDeviceInfo& seen : list)
                if (seen.id == audioDeviceIdFor(info.hostApi, key)) clash = true;
            if (!clash) break;
            key = info.name + "#" + std::to_string(n);
        }
        info.id = audioDeviceIdFor(info.hostApi, key);
        info.inputChannels = d->maxInputChannels;
        info.outputChannels = d->maxOutputChannels;
        info.defaultRate = d->defaultSampleRate;
        double latency = d->maxOutputChannels > 0 ? d->defaultLowOutputLatency : d->defaultLowInputLatency;
        info.periodFrames = int(latency * d->defaultSampleRate + 0.5);
        list.push_back(info);
        indexes.push_back(i);
    }
    s.list = list;
    s.indexes = indexes;
    s.listed = true;
    if (indexesOut) *indexesOut = indexes;
    return list;
}

int paIndexOf(AudioDeviceId id, AudioDeviceInfo* info) {
    std::vector<int> indexes;
    std::vector<AudioDeviceInfo> list = paDevicesLocked(&indexes);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) {
            if (info) *info = list[i];
            return indexes[i];
        }
    return -1;
}

bool rescanLocked() {
    PaState& s = pa();
    if (s.openStreams > 0) return false;
    if (s.initialised) Pa_Terminate();
    s.initialised = false;
    s.listed = false;
    ensureInitialised();
    return true;
}

class PaStreamHandle : public AudioStream {
public:
    PaStreamHandle(int inputs, int outputs, int frames, AudioStreamClient* client)
        : inputs_(inputs), outputs_(outputs), frames_(frames), client_(client) {}
    ~PaStreamHandle() override {
        if (!stream_) return;
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        stop();
        Pa_CloseStream(stream_);
        --pa().openStreams;
    }
    // Caller holds pa().lock.
    void adopt(PaStream* stream) {
        stream_ = stream;
        ++pa().openStreams;
    }
    bool start() override {
        if (started_) return true;
        started_ = Pa_StartStream(stream_) == paNoError;
        return started_;
    }
    void stop() override {
        if (!started_) return;
        Pa_AbortStream(stream_);
        started_ = false;
    }
    double rate() const override {
        const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
        return info ? info->sampleRate : 0.0;
    }
    int framesPerBuffer() const override { return frames_; }
    int inputChannels() const override { return inputs_; }
    int outputChannels() const override { return outputs_; }

    static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PaStreamHandle*>(user);
        self->client_->process(static_cast<const float* const*>(input), self->inputs_,
                               static_cast<float* const*>(output), self->outputs_, int(frames));
        return paContinue;
    }

private:
    PaStream* stream_ = nullptr;
    int inputs_, outputs_, frames_;
    AudioStreamClient* client_;
    bool started_ = false;
};

class PortAudioBackend : public AudioBackend {
public:
    std::vector<AudioDeviceInfo> devices() override {
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        return paDevicesLocked(nullptr);
    }
    AudioDeviceId defaultDevice(bool input) override {
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        ensureInitialised();
        if (!pa().initialised) return 0;
        for (PaHostApiTypeId type : {paALSA}) {
            PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(type);
            if (api < 0) continue;
            const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
            if (!info) continue;
            PaDeviceIndex index = input ? info->defaultInputDevice : info->defaultOutputDevice;
            if (index < 0) continue;
            for (const AudioDeviceInfo& d : paDevicesLocked(nullptr)) {
                const PaDeviceInfo* pd = Pa_GetDeviceInfo(index);
                if (pd && d.name == pd->name && d.hostApi == info->name) return d.id;
            }
        }
        return 0;
    }
    std::unique_ptr<AudioStream> open(const AudioDeviceInfo& wanted, int inputChannels, int outputChannels,
                                      int frames, AudioStreamClient* client, std::string* error) override {
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        for (int attempt = 0; attempt < 2; ++attempt) {
            AudioDeviceInfo info;
            int index = paIndexOf(wanted.id, &info);
            PaError result = paDeviceUnavailable;
            PaStream* stream = nullptr;
            if (index >= 0) {
                const PaDeviceInfo* d = Pa_GetDeviceInfo(index);
                PaStreamParameters in{index, inputChannels, paFloat32 | paNonInterleaved,
                                      d->defaultLowInputLatency, nullptr};
                PaStreamParameters out{index, outputChannels, paFloat32 | paNonInterleaved,
                                       d->defaultLowOutputLatency, nullptr};
                int perBuffer = frames > 0 ? frames : (info.periodFrames > 0 ? info.periodFrames : 512);
                // The handle exists before the stream: it is the callback's user data.
                auto handle = std::make_unique<PaStreamHandle>(inputChannels, outputChannels, perBuffer, client);
                result = Pa_OpenStream(&stream, inputChannels > 0 ? &in : nullptr,
                                       outputChannels > 0 ? &out : nullptr, d->defaultSampleRate,
                                       unsigned(perBuffer), paClipOff | paDitherOff, &PaStreamHandle::callback,
                                       handle.get());
                if (result == paNoError) {
                    handle->adopt(stream);
                    return handle;
                }
            }
            *error = index < 0 ? "Device not found" : Pa_GetErrorText(result);
            if (attempt == 0 && !rescanLocked()) break;
        }
        return nullptr;
    }
    void rescan() override {
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        rescanLocked();
    }
};

PortAudioBackend& portAudio() {
    static PortAudioBackend b;
    return b;
}

// In list order; the first backend with a default device gives the default.
std::vector<AudioBackend*> backends() { return {&jackAudioBackend(), &portAudio(), &NullAudio::backend()}; }

}  // namespace

AudioDeviceId audioDeviceIdFor(const std::string& hostApi, const std::string& name) {
    uint32_t h = 2166136261u;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 16777619u;
    };
    for (unsigned char c : hostApi) mix(c);
    mix('\n');
    for (unsigned char c : name) mix(c);
    return h == 0 ? 1 : h;
}

std::vector<AudioDeviceInfo> audioDevices() {
    std::vector<AudioDeviceInfo> all;
    for (AudioBackend* b : backends()) {
        std::vector<AudioDeviceInfo> list = b->devices();
        all.insert(all.end(), list.begin(), list.end());
    }
    return all;
}

bool findAudioDevice(AudioDeviceId id, AudioDeviceInfo* info) {
    for (const AudioDeviceInfo& d : audioDevices())
        if (d.id == id) {
            if (info) *info = d;
            return true;
        }
    return false;
}

AudioDeviceId defaultAudioDevice(bool input) {
    {
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        if (AudioDeviceId chosen = pa().defaultOverride[input ? 1 : 0]) return chosen;
    }
    for (AudioBackend* b : backends())
        if (AudioDeviceId id = b->defaultDevice(input)) return id;
    return 0;
}

void setDefaultAudioDevice(bool input, AudioDeviceId id) {
    std::lock_guard<std::recursive_mutex> guard(pa().lock);
    pa().defaultOverride[input ? 1 : 0] = id;
}

std::unique_ptr<AudioStream> openAudioStream(AudioDeviceId id, int inputChannels, int outputChannels, int frames,
                                             AudioStreamClient* client, std::string* error) {
    if (id == 0) id = defaultAudioDevice(outputChannels <= 0);
    AudioDeviceInfo info;
    if (!findAudioDevice(id, &info)) {
        // A sound server may have come since the list was read.
        rescanAudioDevices();
        if (!findAudioDevice(id, &info)) {
            *error = "Device not found";
            return nullptr;
        }
    }
    if (inputChannels > kMaxChannels) inputChannels = kMaxChannels;
    if (outputChannels > kMaxChannels) outputChannels = kMaxChannels;
    AudioBackend* owner = &portAudio();
    if (info.hostApi == "Null") owner = &NullAudio::backend();
    if (info.hostApi == jackAudioBackendName()) owner = &jackAudioBackend();
    return owner->open(info, inputChannels, outputChannels, frames, client, error);
}

bool rescanAudioDevices() {
    std::lock_guard<std::recursive_mutex> guard(pa().lock);
    return rescanLocked();
}
