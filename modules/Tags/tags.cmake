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
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2TagXML.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ABox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ATag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ATagMapping.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation vx_picture)

# FLAC and Ogg Vorbis tags: the Vorbis comment mapping and the comment editor.
target_sources(vx_tags PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VorbisComments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VorbisCommentEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlacTag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OggTag.cpp)
target_link_libraries(vx_tags PUBLIC PkgConfig::FLAC PkgConfig::VORBIS PkgConfig::OGG)
