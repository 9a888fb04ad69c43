# A timecode calibration reaches the settings and comes back from them.
vx_test(test_calibration_kept
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CalibrationKeptTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_calibration_kept PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_SOURCE_DIR}/tests/Audio/VinylControl ${CMAKE_SOURCE_DIR}/tests/Audio)
