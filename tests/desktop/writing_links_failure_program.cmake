# Failures of writing and of the links, end to end: a broadcast server that
# never answers, a drive that fills while recording, conversions onto
# existing files (a script's, a skin's <dstpath>), a flood of commands on the
# lighting link and its next client, and the MIDI messages of a start without
# JACK; the real program on a private Xvfb.
vx_test(test_writing_links_failure_program COST 150 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WritingAndLinksFailureProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_writing_links_failure_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_writing_links_failure_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_writing_links_failure_program vellmix)
