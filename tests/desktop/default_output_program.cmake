# Output 2 (the headphones) on the default device while the default is
# output 1's device, end to end: the real program on a private Xvfb with a
# private `jackd -d dummy` or a private PipeWire (through its JACK library
# and through ALSA), told as output 2 on output 1's own device.
vx_test(test_default_output_program TIMEOUT 600 COST 12 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DefaultOutputProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/PipeWireServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend PkgConfig::JACK
  JACKD "*")
target_include_directories(test_default_output_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_default_output_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_default_output_program vellmix)
