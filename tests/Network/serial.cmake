# The serial connection against a socat pair of pseudo-terminals.
vx_test(test_serial
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SerialConnectionTest.cpp
  DEPS vx_network)
target_include_directories(test_serial PRIVATE ${CMAKE_CURRENT_LIST_DIR})
