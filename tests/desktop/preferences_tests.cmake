# The preferences: the bridge and the window logic on a recording view (null
# sound devices, a fake MIDI system), and on a private Xvfb the preferences
# command (xdotool Ctrl+Comma) and a switch to the second default skin.
vx_test(test_preferences
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PreferencesTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
    ${CMAKE_SOURCE_DIR}/tests/HIDDevices/ControllerTestDoubles.cpp
  DEPS vx_frontend)
target_include_directories(test_preferences PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport ${CMAKE_SOURCE_DIR}/tests/HIDDevices)
target_compile_definitions(test_preferences PRIVATE VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
