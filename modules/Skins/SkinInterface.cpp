// The base skin interface: vocabulary, value ranges, the dirty rule, the
// vocabulary lists and the front-end requests (drawing primitives and text
// are in SkinInterfaceDraw.cpp). Operations whose behaviour
// comes with the base values, input handling, dialogs and drawing give their
// neutral results here (0, false, the empty text, nothing done) until those
// parts of the engine exist. Menus and dialogs are in SkinDialogs.cpp.
#include "SkinInterface.h"

#include "Picture.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"
#include "modTools.h"

SkinInterface::SkinInterface() : programFolder(getCurDir()), startTime(timeGetExactTime()) {}

SkinInterface::~SkinInterface() {
    // The scratch textures belong to window contexts that may be gone by now:
    // they are left to their contexts, which free them as they end.
    for (tFillScratch& scratch : fillScratch) {
        // Zeroing the name has to come before the delete, so that the picture no longer refers to
        // a texture its context will free.
        scratch.picture->textureName = 0;
        delete scratch.picture;
    }
}


int SkinInterface::getMaxPlayer(int) { return 4; }
int SkinInterface::getType(const std::string& name) { return skinWordCode(skinTypeWords(), name); }
int SkinInterface::getValue(const std::string& name) { return skinWordCode(skinValueWords(), name); }
int SkinInterface::getAction(const std::string& name) { return skinWordCode(skinActionWords(), name); }


// Together with getValueDblMax this gives each value's range. The two deck values count
// differently: SKINVALUE_CURRENTDECK runs from 1 to 4, SKINVALUE_ACTIVEDECK from 0 to 3. Values
// without a case of their own run from 0 to 1.
double SkinInterface::getValueDblMin(int value, const std::string*, int) {
    return value == SKINVALUE_CURRENTDECK ? 1 : 0;
}

double SkinInterface::getValueDblMax(int value, const std::string*, int) {
    switch (value) {
    case SKINVALUE_WINDOWPOSLEFT:
    case SKINVALUE_WINDOWWIDTH:
        return 1440;
    case SKINVALUE_WINDOWPOSTOP:
    case SKINVALUE_WINDOWHEIGHT:
        return 900;
    case SKINVALUE_CURRENTDECK:
        return 4;
    case SKINVALUE_ACTIVEDECK:
        return 3;
    default:
        return 1;
    }
}

void SkinInterface::handleFileDrop(SkinObject*, int, const std::vector<std::string>&, float, float) {}
void SkinInterface::handleCommandLine(const std::string&) {}
void SkinInterface::handleColumnClick(SkinObject*, int, int) {}
void SkinInterface::handleItemDragStart(SkinObject*, const std::vector<int>&) {}
void SkinInterface::handleItemDelete(SkinObject*, int, bool*) {}
void SkinInterface::handleSpecialHIDOutput(HIDDevice*, HIDObject*, int, int) {}

// An object must pass three tests: its type is none of those listed, its value is not the title
// bar, and its draw type is not negative. A null object is never dirty.
bool SkinInterface::canGetDirty(SkinObject* object) {
    if (!object) return false;
    switch (object->type) {
    case SKINTYPE_NONE:
    case SKINTYPE_MOVEABLE:
    case SKINTYPE_RESIZEWINDOW:
    case SKINTYPE_MOVEWINDOW:
    case SKINTYPE_ONLOAD:
    case SKINTYPE_ONUNLOAD:
        return false;
    default:
        break;
    }
    if (object->value == SKINVALUE_TITLEBAR) return false;
    return object->drawType >= 0;
}

void SkinInterface::log(const std::string&) {}

