# The FFmpeg video player: a streaming player that also draws the picture of
# the play position (libavformat, libavcodec, libswscale, libavfilter's yadif).
vx_library(vx_video
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VideoPlayerAVCodec.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_streaming vx_picture vx_decoder vx_ffmpeg)
