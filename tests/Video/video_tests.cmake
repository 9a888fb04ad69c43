# The FFmpeg video player against ffmpeg's own decode: pictures drawn into an
# offscreen GL context, sound in the ring, fitting, bad input.
vx_test(test_video
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VideoPlayerTest.cpp
  DEPS vx_video vx_platform_gl)
