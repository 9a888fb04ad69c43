# Fuzz target of the settings file and song-list columns readers. Seeds live
# in corpus/fuzz_settings_file.
vx_fuzzer(fuzz_settings_file SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_file.cpp DEPS vx_vellmix)
