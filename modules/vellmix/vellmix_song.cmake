# Song loading and closing of the decks, and the parsers of other DJ
# programs' cue data (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DeckCueData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSong.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSongSeams.cpp)
target_link_libraries(vx_vellmix PUBLIC vx_cdg)
