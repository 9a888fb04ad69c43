# The deck's frame work, timecode switch-on and calibration, and the live
# inputs, on a player double and the real timecode decoder.
vx_test(test_vellmix_frame
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeckFrameTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckLiveAudioTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_frame PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_SOURCE_DIR}/tests/Audio/VinylControl ${CMAKE_SOURCE_DIR}/tests/Audio)
