# The skin values of the deck transport, the mixer and the choice menus,
# through the skin command layer, with real sound on a null device and the
# default skin's buttons.
vx_test(test_vellmix_skinvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SkinValuesTest.cpp
  DEPS vx_vellmix)
target_include_directories(test_vellmix_skinvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})
