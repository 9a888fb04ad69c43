# The browser's playlist, folder and file commands, columns and filter, and
# the answers to the song and folder lists' clicks, menus and keys.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixFileCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixListActions.cpp)
