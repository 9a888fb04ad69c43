# The song lists: file lists filled on their own thread, playlists, rows,
# drops and the information panes (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSongLists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSongPanes.cpp)
