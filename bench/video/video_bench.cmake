# Video player figures: decoding and converting 1080p H.264 to BGRA on one
# core beside ffmpeg doing the same, and the worst drawing call while playing.
vx_bench(bench_video
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VideoBench.cpp
  DEPS vx_video vx_platform_gl)
if(TARGET bench_video)
  target_include_directories(bench_video PRIVATE ${CMAKE_SOURCE_DIR}/bench/player ${CMAKE_SOURCE_DIR}/tests/Audio)
endif()
