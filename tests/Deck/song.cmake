# Song loading and closing on a deck, and other DJ programs' cue data.
vx_test(test_vellmix_song
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SongLoadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckCueDataTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SongPlaybackTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
