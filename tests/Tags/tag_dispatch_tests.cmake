vx_test(test_tags_dispatch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagDispatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilenameCueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZipKaraokeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CoverPictureTest.cpp
  DEPS vx_tags vx_httptestserver)
