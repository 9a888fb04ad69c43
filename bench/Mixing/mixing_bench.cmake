# The sound device's mixing pass with four busy decks.
vx_bench(bench_vellmix_mixing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MixingPassBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_vellmix_mixing)
  target_include_directories(bench_vellmix_mixing PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
