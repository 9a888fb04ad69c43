# Foundation helpers: strings, numbers, paths, XML-like search, encodings,
# clock, threads, locks, the background save thread, files, byte-order
# fields, Base64 and MD5, key names, callback sorting and the core's side of
# the desktop services.
vx_library(vx_foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/modTools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlatformIndependent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyCodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quicksort.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopServices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SaveQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../Tools/base64.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../Tools/md5.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/../Tools
  DEPS utf8cpp)
