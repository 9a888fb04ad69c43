// The sound hardware layer (see AudioLayer.h): the ALSA backend (PortAudio's
// ALSA host API for the lists and a card's streams, ALSA directly for a
// plug-in's streams) and the lists that join it with JACK and the null devices.
//
// PortAudio reads its device list once, in Pa_Initialize; a device that
// appears later is only seen after Pa_Terminate + Pa_Initialize, which is safe
// only while none of its streams is open. The layer counts open PortAudio
// streams and reads the list again when none is open and a device is asked
// for that the old list does not hold, or when an open fails.
#include "AudioLayer.h"

#include "NullAudio.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

AudioBackend& jackAudioBackend();  // JackAudio.cpp
const char* jackAudioBackendName();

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

// Never destroyed: a kept stream's threads may still use the lists at exit
// (an opening left waiting in a sound server, a stream closed on a thread of
// its own), after the static objects are gone.
PaState& pa() {
    static PaState* s = new PaState;
    return *s;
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
        // Stopping touches this stream only; a device that hangs in it then
        // holds no other caller of the layer.
        stop();
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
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
    // PortAudio ends a started stream whose device went away (an ALSA
    // plug-in whose sound server ended).
    bool failed() const override { return started_ && Pa_IsStreamActive(stream_) == 0; }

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

// A sound server's device plays in periods of the server's own cycle at
// least: 1024 frames at 48 kHz (PipeWire's default quantum, the period its
// JACK clients get), at the device's rate. PipeWire's plug-in asks its
// server for a cycle of the period it is opened with, and the program's
// 512 frames at 44.1 kHz (11.6 ms) made the server run that fast, which it
// did not hold on a busy machine: 6-66 breaks a minute in a player of the
// plug-in, and 113 with pw-cat asking for 9 ms, against 0-8 for both with
// the usual cycle (loads of 15 to 22 on eight cores).
constexpr double kServerPeriodSeconds = 1024.0 / 48000.0;

// The period a plug-in's stream asks for at `rate` when called for blocks
// of `frames`.
int pluginPeriodFrames(double rate, int frames) {
    return std::max(frames, int(std::lround(rate * kServerPeriodSeconds)));
}

constexpr int kPassPriority = 70;  // SCHED_FIFO priority of a plug-in stream's thread

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// Runs one of ALSA's reads or writes of a plug-in's ring with the calling
// thread's memory accesses unwatched by ThreadSanitizer. The ring is handed
// between the stream's thread and the plug-in's own (PipeWire's) with
// barriers the sanitizer does not see, so it took every copy as a race;
// suppressed, each still went through the sanitizer's report (140,000 in
// 20 s) and held PipeWire's thread so long that a stream with a recording
// never played in that build. Only the copy is unwatched: the buffers on our
// side are the stream thread's alone, and locks are still seen.
template <typename Call> snd_pcm_sframes_t unwatched(Call call) {
#if defined(__SANITIZE_THREAD__)
    __tsan_ignore_thread_begin();
    const snd_pcm_sframes_t result = call();
    __tsan_ignore_thread_end();
    return result;
#else
    return call();
#endif
}

// A device of an ALSA plug-in (a sound server's: "pipewire", "default",
// "pulse"; PortAudio names such a device by its ALSA name, a card's by
// "... (hw:0,0)") played by ALSA directly on a thread of ours. PortAudio's
// ALSA thread cannot outlive the server behind a plug-in: once PipeWire
// ends, it spins on the plug-in's poll error at a core's full speed, writing
// an "Expression ... failed" line to standard error each time (hundreds of
// MB a minute), and a stream abort waits for it for ever. This thread waits
// at most 100 ms at a time, takes an error it cannot recover from as the
// server's end (failed()), ends, and can be closed.
//
// Its period is the sound server's own cycle at least (kServerPeriodSeconds),
// whatever block the caller asked for: the caller is called with blocks of
// that period (a kept stream cuts them to its own).
class AlsaStream : public AudioStream {
public:
    AlsaStream(int inputs, int outputs, AudioStreamClient* client) : inputs_(inputs), outputs_(outputs), client_(client) {}
    ~AlsaStream() override {
        stop();
        if (play_) snd_pcm_close(play_);
        if (capture_) snd_pcm_close(capture_);
        if (counted_) {
            std::lock_guard<std::recursive_mutex> guard(pa().lock);
            --pa().openStreams;
        }
    }
    // Opens `pcm` for the channels asked for; false with *error (and
    // *unsupported when the device opened but refused the format).
    bool open(const std::string& pcm, double rate, int frames, std::string* error, bool* unsupported) {
        *unsupported = false;
        rate_ = rate;
        frames_ = frames;
        for (int direction = 0; direction < 2; ++direction) {
            const int channels = direction == 0 ? outputs_ : inputs_;
            if (channels <= 0) continue;
            snd_pcm_t** handle = direction == 0 ? &play_ : &capture_;
            const int result = snd_pcm_open(handle, pcm.c_str(), direction == 0 ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                                            SND_PCM_NONBLOCK);
            if (result < 0) {
                *handle = nullptr;
                *error = snd_strerror(result);
                return false;
            }
            if (!setUp(*handle, channels, direction == 0 ? &playInterleaved_ : &captureInterleaved_)) {
                *unsupported = true;
                *error = "the device does not take the format";
                return false;
            }
        }
        inBuffers_.assign(size_t(std::max(inputs_, 0)) * size_t(frames_), 0.0f);
        outBuffers_.assign(size_t(std::max(outputs_, 0)) * size_t(frames_), 0.0f);
        interleaved_.assign(size_t(std::max(std::max(inputs_, outputs_), 1)) * size_t(frames_), 0.0f);
        for (int c = 0; c < inputs_; ++c) inPointers_.push_back(inBuffers_.data() + size_t(c) * size_t(frames_));
        for (int c = 0; c < outputs_; ++c) outPointers_.push_back(outBuffers_.data() + size_t(c) * size_t(frames_));
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        ++pa().openStreams;  // no new reading of the lists under an open stream
        counted_ = true;
        return true;
    }
    bool start() override {
        if (thread_.joinable()) return true;
        quit_.store(false);
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "AlsaPass");
        // The mixing pass runs here: real-time where the system allows it,
        // below the plug-in's own thread (PipeWire's at 88) that takes the
        // periods from the buffer; refused, the thread runs as an ordinary
        // one. An ordinary one was kept from its processor for up to 89 ms
        // at a time at a load of 15 on eight cores, longer than the buffer
        // holds (3 periods, 64 ms): 6-7 breaks a minute where pw-cat had
        // 0-3; real-time, 0 in three minutes at loads of 14 to 17 where
        // pw-cat had 15 a minute, its longest pass 11.5 ms.
        sched_param param{};
        param.sched_priority = std::min(kPassPriority, sched_get_priority_max(SCHED_FIFO));
        pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
        return true;
    }
    void stop() override {
        if (!thread_.joinable()) return;
        quit_.store(true);
        thread_.join();
    }
    double rate() const override { return rate_; }
    int framesPerBuffer() const override { return frames_; }
    int inputChannels() const override { return inputs_; }
    int outputChannels() const override { return outputs_; }
    bool failed() const override { return failed_.load(); }
    // A server that was stopped (SIGSTOP) and goes on plays this stream
    // again; one opened anew meanwhile may never play. A stream that has
    // not played yet is opened anew (a sink that came after it). Played
    // means more periods went through than the buffer holds: a stream
    // opened while the server's sink is not there yet takes its first
    // three periods into the buffer and then no more, for good.
    bool waitsWhenSilent() const override { return played_.load(); }

private:
    bool setUp(snd_pcm_t* pcm, int channels, bool* interleaved) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
        *interleaved = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_NONINTERLEAVED) < 0;
        if (*interleaved && snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
        if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT) < 0) return false;
        if (snd_pcm_hw_params_set_channels(pcm, hw, unsigned(channels)) < 0) return false;
        unsigned rate = unsigned(rate_ + 0.5);
        if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0) return false;
        snd_pcm_uframes_t period = snd_pcm_uframes_t(pluginPeriodFrames(double(rate), frames_));
        if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) < 0) return false;
        snd_pcm_uframes_t buffer = period * 3;
        if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0) return false;
        if (snd_pcm_hw_params(pcm, hw) < 0) return false;
        // Both directions run at the first one's rate and period.
        rate_ = rate;
        frames_ = int(period);
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm, sw);
        snd_pcm_sw_params_set_avail_min(pcm, sw, period);
        snd_pcm_sw_params_set_start_threshold(pcm, sw, period);
        return snd_pcm_sw_params(pcm, sw) >= 0;
    }
    // Waits (100 ms at most, for the quit to be seen) until `pcm` takes or
    // has a period; false when the stream ends (asked to, or the device
    // failed for good). A run over or under is recovered from.
    bool ready(snd_pcm_t* pcm) {
        while (!quit_.load()) {
            snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
            if (avail >= frames_) return true;
            int result = avail < 0 ? int(avail) : snd_pcm_wait(pcm, 100);
            if (result >= 0) continue;
            if (!recover(pcm, result)) return false;
        }
        return false;
    }
    bool recover(snd_pcm_t* pcm, int error) {
        // A server that ended makes every recovery fail at once (or work and
        // fail again): a few in a row without a period played end the stream.
        if (++recoveries_ > 8 || snd_pcm_recover(pcm, error, 1) < 0) {
            failed_.store(true);
            return false;
        }
        if (pcm == capture_) snd_pcm_start(pcm);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    // Fills the playing buffer with silence, so that the client is called
    // only for periods the server takes: a stream whose sound goes nowhere
    // yet (PipeWire sets up the stream's node and links it some time after
    // the opening, longer on a loaded machine) is not taken as playing by
    // the buffer's first periods.
    void fillWithSilence() {
        std::fill(outBuffers_.begin(), outBuffers_.end(), 0.0f);
        for (int i = 0; i < 8 && !quit_.load(); ++i) {  // (a few periods more than the buffer holds at most)
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(play_);
            if (avail < frames_) return;
            if (write(0) < 0) return;  // (the loop below recovers or ends)
        }
    }
    // Writes the output buffers' frames from `from` to the period's end;
    // what snd_pcm_writei/writen gave (frames, or a negative error).
    snd_pcm_sframes_t write(size_t from) {
        const size_t frames = size_t(frames_);
        if (playInterleaved_) {
            for (size_t f = from; f < frames; ++f)
                for (int c = 0; c < outputs_; ++c) interleaved_[(f - from) * size_t(outputs_) + size_t(c)] = outPointers_[size_t(c)][f];
            return unwatched([&] { return snd_pcm_writei(play_, interleaved_.data(), frames - from); });
        }
        void* parts[kMaxChannels];
        for (int c = 0; c < outputs_; ++c) parts[c] = outPointers_[size_t(c)] + from;
        return unwatched([&] { return snd_pcm_writen(play_, parts, frames - from); });
    }
    // Reads up to `frames` recorded frames into the input buffers; what
    // snd_pcm_readi/readn gave (frames, or a negative error).
    snd_pcm_sframes_t readCapture(snd_pcm_uframes_t frames) {
        if (!captureInterleaved_)
            return unwatched([&] { return snd_pcm_readn(capture_, reinterpret_cast<void**>(inPointers_.data()), frames); });
        const snd_pcm_sframes_t got = unwatched([&] { return snd_pcm_readi(capture_, interleaved_.data(), frames); });
        for (snd_pcm_sframes_t f = 0; f < got; ++f)
            for (int c = 0; c < inputs_; ++c) inPointers_[size_t(c)][f] = interleaved_[size_t(f) * size_t(inputs_) + size_t(c)];
        return got;
    }
    // With both directions the output sets the pace and the input gives
    // what it has (silence for the rest): a sound server runs the two as
    // separate streams, and a recording that stalls or runs over (its
    // source gone, another clock) must not silence the mix. (Paced by the
    // recording, the output of a "pipewire" device with a line input stayed
    // silent from the moment the input was taken.) The two are not linked
    // either: a recovery of one would stop the other.
    void readWhatIsThere() {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(capture_);
        if (avail < 0) {
            if (snd_pcm_recover(capture_, int(avail), 1) >= 0) snd_pcm_start(capture_);
            avail = 0;
        }
        const snd_pcm_uframes_t wanted = snd_pcm_uframes_t(std::min<snd_pcm_sframes_t>(avail, frames_));
        snd_pcm_sframes_t got = 0;
        if (wanted > 0) {
            got = readCapture(wanted);
            if (got < 0) {
                if (got != -EAGAIN && snd_pcm_recover(capture_, int(got), 1) >= 0) snd_pcm_start(capture_);
                got = 0;
            }
        }
        for (int c = 0; c < inputs_; ++c) std::fill(inPointers_[size_t(c)] + got, inPointers_[size_t(c)] + frames_, 0.0f);
    }
    void run() {
        const size_t frames = size_t(frames_);
        if (play_) fillWithSilence();
        if (capture_) snd_pcm_start(capture_);
        while (!quit_.load()) {
            if (capture_ && play_) {
                if (!ready(play_)) return;
                readWhatIsThere();
            } else if (capture_) {
                if (!ready(capture_)) return;
                const snd_pcm_sframes_t got = readCapture(frames);
                if (got < 0 && got != -EAGAIN && !recover(capture_, int(got))) return;
                if (got != snd_pcm_sframes_t(frames)) continue;
            } else if (!ready(play_)) {
                return;
            }
            client_->process(const_cast<const float* const*>(inPointers_.data()), inputs_, outPointers_.data(), outputs_,
                             frames_);
            if (play_) {
                size_t done = 0;
                while (done < frames && !quit_.load()) {
                    const snd_pcm_sframes_t put = write(done);
                    if (put == -EAGAIN) {
                        if (!ready(play_)) return;
                    } else if (put < 0) {
                        if (!recover(play_, int(put))) return;
                    } else {
                        done += size_t(put);
                    }
                }
            }
            recoveries_ = 0;
            if (periods_ <= 4 && ++periods_ > 4) played_.store(true);
        }
    }

    int inputs_, outputs_;
    AudioStreamClient* client_;
    double rate_ = 0;
    int frames_ = 0;
    snd_pcm_t* play_ = nullptr;
    snd_pcm_t* capture_ = nullptr;
    bool playInterleaved_ = false, captureInterleaved_ = false, counted_ = false;
    std::vector<float> inBuffers_, outBuffers_, interleaved_;
    std::vector<float*> inPointers_, outPointers_;
    std::thread thread_;
    std::atomic<bool> quit_{false}, failed_{false}, played_{false};
    int recoveries_ = 0;
    int periods_ = 0;  // periods gone through, counted up to a few
};

