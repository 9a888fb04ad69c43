# The whole program under load, for the ThreadSanitizer tree: four decks, a
# 1 kHz MIDI controller on JACK, drawing and the worker (see the README).
# It takes about a minute more than VX_STRESS_SECONDS (60 by default), so
# only the ThreadSanitizer tree builds and runs it.
if(VX_TSAN)
vx_test(test_thread_stress
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ThreadStressProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend
  TIMEOUT 900
  JACKD "*")  # its controller's private jackd takes one of ctest's jackd slots
target_include_directories(test_thread_stress PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_SOURCE_DIR}/tests/desktop ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_thread_stress PRIVATE VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
                           VX_TSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/tsan.supp")
add_dependencies(test_thread_stress vellmix)
endif()
