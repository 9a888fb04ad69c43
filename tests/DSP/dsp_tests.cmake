vx_test(test_dsp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ResampleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VolumeRampTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreeBandEQTest.cpp
  DEPS vx_dsp)

vx_test(test_effects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LimiterMeterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EchoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EffectBlocksTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EffectGroupTest.cpp
  DEPS vx_effects)
