// The preferences window's filling and binding logic, over a small view
// interface that a desktop window implements (and a recording double in the
// tests): per-deck sound devices and channel pairs, the output mode, the
// buffer size, the controllers table with its mapping choice, the timecode
// defaults of the chosen deck, the skin of the next start, and the option
// controls of the window's tabs, bound to settings keys by their titles.
// Everything goes through the preferences bridge (PreferencesBridge.h).
//
// The pop-ups' fixed items belong to the window: the output mode (internal,
// external), the buffer sizes (kBufferSizes order), the four decks and the
// timecode types (each item's tag a timecode type number) and modes.
// Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace frontend {

enum class PrefPopup {
    InputDevice,    // per deck
    InputChannels,  // per deck
    OutputDevice,   // per deck
    OutputChannels, // per deck
    OutputMode,
    BufferSize,
    Skin,
    VinylDeck,
    VinylType,
    VinylMode,
    ControllerConfiguration,
};

// The sizes of the buffer pop-up's items 0 to 6 (0: the device's default).
constexpr int kBufferSizes[] = {0, 64, 128, 256, 512, 1024, 2048};

// What the window shows; deck is 0 to 3 for the per-deck pop-ups, else 0.
class PreferencesView {
public:
    virtual ~PreferencesView() = default;
    virtual void clearItems(PrefPopup popup, int deck) = 0;
    virtual void addItem(PrefPopup popup, int deck, const std::string& title) = 0;
    virtual int itemCount(PrefPopup popup, int deck) = 0;
    virtual std::string itemTitle(PrefPopup popup, int deck, int index) = 0;
    virtual int itemTag(PrefPopup popup, int deck, int index) = 0;
    virtual void selectItem(PrefPopup popup, int deck, int index) = 0;
    virtual int selectedItem(PrefPopup popup, int deck) = 0; // -1 none
    // The controllers table was refilled: reload it.
    virtual void reloadControllers() = 0;
    virtual int selectedControllerRow() = 0; // -1 none
    // The option controls inside the window's tabs, in order. A button's
    // title, a number field's placeholder (empty: not bound).
    struct tOptionControl {
        bool numberField = false;
        std::string title;
    };
    virtual std::vector<tOptionControl> optionControls() = 0;
    virtual void setButtonState(int control, bool on) = 0;
    virtual void setFieldText(int control, const std::string& text) = 0;
    virtual void log(const std::string& line) = 0;
};

class PreferencesWindow {
public:
    explicit PreferencesWindow(PreferencesView& view) : view(view) {}

    // The application menu's preferences command: the skin's options window.
    void openPreferencesWindow();
    // Fills every control from the settings.
    void preferenceWindowOpened();
    void fillControllers();

    // Actions of the controls. sender: the pop-up that changed and its deck,
    // or none (PrefPopup::OutputMode with deck -1 stands for the window).
    void inputDeviceSelected(PrefPopup sender, int senderDeck);
    void inputChannelSelected(PrefPopup sender, int senderDeck);
    void bufferSizeChanged();
    void applyAudioDeviceSettings();
    void outputModeChanged();
    void defaultVinylTypeChanged();
    void vinylDefaultModeChanged();
    void vinylControlDeckChanged();
    void skinSelected();
    void updateTextFieldsAndCheckBoxes();
    void checkBoxChanged(const std::string& title, bool on);
    void textEdited(const std::string& placeholder, const std::string& text);
    void buttonPressed(const std::string& title);

    // The controllers table's data source.
    int numberOfRows() const { return int(controllers.size()); }
    // The row's entry for a column ("Controller", "Configuration",
    // "Status"); false for a row or column without one.
    bool objectValue(const std::string& column, int row, std::string* out) const;
    void tableViewSelected();
    void midiControllerChanged();
    void midiControllerConfigurationChanged();

    int vinylControlDeck = 0; // the deck the timecode and option controls refer to
    std::vector<std::map<std::string, std::string>> controllers; // one row per controller

private:
    void fillChannels(bool input, PrefPopup sender, int senderDeck);
    PreferencesView& view;
};

} // namespace frontend
