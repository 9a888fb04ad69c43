vx_bench(bench_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchBench.cpp DEPS vx_tagcache PkgConfig::SQLITE)
# The browser's search to the rows shown in the list on 10k, 100k and 1M songs.
vx_bench(bench_library_search
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibrarySearchBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_library_search)
  target_include_directories(bench_library_search PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
