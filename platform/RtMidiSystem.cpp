// See RtMidiSystem.h. Each connected controller gets its own RtMidi objects:
// one input per connected source (all with the port name "Input port") and
// one output ("Output port"). RtMidi's receiving threads (ALSA's input thread,
// JACK's process thread) only copy messages into the client's read queue.
#include "RtMidiSystem.h"

#include "JackPorts.h"
#include "MidiReadQueue.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>

namespace {

constexpr unsigned int rtMidiQueueSize = 1024;

void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// libjack prints lines of its own whenever no server runs.
void quietJack(const char*) {}

constexpr double kJackRecheckSeconds = 5.0;

struct tJackCheck {
    std::mutex lock;
    bool known = false;       // looked at least once
    bool running = false;
    std::chrono::steady_clock::time_point checked;
    std::string notice;       // not taken yet
    bool told = false;
};
tJackCheck& jackCheck() {
    static tJackCheck check;
    return check;
}

// RtMidi's JACK objects cannot be closed safely once their server has
// ended: their close unregisters their port through libjack, which then
// crashes (seen when the program quits after the server died, whether a
// new server runs by then or not). A client of our own, opened on the
// server the objects are made on and never activated (so it takes no part
// in the server's cycles), is told by libjack when that server ends; the
// objects made before are then let go without any call into libjack (the
// server is gone, so no callback of theirs runs again). `endings` counts
// the servers seen ending; a MIDI client keeps the count its objects were
// made under.
struct tJackWatch {
    std::mutex lock;
    jack_client_t* client = nullptr;  // on the server the current objects use
    unsigned openedAt = 0;            // `endings` when it was opened
    int users = 0;                    // MIDI clients with objects on its server
    std::atomic<unsigned> endings{0};
};
tJackWatch& jackWatch() {
    static tJackWatch watch;
    return watch;
}

// libjack's notification thread, once the watched server has ended.
void jackServerEnded(jack_status_t, const char*, void*) { jackWatch().endings.fetch_add(1); }

// Before a MIDI client makes its first RtMidi objects on JACK: the count of
// endings they are made under, nullopt when no server can be watched (then
// none are made).
std::optional<unsigned> enterJackWatch() {
    tJackWatch& w = jackWatch();
    std::lock_guard<std::mutex> g(w.lock);
    const unsigned now = w.endings.load();
    if (w.client && w.openedAt != now) {
        // Its server ended: let go of it like the objects made on it.
        w.client = nullptr;
        w.users = 0;
    }
    if (!w.client) {
        jack_status_t status = jack_status_t(0);
        w.client = jack_client_open("Vellmix MIDI watch", JackNoStartServer, &status);
        if (!w.client)
            return std::nullopt;
        jack_on_info_shutdown(w.client, &jackServerEnded, nullptr);
        w.openedAt = now;
    }
    ++w.users;
    return now;
}

// True once the server of objects made under `ticket` has ended.
bool jackServerEndedSince(unsigned ticket) { return jackWatch().endings.load() != ticket; }

// After a MIDI client closed (or let go of) its objects made under `ticket`:
// the last one closes the watch while its server runs.
void leaveJackWatch(unsigned ticket) {
    tJackWatch& w = jackWatch();
    std::lock_guard<std::mutex> g(w.lock);
    if (!w.client || w.openedAt != ticket)
        return;  // that watch was let go already
    if (w.endings.load() != ticket) {
        w.client = nullptr;
        w.users = 0;
        return;
    }
    if (--w.users == 0) {
        jack_client_close(w.client);
        w.client = nullptr;
    }
}

struct tPort {
    unsigned int index;  // RtMidi's port number
    std::string name;    // display name
};

// The ports an RtMidi object sees, the program's own left out.
template <class Port>
std::vector<tPort> listPorts(Port* port) {
    std::vector<tPort> ports;
    if (!port)
        return ports;
    try {
        const unsigned int count = port->getPortCount();
        for (unsigned int i = 0; i < count; ++i) {
            std::string name = midiDisplayName(port->getPortName(i));
            if (!isOwnMidiPort(name))
                ports.push_back({i, std::move(name)});
        }
    } catch (const RtMidiError&) {
        ports.clear();
    }
    return ports;
}

// JACK's MIDI ports of the direction, listed as RtMidi lists them, without
// a client of their own on the server (see JackPorts.h).
std::vector<std::string> jackMidiPortNames(unsigned long flags) {
    std::vector<std::string> ports, names;
    jackPortNames(JACK_DEFAULT_MIDI_TYPE, flags, &ports);
    for (const std::string& port : ports) {
        std::string name = midiDisplayName(port);
        if (!isOwnMidiPort(name))
            names.push_back(std::move(name));
    }
    return names;
}

template <class Port>
std::vector<std::string> portNames(Port* port) {
    std::vector<std::string> names;
    for (tPort& p : listPorts(port))
        names.push_back(std::move(p.name));
    return names;
}

class RtMidiClient : public MidiClient {
public:
    RtMidiClient(RtMidi::Api api, const std::string& clientName, tMidiPacketHandler handler, void* context,
                 pthread_mutex_t* dispatchLock)
        : api_(api), clientName_(clientName), queue_(handler, context, dispatchLock) {}
    ~RtMidiClient() override { close(); }

