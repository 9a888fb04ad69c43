# The DJ's work kept on disk while the program runs: changed playlists
# written soon after each change, and the start's clean-up after a crash.
vx_test(test_kept_work
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KeptWorkTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
