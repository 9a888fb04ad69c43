vx_test(test_tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameOperationsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EventsAndTypedFramesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2ReadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2WriteTest.cpp
  DEPS vx_tags)
