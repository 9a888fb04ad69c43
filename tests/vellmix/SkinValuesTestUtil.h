// Shared by the skin value tests: the skin command layer over the real
// application object with the deck operations that are wired in later
// played by a test double, a deck holding a sox-made tone, and a small skin
// read from text.
#pragma once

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

// A stereo 16-bit sine made by sox at `rate`.
inline void makeTone(const std::string& path, double hz, double peak, double seconds, double rate = 48000) {
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", std::to_string(int(rate)), "-c", "2", "-b", "16", path, "synth",
                               std::to_string(seconds), "sine", std::to_string(hz), "vol", std::to_string(peak)}));
}

// Puts a decoded song onto a deck, stopped, with its player's own load
// calls (no loading thread). `buffer` holds the samples for the deck's life.
inline void putSongOnDeck(VellmixPlayer* deck, const std::string& song, std::vector<int16_t>* buffer) {
    Player* player = new Player();
    deck->memoryPlayer = player; // the deck deletes it
    const double bytes = player->init(song, 13, 0, 0);
    ASSERT_GT(bytes, 0);
    buffer->assign(size_t(bytes / 2), 0);
    player->updateBuffer(buffer->data(), unsigned(bytes));
    for (int i = 0; i < 100000 && player->getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5; ++i)
        player->getParameter(PLAYERPARAM_LOAD_NOW);
    ASSERT_GT(player->getParameter(PLAYERPARAM_FULLY_LOADED), 0.5);
    deck->kind = 1;
    deck->player = player;
    deck->songLoaded = true;
    deck->setVolume(1.0, 0);
}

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
