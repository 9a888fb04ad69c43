# The DJ's song-library work against kill -9 at random moments of the real
# program on a private Xvfb, with and without another program holding the
# library (VX_LIBRARY_KILL_ROUNDS rounds per row, 2 by default).
vx_test(test_library_kill_program COST 120 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LibraryKillProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend
  TIMEOUT 1800)
target_include_directories(test_library_kill_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_library_kill_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_library_kill_program vellmix)
