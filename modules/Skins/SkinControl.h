// SkinControl: the base of the per-player controls an object keeps in its
// state (a list box, a text box, or a special object's own state), so the
// object can release whatever it holds when it is deleted (unless the
// application owns it).
#pragma once

class SkinControl {
public:
    virtual ~SkinControl() = default;
    // False for a control the application owns and shares between objects
    // (the browser's lists): the object only points at it.
    bool ownedByObject = true;
};
