# The application object's frame tick with four loaded decks.
vx_bench(bench_vellmix
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VellmixTickBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_vellmix)
  target_include_directories(bench_vellmix PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
