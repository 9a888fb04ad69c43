// Auto-mix: the program plays a list by itself. Decks 0 and 1 take turns:
// the idle deck gets the next song of the auto-play list, starts near the
// end of the playing one (or after a pause), the crossfader glides over
// (deck 0 is heard at 0.0, deck 1 at 1.0) and, in the beat-matching modes,
// the tempo is matched; the one-deck mode plays the list back to back on
// deck 0.
//
// Deck states (VellmixPlayer::autoMixState): 0 not taking part, 1 playing
// (the leading deck), 2 loaded and waiting, 3 coming in (crossfade under
// way), 4 waiting because the list has ended. Each deck cycles 2 -> 3 -> 1.
//
// Threads: main thread only (the frame tick, under the controls lock). The
// list's entries are read under the folder's entry lock.
//
// Units: positions, lengths and times are ms (program clock for times);
// crossfader positions 0..1; CROSSFADERSPEED in seconds.
#include "Vellmix.h"

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "TagCacheDirectory.h"
#include "VellmixBrowser.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kAutoMixOneDeck = 1;
constexpr int kAutoMixBeatMatching = 2;
constexpr int kAutoMixFullyAutomatic = 3;
constexpr double kPauseJumpMs = 100.0;      // the crossfader goes over at the latest this close to the end
constexpr double kMatchWithinBPM = 0.3;     // tempos this close are matched

enum { AM_IDLE = 0, AM_PLAYING = 1, AM_WAITING = 2, AM_COMING_IN = 3, AM_LIST_ENDED = 4 };

bool autoMixDeckPlays(VellmixPlayer* d) { return d->getParam(PLAYERPARAM_PLAYING) > 0.5; }
void autoMixStart(VellmixPlayer* d) { d->setParam(PLAYERPARAM_PLAYING, 1.0); }
void autoMixStop(VellmixPlayer* d) { d->setParam(PLAYERPARAM_PLAYING, 0.0); }
std::string autoMixSongOf(VellmixPlayer* d) { return d->tag ? d->tag->path : std::string(); }

}  // namespace

TagCacheDirectory* Vellmix::getAutoPlayFolder() {
    std::string path;
    if (!autoPlayFolder.empty()) path = autoPlayFolder;
    else if (karaokeMode && !CURRENTPLAYLIST[1].empty()) path = CURRENTPLAYLIST[1];
    else if (!CURRENTPLAYLIST[0].empty()) path = CURRENTPLAYLIST[0];
    else if (!CURRENTFOLDER[0].empty()) path = CURRENTFOLDER[0];
    else return nullptr;
    BrowserFolderSource* source = folderSource();
    return source ? source->getFolder(path, false, true, false, 0) : nullptr;
}

void Vellmix::initAutoMixShuffleOrder(int count) {
    if (count < 0) count = 0;
    if (int(autoMixShuffleOrder.size()) != count) autoMixShuffleOrder.resize(size_t(count));
    for (int i = 0; i < count; ++i) autoMixShuffleOrder[size_t(i)] = i;
    for (int i = 0; i < count; ++i)
        std::swap(autoMixShuffleOrder[size_t(i)], autoMixShuffleOrder[size_t(autoMixRandom() % unsigned(count))]);
}

