// The effect values of the skin command layer and what their tests read:
// the table of effect parameters that value 123 "effect" names by its
// specifier (target, bounds, reset, text, curve), and the calls that the
// plug-in slot values make on a chain.
//
// Threads: the table is constant. The slot calls are set once (tests
// replace them before any value is asked) and then only read.
#pragma once

#include <span>
#include <string>

class EffectGroup;

// What a row of the effect parameter table drives.
enum class tEffectTarget {
    Chain,              // (effect, param) of the deck's main chain
    TempoBase,          // the deck's tempo-control base rate
    TempoAmount,        // the deck's tempo-control amount
    PlayerParam,        // player parameter `param`
    LoopLengthFrames,   // the deck's loop length, in source frames
};

// How a row's number becomes a slider position.
enum class tEffectCurve {
    Linear,     // (v - lower) / (upper - lower)
    FourthRoot, // ((v - lower) / (upper - lower))^0.25: frequencies
    Gain,       // centred on the deck's replay gain
};

// The text a row shows.
enum class tEffectText {
    Number,   // the number with one decimal
    Hertz,    // "180 Hz"
    Filter,   // " - ", ">250 Hz", "<2.5 kHz"
    LoopTime, // the running loop's length as a time
};

struct tEffectParam {
    const char* specifier; // compared exactly
    tEffectTarget target;
    int effect, param;     // the chain's numbers (Chain), or the player parameter
    double lower, upper;   // what the bounds answer
    bool resetIsPosition;  // reset sets a slider position, else a number
    double reset;
    tEffectText text;
    tEffectCurve curve;
    bool alsoSurround;     // also written to the surround chain
    bool echoSourceRule;   // the echo's source follows the amount (mute at the top)
};

// The 38 rows, in the skin's order.
std::span<const tEffectParam> effectParamTable();
// The row of a specifier, null for an unknown one.
const tEffectParam* findEffectParam(const std::string& specifier);

// The chain calls of the plug-in slots (effect numbers from 100 up), one
// pointer per call, defaulting to the chain's own operations. Tests put in
// a chain that answers with names, states and presets.
struct tEffectSlotCalls {
    double (*getParameter)(EffectGroup*, int effect, int param);
    void (*setParameter)(EffectGroup*, int effect, int param, double value);
    std::string (*getParamDisplay)(EffectGroup*, int effect, int param);
    std::string (*getParamLabel)(EffectGroup*, int effect, int param);
    std::string (*getParamName)(EffectGroup*, int effect, int param);
    std::string (*getEffectName)(EffectGroup*, int effect);
    int (*getEffectState)(EffectGroup*, int effect);
    void (*setEffectState)(EffectGroup*, int effect, int state);
    int (*getNbPresets)(EffectGroup*, int effect);
    int (*getCurrentPreset)(EffectGroup*, int effect);
    std::string (*getPresetName)(EffectGroup*, int effect, int preset);
    void (*setPreset)(EffectGroup*, int effect, int preset);
};
tEffectSlotCalls& effectSlotCalls();
// The chain's own operations (what effectSlotCalls starts with).
const tEffectSlotCalls& chainSlotCalls();