// An ALSA plug-in's device, named by its ALSA name.
bool pluginDevice(const std::string& name) { return name.find("(hw:") == std::string::npos; }

// Where an ALSA device of PipeWire's plug-in plays, as ALSA's configuration
// defines it: "pipewire|server|node" (node "-1": the server's default sink);
// empty for any other device. ALSA's "default" and "pipewire" devices both
// play to PipeWire's default sink. (ALSA's configuration is taken by a
// reference of its own: a plug-in's opening on another thread may read it
// anew.)
std::string pluginSink(const std::string& pcm) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || !top) return {};
    snd_config_t* conf = nullptr;
    if (snd_config_search_definition(top, "pcm", pcm.c_str(), &conf) < 0) {
        snd_config_unref(top);
        return {};
    }
    auto text = [&](const char* key, const char* absent) {
        snd_config_t* node = nullptr;
        const char* value = nullptr;
        long number = 0;
        if (snd_config_search(conf, key, &node) < 0) return std::string(absent);
        if (snd_config_get_string(node, &value) >= 0 && value) return std::string(value);
        if (snd_config_get_integer(node, &number) >= 0) return std::to_string(number);
        return std::string(absent);
    };
    std::string sink;
    const std::string type = text("type", "");
    // (PipeWire's plug-in connects to "pipewire-0" when no server is named.)
    if (type == "pipewire")
        sink = type + "|" + text("server", "pipewire-0") + "|" + text("playback_node", "-1");
    snd_config_delete(conf);
    snd_config_unref(top);
    return sink;
}

