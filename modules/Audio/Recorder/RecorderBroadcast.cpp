// The broadcast source: a Recorder of format 4 that encodes the mix to MP3
// and sends it to a Shoutcast (type 0) or Icecast (type 1) server as a
// source client, over a NetworkConnection.
//
// Threads: ShoutCastInit runs on the thread that creates the recorder and
// waits up to kLoginWaitMs for the server's answer to the login.
// ShoutCastProcess (and a reconnection, with the same wait) runs on the
// record thread under the recorder's lock. Each title update runs on a
// detached thread of its own with copies of the texts it needs.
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
    NetworkConnection* connection = nullptr;
    double lastAttempt = 0.0;   // ms, program clock
    std::string server, port, password, descriptionUrl, serverName, genre, isPublic;
    int type = 0;
    std::string mount;
    std::string title;
    std::atomic<uint32_t> droppedFrames{0};
    std::atomic<bool> connected{false};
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

    // 2.-4. Connect, log in, set up the encoder.
    if (!broadcastConnectAndLogin() || !MP3Init(static_cast<int>(quality), std::string())) {
        delete b.connection;
        delete broadcast;
        broadcast = nullptr;
        return false;
    }
    return true;
}

// Connects (a new connection the first time, the same object afterwards) and
// logs in; true when the server accepted the source. Waits for the answer.
bool Recorder::broadcastConnectAndLogin() {
    tBroadcastState& b = *broadcast;
    if (!b.connection)
        b.connection = new NetworkConnection();
    NetworkConnection& c = *b.connection;
    b.lastAttempt = timeGetExactTime();
    b.connected = false;
    // A Shoutcast server takes its source on the port after the configured one.
    const std::string sourcePort = b.type == 0 ? intToStr(strToInt(b.port) + 1) : b.port;
    if (c.networkConnect(b.server, sourcePort) != 0)
        return false;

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
    for (;;) {
        answer += c.receiveMsg();
        if (answer.find('\n') != std::string::npos || !c.isConnected() ||
            std::chrono::steady_clock::now() - start >= std::chrono::duration<double, std::milli>(kLoginWaitMs))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if ((b.type != 0 && b.type != 1) || answer.find(expected) == std::string::npos) {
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
    if (!broadcast)
        return;
    MP3Process(left, right);
    broadcastSendFrames();
}

// Sends the frames the encoder gave out; reconnects a lost connection at most
// every kReconnectMs (frames encoded meanwhile are dropped).
void Recorder::broadcastSendFrames() {
    std::vector<std::string> frames = MP3TakePackets();
    if (frames.empty())
        return;
    tBroadcastState& b = *broadcast;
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
        b.connected = c.isConnected();
        return;
    }
    b.connected = false;
    if (timeGetExactTime() - b.lastAttempt > kReconnectMs)
        broadcastConnectAndLogin();
}

void Recorder::ShoutCastDestroy() {
    std::lock_guard<std::recursive_mutex> g(lock);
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