std::string Vellmix::getNextSong(const std::string& current, bool updatePosition, CID3v2Tag** tagOut,
                                 tAdditionalTagInfo** infoOut, int offset, bool noWrap, int* index) {
    TagCacheDirectory* folder = getAutoPlayFolder();
    if (!folder) return std::string();
    TagCacheDirectory::EntryLock entries(folder->entryLock());
    const int n = int(folder->getNbTags());
    if (n <= 0) return std::string();
    if (autoPlayShuffle && int(autoMixShuffleOrder.size()) != n) initAutoMixShuffleOrder(n);
    auto valid = [n](int i) { return i >= 0 && i < n; };
    auto matches = [&](int i) {
        CID3v2Tag* t = folder->getTag(unsigned(i));
        return t && strIsEqualCI(t->path, current);
    };
    const bool indexGiven = index && valid(*index);

    int b;
    if (current.empty()) {
        b = indexGiven ? *index : 0;
        if (updatePosition) autoPlayPosition = b;
        if (autoPlayShuffle) b = autoMixShuffleOrder[size_t(b)];
    } else {
        b = indexGiven ? *index : autoPlayPosition;
        const int position = autoPlayPosition;
        if (autoPlayShuffle) {
            b = b + 1;  // the shuffle order is walked on; the current song plays no part
        } else if (valid(b) && matches(b)) {
            b += offset;
            if (b >= n && !noWrap) b = 0;
        } else if (valid(position) && matches(position)) {
            b = position + offset;
            if (b >= n && !noWrap) b = 0;
        } else {
            int found = -1;
            for (int i = std::max(position, 0); i < n && found < 0; ++i)
                if (matches(i)) found = i;
            if (found < 0 && position > 0)
                for (int i = 0; i < n && found < 0; ++i)
                    if (matches(i)) found = i;
            if (found >= 0) b = found + offset;
            else if (b < 0) b = 0;  // not in the list: the remembered entry, not advanced
        }
        if (b >= n) {
            if (noWrap) return std::string();
            if (autoPlayShuffle) initAutoMixShuffleOrder(n);
            b = 0;
        }
        if (b < 0) b = n - 1;
        if (updatePosition) autoPlayPosition = b;
        if (autoPlayShuffle) b = autoMixShuffleOrder[size_t(b)];
    }

    CID3v2Tag* tag = folder->getTag(unsigned(b));
    if (tagOut) *tagOut = tag;
    if (infoOut) *infoOut = folder->getTagProps(b);
    if (index) *index = b;
    return tag ? tag->path : std::string();
}

void Vellmix::autoMixLoad(VellmixPlayer* deck, const std::string& path, bool force) {
    // An empty list gives no song; the deck stays as it is.
    if (!path.empty()) deck->loadSong(path, force, false);
}

void Vellmix::autoMixMatchTempo(VellmixPlayer* incoming, VellmixPlayer* current) {
    if (AUTOMIXMODE != kAutoMixBeatMatching && AUTOMIXMODE != kAutoMixFullyAutomatic) return;
    const double a = incoming->getBPM(true, true, false, 0);
    const double b = current->getBPM(true, true, false, 0);
    if (std::fabs(a - b) < kMatchWithinBPM) incoming->matchBPM(current, false, true, 4);
}

void Vellmix::updateAutoMixOneDeck() {
    VellmixPlayer* deck = decks[0];
    if (!deck->tag) autoMixLoad(deck, getNextSong(std::string(), true, nullptr, nullptr, 1, false, nullptr), true);
    if (deck->autoMixState == AM_IDLE) {
        deck->autoMixState = AM_PLAYING;
        autoMixStart(deck);
        setCrossfader(0.0, true);
    }
    if (!autoMixDeckPlays(deck) && deck->autoMixState == AM_PLAYING) {
        autoMixLoad(deck, getNextSong(autoMixSongOf(deck), true, nullptr, nullptr, 1, false, nullptr), true);
        autoMixStart(deck);
    }
}

