# The skin's special objects: time per drawing at the default skin's sizes
# and redraws per second, idle and with two decks playing.
vx_bench(bench_vellmix_specialobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpecialObjectsBench.cpp
  DEPS vx_vellmix vx_platform_gl)
if(TARGET bench_vellmix_specialobjects)
  target_include_directories(bench_vellmix_specialobjects PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
