vx_test(test_picture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PictureBufferTest.cpp
  DEPS vx_picture)
