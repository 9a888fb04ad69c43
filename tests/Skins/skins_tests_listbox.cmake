# List box drawing (real offscreen GL context) and input with the repeat
# thread and the picture loader.
vx_test(test_skins_listbox
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ListBoxDrawTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ListBoxInputTest.cpp
  DEPS vx_skins vx_platform_gl)
