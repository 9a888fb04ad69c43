# A JACK server that crashes as it is started again, on a machine that keeps
# new threads from a processor for over a second, end to end: the real
# program on a private Xvfb and a private `jackd -d dummy`; jackd is started
# with a library that refuses its listening thread (it then crashes), the
# program with one that starts its new threads late.
add_library(vx_late_threads MODULE ${CMAKE_CURRENT_LIST_DIR}/LateThreads.c)
target_link_libraries(vx_late_threads PRIVATE ${CMAKE_DL_LIBS})
add_library(vx_refused_server_thread MODULE ${CMAKE_CURRENT_LIST_DIR}/RefusedServerThread.c)
target_link_libraries(vx_refused_server_thread PRIVATE ${CMAKE_DL_LIBS})
# (Preloaded into other processes: built without the sanitizers' runtime.)
foreach(shim vx_late_threads vx_refused_server_thread)
  set_target_properties(${shim} PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
endforeach()
vx_test(test_jack_server_crash_program TIMEOUT 600 COST 60 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JackServerCrashProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend PkgConfig::JACK
  JACKD "*")
target_include_directories(test_jack_server_crash_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_jack_server_crash_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app"
  LATE_THREADS_LIBRARY="$<TARGET_FILE:vx_late_threads>"
  REFUSED_SERVER_THREAD_LIBRARY="$<TARGET_FILE:vx_refused_server_thread>")
add_dependencies(test_jack_server_crash_program vellmix vx_late_threads vx_refused_server_thread)
