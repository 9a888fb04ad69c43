# The deck picture, the next singers and the slide show's painting in a real
# offscreen OpenGL context.
vx_test(test_vellmix_deckpicture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeckPictureTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_deckpicture PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Skins)

# The slide show's switching and loader thread alone (also built under
# ThreadSanitizer in a tree of its own).
vx_test(test_vellmix_slideshow
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SlideShowTest.cpp
  DEPS vx_slideshow vx_apptestsupport)