// The channels an ALSA plug-in's device takes in one direction, asked of
// the device itself (0 when it does not open that way).
int pluginChannels(const std::string& pcm, bool capture) {
    snd_pcm_t* handle = nullptr;
    if (snd_pcm_open(&handle, pcm.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0)
        return 0;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned channels = 0;
    if (snd_pcm_hw_params_any(handle, hw) < 0 || snd_pcm_hw_params_get_channels_max(hw, &channels) < 0) channels = 0;
    snd_pcm_close(handle);
    return int(std::min(channels, unsigned(kMaxChannels)));
}

// An ALSA plug-in's device that PortAudio's list lacks, found by ALSA's own
// device names (the system's and the DJ's ~/.asoundrc): PortAudio lists only
// what it could open when the list was read, and the list is not read
// again while any stream is open. A device chosen in the options that was
// not there at the start (its sound server not yet running) was therefore
// never taken once another output had opened first (seen: the headphones'
// "vxphones" came back, "pipewire" never did). True, with its entry, when
// a name of ALSA's has the device's id and the device opens now.
bool findPluginDevice(AudioDeviceId id, AudioDeviceInfo* info) {
    std::string found;
    {
        std::lock_guard<std::recursive_mutex> guard(pa().lock);  // (PortAudio's reading frees ALSA's configuration)
        void** hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return false;
        for (void** h = hints; *h && found.empty(); ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            if (name && pluginDevice(name) && audioDeviceIdFor("ALSA", name) == id) found = name;
            free(name);
        }
        snd_device_name_free_hint(hints);
    }
    if (found.empty()) return false;
    AudioDeviceInfo d;
    d.id = id;
    d.hostApi = "ALSA";
    d.name = found;
    d.inputChannels = pluginChannels(found, true);
    d.outputChannels = pluginChannels(found, false);
    if (d.inputChannels <= 0 && d.outputChannels <= 0) return false;
    d.defaultRate = 44100;  // (what PortAudio gives a plug-in's device; its server converts)
    *info = d;
    return true;
}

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
                                      int frames, AudioStreamClient* client, std::string* error,
                                      const std::string&) override {
        std::unique_lock<std::recursive_mutex> guard(pa().lock);
        bool pluginTried = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            AudioDeviceInfo info;
            int index = paIndexOf(wanted.id, &info);
            PaError result = paDeviceUnavailable;
            PaStream* stream = nullptr;
            int perBuffer = frames > 0 ? frames : (info.periodFrames > 0 ? info.periodFrames : 512);
            // A plug-in device held before is opened by its name even when
            // the list lacks it now: a list read while its sound server was
            // starting leaves it out (PortAudio lists only what it could
            // open then), and the list is not read again while any stream
            // is open, so the device would never come back while another
            // device plays (seen: after PipeWire was restarted, "default"
            // came back and "pipewire" never did).
            const bool heldPlugin = index < 0 && wanted.hostApi == "ALSA" && !wanted.name.empty() &&
                                    pluginDevice(wanted.name) && wanted.defaultRate > 0;
            if (heldPlugin && frames <= 0 && wanted.periodFrames > 0) perBuffer = wanted.periodFrames;
            if ((index >= 0 || heldPlugin) && !pluginTried &&
                (heldPlugin || pluginDevice(Pa_GetDeviceInfo(index)->name))) {
                // A plug-in's opening talks to its sound server, which may
                // take long or never answer (a server that is starting): it
                // runs without the layer's lock, which the other devices,
                // the lists and the quit need.
                const std::string pcm = heldPlugin ? wanted.name : std::string(Pa_GetDeviceInfo(index)->name);
                const double rate = heldPlugin ? wanted.defaultRate : Pa_GetDeviceInfo(index)->defaultSampleRate;
                guard.unlock();
                auto alsa = std::make_unique<AlsaStream>(inputChannels, outputChannels, client);
                bool unsupported = false;
                if (alsa->open(pcm, rate, perBuffer, error, &unsupported)) return alsa;
                if (!unsupported) return nullptr;
                alsa.reset();
                guard.lock();
                pluginTried = true;
                index = paIndexOf(wanted.id, &info);  // (the list may have been read anew meanwhile)
            }
            if (index >= 0) {
                const PaDeviceInfo* d = Pa_GetDeviceInfo(index);
                PaStreamParameters in{index, inputChannels, paFloat32 | paNonInterleaved,
                                      d->defaultLowInputLatency, nullptr};
                PaStreamParameters out{index, outputChannels, paFloat32 | paNonInterleaved,
                                       d->defaultLowOutputLatency, nullptr};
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
    static PortAudioBackend* b = new PortAudioBackend;  // never destroyed, as pa()
    return *b;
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

// Backend by backend: a JACK device is found without PortAudio's list, whose
// lock another device's keeper may hold while it reads the list anew.
bool sameOutputDevice(AudioDeviceId a, AudioDeviceId b) {
    if (a == b) return true;
    std::lock_guard<std::recursive_mutex> guard(pa().lock);
    AudioDeviceInfo first, second;
    if (paIndexOf(a, &first) < 0 || paIndexOf(b, &second) < 0) return false;
    if (!pluginDevice(first.name) || !pluginDevice(second.name)) return false;
    const std::string sink = pluginSink(first.name);
    return !sink.empty() && sink == pluginSink(second.name);
}

bool findAudioDevice(AudioDeviceId id, AudioDeviceInfo* info) {
    for (AudioBackend* b : backends())
        for (const AudioDeviceInfo& d : b->devices())
            if (d.id == id) {
                if (info) *info = d;
                return true;
            }
    return false;
}

void prepareAudioDevices() {
    std::lock_guard<std::recursive_mutex> guard(pa().lock);
    paDevicesLocked(nullptr);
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

namespace {
std::unique_ptr<AudioStream> openAudioStreamOf(const AudioDeviceInfo& info, int inputChannels, int outputChannels,
                                               int frames, AudioStreamClient* client, std::string* error,
                                               const std::string& clientName = {});
}  // namespace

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
    return openAudioStreamOf(info, inputChannels, outputChannels, frames, client, error);
}

namespace {

// Opens a device whose entry of the lists is known, without reading them.
std::unique_ptr<AudioStream> openAudioStreamOf(const AudioDeviceInfo& info, int inputChannels, int outputChannels,
                                               int frames, AudioStreamClient* client, std::string* error,
                                               const std::string& clientName) {
    if (inputChannels > kMaxChannels) inputChannels = kMaxChannels;
    if (outputChannels > kMaxChannels) outputChannels = kMaxChannels;
    AudioBackend* owner = &portAudio();
    if (info.hostApi == "Null") owner = &NullAudio::backend();
    if (info.hostApi == jackAudioBackendName()) owner = &jackAudioBackend();
    return owner->open(info, inputChannels, outputChannels, frames, client, error, clientName);
}

}  // namespace

bool rescanAudioDevices() {
    std::lock_guard<std::recursive_mutex> guard(pa().lock);
    return rescanLocked();
}

// ---------------------------------------------------------------------------
// Kept streams (openKeptAudioStream)
// ---------------------------------------------------------------------------

namespace {

using KeptClock = std::chrono::steady_clock;

double secondsNow() { return std::chrono::duration<double>(KeptClock::now().time_since_epoch()).count(); }

constexpr double kStandInAfter = 0.5;    // s without a callback: the clock takes over (nothing is told yet)
constexpr double kSilentLimit = 1.0;     // s without a callback: the device no longer answers
// A device stream that has not called back since its opening is let go
// and opened anew after kSilentLimit at first, then after twice as long at
// each opening that again never played, up to kFirstCallWait. PipeWire's
// ALSA plug-in sets up its node (format conversion, buffers) after the
// opening, and on a loaded machine the first callback comes more than a
// second later: a stream let go after kSilentLimit each time was opened
// anew again and again and never played. The first retry stays quick (a
// stream opened before the server's sink was there may play only once it
// is opened anew).
constexpr double kFirstCallWait = 5.0;
constexpr double kRetryEvery = 0.25;     // s between attempts to open a missing device
constexpr double kRescanEvery = 2.0;     // s between readings of PortAudio's list while one is missing
constexpr double kLinksEvery = 1.0;      // s between readings of the ports' links while the device plays
constexpr double kLinkAgainFor = 10.0;   // s after an opening in which unlinked ports are linked again
constexpr double kFirstOpenWait = 1.5;   // s the opener waits for the first opening
constexpr double kCloseWait = 1.0;       // s the closer waits for the stream's thread
constexpr double kOpenWait = 10.0;       // s the keeper waits for the host's part of an opening (a loaded machine may take seconds)
constexpr int kOpeningsLeft = 3;         // openings left waiting in the host at most

// What the kept stream, its threads and the callbacks of its device share.
// The threads hold it, so that a thread left behind in a server that does
// not answer never reaches freed memory.
struct KeptShared {
    AudioDeviceId id = 0;
    int wantIn = 0, wantOut = 0;  // channels asked for (-1 all)
    int frames = 512;             // the largest block the user is called with
    // Of the current (or last) device stream, or asked for: written by the
    // keeper once a stream starts, read by the clock and the stream's owner.
    std::atomic<int> inChannels{0}, outChannels{0};
    std::atomic<double> rate{48000.0};

    // The user; null once the kept stream is closed. `calls` counts callbacks
    // inside the user, so that closing can wait until none is.
    std::atomic<AudioStreamClient*> user{nullptr};
    std::atomic<int> calls{0};

    // Who calls the user: the device's stream (false) or the clock (true).
    std::atomic<bool> onClock{true};
    // The clock is inside (or about to enter) a pass of the user. A device
    // call that takes over waits for it to end, so that two threads never
    // run the user's pass at once: the clock checks onClock again after
    // setting this, and the device sets onClock before reading it (both
    // sequentially consistent), so one of them always sees the other.
    std::atomic<bool> clockInPass{false};
    std::atomic<double> lastDeviceCall{0.0};  // s (secondsNow) of the device's last callback
    // The keeper holds a started device stream. The clock watches its
    // callbacks too: the keeper may wait in a call of the sound server's
    // library for seconds (a server that starts or ends meanwhile), and the
    // decks go on and a silent device is told without it.
    std::atomic<bool> deviceHeld{false};
    std::atomic<int> openingsLeft{0};  // openings the keeper waited no longer for, still in the host

    std::mutex lock;  // guards what follows
    std::condition_variable wake;
    bool quit = false;
    bool firstDone = false;     // the first opening has been tried
    bool openerWaits = true;    // openKeptAudioStream still waits for it
    bool lost = false;          // a loss was told and the device has not played since
    bool named = false;         // the device's name was handed on with an event
    std::string name, hostApi;  // of the device, once seen
    AudioDeviceInfo known;      // its entry of the lists, once it played (id 0 before)
    std::string firstWhy;       // why it failed
    std::string clientName;     // the host's name of the device stream's client, once it played
    std::vector<AudioStream::Event> events;
    std::vector<std::vector<std::string>> links;

    // The clock's buffers: silent inputs, outputs that go nowhere.
    std::vector<float> silentIn, scratchOut;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;

    // A loss, told once until the device plays again. Caller holds `lock`.
    void lostLocked(const std::string& why) {
        if (lost) return;
        lost = true;
        events.push_back({true, why, named ? std::string() : name, named ? std::string() : hostApi});
        named = named || !name.empty();
    }
    void markLost(const std::string& why) {
        std::lock_guard<std::mutex> guard(lock);
        lostLocked(why);
    }
    // The device plays (again).
    void markBack() {
        std::lock_guard<std::mutex> guard(lock);
        if (!lost) return;
        lost = false;
        events.push_back({false, std::string(), named ? std::string() : name, named ? std::string() : hostApi});
        named = named || !name.empty();
    }
    // Calls the user unless the stream is closed.
    template <typename F> void withUser(F f) {
        calls.fetch_add(1);
        if (AudioStreamClient* u = user.load()) f(u);
        calls.fetch_sub(1);
    }
};

// The client a device stream calls: hands the callback on to the user in
// blocks of at most `frames`, and tells the kept stream that the device
// plays. One relay per device stream, living as long as that stream.
class KeptRelay : public AudioStreamClient {
public:
    explicit KeptRelay(KeptShared* shared) : s_(shared) {}
    void process(const float* const* in, int inChannels, float* const* out, int outChannels, int frames) override {
        if (retired_.load()) {
            // A stream let go may call back until it is closed: it writes
            // silence and tells nothing (the clock or a newer stream plays).
            for (int c = 0; c < outChannels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
            return;
        }
        s_->lastDeviceCall.store(secondsNow());
        s_->onClock.store(false);
        // Taking over from the clock: its pass (a millisecond or so) ends first.
        while (s_->clockInPass.load()) std::this_thread::yield();
        played_.store(true);
        if (inChannels > kMaxChannels) inChannels = kMaxChannels;
        if (outChannels > kMaxChannels) outChannels = kMaxChannels;
        s_->withUser([&](AudioStreamClient* user) {
            const int block = s_->frames > 0 ? s_->frames : frames;
            for (int at = 0; at < frames; at += block) {
                const int n = std::min(block, frames - at);
                for (int c = 0; c < inChannels; ++c) in_[c] = in[c] + at;
                for (int c = 0; c < outChannels; ++c) out_[c] = out[c] + at;
                user->process(in_, inChannels, out_, outChannels, n);
            }
        });
    }
    void rateChanged(double rate) override {
        if (retired_.load()) return;
        s_->rate.store(rate);
        s_->withUser([&](AudioStreamClient* user) { user->rateChanged(rate); });
    }
    void periodsLost(int periods) override {
        if (!retired_.load()) s_->withUser([&](AudioStreamClient* user) { user->periodsLost(periods); });
    }
    void cycleFrame(uint32_t frameTime) override {
        if (!retired_.load()) s_->withUser([&](AudioStreamClient* user) { user->cycleFrame(frameTime); });
    }

    void retire() { retired_.store(true); }
    bool played() const { return played_.load(); }  // called back since its opening

private:
    KeptShared* s_;
    std::atomic<bool> retired_{false}, played_{false};
    const float* in_[kMaxChannels] = {};
    float* out_[kMaxChannels] = {};
};

// A device stream with its relay.
struct KeptDevice {
    std::unique_ptr<KeptRelay> relay;
    std::unique_ptr<AudioStream> stream;
};

// Closes a device stream on a thread of its own, so that a server that does
// not answer keeps only that thread. The shared part lives until it is done.
void retire(std::shared_ptr<KeptShared> shared, KeptDevice device) {
    if (device.relay) device.relay->retire();
    std::thread([shared, d = std::make_shared<KeptDevice>(std::move(device))]() mutable {
        d->stream.reset();
        d->relay.reset();
    }).detach();
}

// One opening of the device: what the host's part found (its entry of the
// lists and its stream, not started yet), handed from the thread that asked
// the host to the keeper.
struct Opening {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;  // the keeper waited no longer: the opening thread closes what it got
    AudioDeviceInfo info;
    KeptDevice device;
    std::string why;
};

// The host's part of an opening (the lists, the server): it may take long,
// or never return (a sound server that is starting or stopped).
void askHost(KeptShared& s, Opening& o) {
    AudioDeviceInfo info;
    bool known;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        known = s.known.id != 0;
        info = s.known;
    }
    // A device seen before is opened again by its entry: reading the lists
    // would open a listing client on a server that may be going away.
    if (!known && (s.id == 0 || (!findAudioDevice(s.id, &info) && !findPluginDevice(s.id, &info)))) {
        o.why = "it is not there";
        return;
    }
    std::string clientName;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.name.empty()) {
            s.name = info.name;
            s.hostApi = info.hostApi;
            s.named = s.openerWaits;  // the opener reads the name itself
        }
        clientName = s.clientName;
    }
    // A plug-in device's entry may lack a direction it has: PortAudio tries
    // each direction once per reading of the list, and a reading made while
    // the sound server was starting found "pipewire" without inputs (its
    // recording tried before the server answered, its playback after). A
    // stream asked for all channels of a direction the entry lacks asks the
    // device itself; otherwise it would play without its input for good.
    if (!known && info.hostApi == "ALSA" && pluginDevice(info.name)) {
        if (s.wantIn < 0 && info.inputChannels <= 0) info.inputChannels = pluginChannels(info.name, true);
        if (s.wantOut < 0 && info.outputChannels <= 0) info.outputChannels = pluginChannels(info.name, false);
    }
    const int in = std::min(s.wantIn < 0 ? info.inputChannels : s.wantIn, kMaxChannels);
    const int out = std::min(s.wantOut < 0 ? info.outputChannels : s.wantOut, kMaxChannels);
    KeptDevice d;
    d.relay = std::make_unique<KeptRelay>(&s);
    d.stream = openAudioStreamOf(info, in, out, s.frames, d.relay.get(), &o.why, clientName);
    if (!d.stream && known && info.hostApi != jackAudioBackendName()) {
        // A PortAudio device is found again by its list, read anew when the
        // server came back.
        AudioDeviceInfo listed;
        if (findAudioDevice(s.id, &listed)) d.stream = openAudioStreamOf(listed, in, out, s.frames, d.relay.get(), &o.why);
    }
    if (!d.stream) return;
    o.info = info;
    o.device = std::move(d);
}

// The host's part of an opening runs on a thread of its own, waited for at
// most kOpenWait: an opening that hangs in the host's library must not keep
// the keeper from the next try, nor from a closing (seen: after PipeWire was
// killed and started again, an opening of the "pipewire" device began and
// no other was tried for the rest of the run, while the "default" device's
// keeper went on; the song was never heard again). At most
// kOpeningsLeft such threads are left waiting at once; each closes what it
// gets when it returns.
bool hostAnswered(const std::shared_ptr<KeptShared>& shared, Opening** taken, std::shared_ptr<Opening>* keep) {
    KeptShared& s = *shared;
    if (s.openingsLeft.load() >= kOpeningsLeft) return false;
    auto o = std::make_shared<Opening>();
    std::thread([shared, o] {
        pthread_setname_np(pthread_self(), "Sound opening");
        askHost(*shared, *o);
        std::unique_lock<std::mutex> held(o->lock);
        o->finished = true;
        o->done.notify_all();
        if (!o->abandoned) return;
        KeptDevice late = std::move(o->device);
        held.unlock();
        if (late.relay) late.relay->retire();
        late.stream.reset();
        late.relay.reset();
        shared->openingsLeft.fetch_sub(1);
    }).detach();
    // A JACK opening is waited for until it returns (or the stream closes):
    // a later one would wait for it in libjack anyway, and closing a client
    // it got late, on a server that runs, may cost libjack its lock (see
    // JackAudio.cpp).
    double wait = kOpenWait;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.hostApi == jackAudioBackendName()) wait = 1e9;
    }
    std::unique_lock<std::mutex> held(o->lock);
    const auto until = KeptClock::now() + std::chrono::duration_cast<KeptClock::duration>(std::chrono::duration<double>(wait));
    while (!o->finished) {
        bool quit;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            quit = s.quit;
        }
        if (quit || KeptClock::now() >= until) {
            o->abandoned = true;
            s.openingsLeft.fetch_add(1);
            return false;
        }
        o->done.wait_for(held, std::chrono::milliseconds(50));
    }
    *taken = o.get();
    *keep = o;
    return true;
}

