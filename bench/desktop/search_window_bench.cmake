# The browser's search in the real program with a 100,000-song library:
# words typed with xdotool until the list on screen stops changing, and the
# program's resident memory (Xvfb, screenshots through XShm).
vx_bench(bench_search_window
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SearchWindowBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS vx_tagcache X11 Xext)
if(TARGET bench_search_window)
  target_include_directories(bench_search_window PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/platform)
  target_compile_definitions(bench_search_window PRIVATE VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
                             VX_APP_DIR="${CMAKE_SOURCE_DIR}/app")
  add_dependencies(bench_search_window vellmix)
endif()
