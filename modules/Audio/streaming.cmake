# Streaming player, sampler and sample-set files.
vx_library(vx_streaming
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FModPlayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Sampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SampleSetFile.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_player vx_decoder vx_analysis vx_dsp vx_foundation)
