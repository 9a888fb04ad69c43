# The skin's SCAN button end to end: the real program on a private Xvfb in a
# scratch home whose music folder has link loops and a link out.
vx_test(test_library_scan_program COST 5 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LibraryScanProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend
  TIMEOUT 600)
target_include_directories(test_library_scan_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_library_scan_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_library_scan_program vellmix)
