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

// The values whose number a slider moves get the filter word "slider": the
// deck LFO's value menu lists them.
inline bool isSliderValue(const std::string& name) {
    static constexpr const char* kSliderValues[] = {
        "volume_master", "volume_cuemaster", "volume_player", "volume_cue", "crossfader", "pan_lr", "pan_fr",
        "pitch", "videocrossfader", "videoeffectstrength",
    };
    for (const char* slider : kSliderValues)
        if (name == slider) return true;
    return false;
}

// The application's names first (code order, every alias), then the skin
// engine's: a code's first name is the one written back.
inline std::string valuesText() {
    std::string text = header("object values");
    for (const tSkinWord& word : vellmixValueWords())
        text += quoted(word.name, isSliderValue(word.name) ? "value slider" : "value",
                       "value code " + std::to_string(word.code));
    return text + wordEntries(skinValueWords(), "value", "value");
}

inline std::string typesText() { return wordList(skinTypeWords(), "type", "type", "object types"); }

// Specifiers the program itself gives meaning to: the tab names that the
// deck's jog mode and the pitch-slider setting select on controllers.
inline std::string specifiersText() {
    struct tSpecifier {
        const char* name;
        const char* description;
    };
    static constexpr tSpecifier kSpecifiers[] = {
        {"jog_bend", "controller tab selected in jog mode bend"},
        {"jog_scratch", "controller tab selected in jog mode scratch"},
        {"jog_browse", "controller tab selected in jog mode browse"},
        {"jog_search", "controller tab selected in jog mode search"},
        {"pitch_relative", "controller tab selected for relative pitch sliders"},
        {"pitch_absolute", "controller tab selected for absolute pitch sliders"},
    };
    std::string text = header("value specifiers");
    for (const tSpecifier& specifier : kSpecifiers)
        text += quoted(specifier.name, "tabselect tabselecttemporary", specifier.description);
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
