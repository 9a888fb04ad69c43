# Fuzz targets of the foundation helpers that read outside text.
vx_fuzzer(fuzz_xml_search SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_search.cpp DEPS vx_foundation)
vx_fuzzer(fuzz_text_decoding SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_text_decoding.cpp DEPS vx_foundation)
