vx_bench(bench_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchBench.cpp DEPS vx_tagcache PkgConfig::SQLITE)
