# Separate skin windows, the popup list window, the dialogs and what the main
# window presents, with the real windows on a private Xvfb, driven with
# xdotool and checked with ImageMagick.
vx_test(test_dialogs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DialogWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SeparateWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PresentingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogUnitTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogLeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_dialogs PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR})
