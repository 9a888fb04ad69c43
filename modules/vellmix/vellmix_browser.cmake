# The browser: list boxes for the skin's lists, the folder tree, navigation
# with history, searches and new playlists (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixBrowserLists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixBrowserFolders.cpp)
