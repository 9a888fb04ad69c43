# The song decoder: WAV, AIFF, MP3 (libmpg123), FLAC (libFLAC) and every other
# format through FFmpeg, delivered as interleaved 16-bit PCM.
vx_library(vx_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderWavAiff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderMP3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderFlac.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderFFMpeg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MpgLib.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation PkgConfig::MPG123 PkgConfig::FLAC PkgConfig::FFMPEG)
