# The skin's text box: editing, repeat and focus without drawing, the mouse
# and the drawing with a real font in an offscreen GL context, and the
# desktop clipboard on a private Xvfb checked with xclip.
vx_test(test_skins_textbox
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TextBoxTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextBoxDrawTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextBoxClipboardTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_skins vx_platform_gl vx_platform_desktop)
target_include_directories(test_skins_textbox PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
