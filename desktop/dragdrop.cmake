# Drag and drop of the program windows: files from the file manager and
# drags inside the program.
target_sources(vx_frontend PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DragDrop.cpp)
