vx_fuzzer(fuzz_id3v2 SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_id3v2.cpp DEPS vx_tags)
