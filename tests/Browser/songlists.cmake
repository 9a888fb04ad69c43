# The song lists: cells, icons, file-list fills on their thread, drops,
# played rows and the information panes.
vx_test(test_vellmix_songlists
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SongListsTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
