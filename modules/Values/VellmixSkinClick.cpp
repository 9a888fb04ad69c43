// The click frame of the skin command layer: every press and release on a
// skin object, and every click that scripts, menus, controllers and values
// make through handleMouseClickSimple, comes through handleMouseClick here.
//
// Order: action 0 does nothing; the player is resolved; the controller learn
// capture runs; the application's actions 3 to 11; button clicks with action
// 1 go to the press or release of their value; every other click goes by the
// object's type. What a value does on press and release is its group's
// handler (VellmixValueRegistry.h); the tables below say when the skin
// engine's own click handling follows.
//
// Threads: main thread. A click that arrives on another thread is queued for
// the main thread (runQueuedCalls) with the object pointer: such an object
// must outlive the queue (skin objects do; temporary ones go through
// handleMouseClickSimple, which copies its arguments).
#include <algorithm>
#include <span>

#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"

namespace {

// Values whose press ends the click: the skin engine is not called after it.
constexpr int kPressEndsClick[] = {
    SKINVALUE_OPTION,   // 21 "option"
    SKINVALUE_MAINMENU, // 22 "mainmenu"
    188,                // "hidlearn"
    204,                // "tageditfield"
    209,                // "shoutcast"
    210,                // "audiocontrolpanel"
    228,                // "purchasesongdetails"
    230,                // "keyboard"
};

// Values with a release action of their own; every other release goes to
// the skin engine.
constexpr int kReleaseValues[] = {
    SKINVALUE_QUIT,   // 16 "quit" (passes on when it does not stop to ask)
    SKINVALUE_OPTION, // 21 "option"
    48,               // "cue"
    80,               // "pitchbend_up"
    81,               // "pitchbend_down"
    83,               // "dump"
    85,               // "jogwheeltouch"
    108,              // "loop_move"
    160,              // "record_quick" and its aliases
    184,              // "loadsong"
    185,              // "forceloadsong"
    230,              // "keyboard"
};

// Special objects (type 18) that react to clicks; a click on any other
// special object has no effect at all.
constexpr int kSpecialClickValues[] = {
    67,  // "crossfadertype"
    84,  // "disc"
    88,  // "touchpad"
    149, // "waveformcomplete"
    150, // "waveformcomplete_sampler"
};

constexpr int kSeekForward = 100, kSeekBackward = 101, kDisc = 84, kOpenTagEditor = 205, kHidLearn = 188;

bool listed(std::span<const int> table, int code) { return std::find(table.begin(), table.end(), code) != table.end(); }

bool isDeck(int player) { return player >= 0 && player < Vellmix::kNbDecks; }

} // namespace

void VellmixSkinInterface::handleMouseClick(SkinObject* object, float x, float y, int action, int button,
                                            int modifiers, SkinWindow* window, int eventPlayer, bool up) {
    if (!onMainThread()) {
        queueForMainThread(
            [=, this] { handleMouseClick(object, x, y, action, button, modifiers, window, eventPlayer, up); });
        return;
    }
    if (!object || action == SKINACTION_NONE || refusedForLink(object->value, &object->specifier)) return;
    const int player = valuePlayerOf(object, eventPlayer);
    learnCapture(object, player);
    const tValueClick click{object, x, y, action, button, modifiers, window, eventPlayer, player, up};
    if (runAction(click)) return;
    if (object->type == SKINTYPE_BUTTON && action == SKINACTION_DEFAULT)
        buttonClick(click);
    else
        typeClick(click);
}

// While a controller control waits to be learned, a click on a button,
// slider or knob names the value it will drive. The clicked control still
// does what it always does afterwards.
void VellmixSkinInterface::learnCapture(SkinObject* object, int player) {
    if (!app || !app->clickLearn || !app->learnObject) return;
    if (object->value == kHidLearn || object->value == SKINVALUE_MAINMENU || object->value == SKINVALUE_NONE ||
        object->specifier == "_options")
        return;
    if (object->type != SKINTYPE_BUTTON && object->type != SKINTYPE_SLIDER && object->type != SKINTYPE_KNOB) return;
    const bool fixedPlayer = learnControlPlayerMode(app->learnObject) == 0;
    learnControlStore(app->learnObject, object->value, object->type, object->specifier, fixedPlayer, player);
    app->clickLearn = false;
    // The options window (where learning started) comes back.
    const std::string options = "_options";
    if (!getValueBool(SKINVALUE_SHOWWINDOW, &options, 0, nullptr)) {
        handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &options, 0, false, SKINBUTTON_LEFT);
        handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &options, 0, true, SKINBUTTON_LEFT);
    }
}

