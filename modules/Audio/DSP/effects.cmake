# The effect chain: every deck's and the master output's EffectGroup. It
# sits above the signal blocks and the spectrum analyser.
vx_library(vx_effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EffectGroup.cpp ${CMAKE_CURRENT_LIST_DIR}/AnalyserFeed.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_dsp vx_analysis)
