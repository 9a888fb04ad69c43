# Controller set-up and learning in the options window, keys, and the display
# reports of HID controllers with screens.
vx_test(test_vellmix_controller_learn
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllerLearnTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControllerDisplaysTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/HIDDevices/ControllerTestDoubles.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_controller_learn PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/HIDDevices)
