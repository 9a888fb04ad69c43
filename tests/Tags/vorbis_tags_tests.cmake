vx_test(test_vorbis_tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VorbisTagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VorbisCommentsTest.cpp
  DEPS vx_tags)
