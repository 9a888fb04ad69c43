# Frame cost of the shipped default skin through the application's interface.
vx_bench(bench_default_skin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DefaultSkinBench.cpp
  DEPS vx_vellmix vx_skins vx_platform_gl vx_testsupport)
if(TARGET bench_default_skin)
  target_compile_definitions(bench_default_skin PRIVATE VX_APP_DIR="${CMAKE_SOURCE_DIR}/app")
endif()
