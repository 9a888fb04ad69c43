# The skin's special objects: their drawing and redraw rules, the waveform
# objects, and the pictures of classes wired in later.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSpecialObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixWaveformObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSpecialObjectSeams.cpp)
