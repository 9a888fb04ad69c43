# The TCP connection against socat and nc.
vx_test(test_network
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/NetworkConnectionTest.cpp
  DEPS vx_network)
target_include_directories(test_network PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The broadcast recorder against a private icecast2.
vx_test(test_broadcast
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BroadcastTest.cpp
  DEPS vx_recorder)
target_include_directories(test_broadcast PRIVATE ${CMAKE_CURRENT_LIST_DIR})
