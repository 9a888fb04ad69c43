// Nothing of ours allocates or locks on libjack's threads. An interposed
// allocator and mutex count every call made on a watched thread; every
// callback registered with libjack (process and rate) is watched while it
// runs. The MIDI read queue fed from JACK's process thread: a JACK client of
// a private `jackd -d dummy` pushes notes and long system-exclusive blocks
// from its process callback; every message must reach the handler whole and
// in order. And the program's JACK clients at work: a sound stream whose
// pass allocates and locks (on a thread of ours, not libjack's) and a JACK
// MIDI client receiving from and sending to other clients.
//
// Under ThreadSanitizer the allocator does not call the hooks the detector
// counts allocations with: there only mutex calls are counted.
#include "AudioLayer.h"
#include "JackServer.h"
#include "MidiReadQueue.h"
#include "PlatformIndependent.h"
#include "RtMidiSystem.h"
#include "WaitFor.h"

#include <jack/midiport.h>

#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsCounted = false;
#else
constexpr bool kAllocationsCounted = true;
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator calls these hooks on every malloc and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));
#define VX_SANITIZER_HOOKS 1
#endif

namespace {

// Set on the thread being watched; counted calls happen there.
thread_local bool tWatched = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};

}  // namespace

// ---- the detector: allocator and mutex calls on a watched thread ----
#ifdef VX_SANITIZER_HOOKS
namespace {
void onMalloc(const volatile void*, size_t) {
    if (tWatched) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
void onFree(const volatile void*) {
    if (tWatched) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
const bool gHooked = (__sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree), true);
}  // namespace
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t n) {
    if (tWatched) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    if (tWatched) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    if (tWatched) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    if (tWatched && p) gAllocations.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
#endif

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (tWatched) gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    if (tWatched) gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(m);
}

// Every callback registered with libjack runs watched.
namespace {
struct WatchedCallback {
    JackProcessCallback callback = nullptr;
    void* arg = nullptr;
};
WatchedCallback gCallbacks[256];
std::atomic<int> gCallbackCount{0};

int watched(jack_nframes_t frames, void* arg) {
    auto* w = static_cast<WatchedCallback*>(arg);
    const bool was = tWatched;
    tWatched = true;
    const int result = w->callback(frames, w->arg);
    tWatched = was;
    return result;
}

WatchedCallback* watch(JackProcessCallback callback, void* arg) {
    WatchedCallback* w = &gCallbacks[gCallbackCount.fetch_add(1) % 256];
    w->callback = callback;
    w->arg = arg;
    return w;
}
}  // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg) {
    using Fn = int (*)(jack_client_t*, JackProcessCallback, void*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
    return real(client, &watched, watch(callback, arg));
}
extern "C" int jack_set_sample_rate_callback(jack_client_t* client, JackSampleRateCallback callback, void* arg) {
    using Fn = int (*)(jack_client_t*, JackSampleRateCallback, void*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "jack_set_sample_rate_callback"));
    return real(client, &watched, watch(callback, arg));
}

