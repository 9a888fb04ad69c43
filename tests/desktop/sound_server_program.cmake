# A sound server that dies, stops answering or is missing, end to end: the
# real program on a private Xvfb with a private `jackd -d dummy` or a private
# PipeWire (through its JACK library and through ALSA), the song heard with
# jack_capture; and twenty kills and starts of the server in a row.
vx_test(test_sound_server_program TIMEOUT 600 COST 45 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SoundServerProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend PkgConfig::JACK
  JACKD "*")
target_include_directories(test_sound_server_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_sound_server_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_sound_server_program vellmix)
