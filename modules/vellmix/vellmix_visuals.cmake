# What the skin shows of a deck: waveforms, spectra, equaliser response,
# particle visuals, track text and musical keys.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckWaveform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckSpectrum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixVisualsRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixTrackText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixMusicalKeys.cpp)
