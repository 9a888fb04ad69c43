# The skin command layer: redraw values of a 400-object skin and the delay
# of a controller click to the main thread.
vx_bench(bench_vellmix_skininterface
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkinInterfaceBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_vellmix_skininterface)
  target_include_directories(bench_vellmix_skininterface PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
