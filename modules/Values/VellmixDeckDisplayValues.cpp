// A deck's read-outs: level meters of the deck and the master, the limiter's
// gain reduction and the clip readings, the time displays (elapsed,
// remaining, length, with the blinking end-of-track warning and the switch
// between elapsed and remaining), the next beat and bar, and the track
// information texts, which can also show the row selected in the browser.
//
// Read-only apart from the remaining-time switch (a deck flag) and the
// position setter of "timeelapsed". This file keeps no state.
//
// Threads: presses and setters on the main thread; getters also on a
// controller's thread (levels come from the effect chains' atomics, the
// remaining-time switch is a relaxed atomic).
// Units: positions and lengths in ms; levels 0..1 of full scale; limiter
// reduction in dB.
#include <algorithm>
#include <cmath>
#include <string>

#include "EffectGroup.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

// Named so that its helpers never meet another value group's in a unity batch.
namespace vx_deck_display_values {
namespace {

// Each enumerator is an index into the value registry: registerDeckDisplayValues hangs the
// handlers below on registry.at(number). Changing a number moves its handlers to another value.
enum {
    kVuPlayer = 91,
    kVuMaster = 92,
    kLimiterCurrent = 93,
    kClipping = 94,
    kTimeInfo = 95,
    kTimeRemaining = 96,
    kTimeElapsed = 97,
    kTimeElapsedRemaining = 98,
    kTrackLength = 99,
    kTrackInfo = 102,
    kTrackInfoArtist = 103,
    kTrackInfoTitle = 104,
    kTrackInfoCustom = 105,
};

// Effect chain layout: the input meter and the limiter, with their readings.
constexpr int kMeterEffect = 0, kMeterClip = 0, kMeterLeft = 3, kMeterRight = 4;
constexpr int kLimiterEffect = 4, kLimiterGain = 10;
// Divisor that brings the raw meter readings to 0..1; a reading of 16384 becomes 0.5.
constexpr double kFullScale = 32768.0;
constexpr double kLimiterTop = 12.0;  // dB, upper bound of the reduction

// ---- levels ----

double chainLevel(EffectGroup* chain, const std::string& s) {
    // A deck or application without a chain reads as silence, so callers can pass a null chain.
    if (!chain) return 0.0;
    const double l = chain->getParameter(kMeterEffect, kMeterLeft);
    const double r = chain->getParameter(kMeterEffect, kMeterRight);
    // "1" and "2" pick one side; any other specifier gives the mean of both. With l = 16384 and r
    // = 8192 the mean is 24576 / 65536 = 0.375.
    if (s == "1") return l / kFullScale;
    if (s == "2") return r / kFullScale;
    return (l + r) / (2.0 * kFullScale);
}

// Uses deck without a null test, so it must be called with a resolved deck; that is why it is
// registered through deckGetter and not directly.
double vuPlayer(VellmixPlayer* deck, const tValueCall& c) { return chainLevel(deck->effects, c.spec()); }

bool vuMaster(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    Vellmix* app = ui.app;
    if (!app) return false;
    // With an external mixer the master level is built from the decks, each weighted by its final
    // volume. The sum can pass full scale, so it is capped: 0.7 + 0.6 reads 1.0. Without one, the
    // master chain's own meter is read.
    if (app->USEEXTERNALMIXER) {
        double sum = 0.0;
        for (VellmixPlayer* deck : app->decks)
            if (deck) sum += deck->getFinalVolume() * chainLevel(deck->effects, c.spec());
        *out = std::min(sum, 1.0);
    } else {
        *out = chainLevel(app->effects, c.spec());
    }
    return true;
}

// A missing chain counts as gain 1, meaning no reduction, which leaves the product in
// limiterCurrent unchanged.
double chainGain(EffectGroup* chain) { return chain ? chain->getParameter(kLimiterEffect, kLimiterGain) : 1.0; }
// A missing chain reads 0, which can never win the maximum taken in clipping.
double chainClip(EffectGroup* chain) { return chain ? chain->getParameter(kMeterEffect, kMeterClip) * 10.0 : 0.0; }

// A reading named by a number: below 0 the master's, 0 to 3 a deck's, else none.
bool numberedChain(Vellmix* app, const std::string& s, EffectGroup** chain, bool* none) {
    char* end = nullptr;
    const double n = std::strtod(s.c_str(), &end);
    // strtod leaves end at the start when it converts nothing. The outputs are then untouched and
    // the caller treats the specifier as text. Characters after a leading number are ignored, so
    // "1x" counts as 1.
    if (s.empty() || end == s.c_str()) return false;
    *none = false;
    *chain = nullptr;
    // The sign is tested before truncation, so -0.5 still means the master, while 1.9 is cut to
    // deck index 1. A deck index whose deck is absent leaves the chain null, which the callers
    // read as the neutral value.
    if (n < 0)
        *chain = app->effects;
    else if (n < Vellmix::kNbDecks)
        *chain = app->decks[int(n)] ? app->decks[int(n)]->effects : nullptr;
    else
        *none = true;
    return true;
}

// Reads limiter gains as linear factors and turns the result into a positive dB figure: a gain of
// 0.5 gives about 6.02. A resolved deck is required even when the specifier asks for the master.
bool limiterCurrent(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    Vellmix* app = ui.app;
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!app || !deck) return false;
    const std::string& s = c.spec();
    double g = 1.0;
    EffectGroup* chain = nullptr;
    bool none = false;
    if (s.empty()) {
        // With no specifier the master's and all decks' gains are multiplied, which adds their
        // reductions in dB: 0.5 * 0.5 = 0.25 gives about 12.04.
        g = chainGain(app->effects);
        for (VellmixPlayer* d : app->decks) {
            // An absent deck yields 0 here and the test below skips it, as it skips a chain that
            // reads 0; multiplying by either would wipe out the other gains.
            const double dg = d ? chainGain(d->effects) : 0.0;
            if (dg > 0.0) g *= dg;
        }
    } else if (s == "pl") {
        g = chainGain(deck->effects);
    } else if (numberedChain(app, s, &chain, &none)) {
        g = none ? 1.0 : chainGain(chain);
    }
    // Written as a negation so that it catches NaN as well as zero and negative gains, for which
    // log10 has no finite result. They read as 0 dB.
    if (!(g > 0.0)) g = 1.0;
    *out = -20.0 * std::log10(g);
    return true;
}

bool limiterMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = kLimiterTop;
    return true;
}

