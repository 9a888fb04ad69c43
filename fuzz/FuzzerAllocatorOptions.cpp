// AddressSanitizer's defaults for the libFuzzer binaries (ASAN_OPTIONS still
// overrides them). The quarantine of freed memory is 16 MiB instead of
// 256 MiB: targets that allocate much per input (SQLite statements, skins,
// tags) otherwise cycle through fresh pages, and the page faults took half
// to three quarters of their time (a tag database 63 inputs/s against 287,
// FLAC tags 294 against 529). A use after free is still caught while the
// block is among the last 16 MiB freed, far more than one input frees.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
