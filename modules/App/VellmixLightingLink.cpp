// The lighting link: the companion lighting program connects over TCP (one
// client), sends skin scripts in "cmd" elements and receives, once per frame,
// one "SPEC" element per deck that produced a spectrum frame in the last
// 500 ms. The stream is unframed in both directions. When a client leaves,
// the link listens for the next one.
//
// A client cannot queue unbounded work: each frame takes what arrived (at
// most 256 KiB), queues at most 64 commands and runs at most 16 of them; what
// does not fit is dropped and told once in the log. Each command runs as a
// script of its own that is freed when it ends, so the skin keeps none of
// them.
//
// Any program on the machine can connect, and a web page can post to the
// port, so the link trusts no client: a connection whose first bytes do not
// open a "cmd" element (an HTTP request line, for one) is closed before
// anything of it runs; commands run for the link and act only on the
// performance values (VellmixLinkValues.cpp; refusals are told once per
// client); at most 64 KiB of messages wait for a client that does not read.
// Each client starts afresh, also one that came between two frames, and is
// told each deck's loaded song once.
//
// One client at a time holds the link, and a listening client keeps it: the
// program sends nothing while no deck sounds, so silence says nothing. The
// link keeps listening while it serves; a client that connects meanwhile
// takes the place of an idle one and is turned away otherwise. Idle is judged
// from the client: it sent nothing and read none of the link's messages that
// wait for it for 10 s. What it has not read is what the program still holds
// for it, what the system holds unsent, and, for a client on this machine,
// what waits in its own receive queue (the system's socket diagnostics tell
// it): a local client's system takes megabytes for a program that never
// reads, so the program's unsent bytes alone would call it reading.
//
// Threads: main thread, inside the frame tick (Vellmix::update). Scripts run
// synchronously there, before the frame's message is sent.
#include "Vellmix.h"

#include "NetworkConnection.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinScript.h"
#include "ID3v2Tag.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kFreshSpectrumMs = 500.0;   // older deck frames are not sent
constexpr int kLinkBytes = 64;               // "D" bytes per deck; 16 band levels, the rest 0
constexpr int kVuPlayerValue = 91;           // the skin value "vu_player"
constexpr const char* kCmdOpen = "<cmd>";
constexpr const char* kCmdClose = "</cmd>";

std::string linkNumber(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// A client's bytes as the log shows them: the first line, printable ASCII
// only (others as "?"), at most 60 bytes.
std::string printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes.substr(0, bytes.find_first_of("\r\n"))) {
        if (out.size() == 60) return out + "...";
        out += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return out;
}

constexpr double kRejectedTellMs = 60000.0;   // closed connections are told at most once a minute

} // namespace

void Vellmix::deleteLightingLink() {
    delete lightingLink;
    lightingLink = nullptr;
    for (SkinScript* waiting : lightingLinkWaiting) delete waiting;
    lightingLinkWaiting.clear();
    lightingLinkQueue.clear();
    lightingLinkPeer = tLightingLinkClient{};
}

void Vellmix::lightingLinkRunScript(const std::string& text) {
    if (!skin || !skinInterface) return;
    auto* script = new SkinScript(skinInterface, "script:" + text);
    script->forLink = true;
    script->executeScript(false, 0, true, 0.0, 0);
    if (script->runCount[0] > 0 && script->waitUntil[0] > 0 && lightingLinkWaiting.size() < kLightingLinkWaitingLimit)
        lightingLinkWaiting.push_back(script);
    else
        delete script;
}

void Vellmix::lightingLinkRunCommands(const std::string& received) {
    // What was left of the last receive comes first, so a command split
    // across two receives is run whole.
    std::string text = lightingLinkCarry + received;
    lightingLinkCarry.clear();
    const std::string lower = strtolower(text);
    const size_t openLength = std::char_traits<char>::length(kCmdOpen);
    const size_t closeLength = std::char_traits<char>::length(kCmdClose);
    size_t from = 0;
    for (;;) {
        const size_t open = lower.find(kCmdOpen, from);
        if (open == std::string::npos) {
            // A tail that may still become "<cmd>" is kept.
            const size_t lt = lower.rfind('<');
            if (lt != std::string::npos && lt >= from && lower.size() - lt < openLength &&
                std::string(kCmdOpen).compare(0, lower.size() - lt, lower, lt, std::string::npos) == 0)
                lightingLinkCarry = text.substr(lt);
            break;
        }
        const size_t start = open + openLength;
        const size_t close = lower.find(kCmdClose, start);
        if (close == std::string::npos) {
            // Unfinished: kept for the next receive unless it outgrew the limit.
            if (text.size() - open <= kLightingLinkCarryLimit) lightingLinkCarry = text.substr(open);
            break;
        }
        if (lightingLinkQueue.size() < kLightingLinkQueueLimit) {
            lightingLinkQueue.push_back(text.substr(start, close - start));
        } else if (lightingLinkDropped++ == 0) {
            log("The lighting link's client sends commands faster than they can run: commands beyond " +
                intToStr(int(kLightingLinkQueueLimit)) + " waiting ones are dropped");
        }
        from = close + closeLength;
    }
    // The oldest commands, a bounded number per frame.
    const size_t run = std::min(lightingLinkQueue.size(), kLightingLinkCommandsPerFrame);
    std::vector<std::string> now(lightingLinkQueue.begin(), lightingLinkQueue.begin() + long(run));
    lightingLinkQueue.erase(lightingLinkQueue.begin(), lightingLinkQueue.begin() + long(run));
    for (const std::string& command : now) lightingLinkRunScript(command);
}

