vx_test(test_tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameOperationsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EventsAndTypedFramesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2ReadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ID3v2WriteTest.cpp
  DEPS vx_tags)
vx_test(test_tags_m4a
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ATestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ABoxTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/M4ATagTest.cpp
  DEPS vx_tags)
