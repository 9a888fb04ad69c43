# Fuzz targets of the WAV (read and write), WMA and AIFF tag walks and of the
# Traktor and GEOB cue data walks. Seeds live in corpus/<target name>.
vx_fuzzer(fuzz_wav_tag SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_wav_tag.cpp DEPS vx_tags)
vx_fuzzer(fuzz_wma_tag SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_wma_tag.cpp DEPS vx_tags)
vx_fuzzer(fuzz_aiff_tag SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_aiff_tag.cpp DEPS vx_tags)
vx_fuzzer(fuzz_foreign_cues SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_foreign_cues.cpp DEPS vx_tags)
