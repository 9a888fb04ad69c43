# Fuzz targets of the zip listing and extraction, the CUE sheet reader and the
# cover picture's frame parsing. Seeds live in corpus/<target name>.
vx_fuzzer(fuzz_zip SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_zip.cpp DEPS vx_tools)
vx_fuzzer(fuzz_cue SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_cue.cpp DEPS vx_tags)
vx_fuzzer(fuzz_apic SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_apic.cpp DEPS vx_tags)