// Opens the device once: its stream, started, or null with `why`.
KeptDevice openDevice(const std::shared_ptr<KeptShared>& shared, std::string* why) {
    KeptShared& s = *shared;
    Opening* o = nullptr;
    std::shared_ptr<Opening> kept;
    if (!hostAnswered(shared, &o, &kept)) {
        *why = "its sound server does not answer";
        return KeptDevice();
    }
    KeptDevice d = std::move(o->device);
    const AudioDeviceInfo info = o->info;
    if (!d.stream) {
        *why = o->why;
        return KeptDevice();
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.links.empty()) d.stream->setLinks(s.links);
    }
    const double rate = d.stream->rate();
    bool first;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        first = s.openerWaits;
        // The opener still waits: the stream takes the device's own rate and
        // buffer size (its user sizes its buffers by them).
        if (first && d.stream->framesPerBuffer() > 0) s.frames = d.stream->framesPerBuffer();
    }
    if (rate > 0 && rate != s.rate.load()) {
        if (first) s.rate.store(rate);
        else d.relay->rateChanged(rate);
    }
    s.lastDeviceCall.store(secondsNow());
    if (!d.stream->start()) {
        *why = "it could not be started";
        d.stream.reset();
        d.relay.reset();
        return d;
    }
    s.inChannels = d.stream->inputChannels();
    s.outChannels = d.stream->outputChannels();
    std::lock_guard<std::mutex> guard(s.lock);
    s.known = info;
    s.clientName = d.stream->clientName();
    return d;
}

