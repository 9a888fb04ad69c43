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

} // namespace

void Vellmix::deleteLightingLink() {
    delete lightingLink;
    lightingLink = nullptr;
    for (SkinScript* waiting : lightingLinkWaiting) delete waiting;
    lightingLinkWaiting.clear();
    lightingLinkQueue.clear();
}

void Vellmix::lightingLinkRunScript(const std::string& text) {
    if (!skin || !skinInterface) return;
    auto* script = new SkinScript(skinInterface, "script:" + text);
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
    if (!lightingLink->isConnected()) {
        // Between clients: the next one starts afresh.
        if (lightingLinkDropped > 0)
            log("The lighting link dropped " + std::to_string(lightingLinkDropped) + " commands of its last client");
        lightingLinkDropped = 0;
        lightingLinkQueue.clear();
        lightingLinkCarry.clear();
        return;
    }
    std::string received;
    for (size_t i = 0; i < kLightingLinkReadsPerFrame && lightingLink->isConnected(); ++i) {
        const std::string piece = lightingLink->receiveMsg();
        if (piece.empty()) break;
        received += piece;
    }
    if (!received.empty() || !lightingLinkQueue.empty()) lightingLinkRunCommands(received);
    if (!lightingLink->isConnected()) return;
    std::string message;
    const double now = timeGetExactTime();
    for (int deck = 0; deck < kNbDecks; ++deck) {
        if (!decks[deck]) continue;
        decks[deck]->getSpectrum();
        if (decks[deck]->spectrumTime <= 0 || now - decks[deck]->spectrumTime >= kFreshSpectrumMs) continue;
        message += lightingLinkDeckElement(deck);
    }
    if (!message.empty()) lightingLink->sendMsg(message);
}
