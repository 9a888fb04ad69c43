vx_fuzzer(fuzz_flac_tags SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_flac_tags.cpp DEPS vx_tags)
vx_fuzzer(fuzz_ogg_tags SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_ogg_tags.cpp DEPS vx_tags)
