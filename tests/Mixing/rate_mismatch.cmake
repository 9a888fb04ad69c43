# Two devices at different rates, their passes driven by hand for 60 s of
# sound: the cue ring and a live input's hand-over carry the fraction of a
# frame from block to block.
vx_test(test_rate_mismatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RateMismatchTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
