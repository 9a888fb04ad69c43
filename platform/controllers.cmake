# The controller device's platform layers: MIDI on RtMidi's ALSA sequencer,
# else on JACK through a client of our own, with its read thread, and HID on hidapi (hidraw) with report
# sizes from the report descriptor and a fake backend for tests.
vx_library(vx_platform_midi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JackMidiClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiReadQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RtMidiSystem.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation vx_platform_audio PkgConfig::RTMIDI PkgConfig::ALSA PkgConfig::JACK)

vx_library(vx_platform_hid
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HidReportDescriptor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HidSystem.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation PkgConfig::HIDAPI)
