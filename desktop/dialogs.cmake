# Separate skin windows, the popup list window and the program's dialogs
# (SDL message box, our own input window and file panel on a dialog skin).
target_sources(vx_frontend PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SeparateWindows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DialogShell.cpp)