// Whether a stream that calls back plays on its device: true where the
// host has no links; on JACK once one of its outputs (an input-only
// stream: one of its inputs) is linked. `links` holds the outputs first.
bool reachesItsDevice(const std::vector<std::vector<std::string>>& links, int outputs) {
    if (links.empty()) return true;
    const size_t ours = outputs > 0 ? std::min(links.size(), size_t(outputs)) : links.size();
    for (size_t i = 0; i < ours; ++i)
        if (!links[i].empty()) return true;
    return false;
}

// The clock: calls the user at the stream's pace while it stands in.
void clockLoop(std::shared_ptr<KeptShared> shared) {
    pthread_setname_np(pthread_self(), "Sound clock");
    KeptShared& s = *shared;
    auto next = KeptClock::now();
    std::unique_lock<std::mutex> held(s.lock);
    while (!s.quit) {
        if (!s.onClock.load()) {
            s.wake.wait_for(held, std::chrono::milliseconds(20));
            next = KeptClock::now();
            // No callback of the device for a while: the clock stands in,
            // also while the keeper is still inside the opening of a device
            // that called back once and went silent (a server that ends
            // during the opening's port links may hold the keeper there for
            // seconds) or a retired stream called back once more.
            if (secondsNow() - s.lastDeviceCall.load() > kStandInAfter) s.onClock.store(true);
            continue;
        }
        if (s.deviceHeld.load() && secondsNow() - s.lastDeviceCall.load() > kSilentLimit)
            s.lostLocked("its sound server does not answer");
        const int frames = s.frames;
        const int inChannels = std::min(s.inChannels.load(), kMaxChannels),
                  outChannels = std::min(s.outChannels.load(), kMaxChannels);
        held.unlock();
        s.clockInPass.store(true);
        if (s.onClock.load())  // (a device call that took over meanwhile plays instead)
            s.withUser([&](AudioStreamClient* user) {
                user->process(s.inPointers.data(), inChannels, s.outPointers.data(), outChannels, frames);
            });
        s.clockInPass.store(false);
        held.lock();
        next += std::chrono::duration_cast<KeptClock::duration>(std::chrono::duration<double>(frames / s.rate.load()));
        const auto now = KeptClock::now();
        if (next < now - std::chrono::milliseconds(200)) next = now;  // far behind: no burst of blocks
        s.wake.wait_until(held, next, [&] { return s.quit; });
    }
}

