# The MIDI read queue on a real-time thread: a JACK client of a private dummy
# server pushes into it while an interposed allocator and mutex count calls.
vx_test(test_midi_realtime
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MidiQueueRealTimeTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
  DEPS vx_platform_midi PkgConfig::JACK ${CMAKE_DL_LIBS}
  JACKD "*")
target_include_directories(test_midi_realtime PRIVATE ${CMAKE_SOURCE_DIR}/tests/AppSupport)
