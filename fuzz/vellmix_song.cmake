# Fuzz target of the PEUC and "Serato Markers_" cue data parsers. Seeds live
# in corpus/fuzz_deck_cue_data.
vx_fuzzer(fuzz_deck_cue_data SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_deck_cue_data.cpp DEPS vx_vellmix)
