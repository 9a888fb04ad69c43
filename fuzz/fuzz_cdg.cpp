// Fuzz target for the CD+G packet interpreter: the input is a packet stream,
// interpreted 24 bytes at a time (a trailing part packet is skipped, as the
// file reader skips it); then the pictures are read.
//
// One player serves every input, as a deck's player serves every song (a
// player is costly to build: its sound buffers and analysers). Each input
// starts from the same graphics: a run of packets first loads all sixteen
// colours as black and presets the whole picture to colour 0.
#include <cstdint>
#include <cstring>

#include "CDGPlayer.h"

volatile unsigned gSink;  // keeps the reads of the pictures

namespace {

CDGPlayer& player() {
    static CDGPlayer* shared = [] {
        Player::sml_separateLoadingThread = false;  // no loading thread for this player
        return new CDGPlayer();
    }();
    return *shared;
}

void resetGraphics(CDGPlayer& p) {
    // Graphics command 9; instructions 30 and 31 (colours 0-7 and 8-15, all
    // zero: black) and 1 (memory preset to colour 0, repeat 0).
    for (const uint8_t instruction : {30, 31, 1}) {
        uint8_t packet[CDGPlayer::kPacketBytes] = {9, instruction};
        p.handlePacket(packet);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDGPlayer& p = player();
    resetGraphics(p);
    for (size_t at = 0; at + CDGPlayer::kPacketBytes <= size; at += CDGPlayer::kPacketBytes)
        p.handlePacket(data + at);
    // Read across both pictures (a word of every 64 bytes, and the last byte),
    // so pixels that do not hold what the picture's size says show up here.
    unsigned sum = 0;
    for (const CPicture* picture : {&p.getColourPicture(), &p.getIndexPicture()}) {
        const uint8_t* pixels = picture->pixels;
        const size_t bytes = size_t(picture->width) * size_t(picture->height) * 4;
        for (size_t i = 0; i < bytes; i += 64) {
            uint64_t word;
            std::memcpy(&word, pixels + i, sizeof word);
            sum += unsigned(word) ^ unsigned(word >> 32);
        }
        sum += pixels[bytes - 1];
    }
    gSink = sum;
    return 0;
}
