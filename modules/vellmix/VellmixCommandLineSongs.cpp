// Song arguments of the command line onto decks 0 and 1, and deck 0 plays.
#include "VellmixCommandLineSongs.h"

#include "PlatformIndependent.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "modTools.h"

int loadAndPlayCommandLineSongs(Vellmix* app, const std::string& commandLine) {
    if (!app || commandLine.empty()) return 0;
    int loaded = 0;
    for (const std::string& item : strsplitquotes(commandLine, " ", "\"", false, true)) {
        if (item.empty() || item[0] == '-') continue;  // switches belong to the full command line
        if (!TagCacheDirectory::isValidFileType(item) || !FileExist(item)) continue;
        for (int d = 0; d < 2; ++d) {
            VellmixPlayer* deck = app->decks[d];
            // A set tag marks the deck as taken. With deck 0 taken the song goes to deck 1; with
            // both taken the loop ends and the song is not counted.
            if (!deck || deck->tag) continue;
            // Held for one load only, so the file checks run without the controls lock.
            Vellmix::ControlsLock hold(app);
            deck->loadSong(item, false, false);
            ++loaded;
            break;
        }
    }
    VellmixPlayer* first = app->decks[0];
    // Tests the deck, not the count: a song already on deck 0 is started even when 0 is returned.
    if (first && first->player && first->tag && !first->isPlaying()) {
        Vellmix::ControlsLock hold(app);
        first->playPause();
    }
    return loaded;
}
