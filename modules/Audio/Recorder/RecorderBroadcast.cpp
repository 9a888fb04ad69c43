// The broadcast source: a Recorder of format 4 that encodes the mix to MP3
// and sends it to a Shoutcast (type 0) or Icecast (type 1) server as a
// source client, over a NetworkConnection.
//
// Threads: ShoutCastInit runs on the thread that creates the recorder (the
// main thread) and never waits: the encoder's set-up, the name lookup, the
// connect and the wait of up to kLoginWaitMs for the server's answer to the
// login run on a connect thread of the recorder's own. Until the first login succeeds
// nothing is encoded or counted; when it fails the broadcast is failed and
// says why (getBroadcastState, getBroadcastFailure), for the owner to show on
// a later tick. ShoutCastProcessBlock runs on the record thread under the
// recorder's lock; a lost connection is logged in again on a new connect
// thread at most every kReconnectMs, while the record thread goes on (frames
// meanwhile are encoded and dropped). Closing sets the cancel flag, which
// ends a running connect within about 50 ms, and joins the connect thread.
// Each title update runs on a detached thread of its own with copies of the
// texts it needs.
//
// The password is only ever sent to the server: it is not kept in the
// recorder's file name, and the title request carries it percent-encoded.
#include "Recorder.h"

#include "NetworkConnection.h"
#include "PageFetch.h"
#include "PlatformIndependent.h"
#include "base64.h"
#include "modTools.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr double kReconnectMs = 15000.0;
constexpr double kLoginWaitMs = 5000.0;
// Bytes the connection may hold unsent (about 4 s at 128 kbit/s); beyond
// that whole MP3 frames are dropped, so the stream stays decodable.
constexpr size_t kBacklogBytes = 65536;
constexpr const char* kDefaultDescriptionUrl = "http://www.shoutcast.com";

} // namespace

// Percent-encodes a text for use as one query value: every byte other than
// an ASCII letter, a digit, "-", "_", "." or "~" becomes "%XX".
std::string URLEncodeShoutCast(const std::string& text, bool /*full*/) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

struct Recorder::tBroadcastState {
    NetworkConnection* connection = nullptr;   // the connect thread's while a login runs, else the record thread's
    std::atomic<double> lastAttempt{0.0};      // ms, program clock
    std::string server, port, password, descriptionUrl, serverName, genre, isPublic;
    int type = 0;
    std::string mount;
    std::string title;
    std::atomic<uint32_t> droppedFrames{0};
    std::atomic<bool> connected{false};
    std::atomic<int> state{BROADCAST_CONNECTING};
    std::atomic<bool> loginRunning{false};     // a connect thread works
    std::atomic<bool> cancel{false};           // closing: a running connect ends
    std::thread connector;                     // the last connect thread
    mutable std::mutex failureLock;
    std::string failure;                       // why the first login failed (under failureLock)
};

// What a title update thread needs, copied when it starts.
struct tTitleRequest {
    std::string server, port, password, title, descriptionUrl;
    int type;
};

bool Recorder::ShoutCastInit() {
    broadcast = new tBroadcastState();
    tBroadcastState& b = *broadcast;
    // 1. Settings from the configuration text.
    std::string lower = strtolower(fileName);
    struct tSetting {
        const char* element;
        const char* fallback;
        std::string* target;
    };
    std::string type;
    const tSetting kSettings[] = {
        {"url", "127.0.0.1", &b.server},
        {"port", "8000", &b.port},
        {"password", "", &b.password},
        {"servername", "Unnamed server", &b.serverName},
        {"genre", "Unknown Genre", &b.genre},
        {"public", "0", &b.isPublic},
        {"descriptionurl", kDefaultDescriptionUrl, &b.descriptionUrl},
        {"type", "0", &type},
        {"mount", "/vellmix", &b.mount},
    };
    for (const tSetting& s : kSettings)
        *s.target = getXMLElementCIFast(fileName, lower, s.element, s.fallback);
    b.type = strToInt(type);
    if (quality < 32.0f)
        quality = 128.0f;
    // The configuration holds the password: the recorder is named after the
    // server instead.
    fileName = "http://" + b.server + ":" + b.port + (b.type == 0 ? std::string() : b.mount);

    // 2.-4. Connect, log in and set up the encoder on the connect thread
    // (the encoder's first set-up alone can take a third of a second).
    b.connection = new NetworkConnection();
    b.connection->setCancelFlag(&b.cancel);
    b.loginRunning = true;
    try {
        b.connector = std::thread(&Recorder::broadcastConnectThread, this);
    } catch (const std::system_error&) {
        delete b.connection;
        delete broadcast;
        broadcast = nullptr;
        return false;
    }
    return true;
}

