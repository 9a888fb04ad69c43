# The stall report: a loop of this process stopped on purpose, and the real
# program's window held by its display server (a private Xvfb grabbed).
vx_test(test_stall_report
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StallReportProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend X11)
target_include_directories(test_stall_report PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_stall_report PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_stall_report vellmix)
