// The settings keys of value 21 "option": each key is one row of a key table
// saying what the key shows, what its flag is, what a press or a release
// does and, for numbers, its bounds and setters. Groups of keys live in
// tables of their own (sound devices in VellmixOptionDevices.cpp, deck,
// mixing and controller behaviour in VellmixOptionDecks.cpp); a new group
// adds its table function to kOptionKeyTables in VellmixOptionValues.cpp.
//
// How each operation finds its key (VellmixOptionValues.cpp):
//  - text, number, bounds, relative position, set, reset: the exact key;
//  - flag and release: any letter case;
//  - press: the exact key, "applyaudiosettings" in any letter case, else the
//    longest setting key (a key ending in ':') that the specifier starts with.
// A row without a member for an operation leaves that operation to the skin
// engine's answer.
//
// Threads: presses, releases and setters on the main thread (the MIDI thread
// through the interface's queue); texts, flags and numbers also on a
// controller's thread. The members read here are the application's settings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Vellmix;
class VellmixSkinInterface;
struct tValueClick;

// What one key operation gets: the application, the resolved player (a deck
// or a slot 0 to 3), the specifier and, for presses and releases, the click.
struct tOptionCall {
    VellmixSkinInterface& ui;
    Vellmix& app;
    int player;
    const std::string& spec;
    const tValueClick* click; // null outside presses and releases
};

// A number key: getter and bounds, and optional relative mapping and reset
// (null: the skin engine's rule from number and bounds, or setValueDbl 0).
struct tOptionNumber {
    double (*get)(const tOptionCall&);
    double lower, upper;
    void (*set)(const tOptionCall&, double number);
    double (*relative)(const tOptionCall&) = nullptr;
    void (*setRelative)(const tOptionCall&, double position) = nullptr;
    void (*reset)(const tOptionCall&) = nullptr;
};

struct tOptionKey {
    const char* key;
    // Display text; false leaves the text to the skin engine.
    bool (*text)(const tOptionCall&, std::string* out) = nullptr;
    bool (*flag)(const tOptionCall&) = nullptr;
    void (*press)(const tOptionCall&) = nullptr;
    // Only a few keys act on release; the rest leave it to the skin engine.
    void (*release)(const tOptionCall&) = nullptr;
    const tOptionNumber* number = nullptr;
};

// The key tables of the groups.
std::span<const tOptionKey> deviceOptionKeys();
std::span<const tOptionKey> deckOptionKeys();
std::span<const tOptionKey> browserOptionKeys(); // browser, tags, waveforms, skin
std::span<const tOptionKey> vinylOptionKeys();  // timecode vinyl (VellmixOptionVinyl.cpp)

// Shared by the groups: the popup list filled with rows (value name "Option",
// the player's decimal text) and shown at the click; boldRow -1 for none.
struct tOptionRow {
    std::string text;
    std::string specifier; // "" for header and information rows
    uint32_t color = 0;
    bool colored = false;
    std::string value = "Option";
};
void showOptionMenu(const tOptionCall& c, const std::vector<tOptionRow>& rows, int boldRow);
// The players 0 to 3 (slots and decks); false for any other.
inline bool optionSlot(int player) { return player >= 0 && player < 4; }
