# Fuzz target of the CD burner's AIFF parser and producer. Seeds live in
# corpus/fuzz_aiff_track.
vx_fuzzer(fuzz_aiff_track SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_aiff_track.cpp DEPS vx_burner)
