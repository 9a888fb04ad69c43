# The song decoder: WAV, AIFF, MP3 (libmpg123), FLAC (libFLAC) and every other
# format through FFmpeg, delivered as interleaved 16-bit PCM.
vx_library(vx_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderWavAiff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderMP3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderFlac.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoderFFMpeg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FFmpegWarmUp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MpgLib.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation PkgConfig::MPG123 PkgConfig::FLAC vx_ffmpeg)

# FFmpeg's headers, and the FFmpeg functions the program calls, which open
# the libraries on their first call instead of at the program's start
# (FFmpegLibraries.h). Components that use FFmpeg link this, not FFmpeg.
vx_library(vx_ffmpeg
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FFmpegLibraries.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation ${CMAKE_DL_LIBS})
target_include_directories(vx_ffmpeg SYSTEM PUBLIC
  $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:PkgConfig::AVFILTER,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(vx_ffmpeg PUBLIC
  $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_COMPILE_OPTIONS>
  $<TARGET_PROPERTY:PkgConfig::AVFILTER,INTERFACE_COMPILE_OPTIONS>)