// Takes the same specifiers as limiterCurrent but combines by maximum, so the highest reading
// among the master and the decks shows. A specifier that is neither empty, "pl" nor a number falls
// back to the deck here, where limiterCurrent gives 0 dB.
bool clipping(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    Vellmix* app = ui.app;
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!app || !deck) return false;
    const std::string& s = c.spec();
    EffectGroup* chain = nullptr;
    bool none = false;
    if (s.empty()) {
        double v = chainClip(app->effects);
        for (VellmixPlayer* d : app->decks)
            if (d) v = std::max(v, chainClip(d->effects));
        *out = v;
    } else if (s == "pl") {
        *out = chainClip(deck->effects);
    } else if (numberedChain(app, s, &chain, &none)) {
        *out = none ? 0.0 : chainClip(chain);
    } else {
        *out = chainClip(deck->effects);
    }
    return true;
}

// ---- times ----

double position(VellmixSkinInterface& ui, int player) { return ui.deckGetPosition(player); }

// Whole minutes, seconds within the minute or hundredths within the second
// of a time in ms (positive remainders); the time itself otherwise.
double timePart(double ms, const std::string& s) {
    // fmod keeps the sign of its first argument, so n is added and the remainder taken again to
    // land in 0 up to n: -1 with n = 60 becomes 59.
    auto mod = [](double a, double n) { return std::fmod(std::fmod(a, n) + n, n); };
    // For 125430 ms the parts are "mm" 2, "ss" 5 and "ff" 43. floor rounds down and not towards
    // zero, so -500 ms gives "mm" -1 and "ss" 59.
    if (s == "mm") return std::floor(ms / 60000.0);
    if (s == "ss") return mod(std::floor(ms / 1000.0), 60.0);
    if (s == "ff") return mod(std::floor(ms / 10.0), 100.0);
    return ms;
}

bool isTimePart(const std::string& s) { return s == "mm" || s == "ss" || s == "ff"; }

