# The TCP connection (server for one client, or client).
vx_library(vx_network
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/NetworkConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SerialConnection.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation)