// The keeper: watches the device stream, stands in when it is lost or
// silent and opens the device again once it is there.
void keeperLoop(std::shared_ptr<KeptShared> shared) {
    pthread_setname_np(pthread_self(), "Sound keeper");
    KeptShared& s = *shared;
    KeptDevice device;
    std::string why;
    device = openDevice(shared, &why);
    s.deviceHeld.store(bool(device.stream));
    {
        // The loss of a first opening that failed is there when the opener
        // is woken, so that the device's owner can tell it at once (before
        // the program's first frame). A first opening that took longer than
        // the opener waited but plays now is nothing to tell (a loaded
        // machine at start).
        std::lock_guard<std::mutex> guard(s.lock);
        s.firstDone = true;
        s.firstWhy = device.stream ? std::string() : why;
        if (!device.stream) s.lostLocked(why);
    }
    s.wake.notify_all();
    // Lets the device stream go (closed on a thread of its own) and stands in.
    auto letGo = [&](double now) {
        s.deviceHeld.store(false);
        s.onClock.store(true);
        s.wake.notify_all();
        retire(shared, std::move(device));
        device = KeptDevice();
        return now + kRetryEvery;
    };
    // Until then unlinked ports are linked as the stream was (the ports of
    // the server's device may come after the server), and a port read back
    // without a link keeps what it had.
    double linkAgainUntil = secondsNow() + kLinkAgainFor;
    double firstCallWait = kSilentLimit;  // for the next stream that has not played yet
    double nextTry = secondsNow() + kRetryEvery, nextRescan = secondsNow() + kRescanEvery, nextLinks = 0;
    std::unique_lock<std::mutex> held(s.lock);
    while (!s.quit) {
        s.wake.wait_for(held, std::chrono::milliseconds(100));
        if (s.quit) break;
        held.unlock();
        const double now = secondsNow();
        if (device.stream) {
            if (device.stream->failed()) {
                // Its server ended: stand in, and let the stream go.
                s.markLost("its sound server ended");
                nextTry = letGo(now);
            } else if (now - s.lastDeviceCall.load() > kStandInAfter) {
                // No callback for half a second: the clock stands in (a loaded
                // machine may hold a server that long); after 1 s the device
                // is lost until it answers again.
                if (!s.onClock.exchange(true)) s.wake.notify_all();
                if (now - s.lastDeviceCall.load() > kSilentLimit) {
                    s.markLost("its sound server does not answer");
                    // A stream kept while silent must have played: one never
                    // called back since its opening may never be (seen: a
                    // JACK client opened and linked on a running server
                    // and never called, its process holding the semaphore
                    // of a client gone before and not its own; the output
                    // stayed silent for good). It is opened anew.
                    const bool played = device.relay->played();
                    if (!(played && device.stream->waitsWhenSilent()) &&
                        now - s.lastDeviceCall.load() > (played ? kSilentLimit : firstCallWait)) {
                        if (!played) firstCallWait = std::min(firstCallWait * 2, kFirstCallWait);
                        nextTry = letGo(now);
                    }
                }
            } else if (!s.onClock.load()) {
                firstCallWait = kSilentLimit;
                bool lost;
                {
                    std::lock_guard<std::mutex> guard(s.lock);
                    lost = s.lost;
                }
                // A lost device is back once its stream plays there: called
                // back, and on a host that links ports (JACK) linked to
                // something. A server that came back without the device's
                // ports (or before they came) calls a client that plays
                // nowhere. Until then its links are made and looked at on
                // every turn.
                if (lost || now >= nextLinks) {
                    nextLinks = now + kLinksEvery;
                    const bool linking = lost || now < linkAgainUntil;
                    if (linking) device.stream->linkAgain();
                    std::vector<std::vector<std::string>> links = device.stream->links();
                    const bool reaches = reachesItsDevice(links, s.outChannels.load());
                    {
                        std::lock_guard<std::mutex> guard(s.lock);
                        // While links are made again, those made meanwhile
                        // (by hand) are kept for a later stream, and a port
                        // still without a link keeps what it was linked to
                        // before (its device's ports may not be there yet).
                        if (linking && links.size() == s.links.size())
                            for (size_t i = 0; i < links.size(); ++i)
                                if (links[i].empty()) links[i] = s.links[i];
                        if (!linking || !links.empty()) s.links = std::move(links);
                    }
                    if (lost && reaches) s.markBack();
                }
            }
        }
        if (!device.stream && now >= nextTry) {
            device = openDevice(shared, &why);
            s.deviceHeld.store(bool(device.stream));
            if (!device.stream && now >= nextRescan) {
                // A PortAudio device seen only once its server runs: the
                // list is read anew after an opening that did not find it,
                // for the next try (read before each try, the reading came
                // between a JACK server's start and the opening of its
                // device, and with the server there it asks the server too:
                // 0.4 s more to the return on a loaded machine). An ALSA
                // plug-in's device played before is opened by its name: the
                // list, whose reading asks every device (slow while the
                // server is away: seconds between tries on a loaded
                // machine), is not needed for it. Nor for a JACK device
                // played before: JACK's list is not PortAudio's (and each
                // reading of PortAudio's, with PipeWire's ALSA plug-in,
                // kept about 17 kB for good).
                bool byName;
                {
                    std::lock_guard<std::mutex> guard(s.lock);
                    byName = s.known.id != 0 && ((s.known.hostApi == "ALSA" && pluginDevice(s.known.name)) ||
                                                 s.known.hostApi == jackAudioBackendName());
                }
                if (!byName) rescanAudioDevices();
                nextRescan = now + kRescanEvery;
            }
            nextTry = secondsNow() + kRetryEvery;
            linkAgainUntil = nextTry + kLinkAgainFor;
        }
        held.lock();
    }
    held.unlock();
    // Closed: the device stream is closed here, off the closing thread.
    s.deviceHeld.store(false);
    device.stream.reset();
    device.relay.reset();
}

