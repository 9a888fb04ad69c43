# The sound device's mixing pass and pre-listening (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPreview.cpp)
