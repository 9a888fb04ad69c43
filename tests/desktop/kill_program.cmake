# The DJ's work against kill -9 at random moments of the real program on a
# private Xvfb: cue points and loops, wait-list edits, a library build and
# saves of a loading playlist (scripts/kill-table.sh runs the long table).
vx_test(test_kill_program COST 30 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KillProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend
  TIMEOUT 1200)
target_include_directories(test_kill_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_kill_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_kill_program vellmix)
