vx_bench(bench_analysis
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnalysisBench.cpp
  DEPS vx_analysis)
if(TARGET bench_analysis)
  target_include_directories(bench_analysis PRIVATE ${CMAKE_SOURCE_DIR}/tests/BPMDetection ${CMAKE_SOURCE_DIR}/bench)
endif()
