# A stopped deck's song decoded to its end by the loading thread alone, on two
# processors.
vx_test(test_stopped_deck_loading
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StoppedDeckLoadingTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
