vx_test(test_picture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PictureBufferTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PictureCodecTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GifTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PictureResizeTest.cpp
  DEPS vx_picture PkgConfig::JPEG PkgConfig::ZLIB)

vx_test(test_picture_gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PictureGLTest.cpp
  DEPS vx_picture vx_platform_gl)
