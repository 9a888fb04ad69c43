// The eight sampler slots as the skin and the controllers see them: the
// button value "sampler" (play, stop, loop, cue switch, taking a sample from
// a deck, the sample-set menus, output routing and tempo matching), the
// continuous value "samplercc" (volumes, equaliser, pitch, output routing)
// and the texts of "samplertext" about a slot's sample. The player of all
// three is the slot, 0 to 7; slot 7 is also the browser's pre-listen player.
//
// Threads: setters and clicks on the main thread; getters also on a
// controller's thread (they read the sampler's atomics and plain values as
// they stand).
// Units: volumes 0 to 1, equaliser gains -1 to 1, speed 1.0 = normal.
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "Player.h"
#include "PlatformIndependent.h"
#include "Sampler.h"
#include "SkinObject.h"
#include "TagCache.h"
#include "Vellmix.h"
#include "VellmixChoiceMenu.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

// Named so that its helpers never meet another value group's in a unity batch.
namespace vx_sampler_values {
namespace {

// Values 161 to 163 are the ones registered at the end; 3 and 73 belong to other value groups and
// are only asked or clicked through the interface here, to open the sampler window and to read a
// deck's pitch range.
enum {
    kShowWindow = 3,
    kPitchRange = 73,
    kSampler = 161,
    kSamplerCC = 162,
    kSamplerText = 163,
};

// Bounds every slot number read out of a specifier, before it is used as a slot or as an index
// into the slot texts.
constexpr int kSlots = 8;
constexpr double kBlinkPeriodMs = 700.0; // a looping slot's "loaded" light: ...
constexpr double kBlinkOnMs = 500.0;     // ... on for 500 ms, off for 200 ms
// A slot must have a length above this to be offered as a tempo source in the match menu.
constexpr double kMatchableFrames = 100.0;
// matchTempo needs both tempos above this, so its division never meets a zero or tiny tempo.
constexpr double kUsableBpm = 10.0;
constexpr double kDetectorTrusted = 12.0; // detector confidence from which its BPM is shown

// Null without an application as well as without a sampler. A non-null result therefore also
// proves that ui.app is set, which the callers rely on.
Sampler* samplerOf(VellmixSkinInterface& ui) { return ui.app ? ui.app->sampler : nullptr; }

double slotParam(Sampler* s, int slot, int id) { return s->getSampleParam(slot, id, 0); }

std::string samplesetsFolder(Vellmix* app) { return app->supportFolder + "/samplesets"; }

void makeSamplesetsFolder(Vellmix* app) {
    const std::string folder = samplesetsFolder(app);
    if (!DirExist(folder)) makeDirectory(folder);
}

// The current set's folder name (after the last "/").
std::string currentSetName(Vellmix* app) { return getFileName(app->SAMPLESET); }

// The sub-folders of a folder in sorted order.
std::vector<std::string> subFolders(const std::string& folder) {
    // A folder that cannot be opened gives an empty list, so the menu built from it simply has no
    // rows.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // stat follows symbolic links, so a link to a folder is listed like a folder; plain
            // files and entries that cannot be examined are left out.
            if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
        }
        closedir(dir);
    }
    // Plain byte order: capitals sort before small letters, "Zoo" before "alpha".
    std::sort(names.begin(), names.end());
    return names;
}

