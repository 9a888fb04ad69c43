# Popup menus, custom menu files, dialogs and the layout kept across runs,
# on top of the skin engine in skins.cmake (sorted after it, so the library
# exists here).
target_sources(vx_skins PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SkinDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkinLayout.cpp)
