# The deck's frame work, timecode control and live inputs (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerUpdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixTimecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixLiveInput.cpp)
