# Auto-mix and the deck picture: the auto-play state machine, shuffle, the
# video and karaoke screens and the next singers.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixAutoMix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckPicture.cpp)
# The picture slide show with its loader thread, in a library of its own so
# that its thread test also builds quickly under ThreadSanitizer.
vx_library(vx_slideshow
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PictureSlideShow.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_tagcache vx_picture vx_foundation)
target_link_libraries(vx_vellmix PUBLIC vx_slideshow)