// The blinking end-of-track warning; it follows the track position, so a
// stopped deck shows a steady state.
bool endWarning(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const double pos = position(ui, c.player);
    // Once the automatic end has been done, the warning counts down to songEnd; otherwise, and for
    // live input, to the full length.
    const double end = deck->autoEndDone && !deck->liveInput ? deck->songEnd : deck->getLength();
    const double r = end - pos;
    const long long p = static_cast<long long>(pos);
    // The blinking quickens towards the end: in the last minute on for the first 800 ms of every 5
    // s, below 30 s on for about half of every second, below 10 s on for about half of every 400
    // ms. The shortest limit is tested first because the ranges overlap, and a position past the
    // end stays in this first case.
    if (r < 10000)
        *out = p % 400 > 200;
    else if (r < 30000)
        *out = p % 1000 > 500;
    else if (r < 60000)
        *out = p % 5000 < 800;
    else
        *out = false;
    return true;
}

// Shared by the remaining, elapsed and length values. A specifier that is no time part, "nextbeat"
// included, gets the track length in ms as its maximum.
bool timeMax(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    *out = s == "mm" || s == "ss" ? 60.0 : s == "ff" ? 100.0 : deck->getLength();
    return true;
}

std::string elapsedText(VellmixSkinInterface& ui, const tValueCall& c) {
    const double pos = position(ui, c.player);
    if (c.spec() == "mm:ss:ff") return strFromTime(pos / 1000.0, 2);
    // The mode passed to strFromTime changes from 1 to 0 when the position reaches one hour.
    return strFromTime(pos / 1000.0, pos >= 3600000.0 ? 0 : 1);
}

std::string remainingText(VellmixSkinInterface& ui, VellmixPlayer* deck, const tValueCall& c) {
    const double rest = deck->getLength() - position(ui, c.player);
    // This form shows the distance to the end without a sign, hence fabs; the other form puts a
    // minus in front and passes the signed time on.
    if (c.spec() == "mm:ss:ff") return strFromTime(std::fabs(rest) / 1000.0, 2);
    return "-" + strFromTime(rest / 1000.0, rest > 3600000.0 ? 0 : 1);
}

// Shows the running time and the length together, whatever the specifier; the deck's switch
// decides whether the first part is elapsed or remaining.
bool timeInfoText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const double pos = position(ui, c.player), length = deck->getLength();
    const std::string total = "/" + strFromTime(length / 1000.0, 0);
    *out = deck->remainingTimeShown ? "-" + strFromTime((length - pos) / 1000.0, 1) + total
                                    : strFromTime(pos / 1000.0, 1) + total;
    return true;
}

// The flag belongs to the deck and is read by timeInfoText, elapsedRemainingText and
// remainingShown, so a press on either value that registers this changes both. Load and store are
// two separate steps, which holds as long as presses stay on one thread.
void toggleRemaining(VellmixPlayer* deck, const tValueClick&) { deck->remainingTimeShown = !deck->remainingTimeShown; }

// The ms to the next beat, or with bar to the next first beat of a bar.
double nextBeat(VellmixSkinInterface& ui, VellmixPlayer* deck, int player, bool bar) {
    const double pos = position(ui, player);
    int n = 0;
    // Gives one beat's position and its number n. The code below steps both forward together, so n
    // keeps naming the beat at b.
    double b = deck->getClosestBeat(-1.0, &n);
    const double bpm = deck->getBPM(true, false, false, 0);
    // Without a usable tempo there is no beat grid: 0 is returned, and the division below never
    // sees zero or NaN.
    if (!(bpm > 0.0)) return 0.0;
    const double beat = 60000.0 / bpm;
    // Jumps to the first beat at or after pos. With pos = 10300, b = 9000 and 120 BPM (beat =
    // 500), steps is ceil(2.6) = 3, b becomes 10500 and the result is 200. A beat already at or
    // ahead of pos is kept, so standing exactly on a beat gives 0.
    if (pos > b) {
        const double steps = std::ceil((pos - b) / beat);
        b += steps * beat;
        n += int(steps);
        if (pos > b) {  // rounding
            b += beat;
            ++n;
        }
    }
    // Beats 1, 5, 9 and so on start a bar, so at most three steps are needed: n = 7 moves on to 9.
    // The double remainder keeps the test right for negative beat numbers.
    if (bar)
        while (((n % 4) + 4) % 4 != 1) {
            b += beat;
            ++n;
        }
    return b - pos;
}

