vx_bench(bench_skins
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowBench.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LoaderBench.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ListBoxBench.cpp
  DEPS vx_skins vx_platform_gl)
