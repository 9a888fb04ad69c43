vx_test(test_hiddevices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllerTestDoubles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidReportDescriptorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidSystemTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiReadQueueTest.cpp
  DEPS vx_hiddevices)

# Mapping files, byte patterns, tabs and the shipped controller data.
vx_test(test_hiddevices_mapping
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MappingFileTest.cpp
  DEPS vx_hiddevices)
target_include_directories(test_hiddevices_mapping PRIVATE ${CMAKE_SOURCE_DIR}/modules/Values/tools)

# Real MIDI peers (ALSA sequencer or a private JACK dummy server).
vx_test(test_hiddevices_midi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealMidiTest.cpp
  DEPS vx_hiddevices
  JACKD "*")

# Tab selection on mapping files whose tabs select tabs on load: bounded work
# per selection, and every onload object of a well-formed mapping runs.
vx_test(test_hiddevices_tabs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TabSelectionBoundsTest.cpp
  DEPS vx_hiddevices)