std::string SkinInterface::getCurDir() {
    // The size test comes first because back() must not be called on an empty string, which is
    // what an unknown folder gives. It also stops at one character, so "app//" becomes "app" while
    // the root "/" stays whole.
    std::string folder = getProgramFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Splitting at the three characters "," leaves the outer quotes on the first and last piece:
// "Play","Deck Start","Starts it" gives "Play then Deck Start then Starts it". The replacement
// below strips what is left, and with it any other quote inside a field. On false the item is
// untouched, so callers can simply skip the line.
bool SkinInterface::readObjectListLine(const std::string& line, tObjectListItem* item) {
    std::vector<std::string> pieces = strsplit(line, "\",\"", -1);
    if (pieces.size() != 3) return false;
    for (std::string& piece : pieces) piece = strreplace(piece, "\"", "");
    // Tested after the quotes are removed, since before that the name would still begin with a
    // double quote.
    if (isLeft(pieces[0], "'")) return false; // a comment
    item->name = pieces[0];
    // The added outer spaces let a search for a word with a space on both sides match the first
    // and last word too: "Deck Start" becomes " deck start ".
    item->filterWords = " " + strtolower(pieces[1]) + " ";
    item->description = pieces[2];
    item->code = -1;
    return true;
}

// The work is done once: later calls return at once, even for another folder or after the skin has
// changed. A file that is missing or empty is skipped and is not tried again, because listsRead is
// set at the end regardless.
void SkinInterface::readLists(const std::string& folder) {
    if (listsRead) return;
    struct ListFile {
        const char* name;
        std::vector<tObjectListItem>* list;
        int kind; // 0 values, 1 types, 2 specifiers
    };
    const ListFile files[] = {{"objectvalues.lst", &objectValues, 0},
                              {"objecttypes.lst", &objectTypes, 1},
                              {"objectspecifiers.lst", &valueSpecifiers, 2}};
    for (const ListFile& file : files) {
        const std::string text = readFileContents(folder + "/" + file.name);
        if (text.empty()) continue;
        for (const std::string& line : strsplit(text, "\n", -1)) {
            tObjectListItem item;
            if (!readObjectListLine(line, &item)) continue;
            // Codes come from the virtual getValue and getType, so words a derived class adds get
            // its codes. Specifiers have no code and stay at -1.
            item.code = file.kind == 0 ? getValue(item.name) : file.kind == 1 ? getType(item.name) : -1;
            file.list->push_back(item);
        }
    }
    // Window names are offered as specifiers too, so the skin must be set and its windows loaded
    // before the first call. Nameless windows are left out, and the entries keep the default code
    // -1.
    if (skin) {
        for (const SkinWindow* window : skin->windows) {
            if (!window || window->name.empty()) continue;
            tObjectListItem item;
            item.name = window->name;
            item.filterWords = " showwindow ";
            valueSpecifiers.push_back(item);
        }
    }
    listsRead = true;
}

namespace {
std::string nameOfCode(const std::vector<tObjectListItem>& list, int code) {
    // The first match wins, so where two words share a code the one earlier in the list file names
    // it. Until readLists has run the lists are empty and each code comes back as digits, such as
    // "7" for 7.
    for (const tObjectListItem& item : list)
        if (item.code == code) return item.name;
    return intToStr(code);
}
} // namespace

std::string SkinInterface::objGetValueName(int code) const { return nameOfCode(objectValues, code); }
std::string SkinInterface::objGetTypeName(int code) const { return nameOfCode(objectTypes, code); }

void SkinInterface::requestPopup(const tSkinPopupRequest& request) {
    // Request and flag change under one lock, so the taking thread cannot see the flag set with a
    // half-copied request.
    std::lock_guard<std::mutex> lock(requestLock_);
    popup_ = request;
    popupPending_ = true;
}

void SkinInterface::requestDialog(const tSkinDialogRequest& request) {
    std::lock_guard<std::mutex> lock(requestLock_);
    dialog_ = request;
    dialogPending_ = true;
}

void SkinInterface::requestMinimize() {
    std::lock_guard<std::mutex> lock(requestLock_);
    minimizePending_ = true;
}

void SkinInterface::requestQuit() {
    std::lock_guard<std::mutex> lock(requestLock_);
    quitPending_ = true;
}

bool SkinInterface::takePopupRequest(tSkinPopupRequest* out) {
    std::lock_guard<std::mutex> lock(requestLock_);
    if (!popupPending_) return false;
    // The request counts as taken even when out is null; that simply discards it.
    popupPending_ = false;
    if (out) *out = popup_;
    return true;
}

bool SkinInterface::takeDialogRequest(tSkinDialogRequest* out) {
    std::lock_guard<std::mutex> lock(requestLock_);
    if (!dialogPending_) return false;
    // Only the flag is cleared. dialog_ itself stays, because pendingDialog still needs its
    // command when the answer arrives.
    dialogPending_ = false;
    if (out) *out = dialog_;
    return true;
}

bool SkinInterface::takeMinimizeRequest() {
    std::lock_guard<std::mutex> lock(requestLock_);
    // Reading and clearing happen under the same lock, so a request arriving in between cannot be
    // wiped unseen.
    const bool pending = minimizePending_;
    minimizePending_ = false;
    return pending;
}

bool SkinInterface::takeQuitRequest() {
    std::lock_guard<std::mutex> lock(requestLock_);
    const bool pending = quitPending_;
    quitPending_ = false;
    return pending;
}

tSkinDialogRequest SkinInterface::pendingDialog() const {
    std::lock_guard<std::mutex> lock(requestLock_);
    return dialog_;
}

void SkinInterface::setPendingDialog(const tSkinDialogRequest& request) {
    std::lock_guard<std::mutex> lock(requestLock_);
    // dialogPending_ is left as it is, so this call alone does not make takeDialogRequest report a
    // dialog.
    dialog_ = request;
}

std::string SkinInterface::inputText() const {
    std::lock_guard<std::mutex> lock(requestLock_);
    // The typed text lives in the dialog request itself, so a new requestDialog or
    // setPendingDialog replaces it.
    return dialog_.defaultValue;
}

void SkinInterface::setInputText(const std::string& text) {
    std::lock_guard<std::mutex> lock(requestLock_);
    dialog_.defaultValue = text;
}

bool SkinInterface::onMainThread() const { return std::this_thread::get_id() == mainThread_; }

void SkinInterface::takeMainThread() { mainThread_ = std::this_thread::get_id(); }

void SkinInterface::queueForMainThread(std::function<void()> call) {
    {
        // The inner block releases the lock before the wake-up, so the main thread can fetch the
        // call straight away, and a wake-up function that itself runs the queue does not deadlock.
        std::lock_guard<std::mutex> lock(queueLock_);
        queued_.push_back(std::move(call));
    }
    if (wakeMainThread) wakeMainThread();
}

void SkinInterface::runQueuedCalls() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        // Swapping empties the queue in one short step and lets the calls run without the lock.
        // Controllers are not held up meanwhile, and a call may queue another one; that one waits
        // for the next runQueuedCalls.
        calls.swap(queued_);
    }
    for (auto& call : calls) call();
    // The text boxes' held keys repeat here, on the main thread, where every
    // other change of their values happens.
    SkinTextBox::keyRepeatTick();
}
