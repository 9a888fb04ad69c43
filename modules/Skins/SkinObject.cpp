// Construction and destruction of a skin object's data (see SkinObject.h).
#include "SkinObject.h"

#include "Picture.h"
#include "SkinImageRef.h"
#include "SkinRect.h"

SkinObject::SkinObject() : rect(new SkinRect()) {
    for (SkinObjectStateInfo*& state : states) state = new SkinObjectStateInfo();
}

SkinObject::~SkinObject() {
    delete rect;
    for (SkinImageRef* pic : additionalPics) delete pic;
    for (SkinObjectStateInfo* state : states) {
        if (state) delete state->cachedPicture;
        delete state;
    }
}
