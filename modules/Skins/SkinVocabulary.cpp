// The base vocabulary tables of skin files (see SkinVocabulary.h).
#include "SkinVocabulary.h"

#include "modTools.h"

namespace {

// Row order carries no meaning, since each row pairs a word with an explicit code. Words must be
// written in lower case, because skinWordCode lowers only the name it is given: a row spelled
// "Knob" could never match. Two words may share a code, as "movewindow" and "titlebar" both give
// 11.
constexpr tSkinWord kTypeWords[] = {
    {"text", SKINTYPE_TEXT},
    {"button", SKINTYPE_BUTTON},
    {"slider", SKINTYPE_SLIDER},
    {"sliderrelative", SKINTYPE_SLIDERRELATIVE},
    {"jogwheel", SKINTYPE_JOGWHEEL},
    {"knob", SKINTYPE_KNOB},
    {"rotary", SKINTYPE_ROTARY},
    {"listbox", SKINTYPE_LISTBOX},
    {"moveable", SKINTYPE_MOVEABLE},
    {"resizewindow", SKINTYPE_RESIZEWINDOW},
    {"movewindow", SKINTYPE_MOVEWINDOW},
    {"titlebar", SKINTYPE_MOVEWINDOW},
    {"textbox", SKINTYPE_TEXTBOX},
    {"onload", SKINTYPE_ONLOAD},
    {"textpercentage", SKINTYPE_TEXTPERCENTAGE},
    {"playlist", SKINTYPE_PLAYLIST},
    {"slider2", SKINTYPE_SLIDER2},
    {"jogwheel2", SKINTYPE_JOGWHEEL2},
    {"special", SKINTYPE_SPECIAL},
    {"onunload", SKINTYPE_ONUNLOAD},
};

// Several spellings lead to one code here, so the code alone does not tell which word the skin
// used: "quit", "button_exit" and "exit" all give 16, and "option" and "showinexplorer" both give
// 21. Some words also stand in the type table with another code, such as "playlist" (type 15,
// value 26), so a lookup must be given the right table.
constexpr tSkinWord kValueWords[] = {
    {"constant", SKINVALUE_CONSTANT},
    {"customtext", SKINVALUE_CONSTANT},
    {"tabselect", SKINVALUE_TABSELECT},
    {"button_tabselect", SKINVALUE_TABSELECT},
    {"fx_tabname", SKINVALUE_TABSELECT},
    {"showwindow", SKINVALUE_SHOWWINDOW},
    {"windowposleft", SKINVALUE_WINDOWPOSLEFT},
    {"windowpostop", SKINVALUE_WINDOWPOSTOP},
    {"windowheight", SKINVALUE_WINDOWHEIGHT},
    {"windowwidth", SKINVALUE_WINDOWWIDTH},
    {"currentdeck", SKINVALUE_CURRENTDECK},
    {"executescript", SKINVALUE_EXECUTESCRIPT},
    {"variable", SKINVALUE_VARIABLE},
    {"currenttime", SKINVALUE_CURRENTTIME},
    {"timeused", SKINVALUE_TIMEUSED},
    {"batterystatus", SKINVALUE_BATTERYSTATUS},
    {"popupmenu", SKINVALUE_POPUPMENU},
    {"custommenu", SKINVALUE_POPUPMENU},
    {"button_custommenu", SKINVALUE_POPUPMENU},
    {"openurl", SKINVALUE_OPENURL},
    {"quit", SKINVALUE_QUIT},
    {"button_exit", SKINVALUE_QUIT},
    {"exit", SKINVALUE_QUIT},
    {"minimize", SKINVALUE_MINIMIZE},
    {"button_minimize", SKINVALUE_MINIMIZE},
    {"deviceconnect", SKINVALUE_DEVICECONNECT},
    {"deviceplayermap", SKINVALUE_DEVICEPLAYERMAP},
    {"moveable", SKINVALUE_MOVEABLE},
    {"option", SKINVALUE_OPTION},
    {"showinexplorer", SKINVALUE_OPTION},
    {"mainmenu", SKINVALUE_MAINMENU},
    {"button_mainmenu", SKINVALUE_MAINMENU},
    {"tabselecttemporary", SKINVALUE_TABSELECTTEMPORARY},
    {"taborderselect", SKINVALUE_TABORDERSELECT},
    {"playlist", SKINVALUE_PLAYLIST},
    {"foldersandcases", SKINVALUE_FOLDERSANDCASES},
    {"folders", SKINVALUE_FOLDERS},
    {"files", SKINVALUE_FILES},
    {"addtoplaylistmenu", SKINVALUE_ADDTOPLAYLISTMENU},
    {"playlistmenu", SKINVALUE_PLAYLISTMENU},
    {"cases", SKINVALUE_CASES},
    {"autoadvance", SKINVALUE_AUTOADVANCE},
    {"modemenu", SKINVALUE_MODEMENU},
    {"selectdrive", SKINVALUE_SELECTDRIVE},
    {"favouritedirectories", SKINVALUE_FAVOURITEDIRECTORIES},
    {"sortmenu", SKINVALUE_SORTMENU},
    {"titlebar", SKINVALUE_TITLEBAR},
    {"productname", SKINVALUE_PRODUCTNAME},
    {"activedeck", SKINVALUE_ACTIVEDECK},
    {"lockwindows", SKINVALUE_LOCKWINDOWS},
    {"haswindow", SKINVALUE_HASWINDOW},
    {"fps", SKINVALUE_FPS},
};

constexpr tSkinWord kActionWords[] = {
    {"default", SKINACTION_DEFAULT},
    {"kill", SKINACTION_DEFAULT},
    {"reset", SKINACTION_RESET},
};

} // namespace

// The span views a constant array with static lifetime, so callers may keep it, and its length
// follows the array when rows are added.
std::span<const tSkinWord> skinTypeWords() { return kTypeWords; }
std::span<const tSkinWord> skinValueWords() { return kValueWords; }
std::span<const tSkinWord> skinActionWords() { return kActionWords; }

// Scans the table from the start and returns the first match, so a repeated word would be reached
// only in its earlier row. "TitleBar" is lowered to "titlebar" and gives 11 from the type words,
// 38 from the value words and 0 from the action words.
int skinWordCode(std::span<const tSkinWord> table, const std::string& name) {
    const std::string lower = strtolower(name);
    // The left side is a std::string, so this compares characters, not pointers. The whole word
    // must match: "knob " with a trailing space finds nothing.
    for (const tSkinWord& word : table)
        if (lower == word.name) return word.code;
    // No row uses 0, so this result cannot be confused with a real word; it equals the NONE code
    // of all three enums.
    return 0;
}