std::string Vellmix::lightingLinkDeckElement(int deck) {
    VellmixPlayer* d = decks[deck];
    std::string out = "<SPEC><P>" + intToStr(deck) + "</P><D>";
    char bytes[kLinkBytes] = {};
    for (int k = 0; k < VellmixPlayer::kSpectrumBands && k < kLinkBytes; ++k) {
        const double v = double(d->spectrumBands[k]) * 255.0 / double(d->spectrumBandMax);
        bytes[k] = char(v > 0 ? (v >= 255.0 ? 255 : int(v)) : 0);
    }
    out.append(bytes, sizeof(bytes));
    out += "</D>";
    if (d->tag && d->tag->path != lightingLinkAnnounced[deck]) {
        lightingLinkAnnounced[deck] = d->tag->path;
        out += "<FILENAME>" + d->tag->path + "</FILENAME><LENGTH>" + linkNumber(d->getLength(), 0) + "</LENGTH>";
    }
    out += "<V>" + intToStr(int(d->getFinalVolume() * 255.0)) + "</V>";
    const double vu = skinInterface ? skinInterface->getValueDblRelative(kVuPlayerValue, nullptr, deck) : 0.0;
    out += "<VU>" + linkNumber(vu * 255.0, 0) + "</VU>";
    out += "<B>" + linkNumber(d->getBPM(true, true, false, 0), 2) + "</B>";
    out += "<BL>" + intToStr(int(d->getBeatLoop())) + "</BL>";
    out += "<ST>N</ST>";
    out += "<POS>" + linkNumber(d->getPosition(), 0) + "</POS>";
    const bool playing = d->tag && d->isPlaying();
    out += playing ? "<PL>1</PL>" : "<PL>0</PL>";
    out += "</SPEC>";
    return out;
}

void Vellmix::lightingLinkTakeClient(unsigned number) {
    if (lightingLinkDropped > 0)
        log("The lighting link dropped " + std::to_string(lightingLinkDropped) + " commands of its last client");
    lightingLinkDropped = 0;
    lightingLinkQueue.clear();
    lightingLinkCarry.clear();
    lightingLinkPeer = tLightingLinkClient{};
    lightingLinkPeer.number = number;
    SkinScript::takeLinkRefusals(nullptr);   // of runs before this client
    lightingLinkPeer.lastSign = lightingLinkPeer.lookedAt = timeGetExactTime();
    // A new client knows no song yet: each deck's is announced to it.
    if (number != 0)
        for (std::string& path : lightingLinkAnnounced) path.clear();
    if (lightingLink) {
        lightingLink->setQueueLimit(kLightingLinkBacklogBytes);
        lightingLinkPeer.droppedBefore = lightingLink->droppedTexts();
    }
}

bool Vellmix::lightingLinkGreets(const std::string& received) {
    if (lightingLinkPeer.greeted) return true;
    // Blanks may come first; then "<cmd>" in any letter case, which may
    // still be arriving.
    const std::string text = lightingLinkCarry + received;
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return true;
    const std::string opening = strtolower(text.substr(first, std::char_traits<char>::length(kCmdOpen)));
    if (std::string(kCmdOpen).compare(0, opening.size(), opening) != 0) {
        ++lightingLinkRejected;
        const double now = timeGetExactTime();
        if (now - lightingLinkRejectedToldAt >= kRejectedTellMs) {
            log("The lighting link closed a connection whose first bytes are not a link command (\"" +
                printable(text.substr(first)) + "\")" +
                (lightingLinkRejected > 1 ? "; " + std::to_string(lightingLinkRejected) +
                                                " such connections since this was last told"
                                          : std::string()));
            lightingLinkRejected = 0;
            lightingLinkRejectedToldAt = now;
        }
        return false;
    }
    lightingLinkPeer.greeted = opening.size() == std::char_traits<char>::length(kCmdOpen);
    return true;
}

void Vellmix::lightingLinkDropClient(const std::string& reason) {
    if (!reason.empty()) log(reason);
    lightingLink->closeClient();
    lightingLinkTakeClient(0);
}

