# The keyboard commands of value 230 through the click frame, on the real
# application object and decks.
vx_test(test_vellmix_keyboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyboardCommandsTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_keyboard PRIVATE ${CMAKE_CURRENT_LIST_DIR})
