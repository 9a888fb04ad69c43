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
#include "JackClients.h"
#include "JackPorts.h"
#include "JackThreadStart.h"
#include "LibjackThread.h"
#include "PeriodHandOver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// libjack (jackd2) deletes every client of the process once one of them
// saw its server end, inside the next jack_client_open of any thread: the
// deleted clients must never be used or closed again. It does so whether or
// not a client was told of the end: a client opened just before its server
// ended, before its shutdown callback was set, is never told. Two counts
// mark a client as gone: `serverEndings`, the ends our clients were told of
// (a stream opened before the last one holds a client of a server gone), and
// `clientCleanups`, the times libjack said it deleted the clients (its
// "clients are still allocated, cleanup" error line, which only that
// deleting prints). Our calls into libjack outside the callbacks (opening,
// ports, links, closing, listing) take `jackCalls`, and so does every
// jack_client_open of the process (RtMidi's too, see below), so that a
// client is never used while another thread's opening deletes it.
std::atomic<unsigned> serverEndings{0};
std::atomic<unsigned> clientCleanups{0};
// libjack writes to the server's socket from the thread that calls it and
// from the threads it makes (which take that thread's signal mask); a write
// to a server that has just ended raises SIGPIPE, which ends the process
// (seen: a test process that opened and closed clients while the server
// ended cleanly died of it, 2 runs in 11). libjack blocks it only on the
// thread that first set up its globals. Every thread that opens or closes a
// client, or calls into libjack at all (every such call takes jackCalls),
// blocks it for good: the write then fails with EPIPE, which libjack takes
// as the server's end.
void blockPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

std::recursive_mutex& jackCalls() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // never destroyed: streams may close at exit
    blockPipeSignal();
    return *lock;
}

namespace {


// libjack's error lines: JACK prints lines of its own whenever no server
// runs; they go nowhere, apart from the one that says the clients of an
// ended server were deleted. libjack calls this on any of its threads, the
// cancellable ones too: it reads the line with a loop of its own (no
// library call) and counts with an atomic.
VX_ON_LIBJACK_THREAD bool containsText(const char* line, const char* part) {
    for (; *line; ++line) {
        const char* a = line;
        const char* b = part;
        while (*b && *a == *b) ++a, ++b;
        if (!*b) return true;
    }
    return false;
}
VX_ON_LIBJACK_THREAD void jackErrorLine(const char* line) {
    if (line && containsText(line, "clients are still allocated")) clientCleanups.fetch_add(1);
}
VX_ON_LIBJACK_THREAD void quietJack(const char*) {}

jack_client_t* openClient(const char* name, jack_options_t options = JackNullOption,
                          jack_status_t* statusOut = nullptr) {
    std::lock_guard<std::recursive_mutex> guard(jackCalls());
    // A busy server may fail a request (JackServerError) and take the next
    // one; a server that does not run fails at once (JackServerFailed).
    for (int attempt = 0;; ++attempt) {
        jack_status_t status = jack_status_t(0);
        jack_client_t* client = jack_client_open(name, jack_options_t(JackNoStartServer | options), &status);
        if (statusOut) *statusOut = status;
        if (client || !(status & JackServerError) || attempt == 4) return client;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// What libjack's threads reach through a stream's callbacks: its ports, the
// hand-over to the stream's own thread, its rate and whether its server
// ended. Buffers and atomics only: the callbacks take no lock, allocate
// nothing and call no library but libjack, so a cancel at any point leaves
// nothing held (see PeriodHandOver.h).
struct JackCallbacks : JackClientParts {
    JackCallbacks(int in, int out, int maxFrames) : inputs(in), outputs(out), handOver(in, out, maxFrames) {
        inPorts.assign(size_t(in), nullptr);
        outPorts.assign(size_t(out), nullptr);
        inPointers.assign(size_t(in), nullptr);
        outPointers.assign(size_t(out), nullptr);
    }
    jack_client_t* client = nullptr;
    std::atomic<bool> dead{false};  // told that the server ended
    std::atomic<double> rate{0};
    const int inputs, outputs;
    std::vector<jack_port_t*> inPorts, outPorts;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    PeriodHandOver handOver;
};

// Parts of clients let go while libjack may still reach them, with the
// clientCleanups count when their client was opened.
std::vector<std::pair<JackClientParts*, unsigned>>& letGoParts() {
    static auto* parts = new std::vector<std::pair<JackClientParts*, unsigned>>;  // guarded by jackCalls
    return *parts;
}

// Caller holds jackCalls: frees the parts of clients libjack has deleted
// since they were let go (it deletes all of them when it deletes any).
void freeLetGo() {
    auto& parts = letGoParts();
    const unsigned now = clientCleanups.load();
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [&](const auto& part) {
                                   if (part.second == now) return false;
                                   delete part.first;
                                   return true;
                               }),
                parts.end());
}

// libjack's own jack_client_open (the one after ours).
using OpenFunction = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
OpenFunction realClientOpen() {
    static OpenFunction real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "jack_client_open"));
    return real;
}

