// The settings file "config.xml": every persistent choice of the performer,
// read once while the application object is constructed (loadSettings),
// written in one piece when it is destroyed (writeSettings) and, while the
// program runs, soon after a setting changed (saveSettingsIfChanged), so
// that a crash loses at most the last half second or so of changes.
//
// The file is XML-like text under <VELLMIXCONFIG>, one element per setting,
// in the order of the tables below (the writer's order is the file format).
// Every key is looked up case-insensitively from the start of the file, so
// the first occurrence counts, nested text included; the first element of
// every name is found in one pass over the file, so reading takes time in
// proportion to the file's size however many keys it holds or lacks. Plain text values are
// written with "&", "<" and ">" escaped, so that a value can never look like
// an element; pieces of XML that other components produce (list-box
// settings, skin variables, pending tasks) are written as they are. Files
// written without escapes read as before: only the three entities are
// turned back.
//
// Secrets (the broadcast password, the payment card) never go into the file:
// they live in the user's credential store; values found in an older file
// move there.
//
// A file that is not whole (cut short, bytes that are not text, no
// settings at all) is kept beside itself as "config.xml.damaged-<date>";
// every setting that can still be read is taken, and the performer is told.
//
// What the files held at start is what counts as written: every setting
// that differs from it afterwards is written, from the first check on. A
// write that fails (a read-only folder, a full disk) is told once with the
// file and the reason, and tried again at the next change and every
// kSettingsRetryMs until it succeeds; a failure of the last write at the
// quit is told too (the log keeps it: no frame shows a message any more).
//
// A skin that stands in for one that could not be loaded leaves the saved
// layout and variables of the performer's own skin as they were read.
//
// Threads: the file is read and indexed on a thread of its own from the
// program's first step (readSettingsEarly) or else the constructor's start,
// beside the other steps before the settings (readSettingsAhead); taking
// the settings and the comparisons run on the main thread (the constructor,
// the destructor, the frame's afterFrame); the file writes of the running
// program run on a writer thread of their own, one at a time.
#include "Vellmix.h"

#include "DesktopServices.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinFont.h"
#include "SkinListBox.h"
#include "VellmixXmlText.h"
#include "modTools.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using vxxml::appendElement;
using vxxml::escape;
using vxxml::unescape;

// ---- word tables of the enumerations ----

struct tWord {
    int value;
    const char* word;
};

const tWord kLoopBehaviourWords[] = {{0, "stayincurrentmode"}, {1, "switchtorelativemode"}, {2, "exitvinylcontrol"}};
const tWord kDoubleClickWords[] = {{0, "load"}, {1, "addtoplaylist"}, {2, "donothing"}, {3, "preview"}};
const tWord kPriorityWords[] = {{-2, "idle"}, {-1, "low"}, {0, "normal"}, {5, "high"}};
const tWord kMatchModeWords[] = {{0, "single"}, {1, "syncbeats"}, {3, "syncmode"}};
const tWord kStreamingWords[] = {{0, "no"}, {1, "yes"}, {2, "smart"}};
const tWord kEqTypeWords[] = {{0, "shelving"}, {1, "passing"}, {2, "fullspectrum"}};
const tWord kAutoMixWords[] = {{0, "basic"}, {1, "onedeck"}, {2, "beatmatching"}, {3, "fullyautomatic"}};
const tWord kCueModeWords[] = {{0, "Vellmix"}, {1, "CDJ"}, {2, "Qelm_A"}, {3, "Qelm_B"}};

template <size_t N>
const char* wordOf(const tWord (&table)[N], int value) {
    for (const tWord& w : table)
        if (w.value == value) return w.word;
    return nullptr;
}

// Exact comparison (letter case matters); false leaves `value` unchanged.
template <size_t N>
bool valueOf(const tWord (&table)[N], const std::string& text, int& value) {
    for (const tWord& w : table)
        if (text == w.word) {
            value = w.value;
            return true;
        }
    return false;
}

// A word of the table, or nothing (the element is left out).
template <size_t N>
std::optional<std::string> wordOrNothing(const tWord (&table)[N], int value) {
    if (const char* w = wordOf(table, value)) return std::string(w);
    return std::nullopt;
}

// ---- the settings table ----

enum enRule {
    RULE_DEFAULT,    // absent or empty gives the row's default text
    RULE_IFPRESENT,  // absent or empty keeps the member's value
    RULE_ALWAYS,     // absent gives the empty text
};

enum enRowFlags : unsigned {
    ROW_NOLINEFEED = 1,  // the next element follows on the same line
    ROW_ESCAPED = 2,     // a plain text: "&", "<", ">" escaped in the file
    ROW_SECRET = 4,      // never written; an older file's value moves to the credential store
};

// One element (or, for numbered rows, the element of number n). `write`
// returns nothing when the element is left out; `read` gets the element's
// text after the reading rule (and unescaping) and is null for rows that are
// never read.
struct tSettingRow {
    const char* key;
    enRule rule;
    const char* defaultText;
    unsigned flags;
    std::optional<std::string> (*write)(Vellmix& app, int n);
    void (*read)(Vellmix& app, int n, const std::string& text);
};

#define VX_BOOL_ROW(KEY, RULE, DEF, FLAGS)                                                      \
    {#KEY, RULE, DEF, FLAGS, [](Vellmix& a, int) -> std::optional<std::string> { return boolToStr(a.KEY); }, \
     [](Vellmix& a, int, const std::string& t) { a.KEY = strToBool(t); }}
#define VX_INT_ROW(KEY, RULE, DEF, FLAGS)                                                       \
    {#KEY, RULE, DEF, FLAGS, [](Vellmix& a, int) -> std::optional<std::string> { return intToStr(a.KEY); }, \
     [](Vellmix& a, int, const std::string& t) { a.KEY = strToInt(t); }}
// Real in the default stream form (decimals < 0) or fixed with n decimals.
#define VX_REAL_ROW(KEY, RULE, DEF, FLAGS, DECIMALS)                                            \
    {#KEY, RULE, DEF, FLAGS,                                                                    \
     [](Vellmix& a, int) -> std::optional<std::string> {                                        \
         return (DECIMALS) < 0 ? dblToStr(double(a.KEY)) : dblToStr(double(a.KEY), DECIMALS);   \
     },                                                                                         \
     [](Vellmix& a, int, const std::string& t) { a.KEY = strToDbl(t); }}
