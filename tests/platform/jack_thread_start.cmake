# libjack's threads started late (every new thread of the test waits 1.3 s):
# a client still opens, runs and closes, and nothing calls through freed memory.
vx_test(test_jack_thread_start
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JackThreadStartTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LeakSuppressions.cpp
  DEPS vx_platform_audio
  JACKD "*")
target_include_directories(test_jack_thread_start PRIVATE ${CMAKE_SOURCE_DIR}/tests/AppSupport)
# This file's pthread_create is the one libjack and the platform layer call.
target_link_options(test_jack_thread_start PRIVATE "LINKER:--export-dynamic-symbol=pthread_create")
