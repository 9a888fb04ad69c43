# List box drawing, input and key repeat, on top of the list box model in
# skins.cmake (sorted after it, so the library exists here).
target_sources(vx_skins PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SkinListBoxDraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkinListBoxInput.cpp)
