# CD+G player figure: a rewind to 4:00 followed by one drawing call.
vx_bench(bench_cdg
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CDGBench.cpp
  DEPS vx_cdg vx_platform_gl)
if(TARGET bench_cdg)
  target_include_directories(bench_cdg PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/bench/player ${CMAKE_SOURCE_DIR}/tests/Audio)
endif()