void Vellmix::lightingLinkLookAtReading(double now) {
    tLightingLinkClient& peer = lightingLinkPeer;
    peer.lookedAt = now;
    if (peer.unread == 0 && peer.sentSinceLook == 0) {
        peer.lastSign = now;   // nothing it could have left unread
        return;
    }
    const size_t unread = lightingLink->unreadBytes();
    if (unread == 0 || unread < peer.unread + peer.sentSinceLook) peer.lastSign = now;
    peer.unread = unread;
    peer.sentSinceLook = 0;
}

void Vellmix::updateLumatrixServer() {
    // Link scripts that waited go on when their time has come.
    const double start = timeGetExactTime();
    for (size_t i = 0; i < lightingLinkWaiting.size();) {
        SkinScript* script = lightingLinkWaiting[i];
        if (script->runCount[0] > 0 && script->waitUntil[0] > 0 && start > script->waitUntil[0])
            script->executeScript(script->savedRelease[0], script->savedPlayer[0], script->savedSingle[0],
                                  script->savedValue[0], script->resumeLine[0]);
        if (script->runCount[0] > 0 && script->waitUntil[0] > 0) {
            ++i;
        } else {
            delete script;
            lightingLinkWaiting.erase(lightingLinkWaiting.begin() + long(i));
        }
    }
    if (!lightingLink) return;
    // Between clients, and when a new one came, the link starts afresh.
    const unsigned client = lightingLink->isConnected() ? lightingLink->clientNumber() : 0;
    if (client != lightingLinkPeer.number) lightingLinkTakeClient(client);
    if (client == 0) return;
    std::string received;
    for (size_t i = 0; i < kLightingLinkReadsPerFrame && lightingLink->isConnected(); ++i) {
        const std::string piece = lightingLink->receiveMsg();
        if (piece.empty()) break;
        received += piece;
    }
    // Gone meanwhile, and maybe followed by the next: that one is taken afresh next frame.
    if (!lightingLink->isConnected() || lightingLink->clientNumber() != client) return;
    const double now = timeGetExactTime();
    tLightingLinkClient& peer = lightingLinkPeer;
    if (!received.empty()) peer.lastSign = now;
    if (!received.empty() && !lightingLinkGreets(received))
        return lightingLinkDropClient(std::string());
    if (!received.empty() || !lightingLinkQueue.empty()) lightingLinkRunCommands(received);
    std::string refusedFirst;
    if (const unsigned refused = SkinScript::takeLinkRefusals(&refusedFirst)) {
        if (peer.refused == 0)
            log("The lighting link refused \"" + printable(refusedFirst) +
                "\" from its client: the link acts on the decks, the mixer, the effects and the cue points "
                "only (further refusals of this client are not told)");
        peer.refused += refused;
    }
    if (!lightingLink->isConnected()) return;
    // One client at a time: another that connects takes the place of one
    // that has left (a lighting program that connects again at once) or is
    // idle, and is turned away otherwise. The commands that came first have
    // run.
    if (lightingLink->clientWaiting()) {
        lightingLinkLookAtReading(now);
        const bool left = lightingLink->peerClosed();
        if (left || now - peer.lastSign > kLightingLinkIdleMs) {
            if (!left)
                log("The lighting link's client sent nothing and read none of its messages for " +
                    intToStr(int((now - peer.lastSign) / 1000)) + " s (" + std::to_string(peer.unread) +
                    " bytes unread): the client waiting to connect takes its place");
            if (lightingLink->takeWaitingClient()) lightingLinkTakeClient(lightingLink->clientNumber());
            return;
        }
        lightingLink->turnAwayWaitingClient();
        if (!peer.toldTurnedAway)
            log("The lighting link turned a second client away: it serves one client at a time, and its "
                "client reads what it is sent");
        peer.toldTurnedAway = true;
    } else if (now - peer.lookedAt >= kLightingLinkLookMs) {
        lightingLinkLookAtReading(now);
    }
    std::string message;
    for (int deck = 0; deck < kNbDecks; ++deck) {
        if (!decks[deck]) continue;
        decks[deck]->getSpectrum();
        if (decks[deck]->spectrumTime <= 0 || now - decks[deck]->spectrumTime >= kFreshSpectrumMs) continue;
        message += lightingLinkDeckElement(deck);
    }
    const uint64_t droppedBefore = lightingLink->droppedTexts();
    if (message.empty() || lightingLink->sendMsg(message) != 0) return;
    if (lightingLink->droppedTexts() == droppedBefore) peer.sentSinceLook += message.size();
    if (lightingLink->droppedTexts() > peer.droppedBefore && !peer.toldSlowReader) {
        peer.toldSlowReader = true;
        log("The lighting link's client does not take its messages: messages beyond " +
            intToStr(int(kLightingLinkBacklogBytes / 1024)) + " KiB waiting are dropped");
    }
}
