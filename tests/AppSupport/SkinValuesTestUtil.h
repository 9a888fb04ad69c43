// Shared by the skin value tests: the skin command layer over the real
// application object with the deck operations that are wired in later
// played by a test double, a deck holding a sox-made tone, and a small skin
// read from text.
#pragma once

#include "DeckToneUtil.h"
#include "VellmixTestUtil.h"

#include "Player.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skinvalues {

// The interface with the deck's transport and pitch operations doubled:
// playPause toggles the player's play state as the real one finally does,
// positions are kept here, and every call is recorded.
class DeckDoubleInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;

    std::vector<std::string> calls;
    double position[4] = {};
    struct Dialog {
        int value = 0, player = -1;
        std::string action, message;
    };
    std::vector<Dialog> dialogs;

    void deckPlayPause(int deck) override {
        record("playpause", deck);
        VellmixPlayer* d = app->decks[deck];
        if (d->player) d->player->setParameter(PLAYERPARAM_PLAYING, d->getParam(0, 0) > 0.5 ? 0.0 : 1.0);
    }
    void deckCueSong(int deck) override { record("cuesong", deck); }
    void deckCueSongUp(int deck) override { record("cuesongup", deck); }
    double deckGetPosition(int deck) override { return position[deck]; }
    void deckSetPosition(int deck, double ms, bool snap) override {
        record("setposition", deck, std::to_string(int(ms)) + (snap ? " snap" : ""));
        position[deck] = ms;
    }
    void deckRetrieveCuePoint(int deck, int n, bool aligned) override {
        record("retrieve", deck, std::to_string(n) + (aligned ? " aligned" : ""));
    }
    void deckSetPitchModeWith(int deck, int mode, double a, double b, double c) override {
        record("pitchmode", deck,
               std::to_string(mode) + " " + std::to_string(int(a)) + " " + std::to_string(int(b)) + " " +
                   std::to_string(int(c)));
    }
    void showDialogBox(int value, const std::string* specifier, int player, const std::string& message) override {
        dialogs.push_back({value, player, specifier ? *specifier : std::string(), message});
    }
    // Calls that start with `prefix`, in order.
    std::vector<std::string> callsOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

private:
    void record(const char* what, int deck, const std::string& extra = "") {
        calls.push_back(std::string(what) + " " + std::to_string(deck) + (extra.empty() ? "" : " " + extra));
    }
};

using vellmixtest::makeTone;
using vellmixtest::putSongOnDeck;

// A button, slider, special or list object of a test window, 20 units
// square at x; `extra` adds elements (specifier, player).
inline std::string object(int x, const std::string& name, const std::string& type, const std::string& value,
                          const std::string& extra = "") {
    return "<object><name>" + name + "</name><type>" + type + "</type><value>" + value + "</value>" +
           "<left-action>default</left-action>" + extra + "<position><x>" + std::to_string(x) +
           "</x><y>0</y><width>20</width><height>20</height></position></object>";
}

inline SkinWindow* addWindow(Skin* skin, const std::string& name, std::string text) {
    text = "<startposition_1><width>400</width><height>100</height></startposition_1>" + text;
    SkinWindow* w = new SkinWindow(skin, &text, name);
    skin->windows.push_back(w);
    return w;
}


}  // namespace skinvalues
