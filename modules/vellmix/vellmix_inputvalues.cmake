# Deck input and timecode vinyl values, and the timecode keys of the options
# window with the timecode table download.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixInputValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionVinyl.cpp)
