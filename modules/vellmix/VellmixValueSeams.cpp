// Deck operations that the skin's value groups call and that come with the
// deck's transport and pitch work. Until those are wired in each one does
// nothing (or reports position 0); the comment beside each names the call
// that takes its place. Main thread.
#include "VellmixSkinInterface.h"

// app->decks[deck]->playPause()
void VellmixSkinInterface::deckPlayPause(int) {}
// app->decks[deck]->cueSong()
void VellmixSkinInterface::deckCueSong(int) {}
// app->decks[deck]->cueSong_Up()
void VellmixSkinInterface::deckCueSongUp(int) {}
// app->decks[deck]->getPosition()
double VellmixSkinInterface::deckGetPosition(int) { return 0.0; }
// app->decks[deck]->setPosition(ms, snap)
void VellmixSkinInterface::deckSetPosition(int, double, bool) {}
// app->decks[deck]->retrieveCuePoint(n, aligned)
void VellmixSkinInterface::deckRetrieveCuePoint(int, int, bool) {}
// app->decks[deck]->setPitchMode(mode, a, b, c)
void VellmixSkinInterface::deckSetPitchModeWith(int, int, double, double, double) {}
