// The JACK backend of the sound layer, on libjack itself. PortAudio's JACK
// host API cannot be used for it: once the server dies, closing its stream
// (and Pa_Terminate, which closes every open stream) waits forever for a
// callback that never comes, so a device could never be reopened on a new
// server. Here a dead server only ends the callbacks. The layer keeps the
// program's streams (openKeptAudioStream): a stream whose server ended or
// stopped answering is closed on a thread of its own, never on the thread
// that draws the window, and a new one is opened once the server is back.
//
// Each JACK client name that owns physical ports ("system") is one device;
// its channels are its physical ports in JACK's order. A stream is a JACK
// client of its own with one port per channel, connected to those ports. The
// buffer size is the server's period (reported as both limits); a rate change
// of the server is reported through `rateChanged` on JACK's thread.
//
// Listing (devices here, MIDI ports through jackPortNames) never opens a
// client on a server the program plays through: every new client changes
// the server's graph and takes part in its cycles, which may cost a period.
// While a stream is open its own client answers; only without one is a
// short listing client opened, never activated, and closed again.
#include "AudioLayer.h"
#include "JackPorts.h"

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kHostApi = "JACK Audio Connection Kit";

struct PortList {
    std::vector<std::string> names;
    explicit PortList(jack_client_t* client, unsigned long flags) {
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
        for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
        if (ports) jack_free(ports);
    }
    // The ports of one device (client name before the colon).
    std::vector<std::string> of(const std::string& device) const {
        std::vector<std::string> list;
        for (const std::string& n : names)
            if (n.compare(0, device.size() + 1, device + ":") == 0) list.push_back(n);
        return list;
    }
};

std::string deviceOf(const std::string& port) { return port.substr(0, port.find(':')); }

// JACK prints lines of its own whenever no server runs.
void quietJack(const char*) {}

// libjack (jackd2) deletes every client of a server that ended as soon as
// the process opens its next client; such a client must never be used or
// closed again. `serverEndings` counts the ends our clients were told of: a
// stream opened before the last one holds a client of a server gone. Our
// calls into libjack outside the callbacks (opening, ports, links, closing,
// listing) take `jackCalls`, so that a client is never used while another
// thread's opening deletes it.
std::atomic<unsigned> serverEndings{0};
std::recursive_mutex& jackCalls() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // never destroyed: streams may close at exit
    return *lock;
}