#define VX_TEXT_ROW(KEY, RULE, DEF, FLAGS)                                                      \
    {#KEY, RULE, DEF, FLAGS, [](Vellmix& a, int) -> std::optional<std::string> { return a.KEY; }, \
     [](Vellmix& a, int, const std::string& t) { a.KEY = t; }}
// Only older files hold these, written without escapes: taken as they stand.
#define VX_SECRET_ROW(KEY) {#KEY, RULE_IFPRESENT, "", ROW_SECRET, nullptr, nullptr}

// Channel pairs "left/right": taken only when exactly two parts result.
void readChannels(int (&channels)[2], const std::string& text) {
    const std::vector<std::string> parts = strsplit(text, "/");
    if (parts.size() != 2) return;
    channels[0] = strToInt(parts[0]);
    channels[1] = strToInt(parts[1]);
}
std::string channelsText(const int (&channels)[2]) { return intToStr(channels[0]) + "/" + intToStr(channels[1]); }

const tSettingRow kHeadRows[] = {
    VX_BOOL_ROW(USEEXTERNALMIXER, RULE_DEFAULT, "no", 0),
};

// Written as one group per number 0-3.
const tSettingRow kDeckRows[] = {
    {"INPUTDEVICE", RULE_IFPRESENT, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return intToStr(a.INPUTDEVICE[n]); },
     [](Vellmix& a, int n, const std::string& t) { a.INPUTDEVICE[n] = strToInt(t); }},
    {"OUTPUTDEVICE", RULE_IFPRESENT, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return intToStr(a.OUTPUTDEVICE[n]); },
     [](Vellmix& a, int n, const std::string& t) { a.OUTPUTDEVICE[n] = strToInt(t); }},
    {"INPUTCHANNELS", RULE_IFPRESENT, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return channelsText(a.INPUTCHANNELS[n]); },
     [](Vellmix& a, int n, const std::string& t) { readChannels(a.INPUTCHANNELS[n], t); }},
    {"OUTPUTCHANNELS", RULE_IFPRESENT, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return channelsText(a.OUTPUTCHANNELS[n]); },
     [](Vellmix& a, int n, const std::string& t) { readChannels(a.OUTPUTCHANNELS[n], t); }},
    {"DEFAULTVINYL", RULE_IFPRESENT, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return intToStr(a.DEFAULTVINYL[n]); },
     [](Vellmix& a, int n, const std::string& t) { a.DEFAULTVINYL[n] = strToInt(t); }},
    {"VC_RELATIVEMODE", RULE_IFPRESENT, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return boolToStr(a.VC_RELATIVEMODE[n]); },
     [](Vellmix& a, int n, const std::string& t) { a.VC_RELATIVEMODE[n] = strToBool(t); }},
    {"VC_GAIN", RULE_DEFAULT, "1", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return dblToStr(double(a.VC_GAIN[n])); },
     [](Vellmix& a, int n, const std::string& t) { a.VC_GAIN[n] = float(strToDbl(t)); }},
    {"VC_PITCHVARIANCE", RULE_DEFAULT, "0.0003", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> { return dblToStr(double(a.VC_PITCHVARIANCE[n])); },
     [](Vellmix& a, int n, const std::string& t) { a.VC_PITCHVARIANCE[n] = float(strToDbl(t)); }},
    {"VC_SUPERRELATIVE", RULE_IFPRESENT, "", ROW_NOLINEFEED,
     [](Vellmix& a, int n) -> std::optional<std::string> { return boolToStr(a.VC_SUPERRELATIVE[n]); },
     [](Vellmix& a, int n, const std::string& t) { a.VC_SUPERRELATIVE[n] = strToBool(t); }},
};

const tSettingRow kTimecodeRows[] = {
    // Any text other than the two other words (an absent element too) gives 1.
    {"VC_LOOPBEHAVIOR", RULE_ALWAYS, "", ROW_NOLINEFEED,
     [](Vellmix& a, int) -> std::optional<std::string> {
         return std::string(a.VC_LOOPBEHAVIOR == 2 ? "exitvinylcontrol"
                            : a.VC_LOOPBEHAVIOR == 0 ? "stayincurrentmode"
                                                     : "switchtorelativemode");
     },
     [](Vellmix& a, int, const std::string& t) {
         int v = 1;
         a.VC_LOOPBEHAVIOR = valueOf(kLoopBehaviourWords, t, v) && v != 1 ? v : 1;
     }},
    VX_REAL_ROW(VC_MINSENSITIVITY, RULE_DEFAULT, "-1", ROW_NOLINEFEED, 1),
    VX_REAL_ROW(VC_LATENCY, RULE_DEFAULT, "7", ROW_NOLINEFEED, 1),
    VX_REAL_ROW(VC_MP_BUFFERSIZE, RULE_DEFAULT, "64", ROW_NOLINEFEED, 0),
    VX_REAL_ROW(VC_MP_THRESHOLD, RULE_DEFAULT, "-25", ROW_NOLINEFEED, 2),
    VX_REAL_ROW(VC_MP_CUTOFF, RULE_DEFAULT, "1", ROW_NOLINEFEED, 2),
    VX_BOOL_ROW(VC_TRACKSELECTIONAREA, RULE_DEFAULT, "true", ROW_NOLINEFEED),
    VX_BOOL_ROW(VC_CORRECTPITCHONDISABLE, RULE_DEFAULT, "true", ROW_NOLINEFEED),
    // Written only when set.
    {"VC_PLUGINSERVER", RULE_IFPRESENT, "", ROW_NOLINEFEED | ROW_ESCAPED,
     [](Vellmix& a, int) -> std::optional<std::string> {
         if (a.VC_PLUGINSERVER.empty()) return std::nullopt;
         return a.VC_PLUGINSERVER;
     },
     [](Vellmix& a, int, const std::string& t) { a.VC_PLUGINSERVER = t; }},
};

