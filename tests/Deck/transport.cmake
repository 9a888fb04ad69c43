# The decks' transport, cue points, loops, BPM and beats: tables on a player
# double, and rendered checks through the mixing pass with real players.
vx_test(test_vellmix_transport
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeckTransportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckLoopsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckBeatsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckRenderTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_transport PRIVATE ${CMAKE_CURRENT_LIST_DIR})
