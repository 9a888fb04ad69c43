// Small shared types of the application core: crossfader assignment, the
// deck's temporary pitch modes and jog modes, and the cue point record.
#pragma once

#include <string>

// A deck's crossfader assignment.
enum enCrossfaderSide : int {
    CROSSFADER_OFF = 0,    // not on the crossfader: gain 1 at any position
    CROSSFADER_SIDE1 = 1,  // heard at crossfader position 0
    CROSSFADER_SIDE2 = 2,  // heard at crossfader position 1
};

// A deck's temporary pitch mode.
enum enPitchMode : int {
    PITCHMODE_NORMAL = 0,
    PITCHMODE_BEND = 1,
    PITCHMODE_BEND_GROWING = 2,
    PITCHMODE_JOG_HOLD = 3,
    PITCHMODE_PLATTER = 4,
    PITCHMODE_BRAKE = 5,
    PITCHMODE_START_RAMP = 6,
    PITCHMODE_REVERSE = 7,
    PITCHMODE_BACKSPIN = 8,
    PITCHMODE_SEARCH = 9,
};

// A deck's jog mode.
enum enDiscMode : int {
    DISCMODE_BEND = 0,
    DISCMODE_SCRATCH = 1,
    DISCMODE_BROWSE = 2,
    DISCMODE_SEARCH = 3,
};

// One cue point or stored loop of a deck (copied by value).
struct tCuePoint {
    double position = 0.0;  // ms
    double end = 0.0;       // ms; 0 for a cue point
    int kind = 0;           // 0 cue point, 1 loop
    std::string name;       // label, empty unless the source gave one
    int color = 0;          // colour number of imported markers, else 0
    bool valid = false;     // the entry holds a cue point or loop
};

// One controller assignment.
struct tHIDConfig {
    std::string deviceName;    // the controller's name
    std::string deviceNumber;  // device number text
    int deckOffset = 0;        // controller deck + offset = program deck (mod 4)
    std::string mappingFile;   // mapping file name
};

// Effect numbers of the effect chains (EffectGroup) and the parameters the
// application sets on them.
namespace vxfx {
constexpr int kSpectrum = 1;          // spectrum analyser
constexpr int kLimiter = 4;           // limiter: parameter 0 gain factor, 8 force no clip, 9 limiting on
constexpr int kEqualiser = 6;         // equaliser: parameter 8 equaliser type 0-2
constexpr int kEcho = 8;
constexpr int kClipGuard = 10;        // DC blocker and clip guard
constexpr int kLimiterGain = 0;
constexpr int kLimiterForceNoClip = 8;
constexpr int kLimiterOn = 9;
constexpr int kEqualiserType = 8;
}  // namespace vxfx

// One song-list column: what its cells show, how they sort and where it is
// visible (copied by value).
struct tPlaylistColumn {
    std::string name;                 // caption
    std::string id;                   // tag frame id ("TLEN") or a special id ("FileName", "TimePlayed")
    int type = 0;                     // sorting: 0 text, 1 integer, 2 float
    bool visiblePlaylist[4] = {};     // in the playlist list box of browser 0-3
    bool visibleBrowser[4] = {};      // in the file list box of browser 0-3
    bool load = false;                // cells are filled at all
    std::string defaultLength;        // width sample text, kept as written
};
