# The song lists: a 20,000-song file list and a 5,000-entry playlist fill.
vx_bench(bench_vellmix_songlists
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SongListsBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_vellmix_songlists)
  target_include_directories(bench_vellmix_songlists PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
