# The tag database: the SQLite wrapper, the database files (schema, upgrades,
# volume databases), folder and tag rows, the browser folder, playlist files,
# smart lists and searches.
vx_library(vx_tagcache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SQLDatabase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LibraryWork.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheDirectory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheRows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCachePlaylist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheSmartList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheSearch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FolderCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheDisk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheSort.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheMaintenance.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_tags vx_decoder vx_tools vx_foundation vx_picture PkgConfig::SQLITE)