// A set name that stays inside the samplesets folder.
bool safeSetName(const std::string& name) {
    // ".." is refused anywhere in the name, so "mix..2" is turned down too.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// Pads to a fixed width, 3 to "03", because the "outputchannel:" press reads exactly the last two
// characters of its specifier.
std::string twoDigits(int n) { return n < 10 ? "0" + intToStr(n) : intToStr(n); }

// ---- the slot description ----

// The description kept for a slot, following the sampler when the slot now
// plays another file than the one described.
Vellmix::tSamplerSlotText& slotText(Vellmix* app, Sampler* sampler, int slot) {
    // A reference into the application's own array: what a caller fills in stays for the next
    // call.
    Vellmix::tSamplerSlotText& d = app->samplerSlotTexts[slot];
    const std::string& source = sampler->getSampleData(slot).sourceName;
    // Another file clears the old texts and the tagged mark, which makes sampleText look the tag
    // up again. An empty source name leaves the description alone.
    if (!source.empty() && source != d.path) d = {source, false, "", "", 0.0};
    return d;
}

// Without a tag only the mark changes and the old texts stay, so readers must test tagged before
// they use them. TPE1 and TIT2 are the ID3v2 frames of the artist and the title.
void takeTag(Vellmix::tSamplerSlotText& d, CID3v2Tag* tag) {
    d.tagged = tag != nullptr;
    if (!tag) return;
    d.artist = tag->getFrameCopy("TPE1");
    d.title = tag->getFrameCopy("TIT2");
    d.bpm = tag->getBPM();
}

// ---- 161 "sampler" ----

bool samplerFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    Sampler* s = samplerOf(ui);
    const std::string& spec = c.spec();
    if (!c.specifier || spec.empty()) {
        *out = false;
        return true;
    }
    // This switch and the window light need no sampler, so they are answered before the sampler is
    // tested.
    if (spec == "loadsamplesetonstartup") {
        if (!ui.app) return false;
        *out = ui.app->LOADSAMPLESETONSTARTUP;
        return true;
    }
    if (spec == "opensampler") {
        const std::string window = "_sampler";
        *out = ui.getValueBool(kShowWindow, &window, 0, c.window);
        return true;
    }
    if (!s) return false;
    if (spec == "play" || spec == "playfromstart") {
        *out = slotParam(s, c.player, PLAYERPARAM_PLAYING) > 0.5;
    } else if (spec == "loop_sample") {
        *out = slotParam(s, c.player, PLAYERPARAM_REPEAT) > 0.5;
    } else if (spec == "loaded") {
        // A looping slot blinks by the clock, whatever its length: at 1500 ms the remainder by 700
        // is 100, below 500, so it is lit; at 1300 ms it is 600, so it is dark. A slot that does
        // not loop is lit steadily once it has a length.
        if (slotParam(s, c.player, PLAYERPARAM_REPEAT) > 0.5) {
            const long long ms = static_cast<long long>(timeGetExactTime());
            *out = static_cast<double>(ms % static_cast<long long>(kBlinkPeriodMs)) < kBlinkOnMs;
        } else {
            *out = slotParam(s, c.player, PLAYERPARAM_LENGTH) > 1.0;
        }
    } else if (spec == "volume_cue") {
        *out = s->getCueVolume(c.player) > 0.0;
    } else {
        // An unknown specifier is reported as not handled, unlike an empty one, which counts as a
        // valid "off".
        return false;
    }
    return true;
}

// A deck's running loop, or its whole track, into slot N (the last character
// of the specifier); the object's player names the deck.
void takeSample(VellmixSkinInterface& ui, const tValueClick& c, const std::string& kind) {
    // The caller has already matched one of the three prefixes and passes it as kind, so the
    // specifier is not empty when its last character is taken.
    Sampler* s = samplerOf(ui);
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!s || !deck) return;
    const std::string& spec = c.spec();
    // "createfromdeck:3" gives slot 3. One character is enough for slots 0 to 7.
    const int slot = strToInt(spec.substr(spec.size() - 1));
    if (slot < 0 || slot >= kSlots) return; // digits 8 and 9 name no slot
    CID3v2Tag* tag = deck->tag;
    const std::string path = tag ? tag->path : std::string();
    if (kind == "createfromloop:") {
        // A plain loop is copied from the deck's player and needs no tag. The other two kinds stop
        // without one, because the path to load comes from the tag.
        s->createFromLoop(slot, deck->player);
    } else {
        if (!tag) return;
        if (kind == "createfromloopordeck:" && deck->loopIsStarted())
            s->createFromLoop(slot, deck->player);
        else
            s->loadSample(slot, path);
    }
    // Describes the slot at once from the deck's tag, so the texts need no lookup in the tag
    // cache. slotText keeps this description until the sampler names a different source.
    if (tag) {
        Vellmix::tSamplerSlotText& d = ui.app->samplerSlotTexts[slot];
        d.path = path;
        takeTag(d, tag);
    }
}

