// Pictures of classes that the special objects draw but that are wired in
// later: the deck's video or CD+G picture and the picture slide show. Until
// then the video objects show the visuals (or nothing) in their place.
#include "VellmixSkinInterface.h"

void VellmixSkinInterface::deckDrawPicture(int, CPicture*, float, float, float, float, double, double) {}

bool VellmixSkinInterface::slideShowShown() { return false; }

void VellmixSkinInterface::slideShowDraw(CPicture*, float, float, float, float, double) {}
