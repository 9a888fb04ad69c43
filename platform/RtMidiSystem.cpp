// See RtMidiSystem.h. On the ALSA sequencer each connected controller gets
// its own RtMidi objects: one input per connected source (all with the port
// name "Input port") and one output ("Output port"); RtMidi's receiving
// thread only copies messages into the client's read queue. On JACK the
// program's own client serves (JackMidiClient.h): RtMidi's JACK callbacks
// allocate on libjack's process thread, which libjack may cancel at any
// instruction.
#include "RtMidiSystem.h"

#include "JackClients.h"
#include "JackMidiClient.h"
#include "JackPorts.h"
#include "MidiReadQueue.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>

namespace {

// Given to each RtMidiIn built here. Inputs that set a callback get their messages through it, so
// RtMidi does not keep those in this queue.
constexpr unsigned int rtMidiQueueSize = 1024;

void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// With an error callback set, RtMidi calls it instead of throwing, so a failed openPort returns
// normally and the callers must ask isPortOpen. Constructors run before it is set and can still
// throw, hence the try blocks around them.
void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// libjack prints lines of its own whenever no server runs.
void quietJack(const char*) {}

// How long a failed look for a JACK server stands before usable() tries again.
constexpr double kJackRecheckSeconds = 5.0;

// What usable() last learned, shared by all RtMidiSystem objects; `lock` guards every field. Once
// `running` is true it stays true and no further probe is made. `told` stays set after the notice
// is taken, so the notice is made once per process.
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

// `index` counts the program's own ports too, so it can differ from the entry's place in the list.
// It holds only while the system's ports stay as they were when listed.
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
        // An error midway drops the whole list, so callers never see part of one.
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

// One controller connection: RtMidi calls received() for each message, which pushes it to queue_,
// and the queue serves the handler given at construction. start() must succeed before the client
// is used, and close() is final.
class RtMidiClient : public MidiClient {
public:
    RtMidiClient(RtMidi::Api api, const std::string& clientName, tMidiPacketHandler handler, void* context,
                 pthread_mutex_t* dispatchLock)
        : api_(api), clientName_(clientName), queue_(handler, context, dispatchLock) {}
    ~RtMidiClient() override { close(); }

    bool start() { return queue_.start(); }

    // One RtMidi input per source (an RtMidi input opens one port); each
    // takes the port name "Input port".
    int connectSources(const std::string& name) override {
        if (closed_)
            return 0;
        // Both sides go through midiDisplayName, so a name with or without ALSA's address matches:
        // "Pad:Pad MIDI 1 20:0" and "Pad:Pad MIDI 1" are the same source.
        const std::string wanted = midiDisplayName(name);
        int connected = 0;
        try {
            auto lister = makeInput();
            // There is no stop at the first match: two controllers of the same model can share a
            // display name, and both get connected. If RtMidi throws partway, the inputs opened
            // before stay and are counted.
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
        } catch (const RtMidiError&) {
        }
        return connected;
    }

    // The new output is opened before output_ is touched, so when no port matches or the opening
    // fails, the earlier destination stays in use.
    bool setDestination(const std::string& name) override {
        if (closed_)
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

    // Also run by the destructor. After an explicit close the inputs and output are already gone,
    // so the second run only reaches queue_.stop(). closed_ makes later connectSources and
    // setDestination calls refuse.
    void close() override {
        closed_ = true;
        // Deleting an input ends its receiving thread, so nothing is pushed
        // after this loop; then the reader stops.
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
            // Closing threw: the objects are destroyed all the same, so that no input is left to
            // push once the queue stops.
            inputs_.clear();
            output_.reset();
        }
        queue_.stop();
    }

private:
    std::unique_ptr<RtMidiOut> makeOutput() {
        auto output = std::make_unique<RtMidiOut>(api_, clientName_);
        output->setErrorCallback(&ignoreRtMidiError, nullptr);
        return output;
    }

