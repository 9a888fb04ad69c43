vx_bench(bench_tags SOURCES ${CMAKE_CURRENT_LIST_DIR}/ID3v2ReadBench.cpp DEPS vx_tags)
vx_bench(bench_tags_m4a SOURCES ${CMAKE_CURRENT_LIST_DIR}/M4AReadBench.cpp DEPS vx_tags)