// Body of a connect thread: one login; its outcome becomes the state.
void Recorder::broadcastConnectThread() {
    tBroadcastState& b = *broadcast;
    std::string failure;
    // The encoder is the record thread's only once the state says live.
    bool live = mp3 || MP3Init(static_cast<int>(quality), std::string());
    if (!live)
        failure = "cannot be sent to: the MP3 encoder could not be set up";
    else
        live = broadcastConnectAndLogin(&failure);
    if (live) {
        b.state.store(BROADCAST_LIVE, std::memory_order_release);
    } else if (b.state.load(std::memory_order_acquire) == BROADCAST_CONNECTING) {
        {
            std::lock_guard<std::mutex> g(b.failureLock);
            b.failure = failure;
        }
        b.state.store(BROADCAST_FAILED, std::memory_order_release);
    }
    b.loginRunning.store(false, std::memory_order_release);
}

// Connects (the same connection object every time) and logs in; true when
// the server accepted the source. Waits for the answer (connect thread).
// `failure` says why it did not, in words that can follow the server's name.
bool Recorder::broadcastConnectAndLogin(std::string* failure) {
    tBroadcastState& b = *broadcast;
    NetworkConnection& c = *b.connection;
    b.lastAttempt = timeGetExactTime();
    b.connected = false;
    if (b.type != 0 && b.type != 1) {
        *failure = "is of a server type that cannot be used";
        return false;
    }
    // A Shoutcast server takes its source on the port after the configured one.
    const std::string sourcePort = b.type == 0 ? intToStr(strToInt(b.port) + 1) : b.port;
    switch (c.networkConnect(b.server, sourcePort)) {
    case 0:
        break;
    case -2:
        *failure = "could not be found (the name lookup found no address within " +
                   intToStr(NetworkConnection::kLookupTimeoutMs / 1000) + " s)";
        return false;
    case -4:
        *failure = c.lastError() == ETIMEDOUT
                       ? "did not answer within " + intToStr(NetworkConnection::kConnectTimeoutMs / 1000) + " s"
                       : std::string("could not be reached (") + std::strerror(c.lastError()) + ")";
        return false;
    default:
        *failure = "could not be reached";
        return false;
    }

    if (b.type == 0) {
        c.sendMsg(b.password + "\r\n");
    } else {
        const std::string credentials = "source:" + b.password;
        std::string request = "SOURCE " + b.mount + " HTTP/1.0\r\n";
        request += "Authorization: Basic " +
                   base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) +
                   "\r\n";
        request += "User-Agent: Vellmix (Mozilla compatible)\r\n";
        request += "Content-Type: audio/mpeg\r\n";
        request += "ice-name: " + b.serverName + "\r\n";
        request += "ice-public: 0\r\n";
        if (!b.descriptionUrl.empty())
            request += "ice-url: " + b.descriptionUrl + "\r\n";
        request += "\r\n";
        c.sendMsg(request);
    }
    // The answer may arrive in pieces: gather until its first line is
    // complete, the server closed, or the wait is over.
    const char* expected = b.type == 0 ? "OK2" : " 200 ";
    // The wait is real time, whatever the program clock does.
    std::string answer;
    const auto start = std::chrono::steady_clock::now();
    bool timedOut = false;
    for (;;) {
        answer += c.receiveMsg();
        if (answer.find('\n') != std::string::npos || !c.isConnected() || b.cancel.load())
            break;
        if (std::chrono::steady_clock::now() - start >= std::chrono::duration<double, std::milli>(kLoginWaitMs)) {
            timedOut = true;
            break;
        }
        // 100 ms between receives, in two steps that look at the cancel flag.
        for (int step = 0; step < 2 && !b.cancel.load(); ++step)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (answer.find(expected) == std::string::npos) {
        std::string line = answer.substr(0, answer.find_first_of("\r\n"));
        if (line.size() > 80)
            line = line.substr(0, 80) + "...";
        for (char& ch : line)
            if (static_cast<unsigned char>(ch) < 32)
                ch = ' ';
        if (!line.empty())
            *failure = "refused the login (\"" + line + "\")";
        else if (timedOut)
            *failure = "did not answer the login within " + intToStr(static_cast<int>(kLoginWaitMs / 1000)) + " s";
        else
            *failure = "closed the connection without answering the login";
        c.disconnect();
        return false;
    }
    if (b.type == 0) {
        std::string icy;
        icy += "icy-name:" + b.serverName + "\r\n";
        icy += "icy-genre:" + b.genre + "\r\n";
        icy += "icy-pub:" + b.isPublic + "\r\n";
        icy += "icy-br:" + intToStr(static_cast<int>(quality)) + "\r\n";
        icy += "icy-url:" + b.descriptionUrl + "\r\n";
        icy += "icy-irc:%23shoutcast\r\n";
        icy += "icy-icq:0\r\n";
        icy += "icy-aim:N%2FA\r\n";
        icy += "\r\n";
        c.sendMsg(icy);
    }
    b.connected = c.isConnected();
    return b.connected;
}

