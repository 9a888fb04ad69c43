# The skin's tempo, beat-grid and key values and its waveform, spectrum and
# meter values through the skin command layer on the real decks, with real
# sound on a null device.
vx_test(test_vellmix_tempovalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TempoValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TempoValuesSoundTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_tempovalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})
