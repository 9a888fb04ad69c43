# Notices that never stop the program, end to end: the real program on a
# private Xvfb, a MIDI controller on a private `jackd -d dummy`, icecast2 as
# the broadcast server (one session of three notices, 20 s of refused
# broadcast among them: three to six minutes on two busy cores).
vx_test(test_notice_program TIMEOUT 600 COST 35 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/NoticeProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend
  JACKD "*")
target_include_directories(test_notice_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport ${CMAKE_SOURCE_DIR}/tests/Network)
target_compile_definitions(test_notice_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_notice_program vellmix)
