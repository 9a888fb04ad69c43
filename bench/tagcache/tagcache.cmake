vx_bench(bench_tagcache SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagCacheBench.cpp DEPS vx_tagcache)
