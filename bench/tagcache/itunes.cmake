vx_bench(bench_itunes SOURCES ${CMAKE_CURRENT_LIST_DIR}/ItunesBench.cpp DEPS vx_tagcache)
