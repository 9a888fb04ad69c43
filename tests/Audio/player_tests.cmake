# Player model, parameters, lifecycle and track loading; playback and keylock.
vx_test(test_player
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlayerModelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimecodeFollowingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrackLoadingTest.cpp
  DEPS vx_player)
target_include_directories(test_player PRIVATE ${CMAKE_CURRENT_LIST_DIR})

vx_test(test_playback
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlaybackTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeylockTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlayerBitsTest.cpp
  DEPS vx_player)
target_include_directories(test_playback PRIVATE ${CMAKE_CURRENT_LIST_DIR})
