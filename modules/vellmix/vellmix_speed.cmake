# A deck's speed: pitch, glide, keylock, pitch modes, tempo match, beat sync
# and the jog wheel (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerPitch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerSync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerJog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPitchSeams.cpp)
