# Controllers in the application: connecting, the settings lists, the skin
# layer's controller calls and the shipped generic mapping end to end.
vx_test(test_vellmix_controllers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllersTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/HIDDevices/ControllerTestDoubles.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_controllers PRIVATE ${CMAKE_SOURCE_DIR}/tests/HIDDevices)
