# Desktop windows on SDL2 sharing one OpenGL 2.1 compatibility context.
vx_library(vx_platform_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SdlGLWindow.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_picture PkgConfig::SDL2 PkgConfig::GL)
