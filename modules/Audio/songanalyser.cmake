# Background song analyser: decodes a whole file on its own thread for tempo,
# gain, peak, length and the overview waveform.
vx_library(vx_songanalyser
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FModAnalyser.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_decoder vx_analysis vx_foundation)
