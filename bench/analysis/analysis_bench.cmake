vx_bench(bench_analysis
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnalysisBench.cpp
  DEPS vx_analysis)
if(TARGET bench_analysis)
  target_include_directories(bench_analysis PRIVATE ${CMAKE_SOURCE_DIR}/tests/BPMDetection ${CMAKE_SOURCE_DIR}/bench)
  # The tempo detection as a process of its own, timed against bpm-tools' bpm.
  add_executable(vx_tempo_file ${CMAKE_CURRENT_LIST_DIR}/TempoFile.cpp)
  target_link_libraries(vx_tempo_file PRIVATE vx_analysis)
  target_compile_definitions(bench_analysis PRIVATE VX_TEMPO_FILE="$<TARGET_FILE:vx_tempo_file>")
  add_dependencies(bench_analysis vx_tempo_file)
endif()
