# The sound layer's JACK clients and libjack's threads: streams closed while
# their callback runs, many rounds over, in child processes (nothing of ours
# left held, no hang, no crash); and streams through 20 losses of a private
# PipeWire reached through its JACK library (no thread or memory left behind).
vx_test(test_jack_threads
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JackCancelStressTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PipeWireJackTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/PipeWireServer.cpp
  DEPS vx_platform_audio ${CMAKE_DL_LIBS}
  # (The stress's 300 rounds took 40-50 s on two idle cores and up to 250 s
  # on two cores also busy with two loops and the PipeWire test.)
  TIMEOUT 600
  JACKD "JackCancelStress.*")
target_include_directories(test_jack_threads PRIVATE ${CMAKE_SOURCE_DIR}/tests/AppSupport)
