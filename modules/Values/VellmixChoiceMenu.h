// Choice menus: every menu the application builds at run time over a skin
// (setting choices, genre lists, effect lists, ...) fills the list of the
// skin's popup window "_popupwindow" with rows that each name a value to
// click, and shows it at the click. Picking a row clicks its value (press,
// then release) with the row's specifier and player, through the skin
// engine's handleItemClick.
//
// Threads: main thread (presses).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VellmixValueRegistry.h"

// One row: the caption shown, and the click it makes when picked.
struct tChoice {
    std::string caption;
    std::string value;     // a value name of the application or the skin engine
    std::string specifier;
    int player = 0;
    bool colored = false; // with colored: the caption's colour (0x00BBGGRR)
    uint32_t color = 0;
};

// Clears the popup list, adds one four-column row per choice (caption,
// value, specifier, player), marks the current choice bold, selects it and
// scrolls it into view (current -1: none), then shows the menu at the
// click. False when the skin has no popup window (nothing is shown).
bool showChoiceMenu(VellmixSkinInterface& ui, const tValueClick& click, const std::vector<tChoice>& choices,
                    int current);
