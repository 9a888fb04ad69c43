# What the skin shows of a deck: waveforms, spectra, equaliser response,
# particle visuals, track text and musical keys (recorded primitive calls).
vx_test(test_vellmix_visuals
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeckWaveformTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckVisualsTest.cpp
  DEPS vx_vellmix)
target_include_directories(test_vellmix_visuals PRIVATE ${CMAKE_CURRENT_LIST_DIR})
