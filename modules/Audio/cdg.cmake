# The CD+G karaoke player: a streaming player that also interprets the CD+G
# graphics stream of a ".cdg" file (or of a ".zip" holding both) and draws it.
vx_library(vx_cdg
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CDGPlayer.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_video vx_tools)
