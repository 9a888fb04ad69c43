# A deck's speed: pitch, glide, keylock, pitch modes, tempo match, beat sync
# and the jog wheel, on real decks; keylock and sync rendered through the
# mixing pass.
vx_test(test_vellmix_speed
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeckSpeedTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckSpeedRenderTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
