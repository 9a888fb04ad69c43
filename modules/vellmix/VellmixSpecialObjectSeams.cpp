// Pictures of other classes that the special objects draw: the deck's video,
// CD+G or next-singers picture and the picture slide show.
#include "PictureSlideShow.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"

void VellmixSkinInterface::deckDrawPicture(int deck, CPicture* target, float x, float y, float w, float h,
                                           double alpha, double aspect) {
    if (deck < 0 || deck >= Vellmix::kNbDecks || !app->decks[deck]) return;
    app->decks[deck]->draw(target, x, y, w, h, float(alpha), aspect);
}

bool VellmixSkinInterface::slideShowShown() { return app->slideShow && app->slideShow->folder; }

// The video mix asks for the show without a fade: the picture is painted
// fully opaque.
void VellmixSkinInterface::slideShowDraw(CPicture* target, float x, float y, float w, float h, double aspect) {
    if (app->slideShow) app->slideShow->draw(target, x, y, w, h, 1.0f, nullptr, aspect);
}
