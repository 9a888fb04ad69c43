# The in-memory player: model, parameters, lifecycle, processing, keylock,
# timecode following and the shared track-loading thread.
vx_library(vx_player
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Player.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlayerProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlayerKeylock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlayerTimecodeTarget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimecodeFollowing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrackLoading.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_decoder vx_dsp vx_analysis vx_foundation)
