# The headphones on a second device play every period once and in order,
# end to end: the real program on a private Xvfb with a private `jackd -d
# dummy` or a private PipeWire (through its JACK library and through ALSA),
# master and headphones recorded together with jack_capture beside a plain
# reference player, right after a start, 30 s later and after a restart of
# the server. In the suite: PipeWire through ALSA; jackd and pw-jack by hand
# (--gtest_also_run_disabled_tests). It takes four of the `cpu` resource's
# slots (two cores' worth; the whole of a two-core machine): it judges the
# program's real-time sound against a reference player's in the same
# seconds, and with the suite's other program tests packed beside it every
# client on the machine, the reference too, missed cycles (5 to 16 breaks
# of the reference in 10 s in the suite's first minutes on eight cores).
vx_test(test_headphones_program TIMEOUT 900 COST 90 CPUS 4
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HeadphonesProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/PipeWireServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend PkgConfig::JACK
  JACKD "*")
target_include_directories(test_headphones_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_headphones_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_headphones_program vellmix)