    bool start() { return queue_.start(); }

    // One RtMidi input per source (an RtMidi input opens one port); each
    // takes the port name "Input port". The listing client closes after the
    // ports are open, which settles the connections (see settle).
    int connectSources(const std::string& name) override {
        if (closed_ || !RtMidiSystem::usable(api_) || !watchServer())
            return 0;
        const std::string wanted = midiDisplayName(name);
        int connected = 0;
        try {
            auto lister = makeInput();
            for (const tPort& port : listPorts(lister.get())) {
                if (port.name != wanted)
                    continue;
                auto input = makeInput();
                input->openPort(port.index, "Input port");
                if (input->isPortOpen()) {
                    inputs_.push_back(std::move(input));
                    ++connected;
                }
            }
            settle(std::move(lister));
        } catch (const RtMidiError&) {
        }
        return connected;
    }

    bool setDestination(const std::string& name) override {
        if (closed_ || !RtMidiSystem::usable(api_) || !watchServer())
            return false;
        const std::string wanted = midiDisplayName(name);
        try {
            auto lister = makeOutput();
            for (const tPort& port : listPorts(lister.get())) {
                if (port.name != wanted)
                    continue;
                auto output = makeOutput();
                output->openPort(port.index, "Output port");
                if (!output->isPortOpen())
                    return false;
                output_ = std::move(output);
                settle(std::move(lister));
                return true;
            }
        } catch (const RtMidiError&) {
        }
        return false;
    }

    bool send(const uint8_t* bytes, size_t length) override {
        if (!output_ || length == 0)
            return false;
        try {
            output_->sendMessage(bytes, length);
            return true;
        } catch (const RtMidiError&) {
            return false;
        }
    }

    void close() override {
        closed_ = true;
        if (jackTicket_ && jackServerEndedSince(*jackTicket_)) {
            // Their server ended (see tJackWatch): no callback of theirs
            // runs again, and closing them would crash in libjack, so they
            // are let go. Unhooking the callback is RtMidi's own data only.
            for (auto& input : inputs_) {
                input->cancelCallback();
                (void)input.release();
            }
            inputs_.clear();
            (void)output_.release();
        }
        // Deleting an input ends its receiving thread (or JACK client), so
        // nothing is pushed after this loop; then the reader stops.
        try {
            for (auto& input : inputs_) {
                input->cancelCallback();
                input->closePort();
            }
            inputs_.clear();
            if (output_)
                output_->closePort();
            output_.reset();
        } catch (const RtMidiError&) {
            inputs_.clear();
            output_.reset();
        }
        if (jackTicket_) {
            leaveJackWatch(*jackTicket_);
            jackTicket_.reset();
        }
        queue_.stop();
    }

private:
    // On JACK: the server the objects are made on is watched (see
    // tJackWatch); false when it cannot be, or when it ended since this
    // client's first objects were made (no objects of two servers mix).
    bool watchServer() {
        if (api_ != RtMidi::UNIX_JACK)
            return true;
        if (jackTicket_)
            return !jackServerEndedSince(*jackTicket_);
        jackTicket_ = enterJackWatch();
        return jackTicket_.has_value();
    }

    // JACK carries events over a new connection only from its next graph
    // change on, some cycles after the connection is made, so messages sent
    // at once (a controller's LEDs right after connecting) were lost.
    // Closing a client waits for a graph change; closing a client opened
    // before the connection was made therefore returns once the connection
    // carries events. The ALSA sequencer connects at once.
    template <class Port>
    static void settle(std::unique_ptr<Port> client) {
        client.reset();
    }

    std::unique_ptr<RtMidiOut> makeOutput() {
        auto output = std::make_unique<RtMidiOut>(api_, clientName_);
        output->setErrorCallback(&ignoreRtMidiError, nullptr);
        return output;
    }

    std::unique_ptr<RtMidiIn> makeInput() {
        auto input = std::make_unique<RtMidiIn>(api_, clientName_, rtMidiQueueSize);
        input->setErrorCallback(&ignoreRtMidiError, nullptr);
        input->ignoreTypes(false, false, false);  // SysEx, clock and active sensing reach the mapping too
        input->setCallback(&RtMidiClient::received, this);
        return input;
    }

    static void received(double, std::vector<unsigned char>* message, void* self) {
        if (message && !message->empty())
            static_cast<RtMidiClient*>(self)->queue_.push(message->data(), message->size());
    }

    RtMidi::Api api_;
    std::string clientName_;
    MidiReadQueue queue_;
    std::vector<std::unique_ptr<RtMidiIn>> inputs_;
    std::unique_ptr<RtMidiOut> output_;
    bool closed_ = false;
    std::optional<unsigned> jackTicket_;  // see tJackWatch
};

MidiSystem* g_testSystem = nullptr;
std::unique_ptr<RtMidiSystem> g_rtMidiSystem;

} // namespace

