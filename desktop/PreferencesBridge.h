// The preferences bridge: what the front end's preferences window reads and
// writes of the core's settings. Options are the skin command layer's value
// 21 "option" addressed by their settings key (a check box's title, a number
// field's placeholder); devices, channels, buffer, mixer mode, controllers,
// skins and timecode defaults are members of the application object.
//
// The functions work on the front end's core (frontend::vlx and its skin
// interface). From getSkinName down, each first makes the core (initVLX)
// when there is none; the ones above it answer "nothing" without a core.
// Main thread only.
#pragma once

#include <string>

namespace frontend {

// ---- options by settings key (value 21) ----
// A press and a release of the option, as a click on a button bound to it.
void clickOptionButton(const std::string& title, int player);
// Clicks the option when its flag differs from on.
void setOptionValue(const std::string& title, bool on, int player);
bool getOptionValue(const std::string& title, int player);
void setOptionValueDbl(const std::string& title, double value, int player);
double getOptionValueDbl(const std::string& title, int player);

// ---- sound devices ----
// The n-th device with channels in that direction (n = 0: the default
// device, id 0); false past the end.
bool getDeviceName(int n, std::string& name, bool input, unsigned long* id);
int getNbChannels(unsigned long id, bool input);

// ---- controllers ----
// The n-th connectable controller: its name, the mapping file of its
// connected controller or else of its assignment ("None" without either),
// "Connected" / "Not Connected", its number and kind. False past the end.
bool getMidiDeviceName(int n, std::string& name, std::string& configuration, std::string& status, int* number,
                       int* kind);
// The n-th shipped mapping file name; false past the end.
bool getControllerConfigName(int n, std::string& name);
// Assigns the mapping file to the first listed device of that name (with
// its device number) and reconnects the controllers.
void setControllerConfig(const std::string& deviceName, const std::string& mappingFile);

// ---- skins ----
// The n-th ".xml" file (exact suffix) of the program's skins folder, lower
// case without ".xml"; current: it is the configured skin. False past the end.
bool getSkinName(int n, std::string& name, bool* current);
// The skin of the next start.
void setSkin(const std::string& name);
// Shows (or hides) the skin's own options window "_options"; true.
bool showSkinnedPreferenceWindow();

// ---- audio settings (applied by applyAudioSettings or at the next start) ----
bool getOutputModeInternalMixer();
void setOutputModeInternalMixer(bool internal);
int getBufferSize(); // frames, 0 the device's default
void setBufferSize(int frames);
void applyAudioSettings();
// A deck's routing: device id and the channel pair counted from 0.
void getInputDeviceConfig(int deck, unsigned long* id, int* left, int* right);
void setInputDeviceConfig(int deck, unsigned long id, int left, int right);
void getOutputDeviceConfig(int deck, unsigned long* id, int* left, int* right);
void setOutputDeviceConfig(int deck, unsigned long id, int left, int right);

// ---- timecode defaults per deck ----
int getDefaultVinylType(int deck);
void setDefaultVinylType(int deck, int type);
bool getVinylDefaultMode(int deck);
void setVinylDefaultMode(int deck, bool on);

} // namespace frontend