void Vellmix::updateAutoMix() {
    if (AUTOMIXMODE == kAutoMixOneDeck) {
        updateAutoMixOneDeck();
        return;
    }
    VellmixPlayer* deck0 = decks[0];
    VellmixPlayer* deck1 = decks[1];
    const double now = timeGetExactTime();

    // Deck 0 starts the list.
    if (!deck0->tag) autoMixLoad(deck0, getNextSong(std::string(), true, nullptr, nullptr, 1, false, nullptr), false);

    // Roles: the deck heard more (deck 1 only while it plays) leads.
    const int s0 = deck0->autoMixState, s1 = deck1->autoMixState;
    if ((s0 == AM_IDLE && s1 == AM_IDLE) || (s0 == AM_PLAYING && s1 == AM_PLAYING)) {
        const double x = getCrossfader(false);
        const bool deck1Leads =
            autoMixDeckPlays(deck1) && deck1->getVolume(0) * getCrossfaderVolume(CROSSFADER_SIDE2, x, -1) >=
                                           deck0->getVolume(0) * getCrossfaderVolume(CROSSFADER_SIDE1, x, -1);
        VellmixPlayer* leader = deck1Leads ? deck1 : deck0;
        VellmixPlayer* other = deck1Leads ? deck0 : deck1;
        leader->autoMixState = AM_PLAYING;
        if (!autoMixDeckPlays(leader)) autoMixStart(leader);
        other->autoMixState = AM_WAITING;
        setCrossfader(deck1Leads ? 1.0 : 0.0, true);
    }

    VellmixPlayer* current = deck0->autoMixState == AM_PLAYING ? deck0 : deck1;
    VellmixPlayer* incoming = current == deck0 ? deck1 : deck0;
    const double side = incoming == deck0 ? 0.0 : 1.0;
    if (!incoming->tag)
        autoMixLoad(incoming, getNextSong(autoMixSongOf(current), true, nullptr, nullptr, 1, false, nullptr), false);

    switch (incoming->autoMixState) {
    case AM_IDLE:
    case AM_WAITING: {
        const double length =
            current->autoEndDone && !current->liveInput ? current->songEnd : current->getLength();
        const double remaining = length - current->getPosition();
        const double speed = CROSSFADERSPEED;
        if (speed < 0) {
            // Pause mode: over at the end, the next song after |speed| s.
            if (remaining < kPauseJumpMs && getCrossfader(true) != side) {
                setCrossfader(side, true);
                incoming->autoMixStartTime = now + remaining + std::fabs(speed) * 1000.0;
            }
            if (remaining >= kPauseJumpMs && autoMixDeckPlays(current)) incoming->autoMixStartTime = -1.0;
            if (incoming->autoMixStartTime > 0 && now > incoming->autoMixStartTime) {
                incoming->autoMixState = AM_COMING_IN;
                autoMixStart(incoming);
                incoming->autoMixStartTime = -1.0;
                autoMixMatchTempo(incoming, current);
            }
        } else if (remaining < std::max(speed * 1000.0, kPauseJumpMs)) {
            // At least the last 100 ms, as in pause mode: a song that ends
            // returns to its cue point in the deck's tick, so with a glide
            // time near 0 no frame would see it end.
            incoming->autoMixState = AM_COMING_IN;
            if (AUTOMIXSTARTPOSITION == 0) {
                autoMixStart(incoming);
                autoMixMatchTempo(incoming, current);
            }
            setCrossfader(side, true);
        }
        break;
    }
    case AM_COMING_IN: {
        const double p = AUTOMIXSTARTPOSITION;
        const double x = getCrossfader(false), target = getCrossfader(true);
        if (p > 0 && ((target > 0.5 && x >= p) || (target < 0.5 && x <= 1.0 - p)) && !autoMixDeckPlays(incoming)) {
            autoMixStart(incoming);
            autoMixMatchTempo(incoming, current);
        }
        if (x == side) {
            autoMixStop(current);
            const std::string next =
                getNextSong(autoMixSongOf(incoming), true, nullptr, nullptr, 1, !AUTOMIXREPEAT, nullptr);
            incoming->autoMixState = AM_PLAYING;
            if (!next.empty()) {
                autoMixLoad(current, next, true);
                current->autoMixState = AM_WAITING;
            } else {
                current->autoMixState = AM_LIST_ENDED;
            }
        }
        break;
    }
    case AM_LIST_ENDED: {
        const std::string next =
            getNextSong(autoMixSongOf(current), true, nullptr, nullptr, 1, !AUTOMIXREPEAT, nullptr);
        if (next.empty()) break;
        autoMixLoad(incoming, next, true);
        incoming->autoMixState = AM_WAITING;
        if (!autoMixDeckPlays(current)) {
            // Nothing plays any more: the new song comes in at once.
            setCrossfader(side, false);
            setCrossfader(side, true);
            autoMixStart(incoming);
            incoming->autoMixState = AM_COMING_IN;
        }
        break;
    }
    default: break;
    }
}
