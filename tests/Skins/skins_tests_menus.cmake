# Popup menus, menu files, dialogs and the layout kept across runs.
vx_test(test_skins_menus
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MenuDialogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayoutTest.cpp
  DEPS vx_skins)
