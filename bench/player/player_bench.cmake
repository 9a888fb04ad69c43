# Player figures: loading and analysing a track on the loading thread, time to
# the first playable buffer, four keylocked players rendering, one keylocked
# stream against soundstretch, and four streaming players' blocks with the
# headphones' read head.
vx_bench(bench_player
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoadingBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeylockBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamBlockBench.cpp
  DEPS vx_player vx_streaming)
if(TARGET bench_player)
  target_include_directories(bench_player PRIVATE ${CMAKE_SOURCE_DIR}/tests/Audio ${CMAKE_SOURCE_DIR}/bench)
endif()