// Which JACK library the process loaded: jackd's libjack, PipeWire's (which
// pw-jack puts first on the library path), or another. Looked up once:
// dladdr takes the loader's lock, which the threads loading FFmpeg's and
// Mesa's libraries at start hold for long, and each device list asks again.
enum class JackLibrary { kJackd, kPipeWire, kOther };
JackLibrary jackLibrary() {
    static const JackLibrary kind = [] {
        Dl_info library{};
        if (!realClientOpen() || !dladdr(reinterpret_cast<void*>(realClientOpen()), &library) || !library.dli_fname)
            return JackLibrary::kOther;
        if (strstr(library.dli_fname, "pipewire")) return JackLibrary::kPipeWire;
        return strstr(library.dli_fname, "libjack.so") ? JackLibrary::kJackd : JackLibrary::kOther;
    }();
    return kind;
}

// Whether the jackd server `server` (null: the default one) may be there
// to open a client of: jackd serves its clients on the socket
// /dev/shm/jack_<name>_<uid>_0. libjack's first opening in a process opens
// JACK's metadata database, which every JACK program of the user shares in
// /dev/shm/jack_db-<uid>, before it looks for the server. While another
// program makes that database (or after one was killed making it, or a
// jackd that ended removed its files under another's opening), libjack waits
// 18 s in the database library and goes on without it: a start of the
// program made six such openings (device and controller lists) with no
// server there at all and showed its window after two minutes. Without the
// server's socket an opening fails at once, as it would after the wait.
// Another JACK library (PipeWire's) and a server that takes every user's
// clients keep libjack's own way.
bool jackdServerMayRun(const char* server) {
    if (jackLibrary() != JackLibrary::kJackd || getenv("JACK_PROMISCUOUS_SERVER")) return true;
    if (!server || !*server) server = getenv("JACK_DEFAULT_SERVER");
    if (!server || !*server) server = "default";
    const std::string socket = "/dev/shm/jack_" + std::string(server) + "_" + std::to_string(getuid()) + "_0";
    struct stat st{};
    return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Every client the process opened through libjack, with what its server's
// end did to it. libjack closes the clients of an ended server (its
// "cleanup") inside the next jack_client_open of the process, and closing a
// client cancels its notification thread at whatever point it is (libjack's
// threads are asynchronously cancellable). That thread holds libjack's
// process-wide synchro lock while it takes in another client's coming or
// going (the server tells each client of each other client, jack_lsp's
// too). A clean server end tells the clients of one another's going before
// it closes their sockets, and each client learns of the end on its own
// thread, some late on a loaded machine: a cleanup while one of them was
// still taking in such news left the lock held by a cancelled thread, and
// every later opening of the process waited for it for ever (seen: the
// program never came back after a restart of its server; the opening
// thread in a read of the server's answer, the new client's notification
// thread waiting for the lock). So no client is opened while a client of
// an ended server has not been told of its end yet (its thread is then
// done with the server and ends); one that is never told (it ended before
// it was recorded, or its server lives) is waited for once, kSettleWait at
// most.
//
// The record's callback is the one libjack calls at the end; the client's
// own (jack_on_shutdown, jack_on_info_shutdown, taken here) are called from
// it. It runs on libjack's thread, which a cleanup may cancel at any point:
// it and the program's own shutdown callbacks only load and store atomics,
// so a cancel leaves at most a record not marked told, which the next
// opening waits for once (kSettleWait), never for good.
struct ClientRecord {
    jack_client_t* client = nullptr;
    unsigned openedAt = 0;  // serverEndings when it was opened
    std::atomic<bool> told{false};
    std::atomic<bool> calledBack{false};
    bool givenUp = false;  // waited for once in vain: not waited for again
    std::atomic<JackShutdownCallback> shutdown{nullptr};
    std::atomic<void*> shutdownArg{nullptr};
    std::atomic<JackInfoShutdownCallback> info{nullptr};
    std::atomic<void*> infoArg{nullptr};
};
constexpr double kSettleWait = 2.0;
constexpr int kMaxJackFrames = 8192;  // the largest period JACK servers give (buffers are made for it)
constexpr double kRefusedWait = 2.0;  // s a refused activation waits for its server's end to be told

struct ClientRecords {
    std::mutex lock;  // never taken on libjack's threads
    std::vector<ClientRecord*> list;
};
ClientRecords& clientRecords() {
    static ClientRecords* records = new ClientRecords;  // never destroyed: clients may close at exit
    return *records;
}

ClientRecord* recordOf(jack_client_t* client) {
    ClientRecords& r = clientRecords();
    std::lock_guard<std::mutex> guard(r.lock);
    for (ClientRecord* record : r.list)
        if (record->client == client) return record;
    return nullptr;
}

using SetInfoShutdown = void (*)(jack_client_t*, JackInfoShutdownCallback, void*);
SetInfoShutdown realOnInfoShutdown() {
    static SetInfoShutdown real = reinterpret_cast<SetInfoShutdown>(dlsym(RTLD_NEXT, "jack_on_info_shutdown"));
    return real;
}

using SetShutdown = void (*)(jack_client_t*, JackShutdownCallback, void*);
SetShutdown realOnShutdown() {
    static SetShutdown real = reinterpret_cast<SetShutdown>(dlsym(RTLD_NEXT, "jack_on_shutdown"));
    return real;
}

VX_ON_LIBJACK_THREAD void recordTold(jack_status_t code, const char* reason, void* arg) {
    auto* record = static_cast<ClientRecord*>(arg);
    VX_TSAN_ACQUIRE(record);  // (made by the opening thread: see watchClient)
    if (record->calledBack.exchange(true)) return;  // (PipeWire's library calls both callbacks)
    // One ending is counted once: a client of it told late (its record
    // opened before an ending counted since) counts none, or a client opened
    // after that ending would be taken for one of a server gone.
    unsigned openedAt = record->openedAt;
    serverEndings.compare_exchange_strong(openedAt, openedAt + 1);
    if (JackInfoShutdownCallback info = record->info.load()) info(code, reason, record->infoArg.load());
    else if (JackShutdownCallback shutdown = record->shutdown.load()) shutdown(record->shutdownArg.load());
    record->told.store(true);
}

VX_ON_LIBJACK_THREAD void recordEnded(void* arg) {
    recordTold(jack_status_t(JackFailure | JackServerError), "the server ended", arg);
}

// Caller holds jackCalls: `client` was just opened.
void watchClient(jack_client_t* client) {
    auto* record = new ClientRecord;
    record->client = client;
    record->openedAt = serverEndings.load();
    {
        ClientRecords& r = clientRecords();
        std::lock_guard<std::mutex> guard(r.lock);
        r.list.push_back(record);
    }
    // jackd's libjack calls the info callback when there is one, else the
    // plain one; PipeWire's calls the plain one (and the other when set).
    // The record reaches libjack's thread only through these calls, made
    // once it is complete; libjack stores the callback without anything
    // ThreadSanitizer sees, so the hand-over is told to it.
    VX_TSAN_RELEASE(record);
    if (SetInfoShutdown real = realOnInfoShutdown()) real(client, &recordTold, record);
    if (SetShutdown real = realOnShutdown()) real(client, &recordEnded, record);
}

// After jack_client_close returned: libjack's thread of the client has ended.
void forgetClient(jack_client_t* client) {
    ClientRecords& r = clientRecords();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.list.begin(); it != r.list.end(); ++it)
        if ((*it)->client == client) {
            delete *it;
            r.list.erase(it);
            return;
        }
}

