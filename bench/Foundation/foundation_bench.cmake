vx_bench(bench_sort SOURCES ${CMAKE_CURRENT_LIST_DIR}/SortBench.cpp DEPS vx_foundation)