void setMenu(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    // The folder is made first, so that a first use finds an empty folder to list instead of none.
    makeSamplesetsFolder(app);
    const std::string current = strtolower(currentSetName(app));
    std::vector<tChoice> rows;
    int bold = -1;
    for (const std::string& name : subFolders(samplesetsFolder(app))) {
        // Compared without regard to letter case, and the first match wins. With no match bold
        // stays -1, the value the menus without a current row pass too.
        if (bold < 0 && !current.empty() && strtolower(name) == current) bold = static_cast<int>(rows.size());
        // The row's specifier comes back to samplerPress, which hands the bare set name to
        // loadSampleSet; saving works with the full folder path instead.
        rows.push_back({name, "Sampler", "loadsampleset:" + name, c.player});
    }
    showChoiceMenu(ui, c, rows, bold);
}

void askSetName(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    makeSamplesetsFolder(app);
    // %value% stands for the name the user types. The finished command returns through
    // samplerPress to saveSet, which checks the name, so nothing has to be checked here.
    const std::string command = "savesampleset:" + samplesetsFolder(app) + "/%value%";
    ui.showInputBox(kSampler, &command, c.player, "Enter name of the sampleset", currentSetName(app));
}

// Saving removes the files of every empty slot from the folder, so only a
// set of the samplesets folder, named without "/" or "..", is written.
void saveSet(VellmixSkinInterface& ui, const std::string& path) {
    Vellmix* app = ui.app;
    const std::string inside = samplesetsFolder(app) + "/";
    // The prefix ends in "/", so a neighbouring folder such as "samplesets2" does not pass. The
    // rest is cut off only after the prefix has matched, which keeps substr within the path.
    if (path.compare(0, inside.size(), inside) != 0 || !safeSetName(path.substr(inside.size()))) {
        app->log("Warning: sample set folder " + path + " refused");
        return;
    }
    makeSamplesetsFolder(app);
    app->saveSampleSet(path);
}

void outputMenu(VellmixSkinInterface& ui, const tValueClick& c) {
    std::vector<tChoice> rows;
    // Labels count from 1 and channels from 0: "Output #3" sends "outputchannel:02". The four rows
    // cover the 0 to 3 that ccMin and ccMax give for this specifier.
    for (int i = 0; i < 4; ++i)
        rows.push_back({"Output #" + intToStr(i + 1), "Sampler", "outputchannel:" + twoDigits(i), c.player});
    showChoiceMenu(ui, c, rows, -1);
}

// Shared by the menu label and matchTempo, so the tempo shown and the tempo matched are read in
// the same way.
double deckBpm(VellmixPlayer* deck) { return deck->getBPM(true, true, false, 0); }

void matchMenu(VellmixSkinInterface& ui, const tValueClick& c, Sampler* s) {
    std::vector<tChoice> rows;
    for (int i = 0; i < Vellmix::kNbDecks; ++i) {
        VellmixPlayer* deck = valueDeck(ui, i);
        if (!deck || !(deck->getParam(0, 0) > 0.5)) continue;
        rows.push_back({"Match to player #" + intToStr(i + 1) + " (" + dblToStr(deckBpm(deck), 0) + " bpm)", "Sampler",
                        "match:" + twoDigits(i), c.player});
    }
    // Bounded by the sampler's own count as well, so a sampler with fewer slots is not asked about
    // ones it lacks.
    for (int j = 0; j < kSlots && j < s->getNbSlots(); ++j) {
        if (!(slotParam(s, j, PLAYERPARAM_LENGTH) > kMatchableFrames)) continue;
        // The "S" after the colon tells a slot from a deck: "match:S02" is slot 2, "match:02" is
        // deck 2.
        rows.push_back({"Match to sampler slot #" + intToStr(j + 1) + " (" + dblToStr(s->getBPMParam(j, 0), 0) + " bpm)",
                        "Sampler", "match:S" + twoDigits(j), c.player});
    }
    showChoiceMenu(ui, c, rows, -1);
}

