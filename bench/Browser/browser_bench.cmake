# The browser's folder tree rebuild beside 2,000 folders with 50 favourites.
vx_bench(bench_vellmix_browser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_vellmix_browser)
  target_include_directories(bench_vellmix_browser PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