// libjack's cleanup closed every client there was (and joined its threads).
void forgetDeletedClients() {
    ClientRecords& r = clientRecords();
    std::lock_guard<std::mutex> guard(r.lock);
    for (ClientRecord* record : r.list) delete record;
    r.list.clear();
}

// Caller holds jackCalls: waits until every client of an ended server has
// been told of its end (kSettleWait at most).
void settleEndedClients() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSettleWait);
    for (;;) {
        bool waiting = false;
        {
            ClientRecords& r = clientRecords();
            std::lock_guard<std::mutex> guard(r.lock);
            const unsigned endings = serverEndings.load();
            const bool late = std::chrono::steady_clock::now() >= until;
            for (ClientRecord* record : r.list)
                if (record->openedAt != endings && !record->told.load() && !record->givenUp) {
                    waiting = true;
                    record->givenUp = late;
                }
            if (late) return;
        }
        if (!waiting) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// libjack (jackd2 1.9.21) names a client's notification socket after the
// client's name and the user alone ("/dev/shm/jack_Vellmix_0_0"), not after
// its server: each opening binds that path anew (taking it from whoever had
// it), and its server then connects to the path. Two processes that open
// clients of one name at the same moment on two servers are cross-wired:
// one server's messages reach the other process, and the opening fails or
// waits for an answer that never comes (seen with several copies of the
// program on private servers: an opening blocked for good reading its
// server's answer, so the device never came back; two processes opening
// and closing a client of one name on two servers, 300 times each, failed
// 23 openings each where two names failed none, the servers logging
// "Could not read notification result"). A closing unlinks the path too.
// Openings and closings of clients of every process of the user are
// therefore taken one at a time, through a lock file beside libjack's
// sockets; a holder that waits in libjack for long keeps the others waiting
// kMachineLockWait at most, after which they go on without it.
constexpr double kMachineLockWait = 5.0;  // s

class MachineClientLock {
public:
    MachineClientLock() {
        static const int fd = [] {
            const std::string path = "/dev/shm/vellmix-jack-clients-" + std::to_string(getuid()) + ".lock";
            return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }();
        if (fd < 0) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kMachineLockWait);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        fd_ = fd;
    }
    ~MachineClientLock() {
        if (fd_ >= 0) flock(fd_, LOCK_UN);
    }
    MachineClientLock(const MachineClientLock&) = delete;
    MachineClientLock& operator=(const MachineClientLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

// Every JACK client of the process is opened here (libjack's own function,
// taken before it): the opening holds `jackCalls` and counts libjack's
// deleting of ended clients (see above). PortAudio's JACK host API is kept
// from opening a client of its own: JACK devices are ours. Its client
// cannot survive the server: once the server dies, PortAudio waits forever
// closing a stream, and asserts or crashes in Pa_Terminate, which reading
// the device list again needs. An opening that may not start a server
// fails at once when its jackd server is not there (see jackdServerMayRun).
extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...) {
    blockPipeSignal();
    installJackThreadStart();  // before libjack's first thread
    if (name && strcmp(name, "PortAudio") == 0) {
        if (status) *status = jack_status_t(JackFailure | JackServerFailed);
        return nullptr;
    }
    const OpenFunction real = realClientOpen();
    if (!real) return nullptr;
    const char* server = nullptr;
    if (options & JackServerName) {
        va_list args;
        va_start(args, status);
        server = va_arg(args, const char*);
        va_end(args);
    }
    const bool mayStart = !(options & JackNoStartServer) && !getenv("JACK_NO_START_SERVER");
    if (!mayStart && !jackdServerMayRun(server)) {
        if (status) *status = jack_status_t(JackFailure | JackServerFailed);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(jackCalls());
    jack_set_error_function(jackErrorLine);  // set again: another part may have set its own
    jack_set_info_function(quietJack);
    settleEndedClients();
    const unsigned cleanups = clientCleanups.load();
    jack_client_t* client;
    {
        const MachineClientLock oneAtATime;
        client = (options & JackServerName) ? real(name, options, status, server) : real(name, options, status);
    }
    if (clientCleanups.load() != cleanups) forgetDeletedClients();
    freeLetGo();
    if (client) watchClient(client);
    return client;
}

// libjack (jackd2) makes each of its threads cancellable at any instruction
// (asynchronous cancellation) and ends a client's threads with
// pthread_cancel when the client is closed or deleted. A thread cancelled
// while it holds one of libjack's locks (its notification thread taking in
// news of another client's coming or going, from jack_lsp or a patchbay)
// ends with the lock held, and every later opening or closing of a client
// in the process waited for it for good (seen: a closing blocked on a
// libjack mutex that no live thread held; the device never came back).
// libjack's mutexes are made robust: the next thread that locks one whose
// holder ended gets it (EOWNERDEAD, which libjack takes as a lock not
// taken and goes on; the mutex no longer excludes afterwards, while the
// program's own calls into libjack are taken one at a time by jackCalls).
// Deferred cancellation cannot be used instead: libjack's process thread
// waits on a futex, which no cancellation reaches.
// (A cancel inside strerror, which holds the C library's gettext locks, is
// kept out by JackStrerror.c.)
// The caller is told by libjack's code addresses, found once: dladdr at
// every call takes the loader's lock, which a thread loading libraries (the
// start loads FFmpeg's and Mesa's on threads of their own) holds for long.
// The C library's function is looked up without a guarded static for the
// same reason.
using MutexInit = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);
std::atomic<MutexInit> realMutexInit{nullptr};
std::atomic<uintptr_t> libjackStart{0}, libjackEnd{0};
std::atomic<bool> libjackLooked{false};

int findLibjack(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !strstr(info->dlpi_name, "/libjack.so")) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
        libjackStart.store(info->dlpi_addr + segment.p_vaddr);
        libjackEnd.store(info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        return 1;
    }
    return 0;
}

extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
    MutexInit real = realMutexInit.load();
    if (!real) {
        real = reinterpret_cast<MutexInit>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
        if (!real) return ENOSYS;
        realMutexInit.store(real);
    }
    if (!libjackLooked.exchange(true)) dl_iterate_phdr(findLibjack, nullptr);
    const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (caller < libjackStart.load() || caller >= libjackEnd.load()) return real(mutex, attr);
    int type = PTHREAD_MUTEX_DEFAULT, shared = PTHREAD_PROCESS_PRIVATE;
    if (attr) {
        pthread_mutexattr_gettype(attr, &type);
        pthread_mutexattr_getpshared(attr, &shared);
    }
    pthread_mutexattr_t robust;
    pthread_mutexattr_init(&robust);
    pthread_mutexattr_settype(&robust, type);
    pthread_mutexattr_setpshared(&robust, shared);
    pthread_mutexattr_setrobust(&robust, PTHREAD_MUTEX_ROBUST);
    const int result = real(mutex, &robust);
    pthread_mutexattr_destroy(&robust);
    return result;
}

// A client's shutdown callbacks are kept in its record: libjack's own slot
// holds the record's, which tells the record first (see ClientRecord).
extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg) {
    if (ClientRecord* record = recordOf(client)) {
        record->shutdownArg.store(arg);
        record->shutdown.store(callback);
        return;
    }
    if (SetShutdown real = realOnShutdown()) real(client, callback, arg);
}

