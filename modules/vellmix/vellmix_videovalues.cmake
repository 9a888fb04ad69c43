# The skin's video mixing, auto-play, karaoke, slide-show and deck LFO values.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixVideoValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixAutoPlayValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixLfoValues.cpp
)
