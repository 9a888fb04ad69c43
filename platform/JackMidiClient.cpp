// See JackMidiClient.h.
#include "JackMidiClient.h"

#include "JackClients.h"
#include "LibjackThread.h"
#include "MidiReadQueue.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

// What libjack's process thread reaches: the ports, the read queue and the
// ring of messages to send. The ring is a byte ring with one writer (the
// thread that sends) and one reader (the process callback): each message is
// its length (4 bytes) and its bytes, and the writer publishes it whole, so
// the callback never sees a part of one.
struct JackMidiParts : JackClientParts {
    static constexpr size_t kRingBytes = 1 << 16;  // a power of two

    JackMidiParts(tMidiPacketHandler handler, void* context, pthread_mutex_t* dispatchLock)
        : queue(handler, context, dispatchLock), ring(kRingBytes) {}
    ~JackMidiParts() override { queue.stop(); }

    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    MidiReadQueue queue;
    std::atomic<uint32_t> cycles{0};  // process callbacks so far

    std::vector<uint8_t> ring;
    std::atomic<size_t> written{0}, read{0};  // bytes, growing (positions modulo kRingBytes)
    std::atomic<size_t> droppedSends{0};

    // The writer's thread: false when the message does not fit now.
    bool put(const uint8_t* bytes, uint32_t length) {
        const size_t at = written.load(std::memory_order_relaxed);
        if (kRingBytes - (at - read.load(std::memory_order_acquire)) < sizeof length + length) return false;
        copyIn(at, reinterpret_cast<const uint8_t*>(&length), sizeof length);
        copyIn(at + sizeof length, bytes, length);
        written.store(at + sizeof length + length, std::memory_order_release);
        return true;
    }
    void copyIn(size_t at, const uint8_t* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) ring[(at + i) & (kRingBytes - 1)] = bytes[i];
    }
    VX_ON_LIBJACK_THREAD void copyOut(size_t at, uint8_t* bytes, size_t length) const {
        for (size_t i = 0; i < length; ++i) bytes[i] = ring[(at + i) & (kRingBytes - 1)];
    }
    bool empty() const { return read.load(std::memory_order_acquire) == written.load(std::memory_order_acquire); }

    // libjack's process thread. No lock, no allocation, no library but
    // libjack's; the loops copy byte by byte rather than call the C library.
    VX_ON_LIBJACK_THREAD static int process(jack_nframes_t frames, void* arg) {
        auto* p = static_cast<JackMidiParts*>(arg);
        void* inBuffer = jack_port_get_buffer(p->in, frames);
        const uint32_t events = jack_midi_get_event_count(inBuffer);
        for (uint32_t i = 0; i < events; ++i) {
            jack_midi_event_t event;
            // (A system-exclusive message in several events goes on in
            // pieces, as it came.)
            if (jack_midi_event_get(&event, inBuffer, i) == 0 && event.size > 0)
                p->queue.push(event.buffer, event.size);
        }
        void* outBuffer = jack_port_get_buffer(p->out, frames);
        jack_midi_clear_buffer(outBuffer);
        size_t at = p->read.load(std::memory_order_relaxed);
        const size_t end = p->written.load(std::memory_order_acquire);
        while (at != end) {
            uint32_t length = 0;
            p->copyOut(at, reinterpret_cast<uint8_t*>(&length), sizeof length);
            jack_midi_data_t* data = jack_midi_event_reserve(outBuffer, 0, length);
            if (!data) break;  // the period's buffer is full: the rest goes in the next
            p->copyOut(at + sizeof length, data, length);
            at += sizeof length + length;
        }
        p->read.store(at, std::memory_order_release);
        p->cycles.fetch_add(1, std::memory_order_release);
        return 0;
    }
};

