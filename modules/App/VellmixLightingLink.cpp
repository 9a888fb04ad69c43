// The lighting link: the companion lighting program connects over TCP (one
// client), sends skin scripts in "cmd" elements and receives, once per frame,
// one "SPEC" element per deck that produced a spectrum frame in the last
// 500 ms. The stream is unframed in both directions.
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
        const std::string script = text.substr(start, close - start);
        if (skin)
            if (SkinScript* s = skin->getScript("script:" + script)) s->executeScript(false, 0, true, 0.0, 0);
        from = close + closeLength;
    }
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
    if (!lightingLink || !lightingLink->isConnected()) return;
    const std::string received = lightingLink->receiveMsg();
    if (!received.empty()) lightingLinkRunCommands(received);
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
