// Leak checks of this test program that need more than tests/lsan.supp.
//
// libdbus keeps its connection data (opened by SDL's video subsystem) until
// dbus_shutdown, which only SDL_Quit calls; the tests leave SDL's other users
// alone.
//
// PipeWire's ALSA plug-in is loaded by ALSA whenever PortAudio reads its
// device list and unloaded when the probe ends, and with it libpipewire,
// whose failed connect (no PipeWire runs) keeps its log domain and property
// lists in the library's own data. Unloaded, those blocks are leaks of an
// unknown module that no suppression names (and the library loaded again at
// another address makes a second set). Keeping libpipewire mapped for the
// whole process keeps them reachable, as they are in a program that probes
// once.
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
[[maybe_unused]] const bool pipewireKeptLoaded =
    dlopen("libpipewire-0.3.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE) != nullptr;
}  // namespace
