# The browser end to end: the real program with its default skin on a private
# Xvfb, a music folder, searches, new songs, playlists, the kept layout and
# keys after a popup menu.
vx_test(test_browser_program COST 15 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BrowserProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend
  TIMEOUT 600)
target_include_directories(test_browser_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_browser_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_browser_program vellmix)
