// LeakSanitizer suppressions of the dialog tests: libdbus keeps its
// connection data (opened by SDL's video subsystem) until dbus_shutdown,
// which only SDL_Quit calls; libjack keeps a ring buffer of the client that
// the sound-device start-up fails to open when no JACK server runs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libjack.so\n"; }
