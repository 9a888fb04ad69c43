# The browser lists' clicks, menus and keys and the browser's file commands,
# columns and filter, through the skin command layer.
vx_test(test_vellmix_listactions
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ListActionsTest.cpp
  DEPS vx_vellmix vx_platform_desktop vx_apptestsupport)
target_include_directories(test_vellmix_listactions PRIVATE ${CMAKE_CURRENT_LIST_DIR})
