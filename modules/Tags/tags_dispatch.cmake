# Reading and writing any file's tag by its type, tags from file names, CUE
# sheets and zip karaoke archives, cover pictures; part of vx_tags.
target_sources(vx_tags PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TagDispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FilenameTag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CueSheetTag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipKaraokeTag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoverPicture.cpp)
target_link_libraries(vx_tags PUBLIC vx_tools)

# The program's read-only data (app/) goes beside the executables, where
# getProgramFolder() finds it.
if(NOT TARGET vx_app_data)
  add_custom_target(vx_app_data ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/app ${CMAKE_BINARY_DIR}/app
    COMMENT "Copying app/ beside the executables")
endif()
add_dependencies(vx_tags vx_app_data)
