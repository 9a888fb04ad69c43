# Streaming player, timecode following, sampler and sample-set files.
vx_library(vx_streaming
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SampleSetFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimecodeFollowing.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation)