bool remainingText96(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = remainingText(ui, deck, c);
    return true;
}

bool remainingNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    // These two count ms to a point on the beat grid; all other specifiers go to timePart with the
    // time left.
    if (s == "nextbeat" || s == "nextmeasure")
        *out = nextBeat(ui, deck, c.player, s == "nextmeasure");
    else
        *out = timePart(deck->getLength() - position(ui, c.player), s);
    return true;
}

bool elapsedText97(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    // The deck is resolved only to refuse the call when there is none; the text itself reads the
    // position through the player number.
    if (!valueDeck(ui, c.player)) return false;
    *out = elapsedText(ui, c);
    return true;
}

bool elapsedNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!valueDeck(ui, c.player)) return false;
    *out = timePart(position(ui, c.player), c.spec());
    return true;
}

// Takes v as a position whatever the specifier, so "mm", "ss" and "ff" do not scale it as they do
// in elapsedNumber; only "aligned" has an effect, through the last argument.
bool elapsedSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    if (!valueDeck(ui, c.player)) return false;
    ui.deckSetPosition(c.player, v, c.spec() == "aligned");
    return true;
}

bool elapsedRemainingText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    bool remaining = deck->remainingTimeShown;
    // Works on a copy because c is const and its specifier may be replaced below.
    tValueCall asked = c;
    // The call holds a pointer to its specifier, so the replacement must outlive this function's
    // use of it; a static does.
    static const std::string kPlain;
    // Shows the time the switch is not set to, without touching the deck's flag, so a skin can
    // have both times side by side.
    if (c.spec() == "opposite") {
        remaining = !remaining;
        asked.specifier = &kPlain;
    }
    *out = remaining ? remainingText(ui, deck, asked) : elapsedText(ui, asked);
    return true;
}

bool remainingShown(VellmixPlayer* deck, const tValueCall&) { return deck->remainingTimeShown; }

std::string lengthText(VellmixPlayer* deck, const tValueCall&) { return strFromTime(deck->getLength() / 1000.0, 0); }
double lengthNumber(VellmixPlayer* deck, const tValueCall& c) {
    // Only a time part gives a number; with any other specifier this reads 0, and the whole length
    // comes from lengthText or timeMax.
    return isTimePart(c.spec()) ? timePart(deck->getLength(), c.spec()) : 0.0;
}

// ---- track information ----

SkinListItem* firstSelected(SkinListBox* list) {
    return list && list->getNbSelectedItems() > 0 ? list->getSelectedItem(0) : nullptr;
}

// Passes a null row on as a null column, so firstSelected and column can be chained with a single
// test at the end.
const std::string* column(SkinListItem* row, const char* name) { return row ? row->getColumnByName(name) : nullptr; }

// The row's place in its list: the layout's index when it still holds, else
// found by a search (a list not drawn since it changed has stale indexes).
int rowIndex(SkinListBox* list, SkinListItem* row) {
    const int n = list->getNbItems();
    // The stored index is trusted only if it is in range and the row found there is this very row.
    // The range test comes first because a negative index would turn into a huge unsigned one.
    if (row->index >= 0 && row->index < n && list->getRow(unsigned(row->index)) == row) return row->index;
    for (int i = 0; i < n; ++i)
        if (list->getRow(unsigned(i)) == row) return i;
    return -1;
}

bool trackInfo(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    // Compares the first nine characters only, in any letter case, so that an offset may follow,
    // as in "pl_active+1". The artist and title values below need exactly "pl_active".
    if (strtolower(s.substr(0, 9)) != "pl_active") {
        *out = deck->getTrackInfo("%[Artist] - %[Title]");
        return true;
    }
    SkinListBox* list = ui.app->activeListBox;
    SkinListItem* row = firstSelected(list);
    if (!row) return false;
    // A sign in the last place but one starts a one-digit offset from the selected row:
    // "pl_active-2" with row 5 selected shows row 3. With two digits the sign is not found there
    // and the selected row itself is shown.
    if (s.size() >= 2 && (s[s.size() - 2] == '-' || s[s.size() - 2] == '+')) {
        const int k = std::atoi(s.substr(s.size() - 2).c_str());
        const int at = rowIndex(list, row);
        const int index = at + k;
        // Stepping past either end of the list blanks the text and still answers true, unlike a
        // missing selection, which returns false above.
        if (at < 0 || index < 0 || index >= list->getNbItems()) {
            out->clear();
            return true;
        }
        row = list->getRow(unsigned(index));
    }
    const std::string* title = column(row, "Title");
    const std::string* artist = column(row, "Artist");
    if (title && artist) {
        *out = *title + " - " + *artist;
        return true;
    }
    // Rows lacking either of the two columns are shown by their "Name" column instead.
    if (const std::string* name = column(row, "Name")) {
        *out = *name;
        return true;
    }
    return false;
}

