// The preferences window's logic (see PreferencesWindow.h).
#include "PreferencesWindow.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "PreferencesBridge.h"

namespace frontend {

namespace {

// The per-deck popups are addressed by 0 to 3. The bridge checks decks against its own count, so
// getConfig presets its results in case a deck is refused.
constexpr int kDecks = 4;

// With the direction as a bool, one loop can fill the input and the output popups alike.
PrefPopup devicePopup(bool input) { return input ? PrefPopup::InputDevice : PrefPopup::OutputDevice; }
PrefPopup channelPopup(bool input) { return input ? PrefPopup::InputChannels : PrefPopup::OutputChannels; }

// The presets stand when the bridge refuses the deck: id 0 is the default device, and a left
// channel of -1 matches no channel pair.
void getConfig(bool input, int deck, unsigned long* id, int* left, int* right) {
    *id = 0;
    *left = *right = -1;
    if (input)
        getInputDeviceConfig(deck, id, left, right);
    else
        getOutputDeviceConfig(deck, id, left, right);
}

void setConfig(bool input, int deck, unsigned long id, int left, int right) {
    if (input)
        setInputDeviceConfig(deck, id, left, right);
    else
        setOutputDeviceConfig(deck, id, left, right);
}

} // namespace

void PreferencesWindow::openPreferencesWindow() { showSkinnedPreferenceWindow(); }

// The order matters: the device popups must be filled and selected before inputDeviceSelected,
// which reads their selection to list channels. Device and skin popups are cleared first because
// the window can be opened more than once; the mode, buffer and vinyl popups are only selected in,
// so the view must already hold their items.
void PreferencesWindow::preferenceWindowOpened() {
    for (int deck = 0; deck < kDecks; ++deck) {
        view.clearItems(PrefPopup::InputDevice, deck);
        view.clearItems(PrefPopup::OutputDevice, deck);
    }
    view.clearItems(PrefPopup::Skin, 0);
    // Item 0 is the internal mixer and item 1 the external one, as outputModeChanged reads them
    // back.
    view.selectItem(PrefPopup::OutputMode, 0, getOutputModeInternalMixer() ? 0 : 1);
    for (bool input : {true, false}) {
        std::string name;
        unsigned long id = 0;
        for (int n = 0; getDeviceName(n, name, input, &id); ++n)
            for (int deck = 0; deck < kDecks; ++deck) {
                // Every deck's popup gets every device in list order, so item n is device n.
                // fillChannels relies on that match.
                view.addItem(devicePopup(input), deck, name);
                unsigned long configured = 0;
                int left = 0, right = 0;
                getConfig(input, deck, &configured, &left, &right);
                // With device ids 0, 41 and 57 and 57 configured, item 2 is selected. A configured
                // device that is not listed selects nothing.
                if (configured == id) view.selectItem(devicePopup(input), deck, n);
            }
    }
    fillControllers();
    std::string skin;
    bool current = false;
    for (int n = 0; getSkinName(n, skin, &current); ++n) {
        view.addItem(PrefPopup::Skin, 0, skin);
        if (current) view.selectItem(PrefPopup::Skin, 0, n);
    }
    const int buffer = getBufferSize();
    // A popup item's index is its index in kBufferSizes; a size outside the table leaves the
    // selection as it was.
    for (int i = 0; i < int(std::size(kBufferSizes)); ++i)
        if (kBufferSizes[i] == buffer) view.selectItem(PrefPopup::BufferSize, 0, i);
    // OutputMode with deck -1 matches no device popup, so the channel lists are filled without
    // writing any routing back to the core.
    inputDeviceSelected(PrefPopup::OutputMode, -1);
    vinylControlDeckChanged();
}

void PreferencesWindow::fillChannels(bool input, PrefPopup sender, int senderDeck) {
    std::string name;
    unsigned long id = 0;
    // The popups hold only names, so the devices are listed again to find the id and channel count
    // behind each selected position.
    for (int n = 0; getDeviceName(n, name, input, &id); ++n) {
        const int count = getNbChannels(id, input);
        for (int deck = 0; deck < kDecks; ++deck) {
            if (view.selectedItem(devicePopup(input), deck) != n) continue;
            unsigned long configured = 0;
            int left = -1, right = -1;
            // Read before the write below, so that a newly chosen device takes over the channel
            // pair already set.
            getConfig(input, deck, &configured, &left, &right);
            // Channels count from 0 in the core and from 1 in the titles: a count of 4 gives "1/2"
            // and "3/4", and left = 2 selects item 1.
            for (int k = 0; k < count; k += 2) {
                char title[32];
                std::snprintf(title, sizeof title, "%d/%d", k + 1, k + 2);
                view.addItem(channelPopup(input), deck, title);
                if (k == left) view.selectItem(channelPopup(input), deck, k / 2);
            }
            // Only the deck whose device popup was just changed is written; the other decks merely
            // get their lists refilled.
            if (sender == devicePopup(input) && senderDeck == deck) setConfig(input, deck, id, left, right);
        }
    }
}

void PreferencesWindow::inputDeviceSelected(PrefPopup sender, int senderDeck) {
    // Both directions are cleared for all decks because fillChannels only appends, and both are
    // refilled below.
    for (int deck = 0; deck < kDecks; ++deck) {
        view.clearItems(PrefPopup::InputChannels, deck);
        view.clearItems(PrefPopup::OutputChannels, deck);
    }
    fillChannels(true, sender, senderDeck);
    fillChannels(false, sender, senderDeck);
}

void PreferencesWindow::inputChannelSelected(PrefPopup sender, int senderDeck) {
    if (senderDeck < 0 || senderDeck >= kDecks) return;
    if (sender != PrefPopup::OutputChannels && sender != PrefPopup::InputChannels) return;
    const bool input = sender == PrefPopup::InputChannels;
    const int item = view.selectedItem(sender, senderDeck);
    // Without a selection, the formula below would store negative channels.
    if (item < 0) return;
    unsigned long id = 0;
    int left = -1, right = -1;
    // Fetched for the device id, which must survive the write; the old channels are replaced.
    getConfig(input, senderDeck, &id, &left, &right);
    // The inverse of the titles in fillChannels: item 1, shown as "3/4", stores channels 2 and 3.
    setConfig(input, senderDeck, id, 2 * item, 2 * item + 1);
}

void PreferencesWindow::bufferSizeChanged() {
    const int item = view.selectedItem(PrefPopup::BufferSize, 0);
    // Item 0, no selection or an index past the table all store 0, the device's default size.
    setBufferSize(item >= 1 && item < int(std::size(kBufferSizes)) ? kBufferSizes[item] : 0);
}

void PreferencesWindow::applyAudioDeviceSettings() { applyAudioSettings(); }

void PreferencesWindow::outputModeChanged() {
    // Anything but item 0, including no selection, selects the external mixer.
    setOutputModeInternalMixer(view.selectedItem(PrefPopup::OutputMode, 0) == 0);
}

void PreferencesWindow::defaultVinylTypeChanged() {
    const int item = view.selectedItem(PrefPopup::VinylType, 0);
    // The core gets the item's tag, not its position, so the popup's order is free as long as the
    // tags are right.
    if (item >= 0) setDefaultVinylType(vinylControlDeck, view.itemTag(PrefPopup::VinylType, 0, item));
}

void PreferencesWindow::vinylDefaultModeChanged() {
    setVinylDefaultMode(vinylControlDeck, view.selectedItem(PrefPopup::VinylMode, 0) != 0);
}

void PreferencesWindow::vinylControlDeckChanged() {
    const int deck = view.selectedItem(PrefPopup::VinylDeck, 0);
    // Set before the reads below, which all use vinylControlDeck. An invalid selection keeps the
    // previous deck.
    if (deck >= 0 && deck < kDecks) vinylControlDeck = deck;
    const int type = getDefaultVinylType(vinylControlDeck);
    // Searched by tag, the counterpart of defaultVinylTypeChanged; a type without an item leaves
    // the selection alone.
    for (int i = 0, n = view.itemCount(PrefPopup::VinylType, 0); i < n; ++i)
        if (view.itemTag(PrefPopup::VinylType, 0, i) == type) {
            view.selectItem(PrefPopup::VinylType, 0, i);
            break;
        }
    view.selectItem(PrefPopup::VinylMode, 0, getVinylDefaultMode(vinylControlDeck) ? 1 : 0);
    // Options are read for the chosen deck as their player, so a change of deck has to refresh
    // them too.
    updateTextFieldsAndCheckBoxes();
}

void PreferencesWindow::skinSelected() {
    const int item = view.selectedItem(PrefPopup::Skin, 0);
    // The item titles come from getSkinName, so the stored name is lower case and has no ".xml".
    if (item >= 0) setSkin(view.itemTitle(PrefPopup::Skin, 0, item));
}

void PreferencesWindow::updateTextFieldsAndCheckBoxes() {
    const std::vector<PreferencesView::tOptionControl> controls = view.optionControls();
    // i is also the index the view expects in setButtonState and setFieldText, so skipped controls
    // must still count.
    for (int i = 0; i < int(controls.size()); ++i) {
        const PreferencesView::tOptionControl& control = controls[size_t(i)];
        // The title is the settings key; without one there is no option to read.
        if (control.title.empty()) continue;
        if (!control.numberField) {
            view.setButtonState(i, getOptionValue(control.title, vinylControlDeck));
        } else {
            char text[64];
            // "%f" gives six decimals, so 0.5 appears as 0.500000.
            std::snprintf(text, sizeof text, "%f", getOptionValueDbl(control.title, vinylControlDeck));
            view.setFieldText(i, text);
        }
    }
}

void PreferencesWindow::checkBoxChanged(const std::string& title, bool on) {
    setOptionValue(title, on, vinylControlDeck);
}

void PreferencesWindow::textEdited(const std::string& placeholder, const std::string& text) {
    // strtod reads the leading number and ignores the rest: "12.5 ms" gives 12.5, while empty or
    // non-numeric text gives 0, which is written as well.
    setOptionValueDbl(placeholder, std::strtod(text.c_str(), nullptr), vinylControlDeck);
}

// Clicks unconditionally, unlike checkBoxChanged, which clicks only when the flag differs.
void PreferencesWindow::buttonPressed(const std::string& title) { clickOptionButton(title, vinylControlDeck); }

// ---- controllers ----

void PreferencesWindow::fillControllers() {
    controllers.clear();
    std::string name, configuration, status;
    int number = 0, kind = 0;
    for (int n = 0; getMidiDeviceName(n, name, configuration, status, &number, &kind); ++n)
        controllers.push_back({{"Controller", name}, {"Configuration", configuration}, {"Status", status}});
    // Comes after the rows are complete, since the table's content is served from controllers
    // through objectValue.
    view.reloadControllers();
    view.clearItems(PrefPopup::ControllerConfiguration, 0);
    // The same word getMidiDeviceName reports for a device without a mapping, so
    // midiControllerChanged can select it by title. Mapping n therefore sits at item n + 1.
    view.addItem(PrefPopup::ControllerConfiguration, 0, "None");
    std::string mapping;
    for (int n = 0; getControllerConfigName(n, mapping); ++n)
        view.addItem(PrefPopup::ControllerConfiguration, 0, mapping);
}

bool PreferencesWindow::objectValue(const std::string& column, int row, std::string* out) const {
    // Checked before the cast to size_t; on false, out is left untouched.
    if (row < 0 || row >= numberOfRows()) return false;
    const auto& entries = controllers[size_t(row)];
    const auto found = entries.find(column);
    if (found == entries.end()) return false;
    *out = found->second;
    return true;
}

void PreferencesWindow::tableViewSelected() {
    view.log("the user just clicked on row " + std::to_string(view.selectedControllerRow()));
}

void PreferencesWindow::midiControllerChanged() {
    std::string name, configuration, status;
    int number = 0, kind = 0;
    const int row = view.selectedControllerRow();
    // The row is used as the position in a fresh device listing, which works while the list keeps
    // the order fillControllers saw. A row past its end is ignored.
    if (row < 0 || !getMidiDeviceName(row, name, configuration, status, &number, &kind)) return;
    for (int i = 0, n = view.itemCount(PrefPopup::ControllerConfiguration, 0); i < n; ++i)
        if (view.itemTitle(PrefPopup::ControllerConfiguration, 0, i) == configuration) {
            view.selectItem(PrefPopup::ControllerConfiguration, 0, i);
            break;
        }
}

void PreferencesWindow::midiControllerConfigurationChanged() {
    std::string name, configuration, status;
    int number = 0, kind = 0;
    const int row = view.selectedControllerRow();
    const int item = view.selectedItem(PrefPopup::ControllerConfiguration, 0);
    if (row < 0 || item < 0 || !getMidiDeviceName(row, name, configuration, status, &number, &kind)) return;
    // The title is passed as it stands, so choosing the first item hands over the word "None" as
    // the mapping file.
    setControllerConfig(name, view.itemTitle(PrefPopup::ControllerConfiguration, 0, item));
    // Reconnecting can change the status column, so the table is rebuilt. This also clears the
    // configuration popup, hence its title is read before.
    fillControllers();
}

} // namespace frontend