// Written as one group per browser 0-3.
const tSettingRow kBrowserRows[] = {
    {"LBFILES", RULE_ALWAYS, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> {
         std::string xml, sort;
         if (!a.getFileListSettings(n, xml, sort)) return std::nullopt;
         return xml;
     },
     [](Vellmix& a, int n, const std::string& t) { a.LBFILES[n] = t; }},
    {"LBSORTORDER", RULE_DEFAULT, "TPE1", ROW_ESCAPED,
     [](Vellmix& a, int n) -> std::optional<std::string> {
         std::string xml, sort;
         if (!a.getFileListSettings(n, xml, sort)) return std::nullopt;
         return sort;
     },
     [](Vellmix& a, int n, const std::string& t) { a.LBSORTORDER[n] = t; }},
    {"LBPL", RULE_ALWAYS, "", 0,
     [](Vellmix& a, int n) -> std::optional<std::string> {
         std::string xml;
         if (!a.getPlaylistListSettings(n, xml)) return std::nullopt;
         return xml;
     },
     [](Vellmix& a, int n, const std::string& t) { a.LBPL[n] = t; }},
    {"CURRENTFOLDER", RULE_IFPRESENT, "", ROW_ESCAPED,
     [](Vellmix& a, int n) -> std::optional<std::string> { return a.CURRENTFOLDER[n]; },
     [](Vellmix& a, int n, const std::string& t) { a.CURRENTFOLDER[n] = t; }},
    // Written for the record; the browser starts without it.
    {"CURRENTPLAYLIST", RULE_ALWAYS, "", ROW_ESCAPED,
     [](Vellmix& a, int n) -> std::optional<std::string> { return a.CURRENTPLAYLIST[n]; }, nullptr},
};

const tSettingRow kBrowsingRows[] = {
    {"PLAYLISTFONTSIZEINC", RULE_DEFAULT, "0", 0,
     [](Vellmix& a, int) -> std::optional<std::string> {
         a.refreshPlaylistFontSizeInc();
         return dblToStr(a.PLAYLISTFONTSIZEINC);
     },
     [](Vellmix& a, int, const std::string& t) { a.PLAYLISTFONTSIZEINC = strToDbl(t); }},
    // A word, or a number outside the word table.
    {"PLFILEDOUBLECLICKACTION", RULE_IFPRESENT, "", 0,
     [](Vellmix& a, int) -> std::optional<std::string> {
         const char* w = wordOf(kDoubleClickWords, a.PLFILEDOUBLECLICKACTION);
         return w ? std::string(w) : intToStr(a.PLFILEDOUBLECLICKACTION);
     },
     [](Vellmix& a, int, const std::string& t) {
         if (!valueOf(kDoubleClickWords, t, a.PLFILEDOUBLECLICKACTION)) a.PLFILEDOUBLECLICKACTION = strToInt(t);
     }},
    VX_BOOL_ROW(WARNWHENLOADINGTRACK, RULE_DEFAULT, "yes", 0),
    VX_BOOL_ROW(COLUMNMODE, RULE_DEFAULT, "yes", 0),
    VX_BOOL_ROW(SIDEPICTUREMODE, RULE_DEFAULT, "no", 0),
    VX_BOOL_ROW(FOLDEROPENCLOSEMODE, RULE_DEFAULT, "no", 0),
    VX_BOOL_ROW(READLENGTHWHILEBROWSING, RULE_DEFAULT, "yes", 0),
    VX_BOOL_ROW(SEARCHWHILETYPING, RULE_DEFAULT, "yes", 0),
    {"TAGCACHETHREADPRIORITY", RULE_DEFAULT, "normal", 0,
     [](Vellmix& a, int) { return wordOrNothing(kPriorityWords, a.TAGCACHETHREADPRIORITY); },
     [](Vellmix& a, int, const std::string& t) { valueOf(kPriorityWords, t, a.TAGCACHETHREADPRIORITY); }},
    VX_BOOL_ROW(AUTOMATCHBPM, RULE_DEFAULT, "yes", 0),
    {"DEFAULTMATCHMODE", RULE_DEFAULT, "single", 0,
     [](Vellmix& a, int) { return wordOrNothing(kMatchModeWords, a.DEFAULTMATCHMODE); },
     [](Vellmix& a, int, const std::string& t) { valueOf(kMatchModeWords, t, a.DEFAULTMATCHMODE); }},
    {"CUEPREFX", RULE_DEFAULT, "no", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return boolToStr(a.CUEPREFX); },
     [](Vellmix& a, int, const std::string& t) { a.CUEPREFX = strToBool(t); }},
    VX_BOOL_ROW(TEMPOCONTROL_ENABLEONSTARTUP, RULE_DEFAULT, "no", 0),
    VX_BOOL_ROW(TEMPOCONTROL_DYNAMICQUALITY, RULE_DEFAULT, "yes", 0),
    VX_BOOL_ROW(LOOPSETSTART, RULE_DEFAULT, "no", 0),
    {"STREAMINGMODE", RULE_DEFAULT, "smart", 0,
     [](Vellmix& a, int) { return wordOrNothing(kStreamingWords, a.STREAMINGMODE); },
     [](Vellmix& a, int, const std::string& t) { a.STREAMINGMODE = t == "smart" ? 2 : strToBool(t) ? 1 : 0; }},
    VX_BOOL_ROW(ACCURATEMP3TIME, RULE_DEFAULT, "no", 0),
    {"EQTYPE", RULE_DEFAULT, "passing", 0,
     [](Vellmix& a, int) { return wordOrNothing(kEqTypeWords, a.EQTYPE); },
     [](Vellmix& a, int, const std::string& t) {
         int type = a.EQTYPE;
         if (valueOf(kEqTypeWords, t, type)) a.setEQType(type);  // the decks and slots follow
     }},
    {"AUTOMIXMODE", RULE_DEFAULT, "basic", 0,
     [](Vellmix& a, int) { return wordOrNothing(kAutoMixWords, a.AUTOMIXMODE); },
     [](Vellmix& a, int, const std::string& t) { valueOf(kAutoMixWords, t, a.AUTOMIXMODE); }},
    VX_BOOL_ROW(AUTOMIXREPEAT, RULE_DEFAULT, "true", 0),
    VX_REAL_ROW(AUTOMIXSTARTPOSITION, RULE_DEFAULT, "0", 0, -1),
    VX_BOOL_ROW(MSNSTATUSUPDATES, RULE_DEFAULT, "yes", 0),
    {"DISABLECROSSFADER", RULE_DEFAULT, "no", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return boolToStr(a.DISABLECROSSFADER); },
     [](Vellmix& a, int, const std::string& t) { a.DISABLECROSSFADER = strToBool(t); }},
    VX_BOOL_ROW(LOADFIRSTCUEPOINTONLOAD, RULE_DEFAULT, "no", 0),
    VX_BOOL_ROW(REPLAYGAIN, RULE_DEFAULT, "yes", 0),
    // A real member written as a whole number (truncated toward zero).
    {"REPLAYGAIN_PREAMP", RULE_DEFAULT, "6", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return intToStr(int(a.REPLAYGAIN_PREAMP.get())); },
     [](Vellmix& a, int, const std::string& t) { a.REPLAYGAIN_PREAMP = double(strToInt(t)); }},
    VX_INT_ROW(BUFFERSIZE, RULE_ALWAYS, "", 0),
    VX_TEXT_ROW(SKIN, RULE_ALWAYS, "", ROW_ESCAPED),
    VX_REAL_ROW(SKINRESIZE, RULE_DEFAULT, "-1", 0, 3),
    VX_BOOL_ROW(WAVEFORMCOLORED, RULE_DEFAULT, "true", ROW_NOLINEFEED),
    VX_BOOL_ROW(WAVEFORMOVERVIEWCOLORED, RULE_DEFAULT, "true", 0),
    VX_BOOL_ROW(DELETEFROMWAITLISTONLOAD, RULE_DEFAULT, "no", 0),
    VX_BOOL_ROW(WRITETAGS, RULE_DEFAULT, "yes", 0),
    VX_BOOL_ROW(OVERWRITEREADONLYFILES, RULE_DEFAULT, "no", 0),
    {"CROSSFADERTYPE", RULE_DEFAULT, "0", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return intToStr(a.CROSSFADERTYPE); },
     [](Vellmix& a, int, const std::string& t) { a.CROSSFADERTYPE = strToInt(t); }},
    {"CROSSFADERSPEED", RULE_DEFAULT, "1", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return dblToStr(a.CROSSFADERSPEED.get(), 2); },
     [](Vellmix& a, int, const std::string& t) { a.CROSSFADERSPEED = strToDbl(t); }},
    {"CROSSFADERCURVE", RULE_DEFAULT, "0", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return dblToStr(a.CROSSFADERCURVE.get(), 4); },
     [](Vellmix& a, int, const std::string& t) { a.CROSSFADERCURVE = strToDbl(t); }},
    // A word, or a number outside the word table; a text of digits only is
    // taken as the number, any other text keeps the mode.
    {"CUEMODE", RULE_DEFAULT, "CDJ", ROW_NOLINEFEED,
     [](Vellmix& a, int) -> std::optional<std::string> {
         const char* w = wordOf(kCueModeWords, a.CUEMODE);
         return w ? std::string(w) : intToStr(a.CUEMODE);
     },
     [](Vellmix& a, int, const std::string& t) {
         if (!valueOf(kCueModeWords, t, a.CUEMODE) && strIsNumeric(t)) a.CUEMODE = strToInt(t);
     }},
    {"VARIABLES", RULE_ALWAYS, "", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return a.getSkinVariablesXML(); },
     [](Vellmix& a, int, const std::string& t) { a.VARIABLES = t; }},
    {"SKINTABORDER", RULE_ALWAYS, "", 0,
     [](Vellmix& a, int) -> std::optional<std::string> { return a.getSkinTabOrderXML(); },
     [](Vellmix& a, int, const std::string& t) { a.SKINTABORDER = t; }},
};

