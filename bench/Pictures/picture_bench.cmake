vx_bench(bench_picture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PictureBench.cpp
  DEPS vx_picture vx_platform_gl PkgConfig::JPEG PkgConfig::ZLIB)
# The hostile picture files are shared with the picture tests.
if(TARGET bench_picture)
  target_include_directories(bench_picture PRIVATE ${CMAKE_SOURCE_DIR}/tests/Pictures)
endif()
