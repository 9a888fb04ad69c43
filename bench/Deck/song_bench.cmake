# Song loading onto a deck: time to the first playable buffer.
vx_bench(bench_vellmix_song
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SongLoadBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_vellmix_song)
  target_include_directories(bench_vellmix_song PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
