vx_bench(bench_picture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PictureBench.cpp
  DEPS vx_picture vx_platform_gl)