    // Everything is set before the caller opens a port, so the first message already finds its
    // callback and filter. The callback holds a bare `this`: the client must stay at its address
    // until its inputs are gone.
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
    // Declared before inputs_, so it is destroyed after them and outlives whatever pushes into it.
    MidiReadQueue queue_;
    std::vector<std::unique_ptr<RtMidiIn>> inputs_;
    std::unique_ptr<RtMidiOut> output_;
    bool closed_ = false;
};

// Not owned; while set, it takes precedence over the RtMidi system.
MidiSystem* g_testSystem = nullptr;
std::unique_ptr<RtMidiSystem> g_rtMidiSystem;

} // namespace

// Opens the sequencer only to see whether it can, then closes it. The silent error handler applies
// to the whole process and stays installed afterwards.
bool RtMidiSystem::alsaSequencerAvailable() {
    snd_lib_error_set_handler(&silentAlsaErrors);
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}

// A given API is kept as it is. UNSPECIFIED takes ALSA when its sequencer opens, otherwise JACK
// without looking for a server here; usable() does that at each listing or client creation.
RtMidiSystem::RtMidiSystem(RtMidi::Api api) : api_(api) {
    if (api_ == RtMidi::UNSPECIFIED)
        api_ = alsaSequencerAvailable() ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

RtMidiSystem::~RtMidiSystem() = default;

// Only JACK needs a check. After a failed probe at second 0, a call at second 3 returns false
// without probing, and one at second 5 or later probes again. The lock is held during the probe,
// so concurrent callers wait for its result.
bool RtMidiSystem::usable(RtMidi::Api api) {
    if (api != RtMidi::UNIX_JACK)
        return true;
    tJackCheck& c = jackCheck();
    std::lock_guard<std::mutex> g(c.lock);
    const auto now = std::chrono::steady_clock::now();
    if (c.running || (c.known && now - c.checked < std::chrono::duration<double>(kJackRecheckSeconds)))
        return c.running;
    // Set before the probe, since libjack would otherwise print its complaints when no server
    // answers.
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    JackClientMark mark;
    if (jack_client_t* probe = openJackClient("Vellmix MIDI check", JackNullOption, nullptr, &mark)) {
        releaseJackClient(probe, mark, nullptr);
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

// Hands the notice over once: the swap leaves the stored text empty, so the next call returns an
// empty string.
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
    // The listing object is kept for later calls and never opens a port. If its constructor
    // throws, listIn_ stays null and the next call tries again.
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
    // Destinations receive, so on the JACK side they are input ports.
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

// The caller owns the returned client. Null means no JACK server was found or the client could not
// start; in the latter case the unique_ptr has already deleted it.
MidiClient* RtMidiSystem::createClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                                       pthread_mutex_t* dispatchLock) {
    if (api_ == RtMidi::UNIX_JACK) {
        if (!usable(api_))
            return nullptr;
        auto client = std::make_unique<JackMidiClient>(clientName, handler, context, dispatchLock);
        if (!client->start())
            return nullptr;
        return client.release();
    }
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

// Null also destroys the RtMidi system, so pointers from earlier getMidiSystem calls become
// invalid and the next call builds a new one, choosing the API afresh. Setting a test system
// leaves an existing RtMidi system alive.
void setMidiSystem(MidiSystem* system) {
    g_testSystem = system;
    if (!system)
        g_rtMidiSystem.reset();
}

// True for the client name alone or with a dash and number, followed by a colon: "Vellmix:in" and
// "Vellmix-12:in" match, while "Vellmix-:in", "Vellmixer:in" and a bare "Vellmix" do not.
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
        // Needs digits on both sides of a single colon. "Keys:Keys MIDI 1 20:0" loses " 20:0", but
        // "Deck A:out" keeps its tail "A:out", as would a tail with a second colon.
        bool address = colon != std::string::npos && colon > 0 && colon + 1 < tail.size();
        for (size_t i = 0; address && i < tail.size(); ++i)
            if (i != colon && !std::isdigit(static_cast<unsigned char>(tail[i])))
                address = false;
        if (address)
            name.resize(blank);
    }
    // Limits the name to 63 bytes without splitting a UTF-8 character: if a two-byte character
    // fills bytes 62 and 63, byte 63 is a continuation, so the cut moves back to 62 and drops the
    // character whole.
    if (name.size() > 63) {
        size_t cut = 63;
        // Back off over continuation bytes to the start of the cut character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}