bool RtMidiSystem::alsaSequencerAvailable() {
    snd_lib_error_set_handler(&silentAlsaErrors);
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}

RtMidiSystem::RtMidiSystem(RtMidi::Api api) : api_(api) {
    if (api_ == RtMidi::UNSPECIFIED)
        api_ = alsaSequencerAvailable() ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

RtMidiSystem::~RtMidiSystem() = default;

bool RtMidiSystem::usable(RtMidi::Api api) {
    if (api != RtMidi::UNIX_JACK)
        return true;
    tJackCheck& c = jackCheck();
    std::lock_guard<std::mutex> g(c.lock);
    const auto now = std::chrono::steady_clock::now();
    if (c.running || (c.known && now - c.checked < std::chrono::duration<double>(kJackRecheckSeconds)))
        return c.running;
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_status_t status = jack_status_t(0);
    if (jack_client_t* probe = jack_client_open("Vellmix MIDI check", JackNoStartServer, &status)) {
        jack_client_close(probe);
        c.running = true;
    }
    c.known = true;
    c.checked = now;
    if (!c.running && !c.told) {
        c.told = true;
        c.notice = "JACK MIDI is not available: no JACK server runs (and the ALSA sequencer cannot be opened), "
                   "so MIDI controllers cannot be used";
    }
    return c.running;
}

std::string takeMidiNotice() {
    tJackCheck& c = jackCheck();
    std::lock_guard<std::mutex> g(c.lock);
    std::string notice;
    notice.swap(c.notice);
    return notice;
}

std::string RtMidiSystem::apiName() {
    switch (api_) {
    case RtMidi::LINUX_ALSA: return "ALSA sequencer";
    case RtMidi::UNIX_JACK: return "JACK";
    default: return RtMidi::getApiDisplayName(api_);
    }
}

std::vector<std::string> RtMidiSystem::sourceNames() {
    if (!usable(api_))
        return {};
    if (api_ == RtMidi::UNIX_JACK)
        return jackMidiPortNames(JackPortIsOutput);  // sources send
    if (!listIn_) {
        try {
            listIn_ = std::make_unique<RtMidiIn>(api_, "Vellmix listing", rtMidiQueueSize);
            listIn_->setErrorCallback(&ignoreRtMidiError, nullptr);
        } catch (const RtMidiError&) {
            return {};
        }
    }
    return portNames(listIn_.get());
}

std::vector<std::string> RtMidiSystem::destinationNames() {
    if (!usable(api_))
        return {};
    if (api_ == RtMidi::UNIX_JACK)
        return jackMidiPortNames(JackPortIsInput);
    if (!listOut_) {
        try {
            listOut_ = std::make_unique<RtMidiOut>(api_, "Vellmix listing");
            listOut_->setErrorCallback(&ignoreRtMidiError, nullptr);
        } catch (const RtMidiError&) {
            return {};
        }
    }
    return portNames(listOut_.get());
}

MidiClient* RtMidiSystem::createClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                                       pthread_mutex_t* dispatchLock) {
    auto client = std::make_unique<RtMidiClient>(api_, clientName, handler, context, dispatchLock);
    if (!client->start())
        return nullptr;
    return client.release();
}

MidiSystem* getMidiSystem() {
    if (g_testSystem)
        return g_testSystem;
    if (!g_rtMidiSystem)
        g_rtMidiSystem = std::make_unique<RtMidiSystem>();
    return g_rtMidiSystem.get();
}

void setMidiSystem(MidiSystem* system) {
    g_testSystem = system;
    if (!system)
        g_rtMidiSystem.reset();
}

bool isOwnMidiPort(const std::string& displayName) {
    static const std::string own = "Vellmix";
    if (displayName.compare(0, own.size(), own) != 0)
        return false;
    size_t pos = own.size();
    if (pos < displayName.size() && displayName[pos] == '-') {
        const size_t digits = ++pos;
        while (pos < displayName.size() && std::isdigit(static_cast<unsigned char>(displayName[pos])))
            ++pos;
        if (pos == digits)
            return false;
    }
    return pos < displayName.size() && displayName[pos] == ':';
}

std::string midiDisplayName(const std::string& backendName) {
    std::string name = backendName;
    // ALSA's "client:port" address at the end, after a blank.
    const size_t blank = name.rfind(' ');
    if (blank != std::string::npos) {
        const std::string tail = name.substr(blank + 1);
        const size_t colon = tail.find(':');
        bool address = colon != std::string::npos && colon > 0 && colon + 1 < tail.size();
        for (size_t i = 0; address && i < tail.size(); ++i)
            if (i != colon && !std::isdigit(static_cast<unsigned char>(tail[i])))
                address = false;
        if (address)
            name.resize(blank);
    }
    if (name.size() > 63) {
        size_t cut = 63;
        // Back off over continuation bytes to the start of the cut character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}