void matchTempo(VellmixSkinInterface& ui, const tValueClick& c, Sampler* s) {
    const std::string& spec = c.spec();
    double target = 0.0;
    // Tested before the deck form, since "match:" begins both.
    if (spec.compare(0, 7, "match:S") == 0) {
        const int j = strToInt(spec.substr(7));
        if (j < 0 || j >= kSlots) return;
        // The source slot's tempo as it sounds: 100 bpm at speed 1.2 gives a target of 120.
        target = s->getBPMParam(j, 0) * slotParam(s, j, PLAYERPARAM_SPEED);
    } else {
        const int i = strToInt(spec.substr(6));
        VellmixPlayer* deck = valueDeck(ui, i);
        if (!deck) return;
        target = deckBpm(deck);
    }
    // Taken without the slot's current speed, because the new speed replaces the old one. Own 120
    // and target 126 set 1.05, and a second press gives 1.05 again as long as the target stays the
    // same.
    const double own = s->getBPMParam(c.player, 0);
    if (target > kUsableBpm && own > kUsableBpm) s->setSampleParam(c.player, PLAYERPARAM_SPEED, target / own, 0);
}

void samplerPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Sampler* s = samplerOf(ui);
    // Stops every branch, even those that do not use the sampler themselves, and so guarantees
    // that the branches and helpers below may use ui.app unchecked.
    if (!s) return;
    const std::string& spec = c.spec();
    const int slot = c.player;
    auto startsWith = [&spec](const char* prefix) { return spec.rfind(prefix, 0) == 0; };

    if (spec == "play") {
        // 1 minus the present value flips between 0 and 1.
        s->setSampleParam(slot, PLAYERPARAM_PLAYING, 1.0 - slotParam(s, slot, PLAYERPARAM_PLAYING), 0);
    } else if (spec == "playfromstart") {
        // Rewinds before starting, so that playback does not begin at the old position.
        s->setSampleParam(slot, PLAYERPARAM_POSITION, 0.0, 0);
        s->setSampleParam(slot, PLAYERPARAM_PLAYING, 1.0, 0);
    } else if (spec == "stop") {
        // Stops before rewinding; in the other order the slot could play on from the start for a
        // moment.
        s->setSampleParam(slot, PLAYERPARAM_PLAYING, 0.0, 0);
        s->setSampleParam(slot, PLAYERPARAM_POSITION, 0.0, 0);
    } else if (spec == "volume_cue") {
        if (s->getCueVolume(slot) > 0.01) {
            s->setCueVolume(slot, 0.0);
        } else if (VellmixPlayer* deck = valueDeck(ui, 0)) {
            // The slot keeps no cue volume of its own to return to: switching on takes the last
            // cue volume of deck 0, and does nothing if that deck is absent.
            s->setCueVolume(slot, deck->lastVolumeCue);
        }
    } else if (spec == "loop_sample") {
        s->setSampleParam(slot, PLAYERPARAM_REPEAT, 1.0 - slotParam(s, slot, PLAYERPARAM_REPEAT), 0);
    } else if (startsWith("createfromloopordeck:")) {
        takeSample(ui, c, "createfromloopordeck:");
    } else if (startsWith("createfromloop:")) {
        takeSample(ui, c, "createfromloop:");
    } else if (startsWith("createfromdeck:")) {
        takeSample(ui, c, "createfromdeck:");
    } else if (spec == "opensampler") {
        const std::string window = "_sampler";
        // Goes through the show-window value, the same one samplerFlag asks for this button's
        // light, so both follow one state.
        ui.handleMouseClickSimple(kShowWindow, &window, 0, false, 1);
        ui.handleMouseClickSimple(kShowWindow, &window, 0, true, 1);
    } else if (spec == "loadsampleset") {
        // The bare word opens the menu; the form with a colon, sent by a menu row, loads the set.
        setMenu(ui, c);
    } else if (startsWith("loadsampleset:")) {
        ui.app->loadSampleSet(spec.substr(14));
    } else if (spec == "savesampleset") {
        askSetName(ui, c);
    } else if (startsWith("savesampleset:")) {
        saveSet(ui, spec.substr(14));
    } else if (spec == "loadsamplesetonstartup") {
        ui.app->LOADSAMPLESETONSTARTUP = !ui.app->LOADSAMPLESETONSTARTUP;
    } else if (spec == "outputchannel") {
        outputMenu(ui, c);
    } else if (startsWith("outputchannel:")) {
        // "outputchannel:" has 14 characters and the channel two, so anything under 16 would take
        // the colon or a letter for a digit.
        if (spec.size() < 16) return;
        const std::string cc = "outputchannel";
        // Set through the continuous value, so a menu choice and a controller both reach the
        // sampler by way of ccSet.
        ui.setValueDbl(kSamplerCC, &cc, slot, strToInt(spec.substr(spec.size() - 2)));
    } else if (spec == "match") {
        matchMenu(ui, c, s);
    } else if (startsWith("match:")) {
        matchTempo(ui, c, s);
    }
}

