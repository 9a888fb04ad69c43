# Zip archives (minizip over zlib) and the HTTP(S) page fetch (libcurl).
vx_library(vx_tools
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ZipArchive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PageFetch.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation ${MINIZIP_LIBRARY} PkgConfig::ZLIB PkgConfig::CURL)