extern "C" void jack_on_info_shutdown(jack_client_t* client, JackInfoShutdownCallback callback, void* arg) {
    if (ClientRecord* record = recordOf(client)) {
        record->infoArg.store(arg);
        record->info.store(callback);
        return;
    }
    realOnInfoShutdown()(client, callback, arg);
}

// Closing ends the client's notification thread (libjack joins it), so its
// record is called no more.
extern "C" int jack_client_close(jack_client_t* client) {
    using Close = int (*)(jack_client_t*);
    static Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "jack_client_close"));
    if (!real) return -1;
    blockPipeSignal();
    int result;
    {
        const MachineClientLock oneAtATime;  // its socket's path is unlinked
        result = real(client);
    }
    forgetClient(client);
    return result;
}

jack_client_t* openJackClient(const char* name, jack_options_t options, jack_status_t* status, JackClientMark* mark) {
    std::lock_guard<std::recursive_mutex> guard(jackCalls());
    jack_client_t* client = openClient(name, options, status);
    // (Taken under jackCalls right after the opening: no other opening of
    // ours deleted clients in between.)
    if (mark) *mark = {serverEndings.load(), clientCleanups.load()};
    return client;
}

bool jackClientGone(const JackClientMark& mark) {
    return serverEndings.load() != mark.endings || clientCleanups.load() != mark.cleanups;
}

