// The handler registry of the skin command layer: what each value code
// answers and does. Every value of the vocabulary is owned by one source file
// (one per group of values: transport, mixer, loops, ...); that file has a
// registration function that fills the handlers of its codes, and the
// function is named once in VellmixValueParts.cpp. The virtual operations of
// VellmixSkinInterface look the code up here and fall back to the skin
// engine where a code has no handler or a handler declines.
//
// Handlers are plain function pointers: looking one up is an array index, and
// calling one allocates nothing, so drawing a skin asks its numbers and flags
// without touching the heap.
//
// Threads: setters, clicks, jog and slider changes, keys and drops run on the
// main thread only (the interface queues calls from other threads for it).
// Getters may also run on a controller's thread; a getter that reads state
// written on the main thread reads it through atomics.
#pragma once

#include <string>
#include <vector>

class SkinObject;
class SkinWindow;
class VellmixSkinInterface;

// The value access triple of a getter or setter, with the window that shows
// the object (null for controllers and scripts).
struct tValueCall {
    int value = 0;
    const std::string* specifier = nullptr; // may be null: no specifier
    int player = 0;                         // within the value's slots (getMaxPlayer)
    SkinWindow* window = nullptr;

    // The specifier, "" when there is none.
    const std::string& spec() const;
};

// One press or release as the click frame hands it to a value.
struct tValueClick {
    SkinObject* object = nullptr; // never null
    float x = 0, y = 0;           // in the object's window, skin units
    int action = 0;               // the object's action for the button used
    int button = 0;
    int modifiers = 0;
    SkinWindow* window = nullptr; // null for clicks made without an object
    int eventPlayer = 0;          // the window instance clicked
    int player = 0;               // the resolved player, within the value's slots
    bool up = false;              // false press, true release

    const std::string& spec() const;
};

// What one value code answers. A null entry means "not handled here": the
// operation goes to the skin engine unchanged. A getter or setter that
// returns false declines (for example for a specifier it does not know) and
// the skin engine answers instead.
struct tValueHandlers {
    bool (*getStr)(VellmixSkinInterface&, const tValueCall&, std::string* out) = nullptr;
    bool (*getBool)(VellmixSkinInterface&, const tValueCall&, bool* out) = nullptr;
    bool (*getDbl)(VellmixSkinInterface&, const tValueCall&, double* out) = nullptr;
    bool (*getMin)(VellmixSkinInterface&, const tValueCall&, double* out) = nullptr;
    bool (*getMax)(VellmixSkinInterface&, const tValueCall&, double* out) = nullptr;
    bool (*getRelative)(VellmixSkinInterface&, const tValueCall&, double* out) = nullptr;
    bool (*setDbl)(VellmixSkinInterface&, const tValueCall&, double number) = nullptr;
    bool (*setRelative)(VellmixSkinInterface&, const tValueCall&, double position) = nullptr;
    bool (*setStr)(VellmixSkinInterface&, const tValueCall&, const std::string& text) = nullptr;
    bool (*reset)(VellmixSkinInterface&, const tValueCall&) = nullptr;
    // A button press; the frame then calls the skin engine unless the value
    // is one whose press ends the click (VellmixSkinClick.cpp).
    void (*press)(VellmixSkinInterface&, const tValueClick&) = nullptr;
    // A button release; only asked for the values of the release table.
    // true ends the click, false passes the release on to the skin engine.
    bool (*release)(VellmixSkinInterface&, const tValueClick&) = nullptr;
    // A press or release on a special object (type 18); only asked for the
    // values of the special-click table.
    void (*specialClick)(VellmixSkinInterface&, const tValueClick&) = nullptr;
    // handleMouseMove on an object of the value: true when handled.
    bool (*move)(VellmixSkinInterface&, const tValueClick&, float previousX, float previousY) = nullptr;
    // handleJogWheel and handleSliderRelative: true when handled.
    bool (*jog)(VellmixSkinInterface&, const tValueCall&, double delta, double factor, double time) = nullptr;
    bool (*slide)(VellmixSkinInterface&, const tValueCall&, double delta) = nullptr;
    // handleKeyPress with an object of the value, after the skin engine's
    // key handling; *used holds whether that used the key and may be set
    // (a used key does not go on to the keyboard controller). true: the
    // value consumed the key (handleKeyPress answers true).
    bool (*key)(VellmixSkinInterface&, SkinObject* object, int keyCode, const std::string& characters, bool up,
                int player, bool* used) = nullptr;
    // handleFileDrop on an object of the value: true when handled.
    bool (*drop)(VellmixSkinInterface&, SkinObject* object, int player, const std::vector<std::string>& paths,
                 float x, float y) = nullptr;
};

class VellmixValueRegistry {
public:
    static constexpr int kCodeCount = 235; // codes 0 to 234

    // The handlers of a code, to fill; codes outside 1..234 get a scratch
    // entry that is never asked.
    tValueHandlers& at(int code) { return code > 0 && code < kCodeCount ? table_[code] : scratch_; }
    // The handlers of a code, or null for a code outside the table.
    const tValueHandlers* find(int code) const {
        return code > 0 && code < kCodeCount ? &table_[code] : nullptr;
    }

private:
    tValueHandlers table_[kCodeCount];
    tValueHandlers scratch_;
};

// The registration functions of the value groups, called in this order by
// the interface's constructor (VellmixValueParts.cpp).
using tValuePartRegistration = void (*)(VellmixValueRegistry&);
