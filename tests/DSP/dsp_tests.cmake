vx_test(test_dsp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ResampleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VolumeRampTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreeBandEQTest.cpp
  DEPS vx_dsp)
