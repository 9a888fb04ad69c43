// A preferences view that keeps what the window logic puts into it: the
// pop-ups' items (title and tag) and selections, the controllers table's
// reloads, the option controls' states and texts, and the log lines. The
// fixed items of a window (mode, buffer sizes, decks, timecode types) are
// put in by the test, as an interface file would hold them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PreferencesWindow.h"

namespace fetest {

class RecordingPreferencesView : public frontend::PreferencesView {
public:
    using Popup = frontend::PrefPopup;
    struct tItem {
        std::string title;
        int tag = 0;
    };
    struct tPopupState {
        std::vector<tItem> items;
        int selected = -1;
    };
    struct tControl {
        bool numberField = false;
        std::string title;
        bool state = false;
        std::string text;
    };

    tPopupState& popup(Popup p, int deck = 0) { return popups[{p, deck}]; }
    std::vector<std::string> titles(Popup p, int deck = 0) {
        std::vector<std::string> out;
        for (const tItem& i : popup(p, deck).items) out.push_back(i.title);
        return out;
    }
    // The selected item's title, "" when none.
    std::string selectedTitle(Popup p, int deck = 0) {
        tPopupState& s = popup(p, deck);
        return s.selected >= 0 && s.selected < int(s.items.size()) ? s.items[size_t(s.selected)].title : "";
    }

    void clearItems(Popup p, int deck) override {
        popup(p, deck).items.clear();
        popup(p, deck).selected = -1;
    }
    void addItem(Popup p, int deck, const std::string& title) override { popup(p, deck).items.push_back({title, 0}); }
    int itemCount(Popup p, int deck) override { return int(popup(p, deck).items.size()); }
    std::string itemTitle(Popup p, int deck, int index) override {
        tPopupState& s = popup(p, deck);
        return index >= 0 && index < int(s.items.size()) ? s.items[size_t(index)].title : "";
    }
    int itemTag(Popup p, int deck, int index) override {
        tPopupState& s = popup(p, deck);
        return index >= 0 && index < int(s.items.size()) ? s.items[size_t(index)].tag : 0;
    }
    void selectItem(Popup p, int deck, int index) override { popup(p, deck).selected = index; }
    int selectedItem(Popup p, int deck) override { return popup(p, deck).selected; }
    void reloadControllers() override { ++controllerReloads; }
    int selectedControllerRow() override { return controllerRow; }
    std::vector<tOptionControl> optionControls() override {
        std::vector<tOptionControl> out;
        for (const tControl& c : controls) out.push_back({c.numberField, c.title});
        return out;
    }
    void setButtonState(int control, bool on) override { controls[size_t(control)].state = on; }
    void setFieldText(int control, const std::string& text) override { controls[size_t(control)].text = text; }
    void log(const std::string& line) override { logLines.push_back(line); }

    std::map<std::pair<Popup, int>, tPopupState> popups;
    std::vector<tControl> controls;
    int controllerReloads = 0;
    int controllerRow = -1;
    std::vector<std::string> logLines;
};

} // namespace fetest
