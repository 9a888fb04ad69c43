vx_bench(bench_skins
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowBench.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LoaderBench.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ListBoxBench.cpp
  DEPS vx_skins vx_platform_gl)

# A full redraw of the 300-object window against a naive GL program drawing
# 300 textured quads with 300 textures (NaiveQuads.cpp, its own process), in
# the same run.
vx_bench(bench_full_redraw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FullRedrawRatioBench.cpp
  DEPS vx_skins vx_platform_gl)
if(TARGET bench_full_redraw)
  add_executable(bench_naive_quads ${CMAKE_CURRENT_LIST_DIR}/NaiveQuads.cpp)
  target_link_libraries(bench_naive_quads PRIVATE PkgConfig::EGL PkgConfig::GL)
  target_include_directories(bench_full_redraw PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(bench_full_redraw PRIVATE VX_NAIVE_QUADS="$<TARGET_FILE:bench_naive_quads>")
  add_dependencies(bench_full_redraw bench_naive_quads)
endif()
