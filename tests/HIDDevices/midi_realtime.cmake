# Nothing of ours allocates or locks on libjack's threads: the MIDI read queue
# fed from a JACK process thread, and the program's JACK sound stream and
# JACK MIDI client at work, while an interposed allocator and mutex count the
# calls made in every callback libjack runs.
vx_test(test_midi_realtime
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MidiQueueRealTimeTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
  DEPS vx_platform_midi PkgConfig::JACK ${CMAKE_DL_LIBS}
  JACKD "*")
target_include_directories(test_midi_realtime PRIVATE ${CMAKE_SOURCE_DIR}/tests/AppSupport)
