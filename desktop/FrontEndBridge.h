// The bridge between the desktop shell and the core: free functions and one
// set of globals that know the application object, its skin and its skin
// command layer, and nothing of the windowing platform. The shell (MainView)
// calls only these. Everything runs on the main thread.
//
// Units: skin units are the skin's own pixels; screen sizes are pixels of
// the main view; zoom is pixels per skin unit.
#pragma once

#include <functional>
#include <string>
#include <vector>

class Vellmix;
class VellmixSkinInterface;
class Skin;
class SkinDrawTarget;
class SkinWindow;

namespace frontend {

// ---- globals (one set per process) ----
extern Vellmix* vlx;                    // made by initVLX, deleted by destroyStuff
extern VellmixSkinInterface* interface; // made by initVLX
extern Skin* skin;                      // the skin initVLX made (the interface's may change later)
extern float boundWidth, boundHeight;   // extent of the attached window copies, skin units
extern float zoomFactor;
extern float screenWidth, screenHeight; // main view size at the current frame, pixels
extern double prevProgress;             // progress last turned into a badge

// Makes the skin command layer over a new application object; tests put a
// recording subclass here. Empty: a plain VellmixSkinInterface.
extern std::function<VellmixSkinInterface*(Vellmix*)> makeSkinInterface;
// Runs when initVLX has set the interface, before controllers start: the
// shell sets the interface's wake-up hook here.
extern std::function<void(VellmixSkinInterface*)> interfaceReady;
// Hands initVLX an application object built ahead (the program builds it on
// a thread while its window is made); empty, or null from it: initVLX builds
// one. Called once, on the main thread.
extern std::function<Vellmix*()> takeEarlyCore;
// Copies drawn with the whole copy dirty since start (a full redraw each).
extern long fullRedraws;
// A window copy as drawn into its target: its place in skin units from the
// view's top left, and the view's pixels per skin unit.
struct tDrawnCopy {
    SkinWindow* window = nullptr;
    int player = 0;
    float x = 0, y = 0;
    double zoom = 1.0;
};
// The copies the last drawVLX drew, in drawing order; the shell puts them on
// screen (FramePresenter) once the frame is done.
extern std::vector<tDrawnCopy> drawnCopies;

// The process arguments (index 0, the program path, included), kept for
// getCommandLine.
void setCommandLineArguments(const std::vector<std::string>& arguments);

// ---- the bridge functions ----
void initVLX();
// Makes the interface of a core built ahead and loads its skin (the
// program's own when the configured one cannot be used), on the thread that
// built the core, while the main thread makes the window; initVLX then
// hands the interface to the main thread and defers the sound devices to
// openDeferredSound, the controllers and the command line to finishStart.
// Before initVLX only.
void loadSkinAhead(Vellmix* core);
// Once the first frame is drawn, before the window is shown: the sound
// devices that initVLX deferred for a skin loaded ahead (a device that is
// not there is logged before the window shows, however long the frame
// took). Nothing otherwise, and nothing the second time.
void openDeferredSound();
// Once the window is on screen with its skin drawn: the controllers and the
// command line that initVLX deferred for a skin loaded ahead (the sound
// devices first if openDeferredSound did not run). Nothing otherwise, and
// nothing the second time.
void finishStart();
// Draws one frame of every copy shown in the main window into the copy's
// target (drawnCopies lists them) and runs the core update; a pending window
// move is written to moveLeft and moveTop.
void drawVLX(float width, float height, void* view, float* moveLeft, float* moveTop);
// Marks every attached copy dirty (binding glContext to its frame picture
// when given). False without an application object or skin.
bool setVLXDirty(void* glContext);
void destroyStuff();
float getBoundWidth();
float getBoundHeight();
float getZoomFactor();
bool needsToQuit();
bool needsToMinimize();
// The badge text ("42%", or "" to remove it) when the background work's
// progress changed; text must hold 8 bytes.
bool getBadgeInfo(char* text, double* value);
void reducePlaylist(float reduceWidth, float reduceHeight, float totalWidth, float totalHeight);
bool handleFileOpen(const char* path);
// The arguments after the program path as "\"a\" \"b\" " into buffer (size
// bytes with the NUL); returns the length written. Empty arguments add
// nothing; an argument holding a double quote is refused with a message on
// stderr; the first argument that does not fit ends the list.
int getCommandLine(char* buffer, int size);
// The program folder ("app/" beside the executable, without the "/"); the
// working folder stays, so relative arguments keep their meaning.
std::string setCurDir();
// The skin file initVLX opens: the configured skin in the support folder,
// else in the program folder, else the fallback skin.
std::string chooseSkinFile(const std::string& supportFolder, const std::string& appFolder,
                           const std::string& skinName);

// Puts a copy's offscreen target on the bound framebuffer at (0, 0) in the
// current skin-unit projection, width x height units.
void presentTarget(SkinDrawTarget* target, float width, float height);

// ---- the application's steps of start-up (FrontEndBridge.cpp) ----
void coreInitAudio(Vellmix* app);          // Vellmix::initAudio (sound devices, null device)
void coreSkinSet(Vellmix* app);            // Vellmix::skinSet
void coreUpdateAfterSkinLoad(Vellmix* app); // Vellmix::updateAfterSkinLoad
void coreConnectHIDs(Vellmix* app);        // Vellmix::connectHIDs

} // namespace frontend
