vx_test(test_vorbis_tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VorbisTagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VorbisCommentsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlacTagTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OggTagTest.cpp
  DEPS vx_tags)
