# The browser's values (lists, search, menus, volume events) and the window
# and tag-editor values, through the skin command layer.
vx_test(test_vellmix_browservalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BrowserValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowValuesTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/HIDDevices/ControllerTestDoubles.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_browservalues PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/HIDDevices)
