# The lighting link against what can reach it, end to end: a web page's
# request, a well-formed client's file commands and deck command, an idle
# client and the next, a client that never reads while the decks play; the
# real program on a private Xvfb in a scratch home.
vx_test(test_lighting_link_program COST 95 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LightingLinkProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_lighting_link_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_lighting_link_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_lighting_link_program vellmix)