namespace {

constexpr double kSettleSeconds = 1.0;
constexpr double kDrainSeconds = 0.2;

bool waitUntil(double seconds, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

JackMidiClient::JackMidiClient(const std::string& clientName, tMidiPacketHandler handler, void* context,
                               pthread_mutex_t* dispatchLock)
    : clientName_(clientName), parts_(new JackMidiParts(handler, context, dispatchLock)) {}

JackMidiClient::~JackMidiClient() { close(); }

bool JackMidiClient::start() { return parts_->queue.start(); }

size_t JackMidiClient::droppedSends() const { return parts_ ? parts_->droppedSends.load() : 0; }

bool JackMidiClient::ensureClient() {
    if (closed_) return false;
    std::lock_guard<std::recursive_mutex> guard(jackCalls());
    if (client_) return !jackClientGone(mark_);
    jack_status_t status = jack_status_t(0);
    client_ = openJackClient(clientName_.c_str(), JackNullOption, &status, &mark_);
    if (!client_) return false;
    parts_->in = jack_port_register(client_, "Input port", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    parts_->out = jack_port_register(client_, "Output port", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // (The client's record, taken by our jack_on_info_shutdown, counts its
    // server's end; jackClientGone reads it.)
    if (!parts_->in || !parts_->out || jack_set_process_callback(client_, &JackMidiParts::process, parts_) != 0 ||
        jack_activate(client_) != 0) {
        // Not activated, or its server ended meanwhile: not used again.
        closed_ = true;
        return false;
    }
    return !jackClientGone(mark_);
}

bool JackMidiClient::link(const std::string& port, bool toOurInput) {
    const char* ours = jack_port_name(toOurInput ? parts_->in : parts_->out);
    const int result = toOurInput ? jack_connect(client_, port.c_str(), ours) : jack_connect(client_, ours, port.c_str());
    return result == 0 || result == EEXIST;
}

void JackMidiClient::settle() {
    // A new connection carries events from the server's next graph on,
    // which it takes at the start of a cycle after the connection is made:
    // messages sent at once (a controller's lights right after connecting)
    // were lost. Three periods of ours after it are past that. A server
    // that does not run its cycles (stopped) is not waited for longer.
    const uint32_t from = parts_->cycles.load(std::memory_order_acquire);
    waitUntil(kSettleSeconds, [&] { return parts_->cycles.load(std::memory_order_acquire) - from >= 3; });
}

int JackMidiClient::connectSources(const std::string& name) {
    if (!ensureClient()) return 0;
    const std::string wanted = midiDisplayName(name);
    int connected = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (jackClientGone(mark_)) return 0;
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        for (const char** p = ports; p && *p; ++p) {
            const std::string shown = midiDisplayName(*p);
            if (shown == wanted && !isOwnMidiPort(shown) && link(*p, true)) ++connected;
        }
        if (ports) jack_free(ports);
    }
    if (connected > 0) settle();
    return connected;
}

bool JackMidiClient::setDestination(const std::string& name) {
    if (!ensureClient()) return false;
    const std::string wanted = midiDisplayName(name);
    bool linked = false;
    {
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (jackClientGone(mark_)) return false;
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        for (const char** p = ports; p && *p && !linked; ++p) {
            const std::string shown = midiDisplayName(*p);
            if (shown == wanted && !isOwnMidiPort(shown)) linked = link(*p, false);
        }
        if (ports) jack_free(ports);
    }
    if (!linked) return false;
    destination_ = true;
    settle();
    return true;
}

bool JackMidiClient::send(const uint8_t* bytes, size_t length) {
    if (!destination_ || closed_ || length == 0) return false;
    if (length > MidiReadQueue::maxMessageBytes || !parts_->put(bytes, uint32_t(length))) {
        parts_->droppedSends.fetch_add(1);
        return false;
    }
    return true;
}

void JackMidiClient::close() {
    closed_ = true;
    if (!parts_) return;
    if (client_) {
        // What was sent last goes out first (a controller's lights switched
        // off at the quit): a running server takes it within a period or two.
        if (!jackClientGone(mark_)) waitUntil(kDrainSeconds, [&] { return parts_->empty(); });
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (!jackClientGone(mark_)) jack_deactivate(client_);
        // The handler is called no more; a callback libjack still makes
        // finds the queue stopped.
        parts_->queue.stop();
        releaseJackClient(client_, mark_, parts_);
        client_ = nullptr;
    } else {
        delete parts_;
    }
    parts_ = nullptr;
}
