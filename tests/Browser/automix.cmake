# Auto-mix on real decks through the mixing pass, and the song choice.
vx_test(test_vellmix_automix
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AutoMixTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_automix PRIVATE ${CMAKE_CURRENT_LIST_DIR})
