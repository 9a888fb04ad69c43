# WAV, WMA and AIFF tags and other DJ programs' cue data, part of vx_tags.
target_sources(vx_tags PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ID3v2ForeignCues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WavTag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WMATag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AIFFTag.cpp)