// ---- 162 "samplercc" ----

int eqParamOf(const std::string& spec) {
    // Returns the sampler's equaliser parameter for a band, and -1 for any other specifier, which
    // callers use as the test for "is a band". The high band is 3, not 2.
    if (spec == "eq_low") return 0;
    if (spec == "eq_mid") return 1;
    if (spec == "eq_high") return 3;
    return -1;
}

bool ccNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    Sampler* s = samplerOf(ui);
    const std::string& spec = c.spec();
    if (!s) return false;
    const int eq = eqParamOf(spec);
    if (spec == "volume") *out = s->getMainVolume(c.player);
    else if (spec == "volume_cue") *out = s->getCueVolume(c.player);
    else if (eq >= 0) *out = s->getEQParam(c.player, eq);
    else if (spec == "pitch") *out = slotParam(s, c.player, PLAYERPARAM_SPEED);
    else if (spec == "outputchannel") *out = s->getOutputChannel(c.player);
    else if (spec == "outputtoplayer") *out = s->getOutputToPlayer(c.player);
    else return false;
    return true;
}

// The pitch range in percent of the deck of the slot's number; slots 4 to 7
// take the deck four below (slot 6 follows deck 2).
double slotPitchRange(VellmixSkinInterface& ui, int slot) {
    // Value 73 answers with the deck's range in percent, so a change of a deck's range also moves
    // the pitch limits of the slots that follow it.
    return ui.getValueDbl(kPitchRange, nullptr, slot % Vellmix::kNbDecks);
}

bool ccMin(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    const std::string& spec = c.spec();
    // With a range of 8 percent the slot's speed runs from 0.92 here to 1.08 in ccMax, evenly
    // around normal speed.
    if (spec == "pitch") *out = 1.0 - slotPitchRange(ui, c.player) / 100.0;
    else if (spec == "outputtoplayer" || eqParamOf(spec) >= 0) *out = -1.0;
    else *out = 0.0;
    return true;
}

bool ccMax(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    const std::string& spec = c.spec();
    if (spec == "pitch") *out = 1.0 + slotPitchRange(ui, c.player) / 100.0;
    else if (spec == "outputtoplayer" || spec == "outputchannel") *out = 3.0;
    else *out = 1.0;
    return true;
}

