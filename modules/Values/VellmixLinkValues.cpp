// What a skin script run for the lighting link may act on. The link's
// messages follow the decks (their sound, play state, position, tempo, beat
// and volume through the mixer), and what a lighting program may ask for in
// return is of the same kind: the performance values of the decks, the
// mixer, the effects, the cue points and loops, the sampler's playing and the
// video crossfader. Everything else is refused, above all what reaches files,
// folders, playlists, addresses, settings, controllers, windows or the
// program itself: any client on the machine can reach the link, and a web
// page can post to it.
//
// Threads: main thread (the link's runs and the dispatch frame).
#include <algorithm>
#include <iterator>

#include "SkinScript.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

// Named so that its names never meet another value group's in a unity batch.
namespace vx_link_values {
namespace {

// Value codes a link run may use with any specifier, as ranges.
struct tCodeRange {
    int first, last;
};
constexpr tCodeRange kLinkValues[] = {
    {46, 55},   // play, pause, cue and the cue points
    {56, 70},   // volumes, crossfader, crossfader selection, type and curve, pans
    {71, 83},   // pitch, range, ramps, bends, reverse, dump
    {84, 88},   // the disc, jog touch and mode, motorized platter, touchpad (not the touchpad's bindings)
    {100, 101}, // seeking
    {107, 122}, // loops and stored loops
    {123, 124}, // effect parameters, plug-in effect parameters
    {127, 131}, // effect lengths in beats, effect switches, cue before effects, surround
    {134, 134}, // plug-in effect on and off
    {139, 147}, // tempo, matching, sync, beat grid, tap
    {158, 158}, // automatic gain control
    {164, 166}, // musical key, video crossfader and its target
    {169, 169}, // the video crossfader's lock to the audio one
    {172, 172}, // video effect strength
    {229, 229}, // headphone look-ahead
};

constexpr int kExecuteScript = 9, kSampler = 161, kSamplerCC = 162;

// The sampler's playing and its levels; not its sets, routing or windows.
constexpr const char* kSamplerPresses[] = {"play", "playfromstart", "stop", "loop_sample", "volume_cue"};
constexpr const char* kSamplerLevels[] = {"volume", "volume_cue", "eq_low", "eq_mid", "eq_high", "pitch"};

template <size_t N>
bool named(const char* const (&names)[N], const std::string& specifier) {
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return specifier == n; });
}

// The first name of a value code in the application's or the skin engine's
// vocabulary, else its number.
std::string valueName(int value) {
    for (std::span<const tSkinWord> words : {VellmixSkinInterface::valueWords(), skinValueWords()})
        for (const tSkinWord& word : words)
            if (word.code == value) return word.name;
    return "value " + intToStr(value);
}

} // namespace
} // namespace vx_link_values

bool VellmixSkinInterface::linkMayUse(int value, const std::string& specifier) {
    using namespace vx_link_values;
    for (const tCodeRange& r : kLinkValues)
        if (value >= r.first && value <= r.last) return true;
    switch (value) {
    case kExecuteScript: return SkinScript::linkMayRunScript(specifier);
    case kSampler: return named(kSamplerPresses, specifier) || isLeft(specifier, "match:");
    case kSamplerCC: return named(kSamplerLevels, specifier);
    default: return false;
    }
}

bool VellmixSkinInterface::refusedForLink(int value, const std::string* specifier) {
    if (!SkinScript::runningForLink() || linkMayUse(value, specifier ? *specifier : std::string())) return false;
    // A name the vocabulary does not hold names nothing to act on: not told.
    if (value != SKINVALUE_NONE) SkinScript::refuseForLink(vx_link_values::valueName(value));
    return true;
}
