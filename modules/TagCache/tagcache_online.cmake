# The iTunes library reader and the online catalogue folders (Moviora,
# MediaNet), added to the tag database library.
target_sources(vx_tagcache PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ItunesLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogueFolders.cpp)
target_link_libraries(vx_tagcache PUBLIC PkgConfig::CURL)
