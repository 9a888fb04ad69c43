# The skin's special objects drawn into a real offscreen OpenGL context over
# the application object, and their redraw rules.
vx_test(test_vellmix_specialobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpecialObjectsTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_specialobjects PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Skins)
