# Mapped control input: matching, value conversions, decks, hold conditions.
vx_test(test_hiddevices_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MappedInputTest.cpp
  DEPS vx_hiddevices)
