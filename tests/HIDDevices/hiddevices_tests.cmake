vx_test(test_hiddevices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllerTestDoubles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDDeviceTest.cpp
  DEPS vx_hiddevices)
