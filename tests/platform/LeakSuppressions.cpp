// LeakSanitizer suppressions of this test program: libdbus keeps its
// connection data (opened by SDL's video subsystem) until dbus_shutdown,
// which only SDL_Quit calls; the tests leave SDL's other users alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