namespace {

// Message k: a note (90 nn vv) carrying k in its data bytes, and every 16th
// cycle a system-exclusive block of 300 bytes (several slots) carrying k.
std::vector<uint8_t> message(int k) {
    if (k % 16 != 15) return {0x90, uint8_t(k & 0x7f), uint8_t((k >> 7) & 0x7f)};
    std::vector<uint8_t> sysex(300);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = uint8_t((k + i) & 0x7f);
    return sysex;
}

// Producer p's message k: as message(k), with p in the first data byte and
// k whole in the bytes after it.
std::vector<uint8_t> producerMessage(int p, int k) {
    std::vector<uint8_t> m = message(k);
    m[1] = uint8_t(p);
    if (m.size() == 3) m = {0x90, uint8_t(p), uint8_t(k & 0x7f), uint8_t((k >> 7) & 0x7f)};
    return m;
}

struct tReceived {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> messages;
};

void receive(const uint8_t* bytes, size_t length, void* context) {
    auto* r = static_cast<tReceived*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    r->messages.emplace_back(bytes, bytes + length);
}

struct tSender {
    MidiReadQueue* queue = nullptr;
    std::vector<std::vector<uint8_t>> planned;  // made before the client runs
    std::atomic<int> sent{0};
};

// JACK's process thread: three messages per cycle straight into the queue.
int process(jack_nframes_t, void* arg) {
    auto* s = static_cast<tSender*>(arg);
    tWatched = true;
    for (int i = 0; i < 3; ++i) {
        const int k = s->sent.load(std::memory_order_relaxed);
        if (k >= int(s->planned.size())) break;
        s->queue->push(s->planned[size_t(k)].data(), s->planned[size_t(k)].size());
        s->sent.store(k + 1, std::memory_order_relaxed);
    }
    tWatched = false;
    return 0;
}

size_t count(tReceived& r) {
    std::lock_guard<std::mutex> guard(r.lock);
    return r.messages.size();
}

TEST(MidiQueueRealTime, TheDetectorSeesAnAllocationAndALock) {
    std::mutex m;
    tWatched = true;
    void* p = malloc(16);
    m.lock();
    m.unlock();
    free(p);
    tWatched = false;
    if (kAllocationsCounted) {
        EXPECT_GE(gAllocations.exchange(0), 2);
    }
    EXPECT_GE(gLocks.exchange(0), 1);
}

TEST(MidiQueueRealTime, PushOnTheProcessThreadNeitherAllocatesNorLocks) {
    vxtest::JackServer server(vxtest::jackServerName("midirt"), 48000, 128);
    ASSERT_TRUE(server.running());
    server.use();

    CRITICAL_SECTION controls;
    ASSERT_TRUE(InitializeCriticalSection(&controls));
    tReceived received;
    MidiReadQueue queue(&receive, &received, &controls);
    ASSERT_TRUE(queue.start());
    tSender sender;
    sender.queue = &queue;
    for (int k = 0; k < 1500; ++k) sender.planned.push_back(message(k));

    jack_status_t status;
    jack_client_t* client = jack_client_open("midi-rt-test", JackNoStartServer, &status);
    ASSERT_NE(client, nullptr);
    gAllocations = 0;
    gLocks = 0;
    ASSERT_EQ(jack_set_process_callback(client, &process, &sender), 0);
    ASSERT_EQ(jack_activate(client), 0);
    EXPECT_TRUE(waitFor([&] { return count(received) == sender.planned.size(); }, 60.0))
        << count(received) << " of " << sender.planned.size() << " arrived, " << queue.droppedPackets()
        << " dropped";
    jack_deactivate(client);
    jack_client_close(client);
    queue.stop();
    pthread_mutex_destroy(&controls);

    EXPECT_EQ(gAllocations.load(), 0) << "allocator calls on JACK's process thread";
    EXPECT_EQ(gLocks.load(), 0) << "mutex calls on JACK's process thread";
    EXPECT_EQ(queue.droppedPackets(), 0u);
    ASSERT_EQ(received.messages.size(), sender.planned.size());
    for (size_t k = 0; k < sender.planned.size(); ++k)
        ASSERT_EQ(received.messages[k], sender.planned[k]) << "message " << k;
}

// Several producers at once (one JACK client per source, or ALSA's thread
// beside JACK's): each one's messages arrive whole and in its own order; a
// message longer than the queue takes is dropped, never waited for.
TEST(MidiQueueRealTime, ProducersAtOnceKeepTheirOrderAndAnOversizeMessageIsDropped) {
    tReceived received;
    MidiReadQueue queue(&receive, &received, nullptr);
    ASSERT_TRUE(queue.start());
    std::vector<uint8_t> huge(MidiReadQueue::maxMessageBytes + 1, 0x10);
    huge.front() = 0xF0;
    queue.push(huge.data(), huge.size());
    EXPECT_EQ(queue.droppedPackets(), 1u);

    constexpr int kPerProducer = 3000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&, p] {
            for (int k = 0; k < kPerProducer; ++k) {
                const std::vector<uint8_t> m = producerMessage(p, k);
                queue.push(m.data(), m.size());
                if (k % 32 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (std::thread& t : producers) t.join();
    // A full ring drops rather than waits: what arrived plus what was dropped is all.
    ASSERT_TRUE(waitFor([&] { return count(received) + queue.droppedPackets() - 1 == 3u * kPerProducer; }, 60.0))
        << count(received);
    queue.stop();
    EXPECT_GT(count(received), 3u * kPerProducer / 2);
    int next[3] = {0, 0, 0};
    for (const std::vector<uint8_t>& m : received.messages) {
        ASSERT_GE(m.size(), 3u);
        const int p = m[1];
        ASSERT_LT(p, 3);
        // The next of this producer's messages, or a later one when some were dropped.
        bool found = false;
        for (; next[p] < kPerProducer && !found; ++next[p]) found = m == producerMessage(p, next[p]);
        ASSERT_TRUE(found) << "a message of producer " << p << " out of order or damaged";
    }
}

// A pass that allocates and locks, as any code may on a thread of ours.
struct BusyPass : AudioStreamClient {
    std::mutex lock;
    std::atomic<long> calls{0};
    void process(const float* const*, int, float* const* out, int outChannels, int frames) override {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<float> scratch(size_t(frames), 0.0f);
        for (int c = 0; c < outChannels; ++c) std::copy(scratch.begin(), scratch.end(), out[c]);
        calls.fetch_add(1);
    }
    void rateChanged(double) override {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<float> scratch(64);
    }
};

// Another program's MIDI ports: a source that sends a note every period and
// a sink that counts what it gets.
struct MidiPeer {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<long> sent{0}, got{0}, xruns{0};
    static int xrun(void* arg) {
        static_cast<MidiPeer*>(arg)->xruns.fetch_add(1);
        return 0;
    }
    static int process(jack_nframes_t frames, void* arg) {
        auto* p = static_cast<MidiPeer*>(arg);
        void* out = jack_port_get_buffer(p->out, frames);
        jack_midi_clear_buffer(out);
        const jack_midi_data_t note[3] = {0x90, 0x3c, 0x40};
        if (jack_midi_event_write(out, 0, note, 3) == 0) p->sent.fetch_add(1);
        p->got.fetch_add(jack_midi_get_event_count(jack_port_get_buffer(p->in, frames)));
        return 0;
    }
};

void countPacket(const uint8_t*, size_t, void* context) { static_cast<std::atomic<long>*>(context)->fetch_add(1); }

TEST(MidiQueueRealTime, NoCodeOfOursAllocatesOrLocksOnLibjacksThreads) {
    vxtest::JackServer server(vxtest::jackServerName("jackthreads"), 48000, 256);
    ASSERT_TRUE(server.running());
    server.use();
    MidiPeer peer;
    peer.client = jack_client_open("vxpeer", JackNoStartServer, nullptr);
    ASSERT_NE(peer.client, nullptr);
    peer.out = jack_port_register(peer.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    peer.in = jack_port_register(peer.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ASSERT_EQ(jack_set_process_callback(peer.client, &MidiPeer::process, &peer), 0);
    ASSERT_EQ(jack_set_xrun_callback(peer.client, &MidiPeer::xrun, &peer), 0);
    ASSERT_EQ(jack_activate(peer.client), 0);

    BusyPass pass;
    std::string error;
    std::unique_ptr<AudioStream> stream =
        openAudioStream(audioDeviceIdFor("JACK Audio Connection Kit", "system"), 2, 2, 0, &pass, &error);
    ASSERT_TRUE(stream) << error;
    ASSERT_TRUE(stream->start());
    RtMidiSystem midi(RtMidi::UNIX_JACK);
    std::atomic<long> received{0};
    std::unique_ptr<MidiClient> client(midi.createClient("Vellmix", &countPacket, &received, nullptr));
    ASSERT_TRUE(client);
    gAllocations = 0;
    gLocks = 0;
    ASSERT_EQ(client->connectSources("vxpeer:out"), 1);
    ASSERT_TRUE(client->setDestination("vxpeer:in"));
    const long passesBefore = pass.calls.load();
    const uint8_t note[3] = {0x80, 0x3c, 0x00};
    for (int i = 0; i < 200; ++i) {
        client->send(note, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Both ways carried messages. Not every one of the 200 need arrive once:
    // a server without real-time scheduling on a busy machine has xruns in
    // every run (12 to 49 in these 2.5 s, seen), and in one a client's port
    // buffer is read twice or not at all (193 to 204 of 200 arrived, seen).
    EXPECT_TRUE(waitFor([&] { return pass.calls.load() > passesBefore + 100 && received.load() > 100 && peer.got.load() > 100; },
                        30.0))
        << "passes " << pass.calls.load() - passesBefore << ", MIDI messages received " << received.load()
        << ", sent and got " << peer.got.load() << ", xruns " << peer.xruns.load();
    const long allocations = gAllocations.load(), locks = gLocks.load();
    client->close();
    stream.reset();
    jack_deactivate(peer.client);
    jack_client_close(peer.client);
    if (kAllocationsCounted) {
        EXPECT_EQ(allocations, 0) << "allocator calls on libjack's threads";
    }
    EXPECT_EQ(locks, 0) << "mutex calls on libjack's threads";
}

}  // namespace
