vx_bench(bench_vorbis_tags SOURCES ${CMAKE_CURRENT_LIST_DIR}/VorbisTagsReadBench.cpp DEPS vx_tags vx_testsupport)
