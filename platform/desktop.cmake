# Desktop services of the core on this platform: questions, cursor and screens
# on SDL2, the Trash and the text editor on GIO, folders shown through xdg-open.
vx_library(vx_platform_desktop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SdlDesktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GioTrash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GioTextEditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgFileManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxDesktop.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation PkgConfig::SDL2 PkgConfig::GIO)
