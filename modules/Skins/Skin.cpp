// The skin's ownership of its windows (see Skin.h).
#include "Skin.h"

#include "SkinInterface.h"
#include "SkinWindow.h"

Skin::Skin(SkinInterface* owner) : skinInterface(owner) {
    if (owner) owner->skin = this;
}

Skin::~Skin() {
    for (SkinWindow* window : windows) delete window;
    if (skinInterface && skinInterface->skin == this) skinInterface->skin = nullptr;
}
