# The skin values of the deck transport, the mixer and the choice menus,
# through the skin command layer, with real sound on a null device and the
# default skin's play button.
vx_test(test_vellmix_skinvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SkinValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinValuesSoundTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_skinvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_vellmix_skinvalues PRIVATE VX_APP_DIR="${CMAKE_SOURCE_DIR}/app")
