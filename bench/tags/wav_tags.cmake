vx_bench(bench_wav_tags SOURCES ${CMAKE_CURRENT_LIST_DIR}/WavWriteBench.cpp DEPS vx_tags)
