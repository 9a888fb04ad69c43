# The decks' transport, cue points, loops, BPM and beats (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerLoops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerBeats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerTransportSeams.cpp)