const tSettingRow kTailRows[] = {
    VX_BOOL_ROW(HIDJOGBACKSPINDETECTION, RULE_DEFAULT, "true", 0),
    VX_BOOL_ROW(HIDJOGFORWARDSPINDETECTION, RULE_DEFAULT, "false", 0),
    VX_BOOL_ROW(HIDRELATIVEPITCHSLIDER, RULE_DEFAULT, "true", 0),
    VX_REAL_ROW(HIDJOGWHEELSCRATCHSENSITIVITY, RULE_DEFAULT, "1.0", 0, -1),
    VX_REAL_ROW(HIDJOGWHEELBENDSENSITIVITY, RULE_DEFAULT, "1.0", 0, -1),
    VX_INT_ROW(HIDSEEKMODE, RULE_DEFAULT, "2", 0),
    VX_BOOL_ROW(LOADSAMPLESETONSTARTUP, RULE_DEFAULT, "no", ROW_NOLINEFEED),
    // Read only when the set is to be loaded at start (the row above comes first).
    {"SAMPLESET", RULE_DEFAULT, "", ROW_ESCAPED,
     [](Vellmix& a, int) -> std::optional<std::string> { return a.SAMPLESET; },
     [](Vellmix& a, int, const std::string& t) {
         if (a.LOADSAMPLESETONSTARTUP) a.SAMPLESET = t;
     }},
    VX_TEXT_ROW(COPIEDSONGS, RULE_DEFAULT, "", ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_FIRSTNAME, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_LASTNAME, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_ADDRESS1, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_ADDRESS2, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_CITY, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_STATE, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_ZIPCODE, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_COUNTRY, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_PHONENUMBER, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(PURCHASE_EMAIL, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_SECRET_ROW(PURCHASE_CREDITCARDNUMBER),
    VX_SECRET_ROW(PURCHASE_CREDITEXPIREMONTH),
    VX_SECRET_ROW(PURCHASE_CREDITEXPIREYEAR),
    VX_TEXT_ROW(PURCHASE_OUTPUTDIR, RULE_ALWAYS, "", ROW_NOLINEFEED | ROW_ESCAPED),
    VX_TEXT_ROW(BACKGROUNDWORKERTASKS, RULE_DEFAULT, "", 0),
    VX_TEXT_ROW(SHOUTCASTSERVER, RULE_DEFAULT, "127.0.0.1", ROW_ESCAPED),
    VX_TEXT_ROW(SHOUTCASTSERVERPORT, RULE_DEFAULT, "", ROW_ESCAPED),
    {"SHOUTCASTDESCRIPTION", RULE_DEFAULT, nullptr, ROW_ESCAPED,
     [](Vellmix& a, int) -> std::optional<std::string> { return a.SHOUTCASTDESCRIPTION; },
     [](Vellmix& a, int, const std::string& t) { a.SHOUTCASTDESCRIPTION = t; }},
    VX_SECRET_ROW(SHOUTCASTPASSWORD),
    VX_INT_ROW(SHOUTCASTTYPE, RULE_ALWAYS, "", 0),
    VX_INT_ROW(SHOUTCASTBITRATE, RULE_DEFAULT, "128", 0),
    VX_TEXT_ROW(VSTFOLDER, RULE_DEFAULT, "", ROW_ESCAPED),
};

// Keys of this program's own, written after all the others.
const tSettingRow kLinkRows[] = {
    VX_TEXT_ROW(LUMATRIXADDRESS, RULE_DEFAULT, "127.0.0.1", ROW_ESCAPED),
};

const std::string kBroadcastDescriptionDefault = std::string(Vellmix::kProductName) + " broadcast";

std::string rowKey(const tSettingRow& row, int n) { return n < 0 ? row.key : row.key + intToStr(n); }

// Appends the rows; numbered rows (count 4) as one group per number.
template <size_t N>
void writeRows(Vellmix& app, std::string& out, const tSettingRow (&rows)[N], int count) {
    for (int n = 0; n < count; ++n)
        for (const tSettingRow& row : rows) {
            if (!row.write) continue;
            const std::optional<std::string> value = row.write(app, n);
            if (!value) continue;
            appendElement(out, rowKey(row, count > 1 ? n : -1),
                          row.flags & ROW_ESCAPED ? escape(*value) : *value, !(row.flags & ROW_NOLINEFEED));
        }
}

// Settings files up to this size are kept as read for the comparison with
// what the program would write; a larger file counts as different, and the
// first check writes it once more.
constexpr size_t kBaselineCopyBytes = size_t(1) << 20;

// Whether bytes that come a piece at a time are UTF-8 text without NUL
// bytes (xmlfiles::isUtf8Text of the whole): a character a piece cuts off
// is checked with the start of the next piece.
class tUtf8Pieces {
public:
    void add(std::string_view piece, bool last) {
        if (!text) return;
        size_t at = 0;
        if (!pending.empty()) {
            // The rest of the cut character.
            const size_t want = std::min(sequenceLength(pending[0]) - pending.size(), piece.size());
            pending.append(piece.substr(0, want));
            at = want;
            if (pending.size() < sequenceLength(pending[0])) {
                text = !last;
                return;
            }
            text = xmlfiles::isUtf8Text(pending);
            pending.clear();
        }
        size_t end = piece.size();
        if (!last) {
            // A character at the end that goes on in the next piece waits for it.
            for (size_t back = 1; back <= 3 && back <= end - at; ++back) {
                const unsigned char c = static_cast<unsigned char>(piece[end - back]);
                if ((c & 0xC0) == 0x80) continue;
                if (sequenceLength(char(c)) > back) end -= back;
                break;
            }
        }
        text = text && xmlfiles::isUtf8Text(piece.substr(at, end - at));
        pending.assign(piece.substr(end));
    }
    bool isText() const { return text; }

private:
    // The bytes of the character a byte starts (1 for a byte that starts none).
    static size_t sequenceLength(char lead) {
        const unsigned char c = static_cast<unsigned char>(lead);
        return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    std::string pending;  // a character cut off by the end of the last piece
    bool text = true;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The settings file, read once through a small buffer, and the index of
// every name's first element in it; the elements' texts are read from the
// file when asked for. A large file read whole cost more than the pass over
// it: 30 MB of fresh memory for it took the system about 150 ms to clear
// before the read could fill it. A file of up to kBaselineCopyBytes is kept
// whole. The file stays open while the settings are read, so that a file
// replaced meanwhile is read as indexed.
class tSettingsText {
public:
    // The settings in a text.
    explicit tSettingsText(std::string_view given) : whole(given), index(given, {"hidconfig4"}), size(given.size()) {
        empty = std::all_of(given.begin(), given.end(), isBlank);
        text = xmlfiles::isUtf8Text(given);
        kept = true;
    }
    // The settings in a file; one that cannot be read reads as empty.
    static tSettingsText fromFile(const std::string& path) {
        tSettingsText file;
        file.read(path);
        return file;
    }
    ~tSettingsText() {
        if (fd >= 0) ::close(fd);
    }
    tSettingsText(tSettingsText&& other) noexcept
        : whole(std::move(other.whole)), index(std::move(other.index)), size(other.size), fd(other.fd),
          empty(other.empty), text(other.text), kept(other.kept) {
        other.fd = -1;
    }
    tSettingsText& operator=(tSettingsText&&) = delete;

    // As getXMLElementCIFast from position 0 with the default text.
    std::string element(const std::string& key, const std::string& defaultText = std::string()) const {
        size_t begin = 0, end = 0;
        if (!index.find(strtolower(key), &begin, &end) || end == begin) return defaultText;
        return bytes(begin, end);
    }
    // The file's bytes [begin, end).
    std::string bytes(size_t begin, size_t end) const {
        if (kept) return whole.substr(begin, end - begin);
        std::string out(end - begin, '\0');
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(begin + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        out.resize(got);  // a file cut short meanwhile by another program
        return out;
    }
    // The whole text, when it was kept.
    const std::optional<std::string_view> keptText() const {
        return kept ? std::optional<std::string_view>(whole) : std::nullopt;
    }
    // The file could be opened (a file that could not reads as empty).
    bool opened() const { return fd >= 0; }
    // Why the bytes are not a text file (xmlfiles::textDamage), "" when they are.
    std::string textDamage() const {
        if (empty) return "is empty";
        if (!text) return "holds bytes that are not text";
        return std::string();
    }

    std::string whole;  // the text, when it is kept
    xmlfiles::ElementIndex index;
    size_t size = 0;

private:
    tSettingsText() : index(xmlfiles::ElementIndex::inPieces({"hidconfig4"})) {}
    void read(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxReadFileBytes) {
            // As a file that cannot be read: empty (a file over the limit too).
            index = xmlfiles::ElementIndex(std::string_view(), {"hidconfig4"});
            kept = true;
            return;
        }
        // A file over kBaselineCopyBytes at the start is not copied at all
        // (fresh memory costs more than the copy); one that grows past it
        // while it is read is let go below.
        kept = size_t(st.st_size) <= kBaselineCopyBytes;
        if (kept) whole.reserve(size_t(st.st_size));
        std::string buffer(size_t(256) << 10, '\0');
        tUtf8Pieces utf8;
        size_t held = 0;    // bytes at the buffer's start not indexed yet
        size_t indexed = 0; // the file's offset of the buffer's start
        for (bool end = false; !end;) {
            if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // one tag longer than the buffer
            const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
            if (n < 0 && errno == EINTR) continue;
            end = n <= 0;
            const std::string_view fresh(buffer.data() + held, end ? 0 : size_t(n));
            if (size + fresh.size() > size_t(maxReadFileBytes)) {  // grew past the limit while read
                index = xmlfiles::ElementIndex(std::string_view(), {"hidconfig4"});
                whole.clear();
                size = 0;
                empty = text = kept = true;
                return;
            }
            size += fresh.size();
            utf8.add(fresh, end);
            empty = empty && std::all_of(fresh.begin(), fresh.end(), isBlank);
            if (kept) {
                if (size <= kBaselineCopyBytes)
                    whole.append(fresh);
                else
                    kept = false, whole = std::string();
            }
            held += fresh.size();
            const size_t taken = index.feed(std::string_view(buffer.data(), held), indexed, end);
            std::memmove(buffer.data(), buffer.data() + taken, held - taken);
            held -= taken;
            indexed += taken;
        }
        text = utf8.isText();
    }

    int fd = -1;
    bool empty = true;  // only blanks (none at all included)
    bool text = true;   // UTF-8 without NUL bytes
    bool kept = false;  // `whole` holds the text
};

template <size_t N>
void readRows(Vellmix& app, const tSettingsText& file, const tSettingRow (&rows)[N], int count) {
    for (int n = 0; n < count; ++n)
        for (const tSettingRow& row : rows) {
            const std::string key = rowKey(row, count > 1 ? n : -1);
            std::string text = file.element(key);
            if (row.flags & ROW_ESCAPED) text = unescape(text);
            if (row.flags & ROW_SECRET) {
                // An older file's secret moves to the credential store once.
                if (!text.empty() && app.getSecret(key).empty()) app.setSecret(key, text);
                continue;
            }
            if (!row.read) continue;
            switch (row.rule) {
                case RULE_DEFAULT:
                    if (text.empty())
                        text = row.defaultText ? row.defaultText : kBroadcastDescriptionDefault;
                    break;
                case RULE_IFPRESENT:
                    if (text.empty()) continue;
                    break;
                case RULE_ALWAYS:
                    break;
            }
            row.read(app, n, text);
        }
}

// Why a settings file's text is not whole, "" when it is. The program
// writes "<VELLMIXCONFIG>" ... "</VELLMIXCONFIG>"; a file without the root
// element (written by hand) counts as whole while it holds elements.
std::string settingsDamage(const tSettingsText& file) {
    if (const std::string damage = file.textDamage(); !damage.empty()) return "it " + damage;
    const bool opened = file.index.opens("vellmixconfig"), closed = file.index.closes("vellmixconfig");
    if (opened && !closed) return "it is cut short";
    if (!opened && !closed && file.index.closingTags() == 0) return "it holds no settings";
    return std::string();
}


// Writes one file of the settings as a whole, readable by its owner only;
// false with the reason in *why.
bool writeWholeFile(const std::string& path, const std::string& text, std::string* why) {
    AtomicFileWriter writer(path);
    if (writer.isOpen() && chmod(writer.tempPath().c_str(), 0600) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (writer.write(text.data(), text.size()) && writer.commit()) return true;
    *why = writer.failureReason();
    return false;
}

constexpr double kSettingsCheckMs = 500.0;    // how often the running program compares its settings
constexpr double kSettingsRetryMs = 5000.0;   // how often a file that could not be written is tried again

// What the performer is told of a settings file that could not be written.
std::string unsavedText(const std::string& path, const std::string& why, bool atQuit) {
    const bool columns = getFileName(path) == Vellmix::kColumnsFileName;
    const std::string what = columns ? "The song-list columns" : "The settings";
    if (atQuit)
        return what + " could not be written to " + path + " at the quit: " + why +
               ". The changes of this session to them are lost.";
    return what + " could not be written to " + path + ": " + why +
           ". They are kept while the program runs and written as soon as the file can be written (tried at "
           "each change and every " +
           intToStr(int(kSettingsRetryMs / 1000)) + " seconds).";
}

constexpr const char* kUnsavedTitle = "Settings not saved";

// A file of the settings written at the quit; a failure is told (after the
// last frame no window shows it: the log keeps it, and a cause that lasts
// was told while the program ran, when the running program's write failed).
void writeAtQuit(Vellmix& app, const std::string& path, const std::string& text) {
    std::string why;
    if (!writeWholeFile(path, text, &why)) app.tellPerformer(kUnsavedTitle, unsavedText(path, why, true));
}

// The loaded skin is the one the settings name, not a stand-in for a skin
// that could not be loaded (the skins folders hold a skin as "<name>.xml").
bool isChosenSkin(const Skin* skin, const std::string& name) {
    return skin && skin->loaded && getFileName(skin->filePath) == name + ".xml";
}

}  // namespace

// The writer thread of the running program: it writes the newest text it
// was handed for each file, the file as a whole. A text handed over while a
// write runs replaces an older one still waiting. A file that could not be
// written keeps its text and is tried again when a newer text comes and
// every kSettingsRetryMs; the first failure is told, later ones only when
// the file was written in between.
struct Vellmix::SettingsWriter {
    explicit SettingsWriter(Vellmix* app) : app(app), thread([this] { run(); }) {}
    // What waits is tried once more before the thread ends.
    ~SettingsWriter() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    void hand(const std::string& path, const std::string& text) {
        {
            std::lock_guard<std::mutex> guard(lock);
            tFile& file = files[path];
            file.text = text;
            file.waiting = true;
            file.retryAt = Clock::time_point();  // a change is tried at once
        }
        wake.notify_one();
    }

private:
    // Real time, whatever clock the program's tests set: a retry waits for
    // the disk or the folder's rights, not for the program.
    using Clock = std::chrono::steady_clock;
    struct tFile {
        std::string text;          // the newest text handed over
        bool waiting = false;      // not written yet
        bool failing = false;      // the last write failed (told once)
        Clock::time_point retryAt; // the next try of a failing file
    };

    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            const Clock::time_point now = Clock::now();
            std::string path;
            Clock::time_point nextTry = Clock::time_point::max();
            for (auto& [name, file] : files) {
                if (!file.waiting) continue;
                if (stopping || file.retryAt <= now) {
                    path = name;
                    break;
                }
                nextTry = std::min(nextTry, file.retryAt);
            }
            if (path.empty()) {
                if (stopping) return;
                if (nextTry == Clock::time_point::max())
                    wake.wait(guard);
                else
                    wake.wait_until(guard, nextTry);
                continue;
            }
            tFile& file = files[path];
            const std::string text = file.text;
            file.waiting = false;
            guard.unlock();
            std::string why;
            const bool written = writeWholeFile(path, text, &why);
            guard.lock();
            tFile& after = files[path];
            if (written) {
                if (after.failing) app->log("The settings were written to " + path + " again");
                after.failing = false;
                continue;
            }
            if (!stopping) after.waiting = true;  // the text (or a newer one) is kept for the next try
            after.retryAt = Clock::now() + std::chrono::milliseconds(int(kSettingsRetryMs));
            if (!after.failing) app->tellPerformer(kUnsavedTitle, unsavedText(path, why, false));
            after.failing = true;
        }
    }

    Vellmix* app;
    std::mutex lock;
    std::condition_variable wake;
    std::map<std::string, tFile> files;  // by path, under lock
    bool stopping = false;               // under lock
    std::thread thread;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

std::string Vellmix::getSettingsText() {
    std::string out;
    out.reserve(8192 + BACKGROUNDWORKERTASKS.size() + VARIABLES.size() + SKINTABORDER.size());
    out += "<VELLMIXCONFIG>\n";
    writeRows(*this, out, kHeadRows, 1);
    writeRows(*this, out, kDeckRows, kNbDecks);
    writeRows(*this, out, kTimecodeRows, 1);
    writeRows(*this, out, kBrowserRows, 4);
    // The last four entries of the history, the newest as number 4.
    const size_t nbHistory = std::min<size_t>(folderHistory.size(), 4);
    for (size_t i = 0; i < nbHistory; ++i)
        appendElement(out, "FOLDERHISTORY" + intToStr(int(4 - i)),
                      escape(folderHistory[folderHistory.size() - 1 - i]), true);
    out += "<FAVORITEFOLDERS>";
    for (const std::string& folder : favoriteFolders) appendElement(out, "FOLDER", escape(folder), false);
    out += "</FAVORITEFOLDERS>\n";
    writeRows(*this, out, kBrowsingRows, 1);
    for (const tHIDConfig& c : controllerAssignments) {
        out += "<HIDCONFIG4>";
        appendElement(out, "DEVICENAME", escape(c.deviceName), false);
        appendElement(out, "DEVICENUMBER", escape(c.deviceNumber), false);
        appendElement(out, "PLAYEROFFSET", intToStr(c.deckOffset), false);
        appendElement(out, "CONFIGNAME", escape(c.mappingFile), false);
        out += "</HIDCONFIG4>\n";
    }
    writeRows(*this, out, kTailRows, 1);
    writeRows(*this, out, kLinkRows, 1);
    out += "</VELLMIXCONFIG>\n";
    return out;
}

// The files are replaced as a whole (a failed write leaves the old one) and
// are readable by their owner only. This runs at the quit, after the last
// frame.
void Vellmix::writeSettings() {
    // The running program's writes end first: nothing older lands after this one.
    delete settingsWriter;
    settingsWriter = nullptr;
    if (!supportFolder.empty()) writeAtQuit(*this, supportFolder + "/" + kSettingsFileName, getSettingsText());
    writePlaylistColumns();
}

void Vellmix::writePlaylistColumns() {
    if (!supportFolder.empty()) writeAtQuit(*this, supportFolder + "/" + kColumnsFileName, getPlaylistColumnsText());
}

void Vellmix::saveSettingsIfChanged() {
    if (supportFolder.empty()) return;
    const double now = timeGetExactTime();
    if (now - settingsCheckTime < kSettingsCheckMs) return;
    settingsCheckTime = now;
    std::string settings, columns;
    {
        ControlsLock controls(this);  // controllers change settings too
        settings = getSettingsText();
        columns = getPlaylistColumnsText();
    }
    if (!settingsBaselineTaken) {
        // A damaged file that could not be kept beside itself is left for
        // the quit to replace: what the start read counts as written.
        settingsWritten = settings;
        columnsWritten = columns;
        settingsBaselineTaken = true;
        return;
    }
    if (settings == settingsWritten && columns == columnsWritten) return;
    if (!settingsWriter) settingsWriter = new SettingsWriter(this);
    if (settings != settingsWritten) settingsWriter->hand(supportFolder + "/" + kSettingsFileName, settings);
    if (columns != columnsWritten) settingsWriter->hand(supportFolder + "/" + kColumnsFileName, columns);
    settingsWritten = settings;
    columnsWritten = columns;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

namespace {

// Every setting of the file, in the writer's order.
void readSettings(Vellmix& app, const tSettingsText& file) {
    readRows(app, file, kHeadRows, 1);
    readRows(app, file, kDeckRows, Vellmix::kNbDecks);
    readRows(app, file, kTimecodeRows, 1);
    readRows(app, file, kBrowserRows, 4);
    // History: numbers 0 to 9 in ascending order restore the written order.
    app.folderHistory.clear();
    for (int i = 0; i <= 9; ++i) {
        const std::string path = unescape(file.element("FOLDERHISTORY" + intToStr(i)));
        if (!path.empty()) app.folderHistory.push_back(path);
    }
    // Favourites: FOLDER elements one after the other, up to the first empty one.
    app.favoriteFolders.clear();
    {
        const std::string favourites = file.element("FAVORITEFOLDERS");
        std::string lower = strtolower(favourites);
        size_t start = 0;
        for (;;) {
            size_t end = 0;
            const std::string folder = getXMLElementCIFast(favourites, lower, "folder", start, &end);
            if (folder.empty()) break;
            app.favoriteFolders.push_back(unescape(folder));
            start = end;
        }
    }
    readRows(app, file, kBrowsingRows, 1);
    // Controller assignments, each through setHIDConfig: a later element for
    // the same device replaces the mapping file and offset of the earlier one.
    for (const auto& [begin, end] : file.index.findAll("hidconfig4")) {
        const std::string config = file.bytes(begin, end);
        if (config.empty()) break;
        std::string lower = strtolower(config);
        const std::string mapping = unescape(getXMLElementCIFast(config, lower, "configname", ""));
        const std::string name = unescape(getXMLElementCIFast(config, lower, "devicename", ""));
        const std::string number = unescape(getXMLElementCIFast(config, lower, "devicenumber", "0"));
        app.setHIDConfig(name, number, mapping).deckOffset =
            strToInt(getXMLElementCIFast(config, lower, "playeroffset", "0"));
    }
    readRows(app, file, kTailRows, 1);
    readRows(app, file, kLinkRows, 1);
}

}  // namespace

void Vellmix::readSettingsText(const std::string& text) { readSettings(*this, tSettingsText(text)); }

// The settings file as read by a thread of its own.
struct Vellmix::SettingsReadAhead {
    std::string path;
    std::future<tSettingsText> file;
};

namespace {

// The settings file's path, "" without a support folder.
std::string settingsFilePath() {
    std::string folder = getUserSupportFolder();
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder.empty() ? std::string() : folder + "/" + Vellmix::kSettingsFileName;
}

// A read of the file on a thread of its own; null without a path or a thread.
std::shared_ptr<Vellmix::SettingsReadAhead> startSettingsRead(const std::string& path) {
    if (path.empty()) return nullptr;
    auto ahead = std::make_shared<Vellmix::SettingsReadAhead>();
    ahead->path = path;
    try {
        ahead->file = std::async(std::launch::async, [path] { return tSettingsText::fromFile(path); });
    } catch (const std::system_error&) {
        return nullptr;  // no thread to be had: loadSettings reads the file itself
    }
    return ahead;
}

// The read the program started at its first step, until a core takes it.
std::mutex gEarlyReadLock;
std::shared_ptr<Vellmix::SettingsReadAhead> gEarlyRead;

}  // namespace

// The display's and the window's set-up before the first frame makes the
// core take longer than the read of a large file, which then waits for
// nothing at loadSettings.
void Vellmix::readSettingsEarly() {
    std::lock_guard<std::mutex> lock(gEarlyReadLock);
    if (!gEarlyRead) gEarlyRead = startSettingsRead(settingsFilePath());
}

void Vellmix::readSettingsAhead() {
    const std::string path = settingsFilePath();
    std::shared_ptr<SettingsReadAhead> early;
    {
        std::lock_guard<std::mutex> lock(gEarlyReadLock);
        early = std::move(gEarlyRead);
    }
    settingsReadAhead = early && early->path == path ? std::move(early) : startSettingsRead(path);
}

void Vellmix::loadSettings() {
    if (!credentials) credentials = std::make_unique<CredentialStore>(kProductName);
    const std::string path = supportFolder + "/" + kSettingsFileName;
    // A first start (no settings file yet) chooses the skin by the screen as
    // an empty SKIN setting does, so that a small screen starts with the
    // small-screen skin rather than the default one scaled down.
    const bool firstStart = supportFolder.empty() || !FileExist(path);
    if (firstStart) SKIN.clear();
    // What the file holds is what counts as written (without one, the
    // settings the start ends with, once its skin is set: skinSet): the
    // first check writes whatever differs from it.
    settingsWritten.clear();
    settingsBaselineTaken = true;
    // The file the constructor's thread read (waited for here), unless it
    // read another path or found no file: then the file is read now.
    const std::shared_ptr<SettingsReadAhead> ahead = std::move(settingsReadAhead);
    std::optional<tSettingsText> readAhead;
    if (ahead && ahead->path == path) readAhead.emplace(ahead->file.get());
    if (!firstStart) {
        const tSettingsText file =
            readAhead && readAhead->opened() ? std::move(*readAhead) : tSettingsText::fromFile(path);
        readSettings(*this, file);
        const std::string damage = settingsDamage(file);
        if (!damage.empty())
            keepDamagedSettings(path, damage);
        else if (const std::optional<std::string_view> text = file.keptText())
            settingsWritten = std::string(*text);
    }
    if (SKIN.empty()) {
        tagRECT screen{};
        const int width = getScreenSize(0, true, &screen) ? int(screen.right - screen.left) : -1;
        SKIN = defaultSkinName(width, kDefaultSkin, kSmallScreenSkin);
    }
    loadPlaylistColumns();
}

// The damaged file stays beside the new one; once it is kept, the settings
// as read are written at the first check, so that a crash before the quit
// does not meet the damage again.
void Vellmix::keepDamagedSettings(const std::string& path, const std::string& damage) {
    std::string text = "The settings file " + path + " is damaged (" + damage +
                       "). Every setting that could be read from it is kept; the others are back at their "
                       "defaults. ";
    std::string why;
    const std::string copy = keepDamagedCopy(path, &why);
    if (!copy.empty()) {
        damagedSettingsCopy = copy;  // settingsWritten empty: the first check writes the file
        text += "The damaged file is kept as " + copy + ".";
    } else {
        settingsBaselineTaken = false;  // the first check takes the settings as read, unwritten
        text += "The damaged file could not be kept beside it (" + why + "); it is replaced at the quit.";
    }
    tellPerformer("Settings file damaged", text);
}

std::string Vellmix::defaultSkinName(int screenWidth, const std::string& normal, const std::string& small) {
    if (!small.empty() && small != normal && screenWidth >= 0 && screenWidth < 1280) return small;
    return normal;
}

std::string Vellmix::getSecret(const std::string& key) { return credentials ? credentials->get(key) : std::string(); }

void Vellmix::setSecret(const std::string& key, const std::string& value) {
    if (!credentials) credentials = std::make_unique<CredentialStore>(kProductName);
    credentials->set(key, value);
}

// ---------------------------------------------------------------------------
// What the skin and the browser's list boxes give the file. Until those
// owners exist the texts read at start are written back unchanged, a file
// list box counting as present when it has settings.
// ---------------------------------------------------------------------------

// The variables and the layout of the loaded skin as the performer has
// arranged it; the texts read at start until a skin is loaded, and while a
// skin stands in for the one the settings name (that skin's layout is kept
// for the start that loads it again).
std::string Vellmix::getSkinVariablesXML() { return isChosenSkin(skin, SKIN) ? skin->getVariablesXML() : VARIABLES; }

std::string Vellmix::getSkinTabOrderXML() { return isChosenSkin(skin, SKIN) ? skin->getTabOrderXML() : SKINTABORDER; }

bool Vellmix::getFileListSettings(int browser, std::string& xml, std::string& sortOrder) {
    sortOrder = LBSORTORDER[browser];
    if (fileListBox[browser]) {
        xml = fileListBox[browser]->getSettingsXML();
        return true;
    }
    xml = LBFILES[browser];
    return !xml.empty();
}

bool Vellmix::getPlaylistListSettings(int browser, std::string& xml) {
    if (playlistListBox[browser]) {
        xml = playlistListBox[browser]->getSettingsXML();
        return true;
    }
    xml = LBPL[browser];
    return !xml.empty();
}

// The list font's size minus its size before the browser enlarged it, once
// a playlist list took the font; until then the value read stays.
void Vellmix::refreshPlaylistFontSizeInc() {
    if (playlistFontBase && playlistFontBaseSize != 0)
        PLAYLISTFONTSIZEINC = std::fabs(playlistFontBase->size) - std::fabs(playlistFontBaseSize);
}

std::string Vellmix::getVariable(const std::string& name) { return skin ? skin->getVariable(name) : std::string(); }
