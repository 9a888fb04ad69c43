# The sound device's mixing pass and pre-listening, without any sound device.
vx_test(test_vellmix_mixing
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MixingPassTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
