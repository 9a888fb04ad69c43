vx_fuzzer(fuzz_id3v2 SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_id3v2.cpp DEPS vx_tags)
vx_fuzzer(fuzz_m4a SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_m4a.cpp DEPS vx_tags)
vx_fuzzer(fuzz_tag_xml SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_tag_xml.cpp DEPS vx_tags)
