vx_bench(bench_foldercache SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderCacheBench.cpp DEPS vx_tagcache)
