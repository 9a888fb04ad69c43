# Song loading and closing on a deck, and other DJ programs' cue data.
vx_test(test_vellmix_song
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SongLoadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckCueDataTest.cpp
  DEPS vx_vellmix)
