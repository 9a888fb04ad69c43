// The base vocabulary of skin files: the words that name an object's type,
// its value and its mouse actions, and the codes they stand for. Names are
// matched ignoring letter case; a name outside the tables gives 0. Type and
// value tables are separate ("titlebar" is type 11 and value 38).
//
// The application's interface adds value code 25 and the codes from 46 up and
// action codes from 3 up; it asks these tables for every word it does not know.
#pragma once

#include <span>
#include <string>

// Object type codes.
enum SkinObjectType {
    SKINTYPE_NONE = 0,
    SKINTYPE_TEXT = 1,
    SKINTYPE_BUTTON = 2,
    SKINTYPE_SLIDER = 3,
    SKINTYPE_SLIDERRELATIVE = 4,
    SKINTYPE_JOGWHEEL = 5,
    SKINTYPE_KNOB = 6,
    SKINTYPE_ROTARY = 7,
    SKINTYPE_LISTBOX = 8,
    SKINTYPE_MOVEABLE = 9,
    SKINTYPE_RESIZEWINDOW = 10,
    SKINTYPE_MOVEWINDOW = 11,
    SKINTYPE_TEXTBOX = 12,
    SKINTYPE_ONLOAD = 13,
    SKINTYPE_TEXTPERCENTAGE = 14,
    SKINTYPE_PLAYLIST = 15,
    SKINTYPE_SLIDER2 = 16,
    SKINTYPE_JOGWHEEL2 = 17,
    SKINTYPE_SPECIAL = 18,
    SKINTYPE_ONUNLOAD = 19,
};

// Base value codes (1 to 45; 25, 40 and 44 are not base codes).
enum SkinValueCode {
    SKINVALUE_NONE = 0,
    SKINVALUE_CONSTANT = 1,
    SKINVALUE_TABSELECT = 2,
    SKINVALUE_SHOWWINDOW = 3,
    SKINVALUE_WINDOWPOSLEFT = 4,
    SKINVALUE_WINDOWPOSTOP = 5,
    SKINVALUE_WINDOWHEIGHT = 6,
    SKINVALUE_WINDOWWIDTH = 7,
    SKINVALUE_CURRENTDECK = 8,
    SKINVALUE_EXECUTESCRIPT = 9,
    SKINVALUE_VARIABLE = 10,
    SKINVALUE_CURRENTTIME = 11,
    SKINVALUE_TIMEUSED = 12,
    SKINVALUE_BATTERYSTATUS = 13,
    SKINVALUE_POPUPMENU = 14,
    SKINVALUE_OPENURL = 15,
    SKINVALUE_QUIT = 16,
    SKINVALUE_MINIMIZE = 17,
    SKINVALUE_DEVICECONNECT = 18,
    SKINVALUE_DEVICEPLAYERMAP = 19,
    SKINVALUE_MOVEABLE = 20,
    SKINVALUE_OPTION = 21,
    SKINVALUE_MAINMENU = 22,
    SKINVALUE_TABSELECTTEMPORARY = 23,
    SKINVALUE_TABORDERSELECT = 24,
    SKINVALUE_PLAYLIST = 26,
    SKINVALUE_FOLDERSANDCASES = 27,
    SKINVALUE_FOLDERS = 28,
    SKINVALUE_FILES = 29,
    SKINVALUE_ADDTOPLAYLISTMENU = 30,
    SKINVALUE_PLAYLISTMENU = 31,
    SKINVALUE_CASES = 32,
    SKINVALUE_AUTOADVANCE = 33,
    SKINVALUE_MODEMENU = 34,
    SKINVALUE_SELECTDRIVE = 35,
    SKINVALUE_FAVOURITEDIRECTORIES = 36,
    SKINVALUE_SORTMENU = 37,
    SKINVALUE_TITLEBAR = 38,
    SKINVALUE_PRODUCTNAME = 39,
    SKINVALUE_ACTIVEDECK = 41,
    SKINVALUE_LOCKWINDOWS = 42,
    SKINVALUE_HASWINDOW = 43,
    SKINVALUE_FPS = 45,
};

// Mouse action codes; a click whose action is 0 does nothing.
enum SkinActionCode {
    SKINACTION_NONE = 0,
    SKINACTION_DEFAULT = 1,  // "default", "kill"
    SKINACTION_RESET = 2,    // "reset"
};

// Button code of pointer events.
enum SkinMouseButton {
    SKINBUTTON_NONE = 0,
    SKINBUTTON_LEFT = 1,
    SKINBUTTON_RIGHT = 2,
    SKINBUTTON_CENTER = 3,
    SKINBUTTON_DOUBLECLICK = 4,
};

// Modifier mask of pointer events.
enum SkinModifierFlags {
    SKINMOD_SHIFT = 1,
    SKINMOD_COMMAND = 2,
    SKINMOD_OPTION = 4,
    SKINMOD_CONTROL = 8,
};

// One word of a vocabulary table (names are lower case).
struct tSkinWord {
    const char* name;
    int code;
};

std::span<const tSkinWord> skinTypeWords();
std::span<const tSkinWord> skinValueWords();
std::span<const tSkinWord> skinActionWords();

// The code of a word in one table, ignoring letter case; 0 when absent.
int skinWordCode(std::span<const tSkinWord> table, const std::string& name);
