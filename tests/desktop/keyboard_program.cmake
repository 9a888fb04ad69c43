# The shipped keyboard mapping driven with xdotool in the real program window
# (a table of keys and 20 words typed: some 3 minutes on two busy cores).
vx_test(test_keyboard_program TIMEOUT 600 COST 25 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KeyboardMappingProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_keyboard_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_keyboard_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_keyboard_program vellmix)