bool ccText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    Sampler* s = samplerOf(ui);
    // Only the pitch has a text here. Speed 1.05 reads "5.00%" and 0.98 reads "-2.00%".
    if (!s || c.spec() != "pitch") return false;
    *out = dblToStr((slotParam(s, c.player, PLAYERPARAM_SPEED) - 1.0) * 100.0, 2) + "%";
    return true;
}

bool ccSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    Sampler* s = samplerOf(ui);
    const std::string& spec = c.spec();
    if (!s) return false;
    const int eq = eqParamOf(spec);
    if (spec == "volume") s->setMainVolume(c.player, v);
    else if (spec == "volume_cue") s->setCueVolume(c.player, v);
    else if (eq >= 0) s->setEQParam(c.player, eq, v);
    else if (spec == "pitch") s->setSampleParam(c.player, PLAYERPARAM_SPEED, v, 0);
    else if (spec == "outputtoplayer") s->setOutputToPlayer(c.player, static_cast<int>(v));
    else if (spec == "outputchannel") s->setOutputChannel(c.player, static_cast<int>(v));
    return true; // any other specifier sets nothing
}

bool ccReset(VellmixSkinInterface& ui, const tValueCall& c) {
    // Positions are relative to the span between ccMin and ccMax: full for the volume, the middle
    // for pitch and equaliser, which is speed 1.0 and gain 0. The cue volume and the two routings
    // are left as they are.
    const std::string& spec = c.spec();
    if (spec == "volume")
        ui.setValueDblRelative(kSamplerCC, c.specifier, c.player, 1.0);
    else if (spec == "pitch" || eqParamOf(spec) >= 0)
        ui.setValueDblRelative(kSamplerCC, c.specifier, c.player, 0.5);
    return true;
}

// ---- 163 "samplertext" ----

bool sampleText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    Sampler* s = samplerOf(ui);
    // Cleared first, so each early return below leaves an empty text and still counts as answered.
    out->clear();
    const std::string& spec = c.spec();
    if (!s || spec.empty() || !s->getPlayer(c.player)) return true;
    Vellmix::tSamplerSlotText& d = slotText(ui.app, s, c.player);
    // Looked up only while the slot has no tag. If the cache has none either, the slot stays
    // untagged and the next request tries again.
    if (!d.tagged && !d.path.empty() && ui.app->tagCache) takeTag(d, ui.app->tagCache->getTagByFilename(d.path));
    if (!d.tagged) return true;
    if (spec == "title") {
        *out = d.title;
    } else if (spec == "artist") {
        *out = d.artist;
    } else if (spec == "trackinfo") {
        *out = d.artist + " - " + d.title;
    } else if (spec == "bpm") {
        // The detected tempo counts only from a confidence of 12 on; below that the tag's tempo is
        // used. Either is multiplied by the slot's speed, so 120 bpm at 1.05 shows "126.00".
        const double bpm = s->getBPMParam(c.player, 1) >= kDetectorTrusted ? s->getBPMParam(c.player, 0) : d.bpm;
        *out = dblToStr(bpm * slotParam(s, c.player, PLAYERPARAM_SPEED), 2);
    }
    return true;
}

} // namespace
} // namespace vx_sampler_values

void registerSamplerValues(VellmixValueRegistry& registry) {
    using namespace vx_sampler_values;
    tValueHandlers& sampler = registry.at(kSampler);
    sampler.getBool = samplerFlag;
    sampler.press = samplerPress;

    tValueHandlers& cc = registry.at(kSamplerCC);
    // The number, its limits, its setter and its reset must agree on the specifiers and their
    // units, so a new specifier has to be added to each of them.
    cc.getDbl = ccNumber;
    cc.getMin = ccMin;
    cc.getMax = ccMax;
    cc.getStr = ccText;
    cc.setDbl = ccSet;
    cc.reset = ccReset;

    // Only a text getter is set: the sample's description is shown through this value, never
    // changed by it.
    registry.at(kSamplerText).getStr = sampleText;
}
