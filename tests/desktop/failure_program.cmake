# Failures a DJ meets, end to end: the real program on a private Xvfb (and a
# private `jackd -d dummy`), its message boxes captured, what it keeps read
# back, and a song heard afterwards.
vx_test(test_failure_program COST 25 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FailureProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend PkgConfig::JACK
  JACKD "FailureProgramTest.LinkedSkinFolderAndASoundServerThatDies:FailureProgramTest.TimecodeCalibrationIsKeptAcrossARestart")
target_include_directories(test_failure_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_failure_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_failure_program vellmix)
