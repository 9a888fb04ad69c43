# Fuzz target of the null sound device's WAV reader; seeds in corpus/fuzz_null_wav.
vx_fuzzer(fuzz_null_wav SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_null_wav.cpp DEPS vx_platform_audio)
