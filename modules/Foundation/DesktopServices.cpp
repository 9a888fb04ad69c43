// Desktop services (see DesktopServices.h): the core's side, which decides
// what to ask and when; the installed platform services carry it out.
#include "DesktopServices.h"

#include <sched.h>

#include <unistd.h>

namespace {

// Forwards the core's calls to the objects this table points to, testing the pointer first so that
// an absent service yields a plain failure value. Questions are built here with the consenting
// button at index 0, so any other answer, -1 included, is a refusal. Processor count and memory
// are asked of the system directly and need no service.
tDesktopServices gServices;  // main thread only
int curCursor = CURSOR_ARROW;  // the cursor kind last requested

}  // namespace

// Only the table is replaced: curCursor stays, so a new pointer service hears nothing until a
// different kind is requested.
void installDesktopServices(const tDesktopServices& services) { gServices = services; }

const tDesktopServices& installedDesktopServices() { return gServices; }

bool messageBox(bool yesNo, const std::string& title, const std::string& text) {
    if (!gServices.alerts) return false;
    tAlert alert;
    alert.title = title;
    alert.text = text;
    if (yesNo) {
        alert.buttons = {"Yes", "No"};
        alert.escapeButton = 1;
    } else {
        // Both button indexes keep their default 0, so Escape also picks "Ok" and the call returns
        // true.
        alert.buttons = {"Ok"};
    }
    return gServices.alerts->ask(alert) == 0;
}

bool replaceMessageBox(const std::string& title, const std::string& newTitle, const std::string& text) {
    return gServices.alerts && gServices.alerts->replaceNotice(title, newTitle, text);
}

bool deleteFileAsking(const std::string& path) {
    // Both services are checked before asking, so the user is never asked about a move that
    // nothing could carry out.
    if (!gServices.alerts || !gServices.trash) return false;
    tAlert alert;
    alert.title = "Delete file";
    // Shows the part after the last slash; without one, rfind gives npos, npos + 1 wraps to 0 and
    // the whole path is shown.
    alert.text = "Do you want to delete " + path.substr(path.rfind('/') + 1) + "?";
    alert.buttons = {"Delete file", "Cancel"};
    alert.returnButton = 0;
    alert.escapeButton = 1;
    alert.caution = true;
    if (gServices.alerts->ask(alert) != 0) return false;
    return gServices.trash->moveToTrash(path);
}

void launchPath(const std::string& folderPath) {
    if (folderPath.empty() || !gServices.fileManager) return;
    gServices.fileManager->showFolder(folderPath);
}

void openURL(const std::string& address) {
    if (address.empty() || !gServices.fileManager) return;
    gServices.fileManager->showFolder(address);
}

bool editTextFile(const std::string& path) {
    return !path.empty() && gServices.textEditor && gServices.textEditor->editText(path);
}

void executeAppleScript(const std::string&) {}

void setMouseCursor(int kind) {
    if (kind == curCursor) return;
    // Remembered before the range check: after an unknown kind such as 7, a request for 0 counts
    // as a change and sets the arrow again.
    curCursor = kind;
    if (kind < CURSOR_ARROW || kind > CURSOR_RESIZE_UPDOWN || !gServices.pointer) return;
    gServices.pointer->setCursorShape(static_cast<enCursorKind>(kind));
}

int getMouseCursor() { return curCursor; }

void getCursorPos(float& x, float& y) {
    // Both are reset on failure, as the service may have written to them before returning false.
    if (!gServices.pointer || !gServices.pointer->position(x, y)) {
        x = 0;
        y = 0;
    }
}

bool getScreenSize(int screen, bool visible, tagRECT* rect) {
    if (screen < 0) screen = 0;
    if (!gServices.screens || screen >= gServices.screens->count()) return false;
    // A local receives the bounds, so the caller's rect is untouched on failure and may be null
    // when only the answer matters.
    tagRECT bounds;
    if (!gServices.screens->bounds(screen, visible, bounds)) return false;
    if (rect) *rect = bounds;
    return true;
}

bool getScreenSize(float x, float y, bool visible, tagRECT& rect) {
    if (!gServices.screens) return false;
    const int count = gServices.screens->count();
    for (int screen = 0; screen < count; ++screen) {
        tagRECT whole;
        if (!gServices.screens->bounds(screen, false, whole)) continue;
        // Left and top are inside, right and bottom outside: with screens 0 to 1920 and 1920 to
        // 3840, x = 1920 belongs to the second alone. The whole area is tested even for visible,
        // so a point on a panel still finds its screen.
        if (x >= whole.left && x < whole.right && y >= whole.top && y < whole.bottom) {
            return getScreenSize(screen, visible, &rect);
        }
    }
    return false;
}

int getNbCores() {
    // The processors this process may run on (a CPU limit or taskset counts),
    // else every processor online.
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails where the kernel's CPU mask is larger than cpu_set_t; the online count below then
    // serves.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) return allowed;
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on error, so the result is at least 1.
    return cores > 0 ? static_cast<int>(cores) : 1;
}

int getRAMinMB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened before multiplying, since the byte count can exceed a 32-bit long: 4194304 pages of
    // 4096 bytes give 16384.
    return static_cast<int>(static_cast<int64_t>(pages) * pageSize / 1048576);
}

std::string getClipboardText() {
    return gServices.clipboard ? gServices.clipboard->text() : std::string();
}

bool setClipboardText(const std::string& text) {
    return gServices.clipboard && gServices.clipboard->setText(text);
}

double getBatteryStatus() { return 1.0; }