void Recorder::ShoutCastProcess(int16_t left, int16_t right) {
    const int16_t frame[2] = {left, right};
    ShoutCastProcessBlock(frame, 1);
}

// Before the first login nothing is taken (not encoded, not counted).
int Recorder::ShoutCastProcessBlock(const int16_t* frames, int count) {
    if (!broadcast)
        return count;
    const int state = broadcast->state.load(std::memory_order_acquire);
    if (state == BROADCAST_CONNECTING || state == BROADCAST_FAILED)
        return 0;
    const int taken = MP3ProcessBlock(frames, count);
    broadcastSendFrames();
    return taken;
}

// Sends the frames the encoder gave out; reconnects a lost connection at most
// every kReconnectMs (frames encoded meanwhile are dropped).
void Recorder::broadcastSendFrames() {
    std::vector<std::string> frames = MP3TakePackets();
    if (frames.empty())
        return;
    tBroadcastState& b = *broadcast;
    if (b.state.load(std::memory_order_acquire) == BROADCAST_LIVE) {
        NetworkConnection& c = *b.connection;
        if (c.isConnected()) {
            for (const std::string& frame : frames) {
                if (c.pendingBytes() > kBacklogBytes) {
                    b.droppedFrames.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                if (c.sendMsg(frame) != 0)
                    break;
            }
        }
        b.connected = c.isConnected();
        if (b.connected)
            return;
        b.state.store(BROADCAST_LOST, std::memory_order_release);
    }
    // Lost: a new login on a connect thread, the last one having ended.
    if (b.loginRunning.load(std::memory_order_acquire) || timeGetExactTime() - b.lastAttempt.load() <= kReconnectMs ||
        b.cancel.load())
        return;
    if (b.connector.joinable())
        b.connector.join();
    b.lastAttempt = timeGetExactTime();
    b.loginRunning = true;
    try {
        b.connector = std::thread(&Recorder::broadcastConnectThread, this);
    } catch (const std::system_error&) {
        b.loginRunning = false;
    }
}

void Recorder::ShoutCastDestroy() {
    std::lock_guard<std::recursive_mutex> g(lock);
    // The connect thread ends first: it may be setting up the encoder.
    if (broadcast) {
        broadcast->cancel.store(true, std::memory_order_release);
        if (broadcast->connector.joinable())
            broadcast->connector.join();
    }
    MP3Free();
    if (broadcast) {
        if (broadcast->connection) {
            broadcast->connection->disconnect();
            delete broadcast->connection;
        }
        delete broadcast;
        broadcast = nullptr;
    }
}

uint32_t Recorder::getDroppedStreamFrames() const {
    return broadcast ? broadcast->droppedFrames.load(std::memory_order_relaxed) : 0;
}

bool Recorder::isBroadcastConnected() const { return broadcast && broadcast->connected.load(); }

int Recorder::getBroadcastState() const {
    return broadcast ? broadcast->state.load(std::memory_order_acquire) : BROADCAST_NONE;
}

std::string Recorder::getBroadcastFailure() const {
    if (!broadcast)
        return std::string();
    std::lock_guard<std::mutex> g(broadcast->failureLock);
    return broadcast->failure;
}

// ---------------------------------------------------------------------------
// Title updates
// ---------------------------------------------------------------------------

// Runs on the thread that owns the recorder (the only one that deletes it);
// it takes no lock, since a reconnection on the record thread may hold the
// recorder's lock for seconds. The settings it copies never change.
void Recorder::ShoutCastUpdateTitle(const std::string& title) {
    if (!broadcast)
        return;
    broadcast->title = title;
    auto* request = new tTitleRequest{broadcast->server, broadcast->port, broadcast->password, title,
                                      broadcast->descriptionUrl, broadcast->type};
    THREAD_HANDLE handle = createThread(&Recorder::recordUpdateTitle_Proc, request, -1, "recordUpdateTitle");
    if (!handle) {
        delete request;
        return;
    }
    pthread_detach(*handle);
    delete handle;
}

void* Recorder::recordUpdateTitle_Proc(void* arg) {
    auto* request = static_cast<tTitleRequest*>(arg);
    // Only a Shoutcast server takes titles this way; the configured port
    // (not the source port) serves the administration request.
    if (request->type == 0)
        curlGetOnePage("http://" + request->server + ":" + request->port +
                       "/admin.cgi?pass=" + URLEncodeShoutCast(request->password, false) +
                       "&mode=updinfo&song=" + URLEncodeShoutCast(request->title, false) +
                       "&url=" + URLEncodeShoutCast(request->descriptionUrl, false));
    delete request;
    return nullptr;
}
