# Recording: the recorder with its rings and record thread, and the file
# encoders (WAV, AIFF, MP3 on FFmpeg, Ogg Vorbis, FLAC), and the broadcast
# source (MP3 to a Shoutcast or Icecast server).
vx_library(vx_recorder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RecordFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecorderEncoders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecorderBroadcast.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/..
  DEPS vx_foundation vx_network vx_tools vx_ffmpeg PkgConfig::VORBIS PkgConfig::FLAC)
