# The song pane drawn by a real GL context into a skin window's target and
# read back as pixels.
vx_test(test_vellmix_songpane_gl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SongPaneGLTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