bool trackInfoArtist(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    if (c.spec() != "pl_active") {
        *out = deck->getTrackInfo("%[Artist]");
        return true;
    }
    SkinListItem* row = firstSelected(ui.app->activeListBox);
    const std::string* text = column(row, "Artist");
    // Also reached when nothing is selected, as column then returns null both times; the text ends
    // up empty and the call still succeeds, where trackInfoTitle returns false.
    if (!text) text = column(row, "Name");
    *out = text ? *text : std::string();
    return true;
}

bool trackInfoTitle(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    if (s == "pl_active") {
        SkinListItem* row = firstSelected(ui.app->activeListBox);
        const std::string* text = column(row, "Title");
        if (!text) text = column(row, "Name");
        if (!text) return false;
        *out = *text;
        return true;
    }
    if (s == "pl_folder") {
        SkinListItem* row = firstSelected(ui.app->folderListBox[c.player]);
        // Nothing selected in this player's own folder list: the selection of list 0 is used
        // instead.
        if (!row) row = firstSelected(ui.app->folderListBox[0]);
        const std::string* text = column(row, "Name");
        if (!text) return false;
        *out = *text;
        return true;
    }
    *out = deck->getTrackInfo("%[Title]");
    return true;
}

// The specifier itself is the template, in the same %[Field] form as the fixed ones above.
std::string trackInfoCustom(VellmixPlayer* deck, const tValueCall& c) { return deck->getTrackInfo(c.spec()); }

}  // namespace
}  // namespace vx_deck_display_values

// Functions that take a resolved deck are wrapped in deckGetter or deckPress; those that take ui
// look the deck up themselves and are assigned directly.
void registerDeckDisplayValues(VellmixValueRegistry& registry) {
    using namespace vx_deck_display_values;
    registry.at(kVuPlayer).getDbl = deckGetter<vuPlayer>;
    registry.at(kVuMaster).getDbl = vuMaster;
    registry.at(kLimiterCurrent).getDbl = limiterCurrent;
    registry.at(kLimiterCurrent).getMax = limiterMax;
    registry.at(kClipping).getDbl = clipping;

    tValueHandlers& info = registry.at(kTimeInfo);
    info.getStr = timeInfoText;
    info.getBool = endWarning;
    info.press = deckPress<toggleRemaining>;

    tValueHandlers& remaining = registry.at(kTimeRemaining);
    remaining.getStr = remainingText96;
    remaining.getDbl = remainingNumber;
    remaining.getMax = timeMax;
    remaining.getBool = endWarning;

    tValueHandlers& elapsed = registry.at(kTimeElapsed);
    elapsed.getStr = elapsedText97;
    elapsed.getDbl = elapsedNumber;
    elapsed.getMax = timeMax;
    elapsed.setDbl = elapsedSet;
    elapsed.getBool = endWarning;

    tValueHandlers& either = registry.at(kTimeElapsedRemaining);
    either.getStr = elapsedRemainingText;
    // Here the boolean tells which time is shown, while for the three time values above it is the
    // blinking warning.
    either.getBool = deckGetter<remainingShown>;
    either.press = deckPress<toggleRemaining>;

    tValueHandlers& length = registry.at(kTrackLength);
    length.getStr = deckGetter<lengthText>;
    length.getDbl = deckGetter<lengthNumber>;
    length.getMax = timeMax;

    registry.at(kTrackInfo).getStr = trackInfo;
    registry.at(kTrackInfoArtist).getStr = trackInfoArtist;
    registry.at(kTrackInfoTitle).getStr = trackInfoTitle;
    registry.at(kTrackInfoCustom).getStr = deckGetter<trackInfoCustom>;
}