// The application's actions; true when the click ends here.
bool VellmixSkinInterface::runAction(const tValueClick& click) {
    SkinObject* object = click.object;
    const int p = click.player;
    switch (click.action) {
    case ACTION_BEND:
        if (object->type != SKINTYPE_SPECIAL || object->value != kDisc) return false;
        if (isDeck(p)) deckSetPitchMode(p, click.up ? PITCHMODE_NORMAL : PITCHMODE_BEND);
        return true;
    case ACTION_DRAGTRACK:
        if (isDeck(p)) {
            const std::string path = deckTrackPath(p);
            if (!path.empty()) startDragOperation(object, p, {path});
        }
        return true;
    case ACTION_DRAGSAMPLER:
        if (p >= 0 && p < 8) {
            const std::string path = samplerSlotPath(p);
            if (!path.empty()) startDragOperation(object, p, {path});
        }
        return true;
    case ACTION_SHOWTAGEDIT: {
        const std::string none;
        handleMouseClickSimple(kOpenTagEditor, &none, p, click.up, SKINBUTTON_LEFT);
        return true;
    }
    case ACTION_PITCHTORESET:
        if (isDeck(p)) deckSetPitchTo(p, 1.0);
        return true;
    case ACTION_PITCHTOEQUAL: {
        // The other deck of the first pair, or the deck named by a last digit.
        int target = p == 1 ? 0 : 1;
        const std::string& s = object->specifier;
        if (!s.empty() && s.back() >= '0' && s.back() <= '9') target = s.back() - '0';
        if (isDeck(p) && isDeck(target)) deckMatchBPM(p, target);
        return true;
    }
    case ACTION_REVERSEPITCHRANGE:
        if (!click.up && isDeck(p)) deckSwitchPitchRangeDown(p);
        return true;
    case ACTION_SELECT: {
        SkinObject select;
        select.type = SKINTYPE_BUTTON;
        select.value = SKINVALUE_TABORDERSELECT;
        select.specifier = object->specifier;
        select.player = p;
        select.window = object->window;
        handleMouseClick(&select, click.x, click.y, SKINACTION_DEFAULT, click.button, click.modifiers, click.window,
                         p, click.up);
        return true;
    }
    default: // 1, 2, and 10 "setnextbeat", which has no effect of its own
        return false;
    }
}

// A button clicked with its default action.
void VellmixSkinInterface::buttonClick(const tValueClick& c) {
    SkinObject* object = c.object;
    const int value = object->value;
    const tValueHandlers* h = handlersFor(value, c.player);
    auto engine = [&] {
        SkinInterface::handleMouseClick(object, c.x, c.y, c.action, c.button, c.modifiers, c.window, c.eventPlayer,
                                        c.up);
    };
    if (value == kSeekForward || value == kSeekBackward) { // held seeking: the deck values do both halves
        if (h && !c.up && h->press) h->press(*this, c);
        if (h && c.up && h->release) h->release(*this, c);
        return;
    }
    if (value == SKINVALUE_TABSELECTTEMPORARY) {
        if (app)
            for (HIDDevice* device : app->controllers)
                controllerSelectTabTemporary(device, object->specifier, c.player, c.up, object->typeVariable);
        engine();
        return;
    }
    if (c.up) {
        if (listed(kReleaseValues, value) && h && h->release && h->release(*this, c)) return;
        engine();
        return;
    }
    if (h && h->press) h->press(*this, c);
    if (!listed(kPressEndsClick, value)) engine();
}

// Every other click: by the object's type.
void VellmixSkinInterface::typeClick(const tValueClick& c) {
    SkinObject* object = c.object;
    switch (object->type) {
    case SKINTYPE_LISTBOX:
        // The clicked browser list becomes the one that keys and jog
        // scrolling act on, before the skin engine selects its row.
        if (app && isDeck(c.player)) {
            switch (object->value) {
            case SKINVALUE_PLAYLIST:
                app->activeListBox = app->playlistListBox[c.player];
                break;
            case SKINVALUE_FOLDERSANDCASES:
            case SKINVALUE_FOLDERS:
                app->activeListBox = app->folderListBox[c.player];
                break;
            case SKINVALUE_FILES:
                app->activeListBox = app->fileListBox[c.player];
                break;
            default:
                break;
            }
        }
        break;
    case SKINTYPE_SPECIAL:
        if (listed(kSpecialClickValues, object->value))
            if (const tValueHandlers* h = handlersFor(object->value, c.player); h && h->specialClick)
                h->specialClick(*this, c);
        return;
    default:
        break;
    }
    SkinInterface::handleMouseClick(object, c.x, c.y, c.action, c.button, c.modifiers, c.window, c.eventPlayer, c.up);
}
