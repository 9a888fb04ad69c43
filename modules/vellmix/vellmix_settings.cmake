# The performer's files: settings, song-list columns, controller
# assignments, sample sets and the playlists written at quit.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixUserFiles.cpp)
target_link_libraries(vx_vellmix PUBLIC vx_platform_credentials vx_hiddevices)
