# Auto-mix on real decks through the mixing pass, and the song choice.
vx_test(test_vellmix_automix
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AutoMixTest.cpp
  DEPS vx_vellmix)
target_include_directories(test_vellmix_automix PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The deck picture, the next singers and the slide show's painting in a real
# offscreen OpenGL context.
vx_test(test_vellmix_deckpicture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeckPictureTest.cpp
  DEPS vx_vellmix vx_platform_gl)
target_include_directories(test_vellmix_deckpicture PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Skins)

# The slide show's switching and loader thread alone (also built under
# ThreadSanitizer in a tree of its own).
vx_test(test_vellmix_slideshow
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SlideShowTest.cpp
  DEPS vx_slideshow)
