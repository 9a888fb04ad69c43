// The settings keys of deck, mixing and controller behaviour (value 21): cue
// mode, equaliser type, streaming, default match and seek modes, the
// behaviour switches, the jog sensitivities, and the mapping file and deck
// offset of each controller assignment.
//
// The keys are for the application as a whole; only the choice menus use the
// player (their rows carry it). Choosing an equaliser type applies it to the
// decks and the sampler at once, so the equalisers always run the type the
// options window shows.
//
// Threads: as VellmixOptionKeys.h.
#include "HIDDevice.h"
#include "Skin.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixOptionKeys.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

namespace {
namespace optiondecks {

// The position in the list is the number held in CUEMODE. The same strings are the menu text and
// the tail of the "cuemode:" key, so a renamed entry changes all of these together, while a
// reordered one changes what a stored number means.
constexpr const char* kCueModes[] = {"Vellmix", "CDJ", "Qelm A", "Qelm B"};
constexpr const char* kEqTypes[] = {"Shelving", "Passing", "Full Spectrum"};
constexpr const char* kStreamingModes[] = {"No", "Yes", "Smart"};
constexpr const char* kSeekModes[] = {"Continuous Beats", "Continuous Time", "Fixed steps"};
constexpr double kJogLower = 0.01, kJogUpper = 10.0;
constexpr int kValueTabSelect = 2, kValueShowWindow = 3;

// The array length N is deduced from the argument, so the range check follows the list when an
// entry is added. On a number outside the list, out is left untouched and the result is false,
// which seekText relies on for its fallback.
template <size_t N>
bool label(const char* const (&labels)[N], int n, std::string* out) {
    if (n < 0 || n >= int(N)) return false;
    *out = labels[n];
    return true;
}

// ---- cue mode ----

bool cueText(const tOptionCall& c, std::string* out) { return label(kCueModes, c.app.CUEMODE, out); }

void cueMenu(const tOptionCall& c) {
    std::vector<tOptionRow> rows;
    // The row's value is a complete key: choosing "CDJ" gives "cuemode:CDJ", which chooseCue takes
    // apart again.
    for (const char* mode : kCueModes) rows.push_back({mode, std::string("cuemode:") + mode});
    const int mode = c.app.CUEMODE;
    // A stored mode outside 0 to 3 passes -1, as no row matches it.
    showOptionMenu(c, rows, mode >= 0 && mode < 4 ? mode : -1);
}

void chooseCue(const tOptionCall& c) {
    // 8 is the length of "cuemode:". A name that matches no entry leaves the mode as it was.
    const std::string choice = c.spec.substr(8);
    for (int i = 0; i < 4; ++i)
        if (choice == kCueModes[i]) c.app.CUEMODE = i;
}

// ---- equaliser type ----

bool eqText(const tOptionCall& c, std::string* out) { return label(kEqTypes, c.app.EQTYPE, out); }

// Shelving → Full Spectrum → Passing → Shelving; applied to the equalisers.
void eqPress(const tOptionCall& c) {
    const int type = c.app.EQTYPE;
    // The new type goes through setEQType instead of being written to EQTYPE here, because the
    // running equalisers must change with it. A value outside 0 to 2 goes to 1, Passing.
    c.app.setEQType(type == 0 ? 2 : type == 2 ? 1 : type == 1 ? 0 : 1);
}

// ---- streaming ----

bool streamingText(const tOptionCall& c, std::string* out) { return label(kStreamingModes, c.app.STREAMINGMODE, out); }
// Only mode 1 (Yes) raises the flag; Smart is 2 and reads as off here, though its text says
// "Smart".
bool streamingFlag(const tOptionCall& c) { return c.app.STREAMINGMODE == 1; }
void streamingPress(const tOptionCall& c) {
    const int mode = c.app.STREAMINGMODE;
    // No → Smart → Yes → No, that is 0 → 2 → 1 → 0; an unknown value becomes Smart.
    c.app.STREAMINGMODE = mode == 0 ? 2 : mode == 2 ? 1 : mode == 1 ? 0 : 2;
}
// The ending of the whole key is tested, so the prefix need not be cut off. Any other ending keeps
// the current mode.
void chooseStreaming(const tOptionCall& c) {
    if (isRight(c.spec, "smart"))
        c.app.STREAMINGMODE = 2;
    else if (isRight(c.spec, "yes"))
        c.app.STREAMINGMODE = 1;
    else if (isRight(c.spec, "no"))
        c.app.STREAMINGMODE = 0;
}

// ---- default match and seek modes ----

bool matchText(const tOptionCall& c, std::string* out) {
    // The modes in use are 0, 1 and 3; for 2 or any other number there is no text and the result
    // is false.
    switch (c.app.DEFAULTMATCHMODE) {
    case 0: *out = "Single"; return true;
    case 1: *out = "Sync Beats"; return true;
    case 3: *out = "Sync Mode"; return true;
    default: return false;
    }
}
void matchPress(const tOptionCall& c) {
    int& mode = c.app.DEFAULTMATCHMODE;
    // Single → Sync Beats → Sync Mode → Single, stepping over 2. A number outside the cycle is
    // kept.
    mode = mode == 0 ? 1 : mode == 1 ? 3 : mode == 3 ? 0 : mode;
}

bool seekText(const tOptionCall& c, std::string* out) {
    // A number without a name is shown as its digits, so this key has a text for every value: 7
    // gives "7".
    if (!label(kSeekModes, c.app.HIDSEEKMODE, out)) *out = std::to_string(c.app.HIDSEEKMODE);
    return true;
}
void seekPress(const tOptionCall& c) {
    const int mode = c.app.HIDSEEKMODE;
    // 0 → 1 → 2 → 0; negative and larger numbers also return to 0.
    c.app.HIDSEEKMODE = mode >= 0 && mode < 2 ? mode + 1 : 0;
}

// ---- switches ----

// A switch key over one member: Yes/No text, the flag, a press flips it.
template <auto Member>
bool switchFlag(const tOptionCall& c) {
    return bool(c.app.*Member);
}
template <auto Member>
bool switchText(const tOptionCall& c, std::string* out) {
    *out = switchFlag<Member>(c) ? "Yes" : "No";
    return true;
}
template <auto Member>
void switchPress(const tOptionCall& c) {
    c.app.*Member = !switchFlag<Member>(c);
}

// Without text the key has only its flag and its press. Being constexpr, the result can stand in
// the constexpr table below.
template <auto Member>
constexpr tOptionKey switchKey(const char* key, bool withText = true) {
    return tOptionKey{key, withText ? switchText<Member> : nullptr, switchFlag<Member>, switchPress<Member>};
}

void crossfaderSwitchPress(const tOptionCall& c) {
    c.app.DISABLECROSSFADER = !c.app.DISABLECROSSFADER;
    // Runs after a flip in either direction, so the crossfader starts from 0.5 both when it is
    // disabled and when it is enabled again.
    c.app.setCrossfader(0.5, false);
}

void relativePitchPress(const tOptionCall& c) {
    c.app.HIDRELATIVEPITCHSLIDER = !c.app.HIDRELATIVEPITCHSLIDER;
    // Chosen after the flip, so the tab matches the new setting. It is then selected for players 0
    // to 3 on every connected controller.
    const char* tab = c.app.HIDRELATIVEPITCHSLIDER ? "pitch_relative" : "pitch_absolute";
    for (HIDDevice* device : c.app.controllers)
        if (device && device->isConnected())
            for (int player = 0; player < 4; ++player) device->selectTab(tab, player);
}

// The warn switch flips on release, so a press-and-release flips it once.
void warnRelease(const tOptionCall& c) { c.app.WARNWHENLOADINGTRACK = !c.app.WARNWHENLOADINGTRACK; }

// ---- jog sensitivities: the knob's middle is 1 ----

template <double Vellmix::*Member>
double jogGet(const tOptionCall& c) {
    return c.app.*Member;
}
template <double Vellmix::*Member>
void jogSet(const tOptionCall& c, double number) {
    c.app.*Member = number;
}
template <double Vellmix::*Member>
double jogRelative(const tOptionCall& c) {
    const double v = c.app.*Member;
    // Two straight pieces meet at 0.5: values up to 1 fill the lower half of the knob, 1 to 10 the
    // upper half. So 0.5 gives 0.25, and 5.5 gives 0.5 + 4.5 / 9 / 2 = 0.75.
    return v <= 1.0 ? v / 2.0 : 0.5 + (v - 1.0) / (kJogUpper - 1.0) / 2.0;
}
template <double Vellmix::*Member>
void jogSetRelative(const tOptionCall& c, double r) {
    // The inverse of jogRelative, and it must change together with it: 0.25 gives 0.5, and 0.75
    // gives 1 + 9 * 2 * 0.25 = 5.5.
    c.app.*Member = r <= 0.5 ? 2.0 * r : 1.0 + (kJogUpper - 1.0) * 2.0 * (r - 0.5);
}
template <double Vellmix::*Member>
void jogReset(const tOptionCall& c) {
    c.app.*Member = 1.0;
}
template <double Vellmix::*Member>
bool jogText(const tOptionCall& c, std::string* out) {
    *out = dblToStr(c.app.*Member, 2);
    return true;
}
// One constant for each sensitivity member, with static storage, so the key table can hold its
// address.
template <double Vellmix::*Member>
constexpr tOptionNumber kJogNumber{jogGet<Member>,         kJogLower,          kJogUpper,
                                   jogSet<Member>,         jogRelative<Member>, jogSetRelative<Member>,
                                   jogReset<Member>};

// ---- controller assignments ----

// "name:-:number:=value" after the key's prefix; false without ":=".
struct tAssignment {
    std::string name, number, value;
};
// "Pad:-:2:=None" gives name "Pad", number "2" and value "None"; "Pad:=None" gives an empty
// number. When the result is false, out has not been touched.
bool readAssignment(const std::string& text, tAssignment* out) {
    const size_t set = text.find(":=");
    if (set == std::string::npos) return false;
    const std::string device = text.substr(0, set);
    out->value = text.substr(set + 2);
    // Searched only in the part before ":=", so a ":-:" inside the value does not split it.
    const size_t numbered = device.find(":-:");
    out->name = numbered == std::string::npos ? device : device.substr(0, numbered);
    out->number = numbered == std::string::npos ? std::string() : device.substr(numbered + 3);
    return true;
}

void chooseMapping(const tOptionCall& c) {
    tAssignment a;
    if (!readAssignment(c.spec.substr(11), &a)) return;
    // 11 above is the length of "MidiConfig:". The menu word "None" is stored as an empty mapping
    // name, and the assignment is set before connectHIDs runs so that the reconnect comes after
    // the change.
    c.app.setHIDConfig(a.name, a.number, a.value == "None" ? std::string() : a.value);
    c.app.connectHIDs();
}

// The offset is brought into 0 to 3 (modpos) wherever it is used, so the
// deck map always names decks 0 to 3.
void chooseOffset(const tOptionCall& c) {
    tAssignment a;
    if (!readAssignment(c.spec.substr(23), &a)) return;
    // Both start as null and are tested separately: without a config nothing happens, while
    // without a connected device the offset is still stored.
    tHIDConfig* config = nullptr;
    HIDDevice* device = nullptr;
    c.app.getHIDConfig(a.name, a.number, &config, &device);
    if (!config) return;
    config->deckOffset = strToInt(a.value);
    // A connected device gets its new deck map at once. With offset 3, players 0 to 3 map to decks
    // 3, 0, 1 and 2.
    if (device && device->isConnected())
        for (int player = 0; player < 4; ++player)
            device->setPlayerMapEntry(player, modpos(config->deckOffset + player, 4));
}

void editMapping(const tOptionCall& c) {
    Skin* skin = c.app.skin;
    // A skin may have the editor as a window of its own. Without that window, or without a skin,
    // the editor's tab is selected instead.
    SkinWindow* editor = skin ? skin->getWindow("_midieditor") : nullptr;
    if (editor) {
        // An editor already on show is left alone; no click is sent to it.
        if (editor->states[0].shown) return;
        const std::string name = "_midieditor";
        // The two calls, differing only in the false and true argument, together stand for one
        // full click.
        c.ui.handleMouseClickSimple(kValueShowWindow, &name, 0, false, SKINBUTTON_LEFT);
        c.ui.handleMouseClickSimple(kValueShowWindow, &name, 0, true, SKINBUTTON_LEFT);
    } else {
        const std::string tab = "midi_editor";
        c.ui.handleMouseClickSimple(kValueTabSelect, &tab, 0, false, SKINBUTTON_LEFT);
        c.ui.handleMouseClickSimple(kValueTabSelect, &tab, 0, true, SKINBUTTON_LEFT);
    }
}

void createMapping(const tOptionCall&) {}

void reconnect(const tOptionCall& c) { c.app.connectHIDs(); }

// The entries after the key are text, flag, press, release and number. In keys ending in ":" the
// choice follows the colon; chooseCue, chooseMapping and chooseOffset cut the prefix by a fixed
// length, so renaming such a key means changing that number too.
constexpr tOptionKey kDeckKeys[] = {
    {"cuemode", cueText, nullptr, cueMenu},
    {"cuemode:", nullptr, nullptr, chooseCue},
    {"eqtype", eqText, nullptr, eqPress},
    {"streamingmode", streamingText, streamingFlag, streamingPress},
    {"streamingmode:", nullptr, nullptr, chooseStreaming},
    {"defaultmatchmode", matchText, nullptr, matchPress},
    {"defaultseekmode", seekText, nullptr, seekPress},
    switchKey<&Vellmix::AUTOMATCHBPM>("automatchbpm"),
    switchKey<&Vellmix::autoCueOption>("autocue", false),
    switchKey<&Vellmix::LOOPSETSTART>("loopsetsstartofloop"),
    switchKey<&Vellmix::TEMPOCONTROL_ENABLEONSTARTUP>("tempocontrol_enableonstartup"),
    switchKey<&Vellmix::TEMPOCONTROL_DYNAMICQUALITY>("tempocontrol_dynamicquality", false),
    {"disablecrossfader", switchText<&Vellmix::DISABLECROSSFADER>, switchFlag<&Vellmix::DISABLECROSSFADER>,
     crossfaderSwitchPress},
    switchKey<&Vellmix::LOADFIRSTCUEPOINTONLOAD>("loadfirstcuepointonload"),
    {"Warn When Loading New Track", switchText<&Vellmix::WARNWHENLOADINGTRACK>,
     switchFlag<&Vellmix::WARNWHENLOADINGTRACK>, nullptr, warnRelease},
    switchKey<&Vellmix::DELETEFROMWAITLISTONLOAD>("deletefromwaitlistonload"),
    {"jogscratchsensitivity", jogText<&Vellmix::HIDJOGWHEELSCRATCHSENSITIVITY>, nullptr, nullptr, nullptr,
     &kJogNumber<&Vellmix::HIDJOGWHEELSCRATCHSENSITIVITY>},
    {"jogbendsensitivity", jogText<&Vellmix::HIDJOGWHEELBENDSENSITIVITY>, nullptr, nullptr, nullptr,
     &kJogNumber<&Vellmix::HIDJOGWHEELBENDSENSITIVITY>},
    switchKey<&Vellmix::HIDJOGBACKSPINDETECTION>("jogbackspindetection"),
    switchKey<&Vellmix::HIDJOGFORWARDSPINDETECTION>("jogforwardspindetection"),
    {"midipitchsliderrelative", switchText<&Vellmix::HIDRELATIVEPITCHSLIDER>,
     switchFlag<&Vellmix::HIDRELATIVEPITCHSLIDER>, relativePitchPress},
    {"MidiConfig:", nullptr, nullptr, chooseMapping},
    {"MidiConfigPlayerOffset:", nullptr, nullptr, chooseOffset},
    {"MidiConfigEdit:", nullptr, nullptr, editMapping},
    {"MidiConfigCreate:", nullptr, nullptr, createMapping},
    {"MidiReconnect", nullptr, nullptr, reconnect},
};

} // namespace optiondecks
} // namespace

// The span refers to a table with static storage, so it stays valid for as long as the program
// runs.
std::span<const tOptionKey> deckOptionKeys() { return optiondecks::kDeckKeys; }
