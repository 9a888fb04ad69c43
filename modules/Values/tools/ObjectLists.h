// The texts of the shipped vocabulary lists "objectvalues.lst",
// "objecttypes.lst" and "objectspecifiers.lst" (app/settings), which the
// skin interface's `readLists` reads and the controller mapping writer and
// learn views use to turn codes back into names. One line per entry in the
// skin engine's list format: "name","filter words","description"; a name
// beginning with "'" is a comment.
//
// Built from the vocabulary tables in code, so the shipped files follow the
// vocabulary: make_object_lists writes them, and a test checks that the
// shipped files equal what these functions give. Names come in table order;
// the first name of a code is the one written back into mapping files.
#pragma once

#include "SkinVocabulary.h"
#include "VellmixValueWords.h"

#include <span>
#include <string>

namespace objectlists {

inline std::string quoted(const std::string& name, const std::string& filter, const std::string& description) {
    return "\"" + name + "\",\"" + filter + "\",\"" + description + "\"\n";
}

inline std::string header(const char* what) {
    return quoted(std::string("'") + what + ", generated from the vocabulary by make_object_lists", "", "");
}

inline std::string wordEntries(std::span<const tSkinWord> words, const char* filter, const char* codeWord) {
    std::string text;
    for (const tSkinWord& word : words)
        text += quoted(word.name, filter, std::string(codeWord) + " code " + std::to_string(word.code));
    return text;
}

inline std::string wordList(std::span<const tSkinWord> words, const char* filter, const char* codeWord,
                            const char* what) {
    return header(what) + wordEntries(words, filter, codeWord);
}

// Filter words: a type entry that a controller control can take has "midi";
// a value entry names the object types it is used with; a specifier entry
// names the values that take it. The learn window's menus filter by them.

// The types a mapped control can have.
inline bool isControllerType(const std::string& name) {
    static constexpr const char* kControllerTypes[] = {"text",   "button", "slider", "sliderrelative", "jogwheel",
                                                       "knob",   "rotary", "onload", "special"};
    for (const char* type : kControllerTypes)
        if (name == type) return true;
    return false;
}

inline bool listed(const std::string& name, std::span<const char* const> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The values whose number a slider moves get the filter word "slider" (the
// deck LFO's value menu lists them) and the other continuous types.
inline bool isSliderValue(const std::string& name) {
    static constexpr const char* kSliderValues[] = {
        "volume_master", "volume_cuemaster", "volume_player", "volume_cue", "crossfader", "pan_lr", "pan_fr",
        "pitch", "videocrossfader", "videoeffectstrength",
    };
    return listed(name, kSliderValues);
}

// Every value is pressed by buttons, shows its text and runs on load; the
// continuous ones also take sliders and knobs, a few take jog wheels, and the
// controller displays draw the song's cover, overview and cue points.
inline std::string valueFilter(const std::string& name) {
    static constexpr const char* kKnobValues[] = {"effect", "effectvst", "lfo_speed", "lfo_minvalue", "lfo_maxvalue",
                                                  "crossfadercurve", "pitchrange"};
    static constexpr const char* kJogValues[] = {"disc", "pitchbend", "loop_move", "looplength_move", "playlist",
                                                 "foldersandcases", "folders", "files", "touchpadx", "touchpady"};
    static constexpr const char* kDisplayValues[] = {"songpicture", "waveformcomplete", "cuepoint"};
    std::string filter = isSliderValue(name) ? "value slider knob sliderrelative rotary"
                         : listed(name, kKnobValues) ? "value knob sliderrelative rotary"
                                                     : "value";
    filter += " button text onload";
    if (listed(name, kJogValues)) filter += " jogwheel";
    if (listed(name, kDisplayValues)) filter += " special";
    return filter;
}

// The application's names first (code order, every alias), then the skin
// engine's: a code's first name is the one written back.
inline std::string valuesText() {
    std::string text = header("object values");
    for (const tSkinWord& word : vellmixValueWords())
        text += quoted(word.name, valueFilter(word.name), "value code " + std::to_string(word.code));
    for (const tSkinWord& word : skinValueWords())
        text += quoted(word.name, valueFilter(word.name), "value code " + std::to_string(word.code));
    return text;
}

inline std::string typesText() {
    std::string text = header("object types");
    for (const tSkinWord& word : skinTypeWords())
        text += quoted(word.name, isControllerType(word.name) ? "type midi" : "type",
                       "type code " + std::to_string(word.code));
    return text;
}

// Specifiers the program gives meaning to, with the values that take them.
inline std::string specifiersText() {
    struct tSpecifier {
        const char* name;
        const char* values;
        const char* description;
    };
    static constexpr tSpecifier kSpecifiers[] = {
        {"jog_bend", "tabselect tabselecttemporary", "controller tab selected in jog mode bend"},
        {"jog_scratch", "tabselect tabselecttemporary", "controller tab selected in jog mode scratch"},
        {"jog_browse", "tabselect tabselecttemporary", "controller tab selected in jog mode browse"},
        {"jog_search", "tabselect tabselecttemporary", "controller tab selected in jog mode search"},
        {"pitch_relative", "tabselect tabselecttemporary", "controller tab selected for relative pitch sliders"},
        {"pitch_absolute", "tabselect tabselecttemporary", "controller tab selected for absolute pitch sliders"},
        {"1", "cuepoint cuepointset cuepointdelete loop_store loop_retrieve", "cue point or stored loop 1"},
        {"2", "cuepoint cuepointset cuepointdelete loop_store loop_retrieve", "cue point or stored loop 2"},
        {"3", "cuepoint cuepointset cuepointdelete loop_store loop_retrieve", "cue point or stored loop 3"},
        {"4", "cuepoint cuepointset cuepointdelete loop_store loop_retrieve loop", "cue point 4, a loop of 4 beats"},
        {"0.5", "loop", "a loop of half a beat"},
        {"8", "loop", "a loop of 8 beats"},
        {"cdj900", "waveformcomplete", "overview of 100 columns for the cdj900 display"},
        {"mm", "tracklength timeelapsed timeremaining", "minutes"},
        {"ss", "tracklength timeelapsed timeremaining", "seconds"},
        {"ff", "tracklength timeelapsed timeremaining", "hundredths"},
        {"type", "hidlearn", "learn window: the control's type"},
        {"value", "hidlearn", "learn window: the control's value"},
        {"valuespecifier", "hidlearn", "learn window: the control's specifier"},
        {"player", "hidlearn", "learn window: the control's deck"},
        {"tab", "hidlearn", "learn window: the control's tab"},
        {"bytes", "hidlearn", "learn window: the value pattern"},
        {"bytes_up", "hidlearn", "learn window: the release pattern"},
        {"bytes_down", "hidlearn", "learn window: the press pattern"},
        {"lastmessage", "hidlearn", "learn window: the newest message"},
        {"learn", "hidlearn", "learn window: capture the next click"},
        {"addnew", "hidlearn", "learn window: new control"},
        {"delete", "hidlearn", "learn window: remove the control"},
        {"save", "hidlearn", "learn window: save the mapping"},
    };
    std::string text = header("value specifiers");
    for (const tSpecifier& specifier : kSpecifiers)
        text += quoted(specifier.name, specifier.values, specifier.description);
    return text;
}

struct tListFile {
    const char* name;
    std::string (*text)();
};
inline constexpr tListFile kListFiles[] = {
    {"objectvalues.lst", &valuesText},
    {"objecttypes.lst", &typesText},
    {"objectspecifiers.lst", &specifiersText},
};

} // namespace objectlists