class KeptStream : public AudioStream {
public:
    explicit KeptStream(std::shared_ptr<KeptShared> shared) : s_(std::move(shared)) {}
    ~KeptStream() override {
        stop();
        // No callback reaches the user from now on.
        s_->user.store(nullptr);
        while (s_->calls.load() != 0) std::this_thread::yield();
        {
            std::lock_guard<std::mutex> guard(s_->lock);
            s_->quit = true;
        }
        s_->wake.notify_all();
        if (clock_.joinable()) clock_.join();
        // The keeper closes the device stream; a server that does not answer
        // may hold it, and then it is left to finish on its own.
        std::unique_lock<std::mutex> held(done_->lock);
        if (done_->wake.wait_for(held, std::chrono::duration<double>(kCloseWait), [&] { return done_->done; }))
            keeper_.join();
        else
            keeper_.detach();
    }
    void begin(std::string* why) {
        KeptShared& s = *s_;
        keeper_ = std::thread([shared = s_, done = done_] {
            keeperLoop(shared);
            std::lock_guard<std::mutex> guard(done->lock);
            done->done = true;
            done->wake.notify_all();
        });
        {
            std::unique_lock<std::mutex> held(s.lock);
            s.wake.wait_for(held, std::chrono::duration<double>(kFirstOpenWait), [&] { return s.firstDone; });
            s.openerWaits = false;
            if (why) *why = s.firstDone ? s.firstWhy : "its sound server does not answer";
            // The clock's buffers, for as many channels as any device may
            // bring, at the block size now fixed.
            const size_t size = size_t(kMaxChannels) * size_t(s.frames);
            s.silentIn.assign(size, 0.0f);
            s.scratchOut.assign(size, 0.0f);
            for (int c = 0; c < kMaxChannels; ++c) {
                s.inPointers.push_back(s.silentIn.data() + size_t(c) * size_t(s.frames));
                s.outPointers.push_back(s.scratchOut.data() + size_t(c) * size_t(s.frames));
            }
        }
        clock_ = std::thread(clockLoop, s_);
    }
    bool start() override { return true; }  // runs from the start (on its clock until the device plays)
    void stop() override {}
    double rate() const override { return s_->rate.load(); }
    int framesPerBuffer() const override { return s_->frames; }
    int inputChannels() const override { return s_->inChannels.load(); }
    int outputChannels() const override { return s_->outChannels.load(); }
    bool standingIn() const override { return s_->onClock.load(); }
    std::vector<Event> takeEvents() override {
        std::lock_guard<std::mutex> guard(s_->lock);
        std::vector<Event> taken;
        taken.swap(s_->events);
        return taken;
    }

private:
    struct Done {
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
    };
    std::shared_ptr<KeptShared> s_;
    std::shared_ptr<Done> done_ = std::make_shared<Done>();
    std::thread clock_, keeper_;
};

}  // namespace

