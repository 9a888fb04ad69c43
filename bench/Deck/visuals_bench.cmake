# One skin frame of deck drawings (waveforms, overviews, spectrum, response) in an offscreen GL context.
vx_bench(bench_vellmix_visuals
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeckVisualsBench.cpp
  DEPS vx_vellmix vx_platform_gl)
if(TARGET bench_vellmix_visuals)
  target_include_directories(bench_vellmix_visuals PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
