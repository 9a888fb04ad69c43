// Steps of start-up that other parts of the program carry out. Each stays
// empty (or does the least the front end needs) until its part is wired in;
// the bridge already calls them in their fixed places.
#include "FrontEndBridge.h"
#include "MainView.h"
#include "Vellmix.h"

namespace frontend {

// Vellmix::initAudio: the sound devices (PortAudio, else the null device).
void coreInitAudio(Vellmix* app) { app->initAudio(); }

// Vellmix::skinSet: the saved tab order and variables, genre colours, scale,
// the video output window and start-up scripts of the new skin.
void coreSkinSet(Vellmix* app) { app->skinSet(); }

// Vellmix::updateAfterSkinLoad after a skin change.
void coreUpdateAfterSkinLoad(Vellmix* app) { app->updateAfterSkinLoad(); }

// The configured controllers, once the skin and its interface are set.
void coreConnectHIDs(Vellmix* app) { app->connectHIDs(); }

} // namespace frontend
