// Steps of the application object whose work comes with other parts of the
// program: auto-mix, the lighting link, the now-playing
// outputs and the store database. Each stays empty (or
// answers "nothing there") until its part is wired in; the callers already
// call them in their fixed places.
#include "Vellmix.h"

// ---- recording, auto-mix, links, store ----
void Vellmix::updateAutoMix() {}
void Vellmix::deleteSlideShow() {}
