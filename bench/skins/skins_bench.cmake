vx_bench(bench_skins
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextBench.cpp
  DEPS vx_skins)