std::unique_ptr<AudioStream> openKeptAudioStream(AudioDeviceId id, int inputChannels, int outputChannels,
                                                 int frames, double standInRate, AudioStreamClient* client,
                                                 std::string* why) {
    auto shared = std::make_shared<KeptShared>();
    shared->id = id;
    shared->wantIn = inputChannels;
    shared->wantOut = outputChannels;
    shared->frames = frames > 0 ? frames : 512;
    // A listed plug-in device plays in periods of its server's cycle at
    // least: the user is called with blocks of that size from the start.
    // The size is fixed once the opener stops waiting, and a device that
    // first plays after that (its server away at the opening, or an opening
    // slower than the wait on a loaded machine) had its periods cut into
    // the asked size and a rest: passes of 512 and 429 frames at 44.1 kHz.
    {
        std::lock_guard<std::recursive_mutex> guard(pa().lock);
        AudioDeviceInfo info;
        if (paIndexOf(id, &info) >= 0 && info.hostApi == "ALSA" && pluginDevice(info.name) && info.defaultRate > 0)
            shared->frames = pluginPeriodFrames(info.defaultRate, shared->frames);
    }
    shared->inChannels = std::min(std::max(inputChannels, 0), kMaxChannels);
    shared->outChannels = std::min(std::max(outputChannels, 0), kMaxChannels);
    shared->rate.store(standInRate > 0 ? standInRate : 48000.0);
    shared->user.store(client);
    auto stream = std::make_unique<KeptStream>(shared);
    stream->begin(why);
    return stream;
}
