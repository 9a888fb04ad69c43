# The browser: list boxes, the active list, folder trees, navigation,
# searches and new playlists.
vx_test(test_vellmix_browser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
