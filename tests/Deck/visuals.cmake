# What the skin shows of a deck: waveforms, spectra, equaliser response,
# particle visuals, track text and musical keys (recorded primitive calls),
# and the drawings in a real offscreen OpenGL context.
vx_test(test_vellmix_visuals
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeckWaveformTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckVisualsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckVisualsGLTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_visuals PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Skins)
