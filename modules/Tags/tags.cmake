# The tag object and its frames, ID3v2 reading and writing, cue events and
# typed frames.
vx_library(vx_tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ID3Frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2Tag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2Reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2Writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2Events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2TypedFrames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ABox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ATag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ATagMapping.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation vx_picture)
