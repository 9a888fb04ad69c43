# Signal blocks of the audio engine: resampler, volume ramp, gliding filter,
# equaliser, limiter, level meter and the time and character effects.
vx_library(vx_dsp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../Resample.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../VolumeRamp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilterKit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreeBandEQ.cpp
    ${CMAKE_CURRENT_LIST_DIR}/agc_limiter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Statistical.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AdvancedEcho.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Flanger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Gapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BitCrusher.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}/..
    ${CMAKE_CURRENT_LIST_DIR})
