# The CD+G karaoke player: packets by hand and against ffmpeg's cdgraphics
# decoder, drawing into an offscreen GL context, the rewind, the sound beside
# the ".cdg" or inside a ".zip", the temporary-items folder, bad input.
vx_test(test_cdg
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CDGPlayerTest.cpp
  DEPS vx_cdg vx_platform_gl)