jack_client_t* openClient(const char* name) {
    std::lock_guard<std::recursive_mutex> guard(jackCalls());
    static bool quiet = [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        return true;
    }();
    (void)quiet;
    // A busy server may fail a request (JackServerError) and take the next
    // one; a server that does not run fails at once (JackServerFailed).
    for (int attempt = 0;; ++attempt) {
        jack_status_t status = jack_status_t(0);
        jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
        if (client || !(status & JackServerError) || attempt == 4) return client;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class JackStream;

// The program's open streams, whose clients serve the listings.
struct OpenClients {
    std::mutex lock;
    std::vector<JackStream*> streams;
};
OpenClients& openClients() {
    static OpenClients* clients = new OpenClients;  // never destroyed: streams may close at exit
    return *clients;
}

class JackStream : public AudioStream {
public:
    JackStream(jack_client_t* client, int inputs, int outputs, AudioStreamClient* user)
        : client_(client), inputs_(inputs), outputs_(outputs), user_(user), endings_(serverEndings.load()) {
        rate_ = double(jack_get_sample_rate(client));
        frames_ = int(jack_get_buffer_size(client));
        inPointers_.assign(size_t(inputs), nullptr);
        outPointers_.assign(size_t(outputs), nullptr);
    }
    ~JackStream() override {
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        {
            std::lock_guard<std::mutex> listed(openClients().lock);
            auto& list = openClients().streams;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        // A client of a server that ended is libjack's to delete.
        if (stale()) return;
        stop();
        jack_client_close(client_);
    }

    bool setUp(const std::string& device, std::string* error) {
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        for (int c = 0; c < inputs_; ++c)
            inPorts_.push_back(jack_port_register(client_, ("in_" + std::to_string(c + 1)).c_str(),
                                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        for (int c = 0; c < outputs_; ++c)
            outPorts_.push_back(jack_port_register(client_, ("out_" + std::to_string(c + 1)).c_str(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        if (std::count(inPorts_.begin(), inPorts_.end(), nullptr) + std::count(outPorts_.begin(), outPorts_.end(), nullptr)) {
            *error = "Could not register the JACK ports";
            return false;
        }
        device_ = device;
        jack_set_process_callback(client_, &JackStream::processEntry, this);
        jack_set_sample_rate_callback(client_, &JackStream::rateEntry, this);
        jack_on_shutdown(client_, &JackStream::shutdownEntry, this);
        std::lock_guard<std::mutex> listed(openClients().lock);
        openClients().streams.push_back(this);
        return true;
    }
    // The client, for listings, while its server lives.
    jack_client_t* liveClient() const { return stale() ? nullptr : client_; }
    // The server of this client ended (told to it or to another of ours).
    bool stale() const { return dead_.load() || serverEndings.load() != endings_; }

    bool start() override {
        if (active_) return true;
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (stale() || jack_activate(client_) != 0) return false;
        active_ = true;
        // Our ports to the device's physical ports, channel by channel, or
        // to what an earlier stream of the device was linked to.
        std::vector<std::string> playback = PortList(client_, JackPortIsPhysical | JackPortIsInput).of(device_);
        std::vector<std::string> capture = PortList(client_, JackPortIsPhysical | JackPortIsOutput).of(device_);
        auto kept = [&](size_t channel) { return channel < links_.size() && !links_[channel].empty(); };
        for (int c = 0; c < outputs_; ++c) {
            const char* ours = jack_port_name(outPorts_[size_t(c)]);
            if (kept(size_t(c)))
                for (const std::string& port : links_[size_t(c)]) jack_connect(client_, ours, port.c_str());
            else if (c < int(playback.size()))
                jack_connect(client_, ours, playback[size_t(c)].c_str());
        }
        for (int c = 0; c < inputs_; ++c) {
            const char* ours = jack_port_name(inPorts_[size_t(c)]);
            if (kept(size_t(outputs_ + c)))
                for (const std::string& port : links_[size_t(outputs_ + c)]) jack_connect(client_, port.c_str(), ours);
            else if (c < int(capture.size()))
                jack_connect(client_, capture[size_t(c)].c_str(), ours);
        }
        return true;
    }
    // A stopped server (SIGSTOP) keeps its clients: they are called again
    // once it goes on.
    bool waitsWhenSilent() const override { return true; }
    std::vector<std::vector<std::string>> links() const override {
        std::vector<std::vector<std::string>> all;
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (stale()) return all;
        for (const std::vector<jack_port_t*>* ports : {&outPorts_, &inPorts_})
            for (jack_port_t* port : *ports) {
                std::vector<std::string> names;
                const char** linked = jack_port_get_connections(port);
                for (const char** p = linked; p && *p; ++p) names.emplace_back(*p);
                if (linked) jack_free(linked);
                all.push_back(std::move(names));
            }
        return all;
    }
    void setLinks(const std::vector<std::vector<std::string>>& links) override { links_ = links; }
    void stop() override {
        if (!active_) return;
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (!stale()) jack_deactivate(client_);
        active_ = false;
    }
    double rate() const override { return rate_.load(); }
    int framesPerBuffer() const override { return frames_; }
    int inputChannels() const override { return inputs_; }
    int outputChannels() const override { return outputs_; }
    bool failed() const override { return stale(); }

private:
    static int processEntry(jack_nframes_t frames, void* arg) {
        // JACK cancels its (asynchronously cancellable) thread when it closes
        // a client of a dead server; a cancel inside the callback would leave
        // the device lock held for ever. It waits until the callback is done.
        int cancelState;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        auto* self = static_cast<JackStream*>(arg);
        for (int c = 0; c < self->inputs_; ++c)
            self->inPointers_[size_t(c)] = static_cast<float*>(jack_port_get_buffer(self->inPorts_[size_t(c)], frames));
        for (int c = 0; c < self->outputs_; ++c)
            self->outPointers_[size_t(c)] = static_cast<float*>(jack_port_get_buffer(self->outPorts_[size_t(c)], frames));
        self->user_->process(self->inPointers_.data(), self->inputs_, self->outPointers_.data(), self->outputs_,
                             int(frames));
        pthread_setcancelstate(cancelState, nullptr);
        return 0;
    }
    static int rateEntry(jack_nframes_t rate, void* arg) {
        int cancelState;  // as in processEntry: the devices lock is taken in here
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        auto* self = static_cast<JackStream*>(arg);
        if (double(rate) != self->rate_.exchange(double(rate))) self->user_->rateChanged(double(rate));
        pthread_setcancelstate(cancelState, nullptr);
        return 0;
    }
    static void shutdownEntry(void* arg) {
        auto* self = static_cast<JackStream*>(arg);
        if (!self->dead_.exchange(true)) serverEndings.fetch_add(1);
    }

    jack_client_t* client_;
    int inputs_, outputs_;
    AudioStreamClient* user_;
    std::string device_;
    std::atomic<double> rate_{0};
    int frames_ = 0;
    std::vector<jack_port_t*> inPorts_, outPorts_;
    std::vector<std::vector<std::string>> links_;  // to link at start (outputs, then inputs)
    std::vector<const float*> inPointers_;
    std::vector<float*> outPointers_;
    bool active_ = false;
    std::atomic<bool> dead_{false};
    const unsigned endings_;  // serverEndings when the client was opened
};

// Runs `use` with a client of the server: an open stream's own, else a
// listing client opened for this call (never activated). False when no
// server runs.
bool withListingClient(const std::function<void(jack_client_t*)>& use) {
    std::lock_guard<std::recursive_mutex> guard(jackCalls());
    {
        std::lock_guard<std::mutex> guard(openClients().lock);
        for (JackStream* stream : openClients().streams)
            if (jack_client_t* client = stream->liveClient()) {
                use(client);
                return true;
            }
    }
    jack_client_t* client = openClient("vellmix-list");
    if (!client) return false;
    const unsigned endings = serverEndings.load();
    jack_on_shutdown(client, [](void*) { serverEndings.fetch_add(1); }, nullptr);
    use(client);
    // Closing a client whose server has just ended can wait for ever in
    // libjack; such a client is libjack's to delete.
    if (serverEndings.load() == endings) jack_client_close(client);
    return true;
}

class JackBackend : public AudioBackend {
public:
    std::vector<AudioDeviceInfo> devices() override {
        std::vector<AudioDeviceInfo> list;
        withListingClient([&](jack_client_t* client) { list = devicesOf(client); });
        return list;
    }
    static std::vector<AudioDeviceInfo> devicesOf(jack_client_t* client) {
        std::vector<AudioDeviceInfo> list;
        PortList playback(client, JackPortIsPhysical | JackPortIsInput);
        PortList capture(client, JackPortIsPhysical | JackPortIsOutput);
        std::vector<std::string> names;
        for (const PortList* ports : {&playback, &capture})
            for (const std::string& port : ports->names)
                if (std::find(names.begin(), names.end(), deviceOf(port)) == names.end())
                    names.push_back(deviceOf(port));
        for (const std::string& name : names) {
            AudioDeviceInfo info;
            info.id = audioDeviceIdFor(kHostApi, name);
            info.hostApi = kHostApi;
            info.name = name;
            info.outputChannels = int(playback.of(name).size());
            info.inputChannels = int(capture.of(name).size());
            info.defaultRate = double(jack_get_sample_rate(client));
            info.periodFrames = info.minFrames = info.maxFrames = int(jack_get_buffer_size(client));
            list.push_back(info);
        }
        return list;
    }
    AudioDeviceId defaultDevice(bool input) override {
        for (const AudioDeviceInfo& d : devices())
            if ((input ? d.inputChannels : d.outputChannels) > 0) return d.id;
        return 0;
    }
    std::unique_ptr<AudioStream> open(const AudioDeviceInfo& info, int inputChannels, int outputChannels, int,
                                      AudioStreamClient* client, std::string* error) override {
        jack_client_t* jack = openClient("Vellmix");
        if (!jack) {
            *error = "No JACK server runs";
            return nullptr;
        }
        auto stream = std::make_unique<JackStream>(jack, inputChannels, outputChannels, client);
        if (!stream->setUp(info.name, error)) return nullptr;
        return stream;
    }
};

}  // namespace

const char* jackAudioBackendName() { return kHostApi; }

bool jackPortNames(const char* type, unsigned long flags, std::vector<std::string>* names) {
    names->clear();
    return withListingClient([&](jack_client_t* client) {
        const char** ports = jack_get_ports(client, nullptr, type, flags);
        for (const char** p = ports; p && *p; ++p) names->emplace_back(*p);
        if (ports) jack_free(ports);
    });
}

AudioBackend& jackAudioBackend() {
    static JackBackend b;
    return b;
}
