# The skin's video mixing, auto-play, karaoke, slide-show and deck LFO values
# through the skin command layer on the real application object.
vx_test(test_vellmix_videovalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VideoAutoPlayValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LfoValuesSoundTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_videovalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The slide-show folder value seen in a video mix drawn into a real offscreen
# OpenGL context.
vx_test(test_vellmix_slideshowvalue
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SlideShowValueGLTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_slideshowvalue PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Skins)
