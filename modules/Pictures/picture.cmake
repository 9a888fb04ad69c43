# Pictures: the CPicture pixel buffer with its blits, OpenGL upload, JPEG, PNG,
# GIF and BMP codecs, resizing and rotation, and the colour helpers.
vx_library(vx_picture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Picture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PictureGL.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PictureCodecs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PictureResize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CGif.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CPng.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JpegMemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ColorFloat.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation PkgConfig::JPEG PkgConfig::PNG PkgConfig::GL)
