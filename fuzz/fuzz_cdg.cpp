// Fuzz target for the CD+G packet interpreter: the input is a packet stream,
// interpreted 24 bytes at a time by a fresh player (a trailing part packet
// is skipped, as the file reader skips it); then the pictures are read.
#include <cstdint>
#include <memory>

#include "CDGPlayer.h"

volatile unsigned gSink;  // keeps the reads of the pictures

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        Player::sml_separateLoadingThread = false;  // no loading thread for these players
        return true;
    }();
    (void)once;
    auto player = std::make_unique<CDGPlayer>();
    for (size_t at = 0; at + CDGPlayer::kPacketBytes <= size; at += CDGPlayer::kPacketBytes)
        player->handlePacket(data + at);
    // Read both pictures whole, so a write past them shows up here at the latest.
    unsigned sum = 0;
    for (const CPicture* p : {&player->getColourPicture(), &player->getIndexPicture()})
        for (int i = 0; i < p->width * p->height * 4; ++i) sum += p->pixels[i];
    gSink = sum;
    return 0;
}