bool pipeWireJackLibrary() { return jackLibrary() == JackLibrary::kPipeWire; }

void releaseJackClient(jack_client_t* client, const JackClientMark& mark, JackClientParts* parts) {
    std::lock_guard<std::recursive_mutex> guard(jackCalls());
    if (!jackClientGone(mark) || jackLibrary() == JackLibrary::kPipeWire) {
        // (PipeWire's library ends the client's threads and frees it, its
        // server there or not.)
        jack_client_close(client);
        delete parts;
        return;
    }
    // libjack deletes the client at the next opening; its callbacks may be
    // called until then (each client is told of its server's end on a
    // thread of its own).
    if (parts) letGoParts().emplace_back(parts, mark.cleanups);
}

namespace {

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
    // Caller holds jackCalls since the client was opened.
    JackStream(jack_client_t* client, const JackClientMark& mark, int inputs, int outputs, AudioStreamClient* user)
        : client_(client), mark_(mark), user_(user) {
        frames_ = int(jack_get_buffer_size(client));
        cb_ = new JackCallbacks(inputs, outputs, std::max(frames_, kMaxJackFrames));
        cb_->client = client;
        cb_->rate.store(double(jack_get_sample_rate(client)));
        if (const char* name = jack_get_client_name(client)) name_ = name;
    }
    ~JackStream() override {
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        {
            std::lock_guard<std::mutex> listed(openClients().lock);
            auto& list = openClients().streams;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        if (!stale()) stop();
        // The stream's own thread ends (a block it runs is finished): the
        // user is called no more. A callback libjack still makes gives
        // silence.
        cb_->handOver.stop();
        releaseJackClient(client_, mark_, cb_);
    }

    bool setUp(const std::string& device, std::string* error) {
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        // Told of the server's end from the start: a server that ends
        // before this is set fails the port requests below.
        jack_on_shutdown(client_, &JackStream::shutdownEntry, cb_);
        for (int c = 0; c < cb_->inputs; ++c)
            cb_->inPorts[size_t(c)] = jack_port_register(client_, ("in_" + std::to_string(c + 1)).c_str(),
                                                         JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        for (int c = 0; c < cb_->outputs; ++c)
            cb_->outPorts[size_t(c)] = jack_port_register(client_, ("out_" + std::to_string(c + 1)).c_str(),
                                                          JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (std::count(cb_->inPorts.begin(), cb_->inPorts.end(), nullptr) +
            std::count(cb_->outPorts.begin(), cb_->outPorts.end(), nullptr)) {
            *error = "Could not register the JACK ports";
            return false;
        }
        device_ = device;
        // The stream's own thread runs the user at the priority libjack
        // gives its own threads (-1 when the server is not real-time).
        cb_->handOver.setName(name_);
        cb_->handOver.start(user_, jack_client_real_time_priority(client_));
        jack_set_process_callback(client_, &JackStream::processEntry, cb_);
        jack_set_sample_rate_callback(client_, &JackStream::rateEntry, cb_);
        std::lock_guard<std::mutex> listed(openClients().lock);
        openClients().streams.push_back(this);
        return true;
    }
    // The client, for listings, while its server lives.
    jack_client_t* liveClient() const { return stale() ? nullptr : client_; }
    // The server of this client ended (told to it or to another of ours),
    // or libjack deleted the client.
    bool stale() const { return cb_->dead.load() || jackClientGone(mark_); }

    bool start() override {
        if (active_) return true;
        {
            std::lock_guard<std::recursive_mutex> guard(jackCalls());
            if (stale()) return false;
            if (jack_activate(client_) == 0) {
                active_ = true;
                connectChannels(false);
                return true;
            }
            // libjack starts the client's process thread before it asks the
            // server, and leaves it running when the asking fails: stopped
            // here, it can never run into what libjack frees later.
            jack_deactivate(client_);
        }
        // A refused activation most often means that the server has just
        // ended; its end reaches the client's own thread in libjack a moment
        // later. Such a client is libjack's to delete (see the destructor):
        // closing it at once crashed inside jack_client_close, which read
        // the client's semaphore from memory already unmapped. A server that
        // is there and refused is waited for no longer than this.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRefusedWait);
        while (!stale() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
    }
    void linkAgain() override {
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (active_ && !stale()) connectChannels(true);
    }
    // A stopped server (SIGSTOP) keeps its clients: they are called again
    // once it goes on.
    bool waitsWhenSilent() const override { return true; }
    std::vector<std::vector<std::string>> links() const override {
        std::vector<std::vector<std::string>> all;
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        if (stale()) return all;
        for (const std::vector<jack_port_t*>* ports : {&cb_->outPorts, &cb_->inPorts})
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
    double rate() const override { return cb_->rate.load(); }
    int framesPerBuffer() const override { return frames_; }
    int inputChannels() const override { return cb_->inputs; }
    int outputChannels() const override { return cb_->outputs; }
    bool failed() const override { return stale(); }
    std::string clientName() const override { return name_; }

private:
    // Our ports to the device's physical ports, channel by channel, or to
    // what an earlier stream of the device was linked to; `unlinked`: only
    // ports without a link. Caller holds jackCalls.
    void connectChannels(bool unlinked) {
        std::vector<std::string> playback = PortList(client_, JackPortIsPhysical | JackPortIsInput).of(device_);
        std::vector<std::string> capture = PortList(client_, JackPortIsPhysical | JackPortIsOutput).of(device_);
        auto kept = [&](size_t channel) { return channel < links_.size() && !links_[channel].empty(); };
        const int outputs = cb_->outputs, inputs = cb_->inputs;
        for (int c = 0; c < outputs; ++c) {
            jack_port_t* port = cb_->outPorts[size_t(c)];
            if (unlinked && jack_port_connected(port) > 0) continue;
            const char* ours = jack_port_name(port);
            if (kept(size_t(c)))
                for (const std::string& to : links_[size_t(c)]) jack_connect(client_, ours, to.c_str());
            else if (c < int(playback.size()))
                jack_connect(client_, ours, playback[size_t(c)].c_str());
        }
        for (int c = 0; c < inputs; ++c) {
            jack_port_t* port = cb_->inPorts[size_t(c)];
            if (unlinked && jack_port_connected(port) > 0) continue;
            const char* ours = jack_port_name(port);
            if (kept(size_t(outputs + c)))
                for (const std::string& from : links_[size_t(outputs + c)]) jack_connect(client_, from.c_str(), ours);
            else if (c < int(capture.size()))
                jack_connect(client_, capture[size_t(c)].c_str(), ours);
        }
    }
    // libjack's process thread, cancellable at any instruction (see
    // PeriodHandOver.h): the ports' buffers go to the stream's own thread,
    // which runs the user; the callback plays the block the thread made from
    // the call before (silence when it is late) and never waits. No lock, no
    // allocation, no library but libjack, no object with a destructor.
    VX_ON_LIBJACK_THREAD static int processEntry(jack_nframes_t frames, void* arg) {
        auto* cb = static_cast<JackCallbacks*>(arg);
        for (int c = 0; c < cb->inputs; ++c)
            cb->inPointers[size_t(c)] = static_cast<const float*>(jack_port_get_buffer(cb->inPorts[size_t(c)], frames));
        for (int c = 0; c < cb->outputs; ++c)
            cb->outPointers[size_t(c)] = static_cast<float*>(jack_port_get_buffer(cb->outPorts[size_t(c)], frames));
        // The cycle's frame time: cycles the server ran without calling this
        // client (it was still in an earlier one) are periods lost as the
        // hand-over's are.
        const jack_nframes_t since = jack_frames_since_cycle_start(cb->client);
        const double rate = cb->rate.load(std::memory_order_relaxed);
        cb->handOver.cycle(jack_last_frame_time(cb->client), int(frames), int(since), rate);
        cb->handOver.exchange(cb->inPointers.data(), cb->outPointers.data(), int(frames));
        return 0;
    }
    // libjack's notification thread (and, in jackd's library, the thread
    // that sets the callback): the stream's own thread tells the user.
    VX_ON_LIBJACK_THREAD static int rateEntry(jack_nframes_t rate, void* arg) {
        auto* cb = static_cast<JackCallbacks*>(arg);
        if (double(rate) != cb->rate.exchange(double(rate))) cb->handOver.tellRate(double(rate));
        return 0;
    }
    VX_ON_LIBJACK_THREAD static void shutdownEntry(void* arg) {
        // (The client's record counted the ending.)
        static_cast<JackCallbacks*>(arg)->dead.store(true);
    }

    jack_client_t* client_;
    const JackClientMark mark_;  // the server's doings when the client was opened
    AudioStreamClient* user_;
    JackCallbacks* cb_;
    std::string device_;
    std::string name_;  // the client's name on the server
    int frames_ = 0;
    std::vector<std::vector<std::string>> links_;  // to link at start (outputs, then inputs)
    bool active_ = false;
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
    JackClientMark mark;
    jack_client_t* client = openJackClient("vellmix-list", JackNullOption, nullptr, &mark);
    if (!client) return false;
    use(client);
    // (Closing a client whose server has just ended can wait for ever in
    // jackd's libjack; such a client is libjack's to delete.)
    releaseJackClient(client, mark, nullptr);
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
                                      AudioStreamClient* client, std::string* error,
                                      const std::string& clientName) override {
        // From the opening until its shutdown callback is set, no other
        // opening may delete the client.
        std::lock_guard<std::recursive_mutex> guard(jackCalls());
        // A stream opened again takes the name it had: with two outputs the
        // server names our clients in the order they come ("Vellmix",
        // "Vellmix-01"), and the outputs that reopen in the other order
        // would swap names, and so whatever was linked to them by name.
        // Only a name another client holds lets it take a new one: an
        // opening that failed because the server was not there yet is tried
        // again later under its own name (a server that came up between two
        // openings gave the second output the first one's name).
        //
        // The name is never one of our other live clients': PipeWire's
        // library lets two clients of one process take the same name, and a
        // port is then found by its name ("Vellmix:out_1") among both, so the
        // second client's links went to the first one's ports and its own
        // stayed unlinked (after a restart of the server the headphones'
        // client played nowhere). Our clients take names of their own, as
        // jackd gives them: "Vellmix", "Vellmix-01", ...
        auto ours = [](const std::string& name) {
            std::lock_guard<std::mutex> listed(openClients().lock);
            for (JackStream* stream : openClients().streams)
                if (stream->liveClient() && stream->clientName() == name) return true;
            return false;
        };
        jack_status_t status = jack_status_t(0);
        JackClientMark mark;
        const bool taken = !clientName.empty() && ours(clientName);
        jack_client_t* jack = clientName.empty() || taken
                                  ? nullptr
                                  : openJackClient(clientName.c_str(), JackUseExactName, &status, &mark);
        if (!jack && (clientName.empty() || taken || (status & JackNameNotUnique)))
            for (int n = 0; n < 100 && !jack; ++n) {
                char name[16];
                std::snprintf(name, sizeof name, n == 0 ? "Vellmix" : "Vellmix-%02d", n);
                if (ours(name)) continue;
                status = jack_status_t(0);
                jack = openJackClient(name, JackUseExactName, &status, &mark);
                if (!jack && !(status & JackNameNotUnique)) break;  // no server (or it refused): tried again later
            }
        if (!jack) {
            *error = "No JACK server runs";
            return nullptr;
        }
        auto stream = std::make_unique<JackStream>(jack, mark, inputChannels, outputChannels, client);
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
    static JackBackend* b = new JackBackend;  // never destroyed: a kept stream's opening may ask it at exit
    return *b;
}
