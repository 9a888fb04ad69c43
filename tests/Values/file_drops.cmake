# Files dropped on skin objects: installs, the browser's lists, drop boxes
# and drags between decks, on the real application object.
vx_test(test_vellmix_filedrops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FileDropsTest.cpp
  DEPS vx_vellmix vx_platform_desktop vx_apptestsupport)
target_include_directories(test_vellmix_filedrops PRIVATE ${CMAKE_CURRENT_LIST_DIR})
