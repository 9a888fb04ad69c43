# Offscreen OpenGL compatibility context (EGL surfaceless) with a framebuffer
# object and read-back: the headless drawing fixture of the tests.
vx_library(vx_platform_gl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GLContext.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_picture PkgConfig::EGL PkgConfig::GL)
