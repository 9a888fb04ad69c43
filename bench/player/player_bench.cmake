# Player figures: loading and analysing a track on the loading thread, time to
# the first playable buffer, and four keylocked players rendering.
vx_bench(bench_player
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoadingBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeylockBench.cpp
  DEPS vx_player)
if(TARGET bench_player)
  target_include_directories(bench_player PRIVATE ${CMAKE_SOURCE_DIR}/tests/Audio)
endif()
