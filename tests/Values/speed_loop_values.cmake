# The skin's pitch, tempo and loop values through the skin command layer on
# the real decks, with real sound on a null device.
vx_test(test_vellmix_speedloopvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SpeedLoopValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SpeedLoopValuesSoundTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_speedloopvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})
