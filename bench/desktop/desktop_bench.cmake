# The program window: an idle tick of a 200-object skin, and the copy of the
# persistent targets to the back buffer at 1280x800 and 1920x1080 (Xvfb, llvmpipe).
vx_bench(bench_frontend
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FrontEndBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS vx_frontend vx_testsupport)
if(TARGET bench_frontend)
  target_include_directories(bench_frontend PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/platform
                             ${CMAKE_SOURCE_DIR}/tests/desktop)
endif()
