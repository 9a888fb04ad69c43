vx_bench(bench_analyser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnalyserBench.cpp
  DEPS vx_songanalyser)
