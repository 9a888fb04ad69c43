vx_bench(bench_foldercache SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderCacheBench.cpp DEPS vx_tagcache)
# A folder scan of 5,000 tagged MP3 files beside a mutagen script on the same files.
vx_bench(bench_folder_scan SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderScanBench.cpp DEPS vx_tagcache)
