# Mapped control input: matching, value conversions, decks, hold conditions.
vx_test(test_hiddevices_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MappedInputTest.cpp
  DEPS vx_hiddevices)

# The shipped vocabulary lists start with the application's value names.
target_sources(test_hiddevices_mapping PRIVATE ${CMAKE_SOURCE_DIR}/modules/Values/VellmixValueWords.cpp)
target_include_directories(test_hiddevices_mapping PRIVATE ${CMAKE_SOURCE_DIR}/modules/Values)
